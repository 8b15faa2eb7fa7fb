/*
 * Gives a checking round the result store together with a context string that names everything but
 * the text its answers depend on. forRound reads the settings in force, then under one mutex opens
 * the store, settles the server's identity and joins the parts into that string. settingsChanged
 * must follow each commit of settings, because it drops the identities kept by URL.
 */
#include "session/StoreAccess.hxx"

#include "checking/ServerIdentity.hxx"
#include "session/Redact.hxx"
#include "session/Settings.hxx"

#include <korvel/i18n/LanguageTag.hxx>

#include <chrono>

namespace quillproof
{
namespace
{
constexpr std::int64_t WEEK = 7 * 24 * 60 * 60;
} // namespace

StoreAccess::StoreAccess(std::function<void(std::string const&)> warning,
                         std::function<bool()> answersTrusted, std::function<std::int64_t()> now)
    : m_warning(std::move(warning)), m_answersTrusted(std::move(answersTrusted)),
      m_now(std::move(now))
{
}

std::optional<RememberedResults> StoreAccess::forRound(korvel::lang::Locale const& locale,
                                                       std::set<std::string> const& componentRules)
{
    if (!rememberResults() || !checkingEnabled())
        return std::nullopt;
    std::string const url = configuredBaseUrl();
    std::lock_guard lock(m_mutex);
    bool const installed = m_privateServer && m_installedIdentity;
    if (url.empty() && !installed)
        return std::nullopt;
    if (!m_opened)
    {
        // Set before the attempt, so a file that does not open is not tried again: later rounds
        // stop at the m_store test.
        m_opened = true;
        auto store = std::make_shared<ResultStore>(
            ResultStoreOptions{ResultStore::defaultFile(), DEFAULT_STORE_BYTES, m_warning, {}});
        if (store->isOpen())
            m_store = std::move(store);
    }
    if (!m_store)
        return std::nullopt;
    std::optional<std::string> identity = m_installedIdentity;
    if (!installed)
    {
        // An empty answer is kept too, so a server that tells no version is not asked again until
        // settingsChanged. The mutex stays held while asking, so rounds started together ask once.
        auto known = m_identities.find(url);
        if (known == m_identities.end())
            known = m_identities.emplace(url, askServerIdentity(url, verifyTls(), m_privateServer))
                        .first;
        identity = known->second;
    }
    if (!identity)
        return std::nullopt;

    // Everything the answer depends on besides the text.
    std::string context = *identity;
    context += "\nserver ";
    if (m_privateServer)
        context += "private";
    else
    {
        std::int64_t const now = m_now ? m_now()
                                       : std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count();
        // Whole weeks since the epoch: second 1209599 gives week 1, second 1209600 week 2. The
        // number turns on Thursdays at 00:00 UTC, as the epoch was a Thursday.
        context += withoutUserInfo(url) + " week " + std::to_string(now / WEEK);
    }
    context += "\nlocale ";
    context += LanguageTag::convertToBcp47(locale).toStdUtf8();
    context += "\noptions";
    for (std::string const& name : optionNames())
        context += " " + name + (optionValue(name) ? "=1" : "=0");
    context += "\nignored";
    // The set iterates in sorted order, so the same rules give the same context however they were
    // named.
    for (std::string const& rule : componentRules)
        context += " " + rule;
    return RememberedResults{m_store, std::move(context), m_answersTrusted};
}

void StoreAccess::settingsChanged(bool privateServer, std::optional<std::string> installedIdentity)
{
    std::lock_guard lock(m_mutex);
    m_identities.clear();
    m_privateServer = privateServer;
    m_installedIdentity = privateServer ? std::move(installedIdentity) : std::nullopt;
}
} // namespace quillproof
