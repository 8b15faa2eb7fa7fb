#include "spelling/SuggestionRanker.hxx"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

namespace quillproof
{
namespace
{
using Letters = std::u32string;

// The costs of the edits, as French writers make them.
constexpr double ACCENT = 0.3;        // é for e, e for è, ç for c
constexpr double OTHER_ACCENT = 0.25; // è for é: the writer meant an accent, another one
constexpr double CASE_ONLY = 0.1;     // a capital more or less
constexpr double DOUBLED = 0.4;       // a consonant doubled or not (apeller, acceuil)
constexpr double SILENT_END = 0.5;    // a silent ending dropped or added (toujour, parmis)
constexpr double SILENT_H = 0.5;      // h left out or added (ortographe)
constexpr double JOINER = 0.3;        // a space, hyphen or apostrophe left out (parceque, quelqun)
constexpr double SWAPPED = 0.5;       // two neighbours swapped (pourqoui)
constexpr double DROPPED_E = 0.6;     // a mute e left out (remerciment)
constexpr double OTHER = 0.8;         // any letter left out or added
constexpr double WRONG = 1.0;         // any letter for another
constexpr double FIRST = 0.3;         // more, when it is the first letter
constexpr double SPLIT = 0.7;         // two words for one, beside the space's own cost
constexpr double ELIDED = 0.35;       // an elision for one word (lhomme), beside the apostrophe's
constexpr double NAME = 0.6;          // a capital the writer did not write
constexpr double FREQUENT = 0.2;      // less, for a very frequent word

// The same sound written another way: (written, meant, cost). Besides the
// usual ones: the u after q left out (quelqun), x for xc (exelent), ô for
// au or eau (fôte), si for ti (citasion), n for m before b, p and m
// (conbien), s for c or sc (ascenceur, consience).
struct SoundSpelling
{
    std::u32string_view written;
    std::u32string_view meant;
    double cost;
};
constexpr SoundSpelling aSoundSpellings[] = {
    {U"f", U"ph", 0.4},   {U"ph", U"f", 0.4},  {U"t", U"th", 0.4},   {U"th", U"t", 0.4},
    {U"r", U"rh", 0.4},   {U"c", U"ch", 0.5},  {U"k", U"qu", 0.4},   {U"qu", U"k", 0.4},
    {U"c", U"qu", 0.5},   {U"qu", U"c", 0.5},  {U"q", U"cq", 0.3},   {U"k", U"c", 0.5},
    {U"c", U"k", 0.5},    {U"e", U"ai", 0.4},  {U"ai", U"e", 0.4},   {U"è", U"ai", 0.4},
    {U"ai", U"è", 0.4},   {U"é", U"ai", 0.5},  {U"o", U"au", 0.4},   {U"au", U"o", 0.4},
    {U"o", U"eau", 0.5},  {U"eau", U"o", 0.5}, {U"an", U"en", 0.3},  {U"en", U"an", 0.3},
    {U"am", U"em", 0.3},  {U"em", U"am", 0.3}, {U"in", U"ain", 0.4}, {U"in", U"ein", 0.4},
    {U"in", U"en", 0.4},  {U"ct", U"x", 0.4},  {U"qu", U"cu", 0.4},  {U"ge", U"gue", 0.3},
    {U"gi", U"gui", 0.3}, {U"s", U"c", 0.5},   {U"c", U"ss", 0.5},   {U"oe", U"œ", 0.1},
    {U"eu", U"oeu", 0.3}, {U"s", U"x", 0.4},   {U"x", U"s", 0.4}, // plurals: bijous, chevals
    {U"q", U"qu", 0.3},   {U"x", U"xc", 0.3},  {U"xc", U"x", 0.3},   {U"ô", U"au", 0.3},
    {U"au", U"ô", 0.4},   {U"ô", U"eau", 0.4}, {U"eau", U"ô", 0.4},  {U"si", U"ti", 0.4},
    {U"ti", U"si", 0.4},  {U"nb", U"mb", 0.3}, {U"np", U"mp", 0.3},  {U"nm", U"mm", 0.3},
    {U"ce", U"se", 0.4},  {U"ci", U"si", 0.4}, {U"s", U"sc", 0.4},   {U"sc", U"s", 0.4},
};

// Words so frequent that, cost for cost, they are the likelier meaning.
constexpr std::u16string_view aFrequentWords[] = {
    u"à",          u"accueil",      u"afin",      u"ailleurs",   u"ainsi",
    u"a",          u"ai",           u"avait",     u"était",      u"sera",
    u"alors",      u"année",        u"après",     u"assez",      u"au",
    u"aucun",      u"aujourd’hui",  u"aussi",     u"aussitôt",   u"autre",
    u"autrement",  u"avant",        u"avec",      u"avez",       u"avoir",
    u"avons",      u"beaucoup",     u"besoin",    u"bien",       u"bientôt",
    u"bon",        u"bonne",        u"car",       u"ce",         u"cela",
    u"celle",      u"celui",        u"cependant", u"certain",    u"certes",
    u"chose",      u"ces",          u"cet",       u"cette",      u"ceux",
    u"chacun",     u"chaque",       u"chez",      u"chose",      u"comme",
    u"comment",    u"complètement", u"connaître", u"contre",     u"côté",
    u"dans",       u"davantage",    u"de",        u"déjà",       u"demain",
    u"depuis",     u"derrière",     u"des",       u"dès",        u"deux",
    u"devant",     u"devoir",       u"différent", u"dire",       u"doit",
    u"donc",       u"dont",         u"du",        u"également",  u"elle",
    u"elles",      u"en",           u"encore",    u"enfin",      u"ensemble",
    u"ensuite",    u"entre",        u"environ",   u"est",        u"et",
    u"été",        u"être",         u"eux",       u"exemple",    u"faire",
    u"faisait",    u"fait",         u"faut",      u"femme",      u"fin",
    u"fois",       u"font",         u"grand",     u"grande",     u"gouvernement",
    u"homme",      u"hors",         u"ici",       u"il",         u"ils",
    u"jamais",     u"je",           u"jour",      u"jusque",     u"là",
    u"la",         u"le",           u"les",       u"leur",       u"leurs",
    u"lorsque",    u"lui",          u"mais",      u"maintenant", u"malgré",
    u"même",       u"mêmes",        u"merci",     u"mieux",      u"moi",
    u"moins",      u"moment",       u"monde",     u"ne",         u"néanmoins",
    u"nécessaire", u"non",          u"nos",       u"notamment",  u"notre",
    u"nous",       u"nouveau",      u"nouvelle",  u"on",         u"ont",
    u"or",         u"ou",           u"où",        u"oui",        u"par",
    u"parce",      u"parfois",      u"parmi",     u"part",       u"partout",
    u"pas",        u"pendant",      u"personne",  u"petit",      u"peu",
    u"peut",       u"peut-être",    u"peuvent",   u"place",      u"plus",
    u"plusieurs",  u"plutôt",       u"pour",      u"pourquoi",   u"pourtant",
    u"pouvoir",    u"premier",      u"près",      u"presque",    u"problème",
    u"puis",       u"puisque",      u"quand",     u"que",        u"quel",
    u"quelle",     u"quelque",      u"quelques",  u"qui",        u"quoi",
    u"rien",       u"sa",           u"sans",      u"savoir",     u"se",
    u"selon",      u"ses",          u"seul",      u"seulement",  u"si",
    u"sinon",      u"son",          u"sont",      u"sous",       u"souvent",
    u"sur",        u"sûr",          u"surtout",   u"système",    u"tard",
    u"tellement",  u"temps",        u"tête",      u"tôt",        u"tous",
    u"tout",       u"toute",        u"toutes",    u"toujours",   u"travers",
    u"très",       u"trop",         u"trouver",   u"un",         u"une",
    u"vers",       u"vie",          u"voici",     u"voilà",      u"vos",
    u"votre",      u"vous",         u"vraiment",  u"vrai",       u"vu",
    u"y",
};

// Single letters that are words by themselves, for a candidate in two pieces.
bool isOneLetterWord(Letters const& piece)
{
    return piece == U"à" || piece == U"a" || piece == U"y" || piece == U"ô";
}

Letters lettersOf(std::u16string_view text)
{
    Letters letters;
    for (std::size_t i = 0; i < text.size();)
    {
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        letters.push_back(static_cast<char32_t>(c));
    }
    return letters;
}

std::u16string textOf(Letters const& letters)
{
    std::u16string text;
    for (char32_t c : letters)
    {
        if (c > 0xFFFF)
        {
            text.push_back(static_cast<char16_t>(U16_LEAD(c)));
            text.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
        else
            text.push_back(static_cast<char16_t>(c));
    }
    return text;
}

char32_t lower(char32_t c)
{
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// The letter without its accents, in small letters: é, È and e give e.
char32_t baseOf(char32_t c)
{
    static icu::Normalizer2 const* const nfd = []
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Normalizer2 const* made = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    char32_t base = c;
    if (icu::UnicodeString decomposed;
        nfd && nfd->getDecomposition(static_cast<UChar32>(c), decomposed))
        base = static_cast<char32_t>(decomposed.char32At(0));
    return lower(base);
}

bool isAccented(char32_t c)
{
    return baseOf(c) != lower(c);
}

bool isSilentEnding(char32_t c)
{
    c = lower(c);
    return c == U's' || c == U't' || c == U'x' || c == U'd' || c == U'e';
}

bool isJoiner(char32_t c)
{
    return c == U' ' || c == U'-' || c == U'\'' || c == U'’';
}

double substitution(char32_t written, char32_t meant)
{
    if (written == meant)
        return 0;
    bool const sameCase = (lower(written) == written) == (lower(meant) == meant);
    if (lower(written) == lower(meant))
        return CASE_ONLY;
    if (baseOf(written) == baseOf(meant))
    {
        double const accent = isAccented(written) && isAccented(meant) ? OTHER_ACCENT : ACCENT;
        return sameCase ? accent : accent + CASE_ONLY;
    }
    char32_t const a = baseOf(written), b = baseOf(meant);
    if ((a == U'i' && b == U'y') || (a == U'y' && b == U'i'))
        return 0.5;
    return WRONG;
}

// The cost of a letter that is in `word` at `at` but not in the other: the
// same letter beside it (a doubling), a silent ending, an h, a mute e.
double extraLetter(Letters const& word, std::size_t at)
{
    char32_t const c = word[at];
    if (isJoiner(c))
        return JOINER;
    double cost = OTHER;
    bool const besideSame = (at > 0 && baseOf(word[at - 1]) == baseOf(c)) ||
                            (at + 1 < word.size() && baseOf(word[at + 1]) == baseOf(c));
    if (besideSame)
        cost = DOUBLED;
    else if (at + 1 == word.size() && isSilentEnding(c))
        cost = SILENT_END;
    else if (lower(c) == U'h')
        return SILENT_H; // at the start too: otel, abitude sound as meant
    else if (lower(c) == U'e')
        cost = DROPPED_E;
    return at == 0 ? cost + FIRST : cost;
}

bool endsWith(Letters const& word, std::size_t end, std::u32string_view part)
{
    if (end < part.size())
        return false;
    for (std::size_t k = 0; k < part.size(); ++k)
        if (lower(word[end - part.size() + k]) != part[k])
            return false;
    return true;
}

double weighedDistance(Letters const& w, Letters const& c)
{
    std::size_t const n = w.size(), m = c.size();
    std::vector<double> d((n + 1) * (m + 1), std::numeric_limits<double>::infinity());
    auto at = [&](std::size_t i, std::size_t j) -> double& { return d[i * (m + 1) + j]; };
    at(0, 0) = 0;
    for (std::size_t i = 0; i <= n; ++i)
        for (std::size_t j = 0; j <= m; ++j)
        {
            double& best = at(i, j);
            if (i > 0)
                best = std::min(best, at(i - 1, j) + extraLetter(w, i - 1));
            if (j > 0)
                best = std::min(best, at(i, j - 1) + extraLetter(c, j - 1));
            if (i > 0 && j > 0)
            {
                double const change = substitution(w[i - 1], c[j - 1]);
                best = std::min(best, at(i - 1, j - 1) + change +
                                          (change >= WRONG && i == 1 ? FIRST : 0));
            }
            if (i > 1 && j > 1 && w[i - 1] == c[j - 2] && w[i - 2] == c[j - 1] &&
                w[i - 1] != w[i - 2])
                best = std::min(best, at(i - 2, j - 2) + SWAPPED);
            for (SoundSpelling const& sound : aSoundSpellings)
                if (endsWith(w, i, sound.written) && endsWith(c, j, sound.meant))
                    best = std::min(best, at(i - sound.written.size(), j - sound.meant.size()) +
                                              sound.cost);
        }
    return at(n, m);
}

// The pieces of a candidate in several words, split where `word` has no joiner.
std::vector<Letters> piecesOf(Letters const& candidate, Letters const& word)
{
    std::vector<Letters> pieces(1);
    for (char32_t c : candidate)
    {
        if (isJoiner(c) && word.find(c) == Letters::npos)
        {
            if (c != U' ')
                pieces.back().push_back(c); // l’ keeps its apostrophe
            pieces.emplace_back();
        }
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

bool isFrequent(Letters const& candidate);

// Two pieces, the first an elision ("l’", "d’"): a word with its apostrophe left out.
bool isElided(std::vector<Letters> const& pieces)
{
    return pieces.size() == 2 && !pieces[0].empty() &&
           (pieces[0].back() == U'’' || pieces[0].back() == U'\'');
}

// Two words for one, when both are words, neither a stray letter, and one a
// very frequent word ("parce que", "un stable"; not "Mur dock").
bool isLikelySplit(std::vector<Letters> const& pieces, WordTest const& isKnown)
{
    bool anyFrequent = false;
    for (Letters const& piece : pieces)
    {
        Letters bare = piece;
        if (!bare.empty() && isJoiner(bare.back()))
            bare.pop_back();
        bool const elided = piece.size() > bare.size() && piece.back() != U'-';
        if (bare.size() < 2 && !isOneLetterWord(bare) && !(elided && isKnown(textOf(piece))))
            return false; // a stray letter; an elision ("l’homme") is no stray letter
        if (!isKnown(textOf(piece)) && !isKnown(textOf(bare)))
            return false;
        anyFrequent = anyFrequent || elided || isFrequent(piece) || isFrequent(bare);
    }
    return anyFrequent;
}

// A word with an apostrophe inside after more than an elision ("aujourd’hui",
// "presqu’île") is one word, not two; "l’orque" is two.
bool isOneWord(std::vector<Letters> const& pieces)
{
    return pieces.size() == 2 && !pieces[0].empty() && isJoiner(pieces[0].back()) &&
           pieces[0].back() != U'-' && pieces[0].size() > 4;
}

bool isFrequent(Letters const& candidate)
{
    static std::unordered_set<std::u16string_view> const frequent(std::begin(aFrequentWords),
                                                                  std::end(aFrequentWords));
    Letters small;
    for (char32_t c : candidate)
        small.push_back(lower(c));
    return frequent.contains(textOf(small));
}

// The letters French writes with and without accents, one family a base
// letter, in small letters; capitals get the same families in capitals.
constexpr std::u32string_view aAccentFamilies[] = {
    U"aàâä", U"eéèêë", U"iîï", U"oôö", U"uùûü", U"cç",
};

// The family of `c` in its case (é gives eéèêë, É gives EÉÈÊË); empty for a
// letter that has none.
std::u32string_view accentsOf(char32_t c)
{
    static std::vector<Letters> const capitals = []
    {
        std::vector<Letters> made;
        for (std::u32string_view const family : aAccentFamilies)
        {
            Letters& letters = made.emplace_back(family);
            for (char32_t& letter : letters)
                letter = static_cast<char32_t>(u_toupper(static_cast<UChar32>(letter)));
        }
        return made;
    }();
    char32_t const small = lower(c);
    for (std::size_t i = 0; i < std::size(aAccentFamilies); ++i)
        if (aAccentFamilies[i].find(small) != std::u32string_view::npos)
            return small == c ? aAccentFamilies[i] : std::u32string_view(capitals[i]);
    return {};
}

bool isVowel(char32_t c)
{
    return std::u32string_view(U"aeiouy").find(baseOf(c)) != std::u32string_view::npos;
}

// What French elides before a vowel, at the start of a word ("l’", "jusqu’",
// "aujourd’").
bool isElision(Letters const& start)
{
    static constexpr std::u32string_view aElisions[] = {
        U"c",      U"ç",      U"d",    U"j",       U"l",      U"m",      U"n",
        U"s",      U"t",      U"qu",   U"jusqu",   U"lorsqu", U"puisqu", U"quoiqu",
        U"quelqu", U"presqu", U"entr", U"aujourd", U"prud",
    };
    Letters small;
    for (char32_t c : start)
        small.push_back(lower(c));
    return std::find(std::begin(aElisions), std::end(aElisions), small) != std::end(aElisions);
}

// The words one cheap edit away: accents, doublings, sounds spelt another
// way; with `every`, also swaps and silent letters.
void cheapEdits(Letters const& word, bool every, std::set<Letters>& out)
{
    for (std::size_t i = 0; i < word.size(); ++i)
    {
        for (char32_t other : accentsOf(word[i]))
            if (other != word[i])
            {
                Letters edited = word;
                edited[i] = other;
                out.insert(edited);
            }
        if (u_isalpha(static_cast<UChar32>(word[i])) && !isVowel(word[i]))
        {
            Letters doubled = word;
            doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(i), word[i]);
            out.insert(doubled);
        }
        if (i > 0 && word[i] == word[i - 1])
        {
            Letters single = word;
            single.erase(single.begin() + static_cast<std::ptrdiff_t>(i));
            out.insert(single);
        }
        if (every && i + 1 < word.size() && word[i] != word[i + 1])
        {
            Letters swapped = word;
            std::swap(swapped[i], swapped[i + 1]);
            out.insert(swapped);
        }
        if (every && (lower(word[i]) == U'h' || lower(word[i]) == U'e'))
        {
            Letters without = word;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            out.insert(without);
        }
    }
    for (std::size_t i = 0; every && i <= word.size(); ++i)
    {
        Letters withH = word;
        withH.insert(withH.begin() + static_cast<std::ptrdiff_t>(i), U'h');
        out.insert(withH);
    }
    // An elision's apostrophe left out ("lhomme", "jusqua", "aujourdhui"), with
    // the u of its qu too ("quelqun").
    for (std::size_t i = 1; every && i < word.size(); ++i)
    {
        Letters const start(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(i));
        Letters const withU = start + U"u";
        if (!isElision(start) && !(lower(start.back()) == U'q' && isElision(withU)))
            continue;
        Letters withApostrophe = word;
        withApostrophe.replace(0, i, isElision(start) ? start + U"’" : withU + U"’");
        out.insert(withApostrophe);
    }
    for (char32_t ending : std::u32string_view(every ? U"stxde" : U""))
    {
        Letters longer = word;
        longer.push_back(ending);
        out.insert(longer);
    }
    if (every && word.size() > 2 && isSilentEnding(word.back()))
        out.insert(Letters(word.begin(), word.end() - 1));
    for (SoundSpelling const& sound : aSoundSpellings)
        for (std::size_t at = 0; at + sound.written.size() <= word.size(); ++at)
            if (endsWith(word, at + sound.written.size(), sound.written))
            {
                Letters edited = word;
                Letters meant(sound.meant);
                if (at == 0 && u_isupper(static_cast<UChar32>(word[0])))
                    meant[0] = static_cast<char32_t>(u_toupper(static_cast<UChar32>(meant[0])));
                edited.replace(at, sound.written.size(), meant);
                out.insert(edited);
            }
}

// Words longer than this get one cheap edit tried, not two: the pairs grow
// with the square of the length.
constexpr std::size_t MAX_LENGTH_FOR_TWO_EDITS = 14;

std::vector<Letters> ownCandidates(Letters const& word, WordTest const& isKnown)
{
    std::set<Letters> once;
    cheapEdits(word, true, once);
    std::set<Letters> all = once;
    if (word.size() <= MAX_LENGTH_FOR_TWO_EDITS)
        for (Letters const& edited : once)
            cheapEdits(edited, false, all);
    all.erase(word);
    std::vector<Letters> known;
    for (Letters const& candidate : all)
        if (!candidate.empty() && isKnown(textOf(candidate)))
            known.push_back(candidate);
    return known;
}

// An elision without its apostrophe ("quelqu", "jusqu"): the dictionary
// lists them so that the grammar can tell the apostrophe is missing, but no
// writer means one.
bool hasBareElision(Letters const& candidate)
{
    for (std::size_t i = 1; i < candidate.size(); ++i)
        if (lower(candidate[i - 1]) == U'q' && lower(candidate[i]) == U'u' &&
            (i + 1 == candidate.size() || candidate[i + 1] == U' ' || candidate[i + 1] == U'-'))
            return true;
    return false;
}

struct Ranked
{
    Letters letters;
    double cost = 0;
    std::size_t order = 0; // the dictionary's, then ours
};
} // namespace

std::u16string shiftReleased(std::u16string_view word)
{
    Letters letters = lettersOf(word);
    auto const isUpper = [](char32_t c) { return u_isupper(static_cast<UChar32>(c)); };
    // Two small letters at least: "IDs", "GHz" are acronyms.
    if (letters.size() < 4 || !isUpper(letters[0]) || !isUpper(letters[1]) ||
        !u_islower(static_cast<UChar32>(letters[2])) ||
        std::any_of(letters.begin() + 2, letters.end(), isUpper))
        return {};
    letters[1] = lower(letters[1]);
    return textOf(letters);
}

double correctionCost(std::u16string_view written, std::u16string_view meant)
{
    return weighedDistance(lettersOf(written), lettersOf(meant));
}

std::vector<std::u16string> rankSuggestions(std::u16string_view word,
                                            std::vector<std::u16string> const& fromDictionary,
                                            WordTest const& isKnown, std::size_t limit)
{
    Letters const written = lettersOf(word);
    std::vector<Letters> candidates;
    std::size_t const fromDictionaryCount = fromDictionary.size();
    for (std::u16string const& suggestion : fromDictionary)
        candidates.push_back(lettersOf(suggestion));
    for (Letters& own : ownCandidates(written, isKnown))
        candidates.push_back(std::move(own));
    if (std::u16string const released = shiftReleased(word); !released.empty() && isKnown(released))
        candidates.push_back(lettersOf(released));

    bool const writtenSmall = !written.empty() && lower(written[0]) == written[0];
    std::vector<Ranked> ranked;
    std::set<Letters> seen{written};
    for (std::size_t order = 0; order < candidates.size(); ++order)
    {
        Letters const& candidate = candidates[order];
        if (candidate.empty() || !seen.insert(candidate).second || hasBareElision(candidate))
            continue;
        double cost = weighedDistance(written, candidate);
        std::vector<Letters> const pieces = piecesOf(candidate, written);
        if (pieces.size() > 1 && !isOneWord(pieces))
        {
            if (!isLikelySplit(pieces, isKnown))
                continue;
            // "cest", "jai", "quil": the elision of a very frequent word is
            // as likely as the frequent word itself.
            if (isElided(pieces))
                cost += isFrequent(pieces[1]) ? -FREQUENT : ELIDED;
            else
                cost += SPLIT;
        }
        // The dictionary offers words it would refuse ("apte-get" for "apt-get").
        else if (order < fromDictionaryCount && !isKnown(textOf(candidate)))
            continue;
        if (writtenSmall && lower(candidate[0]) != candidate[0])
            cost += NAME;
        if (isFrequent(candidate))
            cost -= FREQUENT;
        ranked.push_back({candidate, cost, order});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](Ranked const& a, Ranked const& b) { return a.cost < b.cost; });
    std::vector<std::u16string> best;
    for (Ranked const& entry : ranked)
    {
        if (best.size() == limit)
            break;
        best.push_back(textOf(entry.letters));
    }
    return best;
}
} // namespace quillproof
