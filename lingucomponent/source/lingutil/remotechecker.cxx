/*
 * Common part of proofreaders that send text to a remote server. doProofreading checks a whole
 * paragraph at its first sentence: buildRequest makes the request, the cache is asked, send posts
 * the request if needed, parseResponse reads the answer, and ignored rules are taken out last.
 * subscribe registers a ConfigurationListener, whose events reach onConfigurationChanged; that
 * drops remembered state and asks the listeners to proofread again. The linguistic mutex guards
 * the shared state, but doProofreading does not hold it while it waits for the network.
 */
#include "remotechecker.hxx"

#include <korvel/beans/PropertyValue.hxx>
#include <korvel/i18n/LanguageTag.hxx>
#include <korvel/lang/ServiceInfo.hxx>
#include <korvel/lingu/LinguMutex.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/ComponentContext.hxx>
#include <korvel/model/Exception.hxx>

#include <algorithm>
#include <atomic>
#include <mutex>

using korvel::beans::PropertyState;
using korvel::linguistic2::LinguServiceEvent;
using korvel::linguistic2::ProofreadingResult;
using korvel::linguistic2::XLinguServiceEventListener;
using korvel::model::Any;
using korvel::model::Query;
using korvel::model::XInterface;

namespace lingucomponent::remote
{
namespace
{
constexpr char const LOG_AREA[] = "lingucomponent.remote";
constexpr auto BACKOFF_INTERVAL = std::chrono::seconds(30);
constexpr char const REFUSAL[] = "not asked: the server did not answer a moment ago";
constexpr char16_t const IS_REACHABLE[] = u"IsReachable";

// Null means the real clock; now() tests for it on every call.
std::atomic<Clock::time_point (*)()> g_clock{nullptr};

using Guard = std::lock_guard<LinguMutex>;

PropertyValue makeProperty(OUString name, Any value)
{
    return PropertyValue{std::move(name), 0, std::move(value), PropertyState::DIRECT_VALUE};
}

void appendProperty(SingleProofreadingError& error, PropertyValue property)
{
    // The list is rebuilt with one more element and then replaces the old one, so the properties
    // already there keep their order.
    std::vector<PropertyValue> properties;
    properties.reserve(static_cast<std::size_t>(error.aProperties.getLength()) + 1);
    properties.assign(error.aProperties.begin(), error.aProperties.end());
    properties.push_back(std::move(property));
    error.aProperties = Sequence<PropertyValue>(std::move(properties));
}
} // namespace

Clock::time_point now()
{
    auto* clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : Clock::now();
}

void setClockForTesting(Clock::time_point (*clock)())
{
    g_clock.store(clock);
}

// ---- ResultCache ------------------------------------------------------------

ResultCache::ResultCache(std::size_t capacity) : m_capacity(capacity) {}

// The front of m_entries is the entry used last, and m_index maps a key to its place in the list.
// A hit moves to the front; splice relinks the node, so the iterator stored in the index stays
// valid. The result is a copy, which the caller can use after the mutex is released.
std::optional<std::vector<SingleProofreadingError>> ResultCache::find(OString const& key)
{
    Guard guard(GetLinguMutex());
    auto const found = m_index.find(key);
    if (found == m_index.end())
        return std::nullopt;
    // Relink before copying: a failed copy still leaves a consistent order.
    if (found->second != m_entries.begin())
        m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->second;
}

void ResultCache::insert(OString const& key, std::vector<SingleProofreadingError> const& errors)
{
    Guard guard(GetLinguMutex());
    // Copy first, so that running out of memory changes nothing.
    Entry entry(key, errors);
    auto const found = m_index.find(key);
    if (found != m_index.end())
    {
        // A known key keeps its node and its index entry; just the errors and the position change,
        // so the size stays the same and nothing is evicted.
        found->second->second = std::move(entry.second);
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return;
    }
    m_entries.push_front(std::move(entry));
    try
    {
        m_index.emplace(key, m_entries.begin());
    }
    catch (...)
    {
        // Without an index entry the new node could not be found or replaced, so it is taken out
        // again before the exception goes on.
        m_entries.pop_front();
        throw;
    }
    // An insertion adds one entry, so removing one is enough. With capacity 2, inserting A and B,
    // finding A and inserting C drops B.
    if (m_index.size() > m_capacity)
    {
        // The index goes first, because the key is read from the list entry that pop_back
        // destroys.
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
}

void ResultCache::clear()
{
    Guard guard(GetLinguMutex());
    // Swapping with fresh containers gives back the bucket array too; they keep
    // the memory resource chosen at construction.
    decltype(m_index)(m_index.get_allocator()).swap(m_index);
    m_entries.clear();
}

// ---- error decoration -------------------------------------------------------

void setLineColor(SingleProofreadingError& error, korvel::util::Color color)
{
    appendProperty(error, makeProperty(u"LineColor", Any(static_cast<std::int32_t>(color))));
}

void setFullCommentURL(SingleProofreadingError& error, OUString const& url)
{
    appendProperty(error, makeProperty(u"FullCommentURL", Any(url)));
}

// With a null key the children's own values are the suggestions, as in a plain array; otherwise
// the value is read from the field named by key, and a missing field counts as an empty string.
// Ten suggestions are kept at most, in the server's order, and they replace those already in
// error.
void takeSuggestions(SingleProofreadingError& error, boost::property_tree::ptree const& node,
                     char const* key)
{
    constexpr std::size_t MAX_SUGGESTIONS = 10;
    std::vector<OUString> suggestions;
    for (auto const& child : node)
    {
        if (suggestions.size() == MAX_SUGGESTIONS)
            break;
        std::string const value =
            key ? child.second.get<std::string>(key, std::string()) : child.second.data();
        suggestions.push_back(OUString::fromUtf8(value));
    }
    error.aSuggestions = Sequence<OUString>(std::move(suggestions));
}

// ---- CheckerBase: life ------------------------------------------------------

CheckerBase::CheckerBase(OUString configPath) : m_configPath(std::move(configPath)) {}

CheckerBase::~CheckerBase()
{
    if (!m_configListener.is())
        return;
    // An exception leaving a destructor would end the program, so a failed removal is swallowed.
    try
    {
        Reference<korvel::util::XChangesNotifier> notifier(m_configAccess, Query);
        if (notifier.is())
            notifier->removeChangesListener(m_configListener);
    }
    catch (korvel::model::Exception const&)
    {
        // The configuration may already be gone; the listener holds us only weakly.
    }
}

bool CheckerBase::supportsService(OUString const& name)
{
    // The qualified name is needed: inside the class an unqualified call would find this member
    // and not the free function.
    return korvel::supportsService(this, name);
}

Sequence<OUString> CheckerBase::getSupportedServiceNames()
{
    return Sequence<OUString>{OUString(u"korvel.linguistic2.Proofreader")};
}

// ---- supported locales ------------------------------------------------------

Sequence<Locale> CheckerBase::getLocales()
{
    Guard guard(GetLinguMutex());
    // Watching starts before the list is kept, so that a later configuration change can reset
    // m_locales.
    subscribe();
    // An empty list does not count as remembered, so configuredLocales() is asked again on the
    // next call.
    if (m_locales.hasElements())
        return m_locales;
    std::vector<Locale> locales;
    for (OUString const& tag : configuredLocales())
        locales.push_back(LanguageTag::convertToLocale(tag, false));
    m_locales = Sequence<Locale>(std::move(locales));
    return m_locales;
}

bool CheckerBase::hasLocale(Locale const& locale)
{
    // A disabled checker claims no locale, and the configured list is not read for it.
    if (!isEnabled())
        return false;
    Sequence<Locale> const locales = getLocales();
    return std::find(locales.begin(), locales.end(), locale) != locales.end();
}

// ---- proofreading -----------------------------------------------------------

ProofreadingResult CheckerBase::doProofreading(OUString const& documentIdentifier,
                                               OUString const& text, Locale const& locale,
                                               std::int32_t startOfSentencePosition,
                                               std::int32_t suggestedBehindEndOfSentencePosition,
                                               Sequence<PropertyValue> const& /*properties*/)
{
    // Until errors are filled in, this is the answer of every early return below: the given text
    // and positions, with no errors.
    ProofreadingResult result;
    result.aDocumentIdentifier = documentIdentifier;
    result.aText = text;
    result.aLocale = locale;
    result.nStartOfSentencePosition = startOfSentencePosition;
    result.nBehindEndOfSentencePosition = suggestedBehindEndOfSentencePosition;
    result.nStartOfNextSentencePosition = suggestedBehindEndOfSentencePosition;
    result.xProofreader = Reference<korvel::linguistic2::XProofreader>(this);

    // The whole paragraph is checked at its first sentence; later ones have nothing to add.
    if (text.isEmpty() || startOfSentencePosition != 0)
        return result;
    // Set before anything can fail, so the paragraph counts as done even without an answer. For a
    // text of 40 units with a suggested end of 12, both positions become 40.
    result.nBehindEndOfSentencePosition = text.getLength();
    result.nStartOfNextSentencePosition = text.getLength();

    {
        // subscribe() reads and writes members without locking, so the mutex is taken for it here
        // and released again before the network exchange.
        Guard guard(GetLinguMutex());
        subscribe();
    }
    if (!isEnabled())
        return result;
    // No request means there is nothing to ask the server, and the result stays without errors.
    std::optional<linguistic::http::Request> const request = buildRequest(text, locale);
    if (!request)
        return result;

    // The request body is the cache key. The URL is not part of it, so a changed server relies on
    // onConfigurationChanged emptying the cache.
    std::vector<SingleProofreadingError> errors;
    if (auto cached = m_cache.find(request->body))
        errors = std::move(*cached);
    else
    {
        linguistic::http::Response const response = send(*request);
        // Nothing is cached on this path, so the next check of the same paragraph goes through
        // send() again.
        if (!response.ok || response.status != 200 || response.body.empty())
            return result;
        auto parsed = parseResponse(response.body, text, locale);
        if (!parsed)
        {
            // Not remembered: such an answer says nothing about the
            // paragraph, and caching it would show the text as clean. A
            // failure the server reported has been told in its own words.
            if (!parsed.isReportedByServer())
                warnUnreadable(request->url);
            return result;
        }
        errors = std::move(*parsed);
        // The errors are stored before ignored rules are filtered out. That way ignoreRule and
        // resetIgnoreRules take effect on cached paragraphs without a new request.
        m_cache.insert(request->body, errors);
    }

    {
        // Both ways, cached or fresh, pass through this filter. The lock covers reading
        // m_ignoredRules, which other threads may change.
        Guard guard(GetLinguMutex());
        if (!m_ignoredRules.empty())
            std::erase_if(errors, [this](SingleProofreadingError const& error)
                          { return m_ignoredRules.contains(error.aRuleIdentifier); });
    }
    result.aErrors = Sequence<SingleProofreadingError>(std::move(errors));
    return result;
}

void CheckerBase::ignoreRule(OUString const& ruleIdentifier, Locale const& /*locale*/)
{
    Guard guard(GetLinguMutex());
    // An empty identifier would hide all errors that carry none. The locale is not used, so a rule
    // is ignored for every language.
    if (!ruleIdentifier.isEmpty())
        m_ignoredRules.insert(ruleIdentifier);
}

void CheckerBase::resetIgnoreRules()
{
    Guard guard(GetLinguMutex());
    m_ignoredRules.clear();
}

// ---- sending and reachability -----------------------------------------------

linguistic::http::Response CheckerBase::send(linguistic::http::Request const& request)
{
    {
        // After a failure without an HTTP answer at second 100, calls before second 130 are
        // refused here, and the one at 130 goes out. The refusal returns before the failure code
        // below, so it neither logs nor extends the wait.
        Guard guard(GetLinguMutex());
        if (now() < m_backoffUntil)
            return linguistic::http::Response{false, 0, {}, OString(REFUSAL)};
    }
    // The exchange runs without the lock: other services must not wait for the network.
    linguistic::http::Response response = linguistic::http::post(request);
    // Success changes no shared state, so the lock is not needed for it.
    if (response.ok)
        return response;

    Guard guard(GetLinguMutex());
    // Repeated failures of one URL are logged once; another failing URL or a configuration change
    // makes it be logged again. An HTTP error status such as 500 is logged too but starts no
    // waiting time.
    if (request.url != m_lastFailedURL)
    {
        m_lastFailedURL = request.url;
        KORVEL_WARN(LOG_AREA, linguistic::http::withoutUserInfo(request.url.toStdUtf8())
                                  << " failed: " << response.message << ", HTTP status "
                                  << response.status);
    }
    // No HTTP answer at all: spare the server for a while.
    if (response.status == 0)
        m_backoffUntil = now() + BACKOFF_INTERVAL;
    return response;
}

void CheckerBase::warnUnreadable(OUString const& url)
{
    Guard guard(GetLinguMutex());
    // Kept apart from m_lastFailedURL, so a URL whose failure was logged can still be reported
    // once for an unreadable answer.
    if (url == m_lastUnreadableURL)
        return;
    m_lastUnreadableURL = url;
    KORVEL_WARN(LOG_AREA, linguistic::http::withoutUserInfo(url.toStdUtf8())
                              << " gave an answer that could not be read");
}

Sequence<PropertyValue> CheckerBase::getPropertyValues()
{
    // The probe is skipped for a disabled checker, which reports itself as not reachable without
    // any network traffic.
    if (isEnabled())
        return probe();
    return Sequence<PropertyValue>{makeProperty(IS_REACHABLE, Any(false))};
}

void CheckerBase::setPropertyValues(Sequence<PropertyValue> const& /*values*/)
{
    // "IsReachable" is read-only, and there is nothing else to set.
}

// ---- configuration watching -------------------------------------------------

void CheckerBase::subscribe()
{
    // Must run with the linguistic mutex held, as in both callers here; otherwise two threads
    // could both see m_subscribed as false and register twice.
    if (m_subscribed)
        return;
    // Recorded first: a failed subscription is never tried again.
    m_subscribed = true;
    try
    {
        auto const context = getProcessComponentContext();
        Reference<korvel::lang::XMultiServiceFactory> provider;
        if (context.is())
        {
            Any const value = context->getValueByName(korvel::model::PROVIDER_SINGLETON);
            if (auto object = value.tryGet<Reference<XInterface>>())
                provider = Reference<korvel::lang::XMultiServiceFactory>(*object, Query);
        }
        // A null context, a missing value and an object without the factory interface all end
        // here.
        if (!provider.is())
            throw korvel::model::DeploymentException(
                u"component context fails to supply singleton "
                u"korvel.configuration.theDefaultProvider of type "
                u"korvel.lang.XMultiServiceFactory",
                Reference<XInterface>(context));

        // The node path limits the access object, and so the notifications, to this checker's own
        // part of the configuration.
        Sequence<Any> const arguments{
            Any(korvel::beans::NamedValue{OUString(u"nodepath"), Any(m_configPath)})};
        Reference<XInterface> const access = provider->createInstanceWithArguments(
            u"korvel.configuration.ConfigurationAccess", arguments);
        m_configAccess = Reference<korvel::container::XNameAccess>(access, Query);
        // Without the needed interfaces there is just no watching: the checker goes on working,
        // but later configuration changes do not reach it.
        if (!m_configAccess.is())
            return;
        Reference<korvel::util::XChangesNotifier> notifier(m_configAccess, Query);
        if (!notifier.is())
            return;
        // The listener must not own the checker. The checker holds the listener, and a strong
        // reference back would form a cycle that keeps both alive.
        m_configListener = Reference<korvel::util::XChangesListener>(
            new ConfigurationListener(Reference<XInterface>(static_cast<OWeakObject*>(this))));
        notifier->addChangesListener(m_configListener);
    }
    catch (korvel::model::Exception const&)
    {
        KORVEL_WARN(LOG_AREA, "cannot watch " << m_configPath);
    }
}

void CheckerBase::onConfigurationChanged()
{
    {
        // Both remembered URLs are emptied so that the new settings get their own warnings, and
        // the zero time point ends a running wait, so the server is asked at once.
        // configurationChanged() runs with the mutex held.
        Guard guard(GetLinguMutex());
        m_locales = Sequence<Locale>();
        m_lastFailedURL = OUString();
        m_lastUnreadableURL = OUString();
        m_backoffUntil = Clock::time_point{};
        configurationChanged();
    }
    // The cache has to be empty before the broadcast, since listeners may check again straight
    // away and would otherwise be given results from the old settings.
    m_cache.clear();
    broadcastProofreadAgain();
}

void CheckerBase::broadcastProofreadAgain()
{
    LinguServiceEvent event;
    event.Source = Reference<XInterface>(static_cast<OWeakObject*>(this));
    event.nEvent = korvel::linguistic2::LinguServiceEventFlags::PROOFREAD_AGAIN;

    // The copied references keep the listeners alive during the calls and let them add or remove
    // listeners meanwhile. One removed after the copy is made may still get this event.
    std::vector<Reference<XLinguServiceEventListener>> listeners;
    {
        Guard guard(GetLinguMutex());
        if (m_listeners.empty())
            return;
        listeners = m_listeners;
    }
    // Listeners run without the lock: they may call back into this service.
    for (auto const& listener : listeners)
    {
        try
        {
            listener->processLinguServiceEvent(event);
        }
        catch (korvel::model::Exception const&)
        {
            // One failing listener must not keep the others from hearing.
        }
    }
}

bool CheckerBase::addLinguServiceEventListener(
    Reference<XLinguServiceEventListener> const& listener)
{
    Guard guard(GetLinguMutex());
    // Null and already registered listeners are refused with false, so a listener hears an event
    // once and a single removal is enough.
    if (!listener.is())
        return false;
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
        return false;
    m_listeners.push_back(listener);
    return true;
}

bool CheckerBase::removeLinguServiceEventListener(
    Reference<XLinguServiceEventListener> const& listener)
{
    Guard guard(GetLinguMutex());
    auto const found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    // False tells the caller that the listener was not registered; the list is then unchanged.
    if (found == m_listeners.end())
        return false;
    m_listeners.erase(found);
    return true;
}

// ---- ConfigurationListener --------------------------------------------------

void ConfigurationListener::changesOccurred(korvel::util::ChangesEvent const& /*event*/)
{
    // The weak reference gives an empty result once the checker is being destroyed, and the event
    // is then dropped.
    Reference<XInterface> const strong = m_checker.get();
    if (!strong.is())
        return;
    // Holding `strong` keeps the checker alive for the whole call.
    if (auto* checker = dynamic_cast<CheckerBase*>(strong.get()))
        checker->onConfigurationChanged();
}

void ConfigurationListener::disposing(korvel::lang::EventObject const& /*source*/)
{
    // After this get() returns nothing, so a late change event has no effect.
    m_checker.clear();
}
} // namespace lingucomponent::remote
