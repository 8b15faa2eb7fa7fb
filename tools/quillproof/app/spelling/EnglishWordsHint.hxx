// The hint, told once, that many of a text's unknown words are English and
// that the extra dictionary en_US would let them pass. Both front ends tell
// it: the command line in its summary, the language server in its log.
//
//   EnglishWordsHint hint;
//   ... check ...
//   if (std::optional<std::string> text = hint.take(session.spelling()))
//       say(*text);
//
// Due when spelling is on, no extra dictionary is set, suggestions were
// asked for 5 distinct words or more, and 5 of them or more, a third at
// least, are words American English knows. Asking may load the English
// dictionary (SpellingChecker::englishWords()).
//
// Thread-safe: take() from any threads; the hint is given once in all.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace quillproof
{
class SpellingChecker;

class EnglishWordsHint
{
public:
    // The hint's words when it is due and not given yet; `spelling` may be null.
    std::optional<std::string> take(SpellingChecker* spelling);

private:
    std::mutex m_mutex;
    bool m_told = false; // under m_mutex
};
} // namespace quillproof
