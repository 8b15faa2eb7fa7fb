/*
 * Maps an option's short name to its French label through a table fixed at compile time, which
 * optionLabel() searches from the top.
 */
#include "session/OptionLabels.hxx"

#include <algorithm>
#include <array>

namespace quillproof
{
namespace
{
// Both views point at string literals, which live as long as the program, so a label handed out by
// optionLabel() stays valid without a copy. The array's size is written out: an entry added
// without raising it does not compile, and one removed without lowering it leaves an empty entry
// at the end.
struct OptionLabel
{
    std::string_view name;
    std::string_view label;
};

// Taken from Grammalecte 2.1.2's own option table (its French labels), in
// the order the checker sends the options.
constexpr std::array<OptionLabel, 35> aOptionLabels{{
    {"typo", "Signes typographiques"},
    {"apos", "Apostrophe typographique"},
    {"eepi", "Écriture épicène"},
    {"esp", "Espaces surnuméraires"},
    {"tab", "Tabulations surnuméraires"},
    {"nbsp", "Espaces insécables"},
    {"unit", "Espaces insécables avant unités de mesure"},
    {"tu", "Traits d’union et soudures"},
    {"maj", "Majuscules"},
    {"minis", "Majuscules pour ministères"},
    {"num", "Nombres"},
    {"nf", "Normes françaises"},
    {"virg", "Virgules"},
    {"poncfin", "Ponctuation finale [!]"},
    {"ocr", "Erreurs de numérisation (OCR) [!]"},
    {"chim", "Chimie"},
    {"liga", "Signaler ligatures typographiques"},
    {"mapos", "Apostrophe manquante après lettres isolées [!]"},
    {"conf", "Confusions et faux-amis"},
    {"loc", "Locutions"},
    {"gn", "Accords (genre et nombre)"},
    {"infi", "Infinitif"},
    {"conj", "Conjugaisons"},
    {"ppas", "Participes passés, adjectifs"},
    {"imp", "Impératif"},
    {"inte", "Interrogatif"},
    {"vmode", "Modes verbaux"},
    {"bs", "Populaire"},
    {"pleo", "Pléonasmes"},
    {"eleu", "Élisions et euphonies"},
    {"neg", "Adverbe de négation [!]"},
    {"redon1", "Répétitions dans le paragraphe [!]"},
    {"redon2", "Répétitions dans la phrase [!]"},
    {"date", "Validité des dates"},
    {"mc", "Mots composés [!]"},
}};

} // namespace

// The comparison is exact and case-sensitive: "tab" gives "Tabulations surnuméraires", "TAB" gives
// an empty view. Callers can test for empty to recognise a name that has no label.
std::string_view optionLabel(std::string_view name)
{
    auto const found = std::find_if(aOptionLabels.begin(), aOptionLabels.end(),
                                    [&](OptionLabel const& entry) { return entry.name == name; });
    return found == aOptionLabels.end() ? std::string_view{} : found->label;
}
} // namespace quillproof
