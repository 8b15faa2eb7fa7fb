// Words as the spelling check sees them: ICU's boundaries, compounds joined,
// addresses and numbers left out; and which parts of a refused word are wrong.
#include "spelling/WordBreaker.hxx"

#include <korvel/ustring.hxx>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using quillproof::findWords;
using quillproof::unknownParts;
using quillproof::WordSpan;

namespace
{
std::u16string u16(std::string_view utf8)
{
    return std::u16string(OUString::fromUtf8(utf8).view());
}

std::string u8(std::u16string_view text)
{
    return OUString(text).toStdUtf8();
}

std::vector<std::string> wordsOf(std::string_view utf8)
{
    std::u16string const text = u16(utf8);
    std::vector<std::string> words;
    for (WordSpan const& word : findWords(text))
        words.push_back(u8(std::u16string_view(text).substr(word.start, word.length)));
    return words;
}

using Words = std::vector<std::string>;
} // namespace

TEST(FindWords, Prose_WordsInOrderWithoutPunctuation)
{
    EXPECT_EQ((Words{"Je", "suis", "très", "content", "Et", "toi"}),
              wordsOf("Je suis très content. Et toi ?"));
    EXPECT_EQ(Words{}, wordsOf(""));
    EXPECT_EQ(Words{}, wordsOf(" … ! — « » "));
}

TEST(FindWords, FrenchWordShapes_KeptWhole)
{
    struct Case
    {
        char const* text;
        Words words;
    } const aCases[] = {
        {"l'école", {"l'école"}},
        {"l’école", {"l’école"}},
        {"jusqu'à lorsqu’il aujourd'hui", {"jusqu'à", "lorsqu’il", "aujourd'hui"}},
        {"peut-être", {"peut-être"}},
        {"c'est-à-dire", {"c'est-à-dire"}},
        {"Viendra-t-il ?", {"Viendra-t-il"}},
        {"Jean‑Pierre", {"Jean‑Pierre"}}, // non-breaking hyphen
        {"« guillemets »", {"guillemets"}},
        {"fin -- début", {"fin", "début"}},
        {"un - deux", {"un", "deux"}},
        {"'citation'", {"citation"}},
        // The narrow no-break space of French typography joins words in
        // Unicode's word rules (it serves Mongolian): it still ends a word.
        {"parti\u202F; enfin\u202F!", {"parti", "enfin"}},
        {"«\u202Fmot\u202F»", {"mot"}},
        {"Viendra-t-il\u202F?", {"Viendra-t-il"}},
        {"fini\u00A0!", {"fini"}},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.words, wordsOf(c.text));
    }
}

