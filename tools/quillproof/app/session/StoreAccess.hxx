// A session's way to the result store (ResultStore.hxx): the file opened on
// first use, the server's identity asked once per server (ServerIdentity.hxx),
// and the context of a round built from the settings in force.
//
//   StoreAccess access(warn, [&] { return !warnings.troubleSeen(); });
//   access.settingsChanged(privateServer, installed); // after each commit of settings
//   settings.remembered = access.forRound(locale, componentRules);
//
// The session's own server is known by what is installed when the session
// could read that (InstalledIdentity.hxx): then it need not run for its
// results to be found. Otherwise it is asked its version. A server of the
// user's is not (that would cost a check request of each run): it is known by
// its address and its options, and what it answered is kept for the current
// week only, so that an upgrade of it that changes no option is followed
// within days.
//
// A round gets nothing when RememberResults is off (--no-cache), checking is
// switched off, no server is configured, the file cannot be used or the
// server tells no version; it is then checked as without a store.
// Thread-safe.
#pragma once

#include "checking/ResultStore.hxx"

#include <korvel/lang/Locale.hxx>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace quillproof
{
class StoreAccess
{
public:
    // `now`: seconds since the epoch; null: the system clock.
    StoreAccess(std::function<void(std::string const&)> warning,
                std::function<bool()> answersTrusted, std::function<std::int64_t()> now = {});

    // `componentRules`: the rules the component was told to ignore (it drops
    // their errors).
    std::optional<RememberedResults> forRound(korvel::lang::Locale const& locale,
                                              std::set<std::string> const& componentRules);
    // The settings were committed: the servers are asked again. With
    // `privateServer` the server in use is the session's own, whose address
    // changes from run to run; its identity then stands without it. With
    // `installedIdentity` too, that is its identity, and it need not run yet
    // (no BaseURL may be committed).
    void settingsChanged(bool privateServer,
                         std::optional<std::string> installedIdentity = std::nullopt);

private:
    std::function<void(std::string const&)> m_warning;
    std::function<bool()> m_answersTrusted;
    std::function<std::int64_t()> m_now;
    std::mutex m_mutex;
    bool m_opened = false;
    bool m_privateServer = false;
    std::optional<std::string> m_installedIdentity; // the private server's, when known
    std::shared_ptr<ResultStore> m_store;
    std::map<std::string, std::optional<std::string>> m_identities; // by base URL
};
} // namespace quillproof
