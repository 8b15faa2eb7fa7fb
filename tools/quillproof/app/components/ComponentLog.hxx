// The component-warning reader: what the checker writes to the host log,
// taken over while a host runs.
//
//   ComponentWarnings warnings([&](std::string const& text) { show(text); });
//   ... check ...
//   if (auto failure = warnings.failedRequest()) ... failure->httpStatus ...
//   if (auto url = warnings.unreadableAnswer()) ...
//   if (auto words = warnings.serverReport()) ...
//   warnings.reset();   // before the next round
//
// Three of the component's warnings (area "lingucomponent") say that a
// result is not what it seems, so they are kept instead of shown: a failed
// request, "<url> failed: <reason>, HTTP status <n>" (0: the server was not
// reached), after which the service answers "no errors" for a while; an
// answer that could not be used, "<url> gave an answer that could not be
// read"; and a failure the server reported in its answer, "Grammalecte:
// <its words>". Each is given as an empty error list. A host must then not call the text
// clean. With `showServerTrouble` they are also passed on as they come.
// Every other warning goes to the callback at once. URLs lose their user
// info before anything is kept or passed on. Once the process is ending on a
// signal (Signals.hxx) nothing is passed on: requests fail because the local
// server is being stopped, not because of the server.
//
// The host log has one sink per process: one ComponentWarnings at a time.
// Thread-safe: the component logs from the proofreading threads, and the
// callback runs on them (serialised by the log).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillproof
{
struct FailedRequest
{
    std::string url;    // without user info
    std::string reason; // libcurl's words, or "HTTP status 500"
    int httpStatus = 0; // 0: no HTTP answer at all
};

// One warning of the component, read.
struct ComponentWarning
{
    enum class Kind
    {
        Other,
        RequestFailed,
        AnswerUnreadable,
        ServerReported,
    };
    Kind kind = Kind::Other;
    FailedRequest request; // RequestFailed: all of it; AnswerUnreadable: the url
    std::string report;    // ServerReported: the server's words
};

// Reads a log record's area and text (its user info already removed).
ComponentWarning readComponentWarning(std::string_view area, std::string_view text);

class ComponentWarnings
{
public:
    using Callback = std::function<void(std::string const& text)>;

    // Installs the sink, and makes sure the component's warnings are composed
    // whatever QUILL_LOG says: they decide what a host may report.
    explicit ComponentWarnings(Callback warning, bool showServerTrouble = false);
    // Gives the default sink back.
    ~ComponentWarnings();
    ComponentWarnings(ComponentWarnings const&) = delete;
    ComponentWarnings& operator=(ComponentWarnings const&) = delete;

    // The first failed request since the last reset.
    std::optional<FailedRequest> failedRequest() const;
    bool requestFailed() const { return failedRequest().has_value(); }
    // The URL of the first unreadable answer since the last reset.
    std::optional<std::string> unreadableAnswer() const;
    // The server's words in the first failure it reported since the last reset.
    std::optional<std::string> serverReport() const;
    void reset();
    // A failed request or an unreadable answer since the reader was made,
    // whatever reset() did: the component tells each URL's trouble once, so
    // from then on an answer with no errors may be a failure nobody told.
    bool troubleSeen() const;

private:
    void take(std::string_view area, std::string text);

    Callback m_warning;
    bool m_showServerTrouble;
    mutable std::mutex m_mutex;
    std::optional<FailedRequest> m_failed;
    std::optional<std::string> m_unreadable;
    std::optional<std::string> m_report;
    bool m_troubleSeen = false;
};
} // namespace quillproof
