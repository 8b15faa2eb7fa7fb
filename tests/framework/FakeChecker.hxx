// FakeChecker: a CheckerBase whose hooks the tests steer and watch.
//
//   korvel::model::Reference<FakeChecker> checker(new FakeChecker);
//   checker->setEnabled(true);
//   checker->setURL(server.url("/echo"));
//   auto result = checker->doProofreading(u"doc", u"R|0|1", FRENCH, 0, 5, {});
//
// buildRequest posts "text=<the paragraph as UTF-8>", then any options set
// with setOptions, as text/plain to the URL set with setURL (no request while
// that URL is empty). parseResponse reads one
// error per line "RULE|START|LENGTH" and skips every line that is no such
// triple, so a server that echoes the paragraph back answers with the errors
// the paragraph spells out. A body that begins with "<" (a page of HTML) is
// an answer it cannot read. Each hook counts its calls and checks how the
// lingu mutex is held: isEnabled, buildRequest, parseResponse and probe must
// run without it, configuredLocales and configurationChanged with it.
//
// Thread safety: every setter and counter may be used from any thread.
#pragma once

#include "support/ComponentTesting.hxx"

#include <remotechecker.hxx>

#include <korvel/lingu/LinguMutex.hxx>
#include <korvel/model/Exception.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilltest
{
// The node the fake watches: one the shipped schema knows, so the real
// provider can open it and commits below it reach the fake.
inline constexpr char16_t const FAKE_NODE[] =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte";
// A value below FAKE_NODE whose change the fake sees (and no code reads).
inline constexpr char16_t const WATCHED_VALUE[] =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/ServerProgram";

class FakeChecker final : public lingucomponent::remote::CheckerBase
{
public:
    // `destroyed`, when given, is set by the destructor and must outlive the object.
    explicit FakeChecker(std::atomic<bool>* destroyed = nullptr)
        : CheckerBase(OUString(FAKE_NODE)), m_destroyed(destroyed)
    {
    }

    // Hooks.
    bool isEnabled() override
    {
        expectUnlocked("isEnabled");
        ++m_isEnabledCalls;
        return m_enabled;
    }
    std::vector<OUString> configuredLocales() override
    {
        expectLocked("configuredLocales");
        ++m_configuredLocalesCalls;
        std::lock_guard guard(m_mutex);
        return m_tags;
    }
    std::optional<linguistic::http::Request> buildRequest(OUString const& text,
                                                          korvel::lang::Locale const&) override
    {
        expectUnlocked("buildRequest");
        ++m_buildRequestCalls;
        std::lock_guard guard(m_mutex);
        if (m_url.isEmpty())
            return std::nullopt;
        linguistic::http::Request request;
        request.url = m_url;
        request.contentType = "text/plain";
        request.body = OString("text=" + text.toStdUtf8() + m_options);
        request.timeout = 5;
        return request;
    }
    lingucomponent::remote::ParsedAnswer parseResponse(std::string const& body, OUString const&,
                                                       korvel::lang::Locale const&) override
    {
        expectUnlocked("parseResponse");
        ++m_parseResponseCalls;
        if (body.starts_with('<'))
            return std::nullopt;
        return parseErrors(body);
    }
    korvel::model::Sequence<korvel::beans::PropertyValue> probe() override
    {
        expectUnlocked("probe");
        ++m_probeCalls;
        return {korvel::beans::PropertyValue{u"IsReachable", 0, korvel::model::Any(true),
                                             korvel::beans::PropertyState::DIRECT_VALUE},
                korvel::beans::PropertyValue{u"ProbeCount", 0,
                                             korvel::model::Any(std::int32_t(m_probeCalls)),
                                             korvel::beans::PropertyState::DIRECT_VALUE}};
    }
    void configurationChanged() override
    {
        expectLocked("configurationChanged");
        ++m_configurationChangedCalls;
        if (m_throwOnChange)
            throw korvel::model::RuntimeException(u"cannot take the new settings");
    }

    OUString getServiceDisplayName(korvel::lang::Locale const&) override { return u"Fake"; }
    OUString getImplementationName() override { return u"quilltest.FakeChecker"; }

    // The sender, for tests that drive it without the pipeline.
    using CheckerBase::send;

    // The errors that parseResponse makes of `body`.
    static std::vector<korvel::linguistic2::SingleProofreadingError>
    parseErrors(std::string_view body)
    {
        std::vector<korvel::linguistic2::SingleProofreadingError> errors;
        if (body.starts_with("text="))
            body.remove_prefix(5);
        while (!body.empty())
        {
            std::size_t const end = std::min(body.find('\n'), body.size());
            if (auto error = parseLine(body.substr(0, end)))
                errors.push_back(std::move(*error));
            body.remove_prefix(std::min(end + 1, body.size()));
        }
        return errors;
    }

    // Steering.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Makes configurationChanged throw RuntimeException.
    void setThrowOnChange(bool on) { m_throwOnChange = on; }
    void setURL(OUString url)
    {
        std::lock_guard guard(m_mutex);
        m_url = std::move(url);
    }
    // Appended to every request body after a line feed, as a server's options would be.
    void setOptions(std::string const& options)
    {
        std::lock_guard guard(m_mutex);
        m_options = "\noptions=" + options;
    }
    void setTags(std::vector<OUString> tags)
    {
        std::lock_guard guard(m_mutex);
        m_tags = std::move(tags);
    }

    // Watching.
    int isEnabledCalls() const { return m_isEnabledCalls; }
    int configuredLocalesCalls() const { return m_configuredLocalesCalls; }
    int buildRequestCalls() const { return m_buildRequestCalls; }
    int parseResponseCalls() const { return m_parseResponseCalls; }
    int probeCalls() const { return m_probeCalls; }
    int configurationChangedCalls() const { return m_configurationChangedCalls; }
    // Hook calls that found the lingu mutex in the wrong state.
    int lockViolations() const { return m_lockViolations; }

    korvel::model::Reference<korvel::model::XInterface> identity()
    {
        return korvel::model::Reference<korvel::model::XInterface>(
            static_cast<korvel::model::OWeakObject*>(this));
    }

private:
    ~FakeChecker() override
    {
        if (m_destroyed)
            m_destroyed->store(true);
    }

    static std::optional<korvel::linguistic2::SingleProofreadingError>
    parseLine(std::string_view line)
    {
        std::size_t const first = line.find('|');
        std::size_t const second =
            first == std::string_view::npos ? first : line.find('|', first + 1);
        if (second == std::string_view::npos)
            return std::nullopt;
        korvel::linguistic2::SingleProofreadingError error;
        std::string_view const start = line.substr(first + 1, second - first - 1);
        std::string_view const length = line.substr(second + 1);
        auto const a =
            std::from_chars(start.data(), start.data() + start.size(), error.nErrorStart);
        auto const b =
            std::from_chars(length.data(), length.data() + length.size(), error.nErrorLength);
        if (a.ec != std::errc() || a.ptr != start.data() + start.size() || b.ec != std::errc() ||
            b.ptr != length.data() + length.size())
            return std::nullopt;
        error.nErrorType = 2;
        error.aRuleIdentifier = OUString::fromUtf8(line.substr(0, first));
        return error;
    }

    void expectUnlocked(char const* hook)
    {
        if (GetLinguMutex().isHeldByCurrentThread())
        {
            ++m_lockViolations;
            ADD_FAILURE() << hook << " ran with the lingu mutex held";
        }
    }
    void expectLocked(char const* hook)
    {
        if (!GetLinguMutex().isHeldByCurrentThread())
        {
            ++m_lockViolations;
            ADD_FAILURE() << hook << " ran without the lingu mutex";
        }
    }

    std::atomic<bool>* const m_destroyed;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_throwOnChange{false};
    std::mutex m_mutex; // guards m_url, m_options and m_tags
    OUString m_url;
    std::string m_options;
    std::vector<OUString> m_tags;

    std::atomic<int> m_isEnabledCalls{0};
    std::atomic<int> m_configuredLocalesCalls{0};
    std::atomic<int> m_buildRequestCalls{0};
    std::atomic<int> m_parseResponseCalls{0};
    std::atomic<int> m_probeCalls{0};
    std::atomic<int> m_configurationChangedCalls{0};
    std::atomic<int> m_lockViolations{0};
};
} // namespace quilltest
