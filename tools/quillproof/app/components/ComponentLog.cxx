/*
 * Turns the component's log text back into structured trouble and keeps the first of each kind
 * until a host asks for it. The constructor points the log sink at take(), which gets each record
 * with its user info already removed. There readComponentWarning() sorts the record by area and
 * wording, without touching shared state, and take() files the result under m_mutex and decides
 * whether the callback hears of it. The getters copy out under the same mutex, so a host may ask
 * while checks are still logging.
 */
#include "components/ComponentLog.hxx"

#include "server/Signals.hxx"
#include "session/Redact.hxx"

#include <korvel/log/Log.hxx>

#include <charconv>

namespace quillproof
{
namespace
{
constexpr std::string_view COMPONENT_AREA = "lingucomponent";
// "<url> failed: <reason>, HTTP status <n>"
constexpr std::string_view FAILED = " failed: ";
constexpr std::string_view STATUS = ", HTTP status ";
// "<url> gave an answer that could not be read"
constexpr std::string_view UNREADABLE = " gave an answer that could not be read";
// "Grammalecte: <what the server said>"
constexpr std::string_view REPORTED = "Grammalecte: ";

// Gives a number only when it runs to the very end of the text: "503" gives 503, while "503 busy",
// an empty rest or a number too large for int gives nothing.
std::optional<int> statusAtEnd(std::string_view text, std::size_t at)
{
    std::string_view const digits = text.substr(at);
    int status = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return status;
}
} // namespace

ComponentWarning readComponentWarning(std::string_view area, std::string_view text)
{
    ComponentWarning warning;
    // The dot keeps out areas that merely begin alike: "lingucomponent.x" passes,
    // "lingucomponents" does not. Indexing is in range because an area of exactly the prefix's
    // length has already matched as equal.
    bool const fromComponent = area == COMPONENT_AREA || (area.starts_with(COMPONENT_AREA) &&
                                                          area[COMPONENT_AREA.size()] == '.');
    if (!fromComponent)
        return warning;
    // Tested before the other forms, so that a server's own words containing " failed: " are not
    // taken for a failed request.
    if (text.starts_with(REPORTED) && text.size() > REPORTED.size())
    {
        warning.kind = ComponentWarning::Kind::ServerReported;
        warning.report = text.substr(REPORTED.size());
        return warning;
    }
    if (text.ends_with(UNREADABLE) && text.size() > UNREADABLE.size())
    {
        warning.kind = ComponentWarning::Kind::AnswerUnreadable;
        warning.request.url = text.substr(0, text.size() - UNREADABLE.size());
        return warning;
    }
    std::size_t const failed = text.find(FAILED);
    if (failed == std::string_view::npos || failed == 0)
        return warning;
    warning.kind = ComponentWarning::Kind::RequestFailed;
    warning.request.url = text.substr(0, failed);
    std::size_t const reasonStart = failed + FAILED.size();
    // The last status mark counts, and only after the reason's start. In "u failed: timeout, HTTP
    // status 503" the reason starts at 10 and the mark is at 17, so the reason is "timeout" and
    // the code 503. Without a readable code the reason keeps the whole rest and the status is 0.
    std::size_t const status = text.rfind(STATUS);
    std::optional<int> code;
    if (status != std::string_view::npos && status >= reasonStart)
        code = statusAtEnd(text, status + STATUS.size());
    warning.request.reason =
        text.substr(reasonStart, code ? status - reasonStart : std::string_view::npos);
    warning.request.httpStatus = code.value_or(0);
    return warning;
}

ComponentWarnings::ComponentWarnings(Callback warning, bool showServerTrouble)
    : m_warning(std::move(warning)), m_showServerTrouble(showServerTrouble)
{
    korvel::log::setFilter("");
    korvel::log::setSink([this](korvel::log::Record const& record)
                         { take(record.area, redactUserInfo(record.text)); });
}

ComponentWarnings::~ComponentWarnings()
{
    // The installed sink holds `this`, so it has to go before the members are destroyed.
    korvel::log::setSink({});
}

void ComponentWarnings::take(std::string_view area, std::string text)
{
    ComponentWarning const read = readComponentWarning(area, text);
    bool show = true;
    {
        std::lock_guard lock(m_mutex);
        // Set by all three kinds of trouble, a server report included, and not cleared by reset().
        if (read.kind != ComponentWarning::Kind::Other)
            m_troubleSeen = true;
        if (read.kind == ComponentWarning::Kind::RequestFailed)
        {
            if (!m_failed)
                m_failed = read.request;
            show = m_showServerTrouble;
        }
        else if (read.kind == ComponentWarning::Kind::AnswerUnreadable)
        {
            if (!m_unreadable)
                m_unreadable = read.request.url;
            show = m_showServerTrouble;
        }
        else if (read.kind == ComponentWarning::Kind::ServerReported)
        {
            if (!m_report)
                m_report = read.report;
            show = m_showServerTrouble;
        }
        show = show && m_warning && !signals::interrupted();
    }
    // Called after the lock is released, so the callback may use the getters or reset() without
    // deadlocking on m_mutex.
    if (show)
        m_warning(text);
}

std::optional<FailedRequest> ComponentWarnings::failedRequest() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

std::optional<std::string> ComponentWarnings::unreadableAnswer() const
{
    std::lock_guard lock(m_mutex);
    return m_unreadable;
}

std::optional<std::string> ComponentWarnings::serverReport() const
{
    std::lock_guard lock(m_mutex);
    return m_report;
}

bool ComponentWarnings::troubleSeen() const
{
    std::lock_guard lock(m_mutex);
    return m_troubleSeen;
}

void ComponentWarnings::reset()
{
    std::lock_guard lock(m_mutex);
    m_failed.reset();
    m_unreadable.reset();
    m_report.reset();
}
} // namespace quillproof