TEST(FindWords, NoWords_LeftOut)
{
    struct Case
    {
        char const* text;
        Words words;
    } const aCases[] = {
        {"le 1er et le 2e, en 2024, 3,14 ou 1 000", {"le", "et", "le", "en", "ou"}},
        {"la version x86_64", {"la", "version"}},
        {"COVID-19", {"COVID"}},
        {"voir https://exemple.fr/une-page?q=mot ici", {"voir", "ici"}},
        {"(https://exemple.fr/page).", {}},
        {"www.exemple.fr et", {"et"}},
        {"écrire à jean.dupont@exemple.fr demain", {"écrire", "à", "demain"}},
        {"<jean@exemple.fr>", {}},
        {"dans /usr/share/hunspell ou ~/docs", {"dans", "ou"}},
        {"écrit par @utilisateur", {"écrit", "par"}},
        // Roman ordinals, in capitals or in small capitals' letters; not a
        // word that only looks like one ("cle" for "clé"), nor "IIII".
        {"le XIXe, le MCMXCe, au xixe, le xxᵉ, François Ier, le IIIᵉ, le XIXème",
         {"le", "le", "au", "le", "François", "le", "le"}},
        {"la Ière, les IIèmes", {"la", "les"}},
        {"la cle, le IIIIe, le Xixe", {"la", "cle", "le", "IIIIe", "le", "Xixe"}},
        {"Louis xiv, tome iv, le vi, la vii", {"Louis", "tome", "le", "la"}},
        // Names with a dot inside: files, hosts, identifiers.
        {"ouvrez config.toml, README.md ou Node.js sur exemple.fr", {"ouvrez", "ou", "sur"}},
        {"docs/index.md et src/main/java, bin/ ou et/ou", {"et", "ou", "et", "ou"}},
        {"le fichier C:\\Users\\Jean\\note.txt", {"le", "fichier"}},
        {"l’option --verbose, $HOME, #quillproof et mailto:jean", {"l’option", "et"}},
        // Words in another script: no French dictionary judges them.
        {"à Москва, 東京 ou Αθήνα, l’angle α", {"à", "ou", "l’angle"}},
        // Units of bytes and bits after a number; not without one.
        {"512 MiB, 5 kB, 10 Mb/s, 3 Mbps et un GiB", {"s", "et", "un", "GiB"}},
        {"12 Md€, 3 Mds de dollars, des Mds", {"de", "dollars", "des", "Mds"}},
        // Abbreviations the dictionary does not list: most with their dot only.
        {"en 52 apr. J.-C., loc. cit., p. 3 sqq. ; le juill. ; Suiv.",
         {"en", "J", "C", "cit", "p", "le"}},
        {"12 bd Voltaire, Martin et Cie, la Sté", {"Voltaire", "Martin", "et", "la"}},
        {"Bât. B, Esc. 3, Appt 12, Rés. Beauséjour", {"Bât", "B", "Beauséjour"}},
        {"il part apr et suiv", {"il", "part", "apr", "et", "suiv"}},
        // A dot before a capital: a space left out, two words.
        {"la maisson.Puis", {"la", "maisson", "Puis"}},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.words, wordsOf(c.text));
    }
}

TEST(FindWords, Positions_CountUtf16Units)
{
    std::u16string const text = u16("😀 été x");
    auto const words = findWords(text);
    ASSERT_EQ(2u, words.size());
    EXPECT_EQ((WordSpan{3, 3}), words[0]);
    EXPECT_EQ((WordSpan{7, 1}), words[1]);
}

TEST(UnknownParts, RefusedWord_FallsBackToItsParts)
{
    // A dictionary that knows these words only.
    std::set<std::u16string> const known = {
        u"l'", u"qu'",  u"t",    u"il",     u"école", u"peut",   u"être",  u"aujourd'hui",
        u"fi", u"wifi", u"open", u"source", u"mangè", u"manger", u"koinè", u"je"};
    auto const isKnown = [&](std::u16string_view word)
    { return known.contains(std::u16string(word)); };
    struct Case
    {
        char const* word;
        Words wrong;
    } const aCases[] = {
        {"école", {}},
        {"écolle", {"écolle"}},
        {"l'école", {}},
        {"l'écolle", {"écolle"}},
        {"qu'aujourd'hui", {}},
        {"x'école", {"x'école"}}, // no known elision: the whole word
        {"peut-être", {}},
        {"peut-êtr", {"êtr"}},
        {"viendrra-t-il", {"viendrra"}},
        {"foo-bar", {"foo-bar"}},         // no part is French: one term, flagged once
        {"l'apt-get", {"apt-get"}},       // the same after an elision
        {"foo-bar-être", {"foo", "bar"}}, // a French part: the others are the slips
        {"wi-fi", {}},                    // known without its hyphen
        {"open-sourse", {"sourse"}},
        // The reform's "mangè-je" is no word without its "je"; "koinè" has no verb.
        {"mangè", {"mangè"}},
        {"mangè-je", {}},
        {"mangè-t-il", {"mangè"}},
        {"koinè", {}},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.word);
        std::u16string const text = u"« " + u16(c.word) + u" »";
        WordSpan const word{2, static_cast<std::int32_t>(text.size() - 4)};
        Words wrong;
        for (WordSpan const& part : unknownParts(text, word, isKnown))
            wrong.push_back(u8(std::u16string_view(text).substr(part.start, part.length)));
        EXPECT_EQ(c.wrong, wrong);
    }
}
