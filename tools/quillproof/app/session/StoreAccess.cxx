#include "session/StoreAccess.hxx"

#include "checking/ServerIdentity.hxx"
#include "session/Redact.hxx"
#include "session/Settings.hxx"

#include <korvel/i18n/LanguageTag.hxx>

namespace quillproof
{
StoreAccess::StoreAccess(std::function<void(std::string const&)> warning,
                         std::function<bool()> answersTrusted)
    : m_warning(std::move(warning)), m_answersTrusted(std::move(answersTrusted))
{
}

std::optional<RememberedResults> StoreAccess::forRound(korvel::lang::Locale const& locale,
                                                       std::set<std::string> const& componentRules)
{
    if (!rememberResults() || !checkingEnabled())
        return std::nullopt;
    std::string const url = configuredBaseUrl();
    if (url.empty())
        return std::nullopt;

    std::lock_guard lock(m_mutex);
    if (!m_opened)
    {
        m_opened = true;
        auto store = std::make_shared<ResultStore>(
            ResultStoreOptions{ResultStore::defaultFile(), DEFAULT_STORE_BYTES, m_warning, {}});
        if (store->isOpen())
            m_store = std::move(store);
    }
    if (!m_store)
        return std::nullopt;
    auto known = m_identities.find(url);
    if (known == m_identities.end())
        known = m_identities.emplace(url, askServerIdentity(url, verifyTls())).first;
    if (!known->second)
        return std::nullopt;

    // Everything the answer depends on besides the text.
    std::string context = *known->second;
    context += "\nserver ";
    context += m_privateServer ? std::string("private") : withoutUserInfo(url);
    context += "\nlocale ";
    context += LanguageTag::convertToBcp47(locale).toStdUtf8();
    context += "\noptions";
    for (std::string const& name : optionNames())
        context += " " + name + (optionValue(name) ? "=1" : "=0");
    context += "\nignored";
    for (std::string const& rule : componentRules)
        context += " " + rule;
    return RememberedResults{m_store, std::move(context), m_answersTrusted};
}

void StoreAccess::settingsChanged(bool privateServer)
{
    std::lock_guard lock(m_mutex);
    m_identities.clear();
    m_privateServer = privateServer;
}
} // namespace quillproof
