// The remote-checker framework: a proofreading service whose checking is done
// by a grammar server over HTTP.
//
// CheckerBase implements every interface operation the host calls and holds
// all state of one service object: the result cache, the ignored rules, the
// event listeners, the sender's back-off and the configuration subscription.
// A subclass binds it to one server through six hooks:
//
// clang-format off
//   class MyChecker : public lingucomponent::remote::CheckerBase
//   {
//   public:
//       MyChecker() : CheckerBase(u"/org.quillwork.Office.Linguistic/GrammarChecking/My") {}
//       bool isEnabled() override;              // may we contact the server now?
//       std::vector<OUString> configuredLocales() override;
//       std::optional<linguistic::http::Request>
//       buildRequest(OUString const& text, Locale const& locale) override;
//       ParsedAnswer  // nothing: unreadable, or a failure the server reported
//       parseResponse(std::string const& body, OUString const& text,
//                     Locale const& locale) override;
//       Sequence<PropertyValue> probe() override;  // the "IsReachable" answer
//       // ...and getServiceDisplayName, getImplementationName
//   };
// clang-format on
//
// Threads and locks: the host calls the operations from its own threads,
// several at once. All mutable state is guarded by the host's lingu mutex
// (GetLinguMutex()), held only for short stretches: never across a network
// exchange, never while isEnabled, buildRequest, parseResponse or probe run,
// never while event listeners are called. configuredLocales and
// configurationChanged run with it held and must not take it again.
//
// Lifetime: host reference counting. The configuration listener refers to its
// checker only weakly, so releasing the last reference destroys the checker
// even while the configuration still holds the listener.
#pragma once

