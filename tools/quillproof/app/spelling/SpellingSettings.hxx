// The hosts' spelling settings, read from the process configuration store
// (node /org.quillwork.Office.Linguistic/SpellChecking).
//
//   if (spellingEnabled())
//       PersonalDictionary words(personalDictionaryPath());
//
// Safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
// The configuration path of the spelling switch, for the layers that set it.
inline constexpr std::u16string_view SPELLING_ENABLED_PATH =
    u"/org.quillwork.Office.Linguistic/SpellChecking/IsEnabled";

// The configuration path of the personal word list, which the hosts write to.
inline constexpr std::u16string_view PERSONAL_DICTIONARY_PATH =
    u"/org.quillwork.Office.Linguistic/SpellChecking/PersonalDictionary";

// The spellings of the 1990 reform that pass: "both", "classical", "reformed".
inline constexpr std::u16string_view SPELLING_VARIANT_PATH =
    u"/org.quillwork.Office.Linguistic/SpellChecking/Variant";

// Dictionaries whose words pass too ("en_US"), read by the spelling service.
inline constexpr std::u16string_view EXTRA_DICTIONARIES_PATH =
    u"/org.quillwork.Office.Linguistic/SpellChecking/ExtraDictionaries";

// SpellChecking/ExtraDictionaries, in order.
std::vector<std::string> extraDictionaries();

// What the spelling service's dictionaries are made of, beside the locale:
// SpellChecking/Variant and the extra dictionaries.
struct DictionarySettings
{
    std::string variant;
    std::vector<std::string> extras;
    friend bool operator==(DictionarySettings const&, DictionarySettings const&) = default;
};
DictionarySettings dictionarySettings();

// SpellChecking/IsEnabled.
bool spellingEnabled();

// SpellChecking/PersonalDictionary ("~/" stands for the home folder) when
// set, else dictionary.txt in the user's configuration folder:
// $XDG_CONFIG_HOME/quillproof/dictionary.txt, by default
// ~/.config/quillproof/dictionary.txt. Empty when neither can be told (no
// setting, no XDG_CONFIG_HOME, no HOME).
std::filesystem::path personalDictionaryPath();
} // namespace quillproof
