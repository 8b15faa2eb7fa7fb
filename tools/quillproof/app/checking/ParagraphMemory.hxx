// What a long-running host (the language server, --watch) keeps between two
// checks of a text: each paragraph text's result, the texts sent and not
// answered yet, and an epoch that "proofread again" moves on.
//
//   ParagraphMemory<Errors> memory;
//   ParagraphKey const key = paragraphKey(paragraph.text.view());
//   if (auto const known = memory.find(key))
//       use(*known);                           // no request
//   else if (memory.startSending(key))         // not on its way already
//   {
//       std::uint64_t const epoch = memory.epoch();
//       ... check on any thread ...
//       memory.remember(key, result, epoch);   // or settle(key, epoch) without one
//   }
//   memory.keepUsed();                         // between rounds
//   memory.forget();                           // the settings changed
//
// A result belongs to a paragraph text only, not to where the text lies: it
// is good for every paragraph with that text, and placing it is the caller's,
// against the very text the paragraph was read from.
//
// An answer that arrives after forget() belongs to the settings before: the
// epoch it was sent under no longer matches, so remember() drops it, and
// neither it nor settle() ends a sending of the new epoch.
//
// keepUsed() keeps only the results found or remembered since its last call,
// so a host that calls it once per round holds the results of about one
// version of its text.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace quillproof
{
// A paragraph text's identity: two independent 64-bit hashes of its UTF-16
// units, so that two different texts sharing a key is out of reach.
struct ParagraphKey
{
    std::uint64_t hash = 0;
    std::uint64_t check = 0;
    friend bool operator==(ParagraphKey const&, ParagraphKey const&) = default;
};

struct ParagraphKeyHash
{
    std::size_t operator()(ParagraphKey const& key) const { return key.hash; }
};

inline ParagraphKey paragraphKey(std::u16string_view units)
{
    // FNV-1a beside the library's hash.
    std::uint64_t check = 14695981039346656037ull ^ units.size();
    for (char16_t const unit : units)
        check = (check ^ unit) * 1099511628211ull;
    return ParagraphKey{std::hash<std::u16string_view>{}(units), check};
}

template <class Result> class ParagraphMemory
{
public:
    using Shared = std::shared_ptr<Result>;

    // The text's result, or null. Marks it used.
    Shared find(ParagraphKey key)
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_results.find(key);
        if (found == m_results.end())
            return nullptr;
        found->second.used = true;
        return found->second.result;
    }

    // False when the text is on its way already (sent in this epoch and
    // neither remembered nor settled since): wait for that answer instead.
    bool startSending(ParagraphKey key)
    {
        std::lock_guard lock(m_mutex);
        return m_sending.try_emplace(key, m_epoch).second;
    }
    bool isSending(ParagraphKey key) const
    {
        std::lock_guard lock(m_mutex);
        return m_sending.contains(key);
    }

    // The answer for a text sent under `epoch`; dropped (false) when the
    // memory was emptied since. Ends the sending.
    bool remember(ParagraphKey key, Shared result, std::uint64_t epoch)
    {
        std::lock_guard lock(m_mutex);
        if (epoch != m_epoch)
            return false;
        endSending(key, epoch);
        m_results.insert_or_assign(key, Entry{std::move(result), true});
        return true;
    }

    // A sending under `epoch` ended without a result (not answered, or given
    // up): the text may be sent again.
    void settle(ParagraphKey key, std::uint64_t epoch)
    {
        std::lock_guard lock(m_mutex);
        endSending(key, epoch);
    }

    // Drops the results not found or remembered since the last call.
    void keepUsed()
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_results, [](auto const& entry) { return !entry.second.used; });
        for (auto& [key, entry] : m_results)
            entry.used = false;
    }

    // Every result and sending goes; answers still coming are dropped.
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_results.clear();
        m_sending.clear();
        ++m_epoch;
    }

    std::uint64_t epoch() const
    {
        std::lock_guard lock(m_mutex);
        return m_epoch;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_results.size();
    }

private:
    struct Entry
    {
        Shared result;
        bool used = false;
    };

    void endSending(ParagraphKey key, std::uint64_t epoch)
    {
        auto const sending = m_sending.find(key);
        if (sending != m_sending.end() && sending->second == epoch)
            m_sending.erase(sending);
    }

    mutable std::mutex m_mutex;
    std::uint64_t m_epoch = 0;
    std::unordered_map<ParagraphKey, Entry, ParagraphKeyHash> m_results;
    std::unordered_map<ParagraphKey, std::uint64_t, ParagraphKeyHash> m_sending; // key -> epoch
};
} // namespace quillproof