#include <korvel/beans/PropertyValue.hxx>
#include <korvel/container/XNameAccess.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/model/WeakImplHelper.hxx>
#include <korvel/util/Changes.hxx>
#include <linguistic/http.hxx>

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lingucomponent::remote
{
using korvel::beans::PropertyValue;
using korvel::lang::Locale;
using korvel::linguistic2::SingleProofreadingError;
using korvel::model::Reference;
using korvel::model::Sequence;

// The framework's monotonic clock. Production reads std::chrono::steady_clock;
// tests may install another clock to step through the back-off without waiting.
using Clock = std::chrono::steady_clock;
Clock::time_point now();
// Null restores the steady clock. Not for production code.
void setClockForTesting(Clock::time_point (*clock)());

// The parsed answers for the most recently checked paragraphs, keyed by the
// exact request body, with least-recently-used eviction.
//
// Every operation but construction and destruction takes the lingu mutex for
// its whole run, so callers must not hold it. Results are copied in and out;
// the copies are cheap because strings and sequences share their buffers.
class ResultCache
{
public:
    explicit ResultCache(std::size_t capacity);

    // A copy of the cached errors for `key`, or no value. A hit becomes the most recent entry.
    std::optional<std::vector<SingleProofreadingError>> find(OString const& key);
    // Stores a copy of `errors` as the most recent entry, evicting the least recent one when full.
    void insert(OString const& key, std::vector<SingleProofreadingError> const& errors);
    void clear();

private:
    // Keys are whole request bodies, a kilobyte and more, and every call
    // hashes one, hit or miss. So the hash takes the length and at most EDGE
    // bytes at each end (the start of the text, the options at the end):
    // equal keys still hash alike, and the rare keys alike there are told
    // apart by the comparison that follows.
    struct KeyHash
    {
        static constexpr std::size_t EDGE = 256;
        std::size_t operator()(OString const& key) const noexcept
        {
            std::string_view const bytes = key.view();
            std::hash<std::string_view> const hash;
            if (bytes.size() <= 2 * EDGE)
                return hash(bytes);
            return hash(bytes.substr(0, EDGE)) ^
                   (hash(bytes.substr(bytes.size() - EDGE)) * 0x9E3779B97F4A7C15ULL) ^ bytes.size();
        }
    };
    using Entry = std::pair<OString, std::vector<SingleProofreadingError>>;
    using EntryList = std::pmr::list<Entry>;

    EntryList m_entries; // most recently used first
    std::pmr::unordered_map<OString, EntryList::iterator, KeyHash> m_index;
    std::size_t const m_capacity;
};

// Appends a "LineColor" property (the colour as a 32-bit integer) to the error.
void setLineColor(SingleProofreadingError& error, korvel::util::Color color);
// Appends a "FullCommentURL" property to the error.
void setFullCommentURL(SingleProofreadingError& error, OUString const& url);
// Replaces the error's suggestions by the values of `node`'s children (at the
// path `key` below each child when `key` is not null), at most 10, empty ones kept.
void takeSuggestions(SingleProofreadingError& error, boost::property_tree::ptree const& node,
                     char const* key);

// What an answer gave: its errors, or nothing when there are none to keep.
// Nothing is either an answer that cannot be read, or a failure that the
// server reported in its own words, which the hook has logged already.
struct ParsedAnswer : std::optional<std::vector<SingleProofreadingError>>
{
    using std::optional<std::vector<SingleProofreadingError>>::optional;

    static ParsedAnswer reportedByServer()
    {
        ParsedAnswer answer;
        answer.m_reportedByServer = true;
        return answer;
    }
    bool isReportedByServer() const { return m_reportedByServer; }

private:
    bool m_reportedByServer = false;
};

class CheckerBase
    : public korvel::model::WeakImplHelper<
          korvel::linguistic2::XProofreader, korvel::linguistic2::XLinguServiceEventBroadcaster,
          korvel::lang::XServiceDisplayName, korvel::lang::XServiceInfo,
          korvel::beans::XPropertyAccess>
{
public:
    // XSupportedLocales
    Sequence<Locale> getLocales() override;
    bool hasLocale(Locale const& locale) override;

    // XProofreader
    bool isSpellChecker() override { return false; }
    korvel::linguistic2::ProofreadingResult
    doProofreading(OUString const& documentIdentifier, OUString const& text, Locale const& locale,
                   std::int32_t startOfSentencePosition,
                   std::int32_t suggestedBehindEndOfSentencePosition,
                   Sequence<PropertyValue> const& properties) override;
    void ignoreRule(OUString const& ruleIdentifier, Locale const& locale) override;
    void resetIgnoreRules() override;

    // XLinguServiceEventBroadcaster
    bool addLinguServiceEventListener(
        Reference<korvel::linguistic2::XLinguServiceEventListener> const& listener) override;
    bool removeLinguServiceEventListener(
        Reference<korvel::linguistic2::XLinguServiceEventListener> const& listener) override;

    // XServiceInfo (getImplementationName is the subclass's)
    bool supportsService(OUString const& name) override;
    Sequence<OUString> getSupportedServiceNames() override;

    // XPropertyAccess: one read-only property, "IsReachable".
    Sequence<PropertyValue> getPropertyValues() override;
    void setPropertyValues(Sequence<PropertyValue> const& values) override;

    // True when the service may contact its server now. Called without the lingu mutex.
    virtual bool isEnabled() = 0;
    // The configured BCP 47 tags, in order. Called with the lingu mutex held.
    virtual std::vector<OUString> configuredLocales() = 0;
    // The request that checks one paragraph, or none. Its body is the cache key,
    // so equal bodies must be answered alike. Called without the lingu mutex.
    virtual std::optional<linguistic::http::Request> buildRequest(OUString const& text,
                                                                  Locale const& locale) = 0;
    // The errors of a successful answer (status 200, non-empty body), positions
    // relative to `text`; nothing when the answer cannot be read or reports
    // a failure, which keeps the paragraph out of the cache (and says "could
    // not be read" unless the server said why). Called without the lingu mutex.
    virtual ParsedAnswer parseResponse(std::string const& body, OUString const& text,
                                       Locale const& locale) = 0;
    // What getPropertyValues gives while the service is enabled. Called without the lingu mutex.
    virtual Sequence<PropertyValue> probe() = 0;
    // After a change of the watched configuration, with the lingu mutex held.
    virtual void configurationChanged() {}

    // Called by ConfigurationListener when the watched node changed.
    void onConfigurationChanged();

protected:
    explicit CheckerBase(OUString configPath);
    ~CheckerBase() override;

    // Watches m_configPath, once per object; the caller holds the lingu mutex.
    void subscribe();
    // Posts the request unless the server failed to answer a moment ago.
    linguistic::http::Response send(linguistic::http::Request const& request);
    void broadcastProofreadAgain();

private:
    // Warns that `url` gave an answer that could not be read, once per URL.
    void warnUnreadable(OUString const& url);

    OUString const m_configPath;
    bool m_subscribed = false;
    Reference<korvel::container::XNameAccess> m_configAccess;
    Reference<korvel::util::XChangesListener> m_configListener;
    Sequence<Locale> m_locales;
    ResultCache m_cache{10};
    std::set<OUString> m_ignoredRules;
    std::vector<Reference<korvel::linguistic2::XLinguServiceEventListener>> m_listeners;
    OUString m_lastFailedURL;
    OUString m_lastUnreadableURL; // of the most recent unreadable answer that was logged
    Clock::time_point m_backoffUntil{};
};

// Registered on the checker's configuration node; forwards every change to
// the checker while it lives. Holds the checker weakly.
class ConfigurationListener : public korvel::model::WeakImplHelper<korvel::util::XChangesListener>
{
public:
    explicit ConfigurationListener(Reference<korvel::model::XInterface> const& checker)
        : m_checker(checker)
    {
    }

    void changesOccurred(korvel::util::ChangesEvent const& event) override;
    void disposing(korvel::lang::EventObject const& source) override;

private:
    korvel::model::WeakReferenceHelper m_checker;
};
} // namespace lingucomponent::remote
