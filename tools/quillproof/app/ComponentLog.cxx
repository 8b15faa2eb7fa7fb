#include "ComponentLog.hxx"

#include "Url.hxx"

#include <korvel/log/Log.hxx>

#include <atomic>
#include <iostream>

namespace quillproof::componentlog
{
namespace
{
constexpr std::string_view COMPONENT_AREA = "lingucomponent";
// The component's warning for a request that got no usable answer:
// "<url> failed: <reason>, HTTP status <n>".
constexpr std::string_view FAILED_REQUEST = " failed: ";

std::atomic<bool> g_failed{false};
bool g_verbose = false;

void takeRecord(korvel::log::Record const& record)
{
    std::string const text = redactUserInfo(record.text);
    bool const fromComponent = std::string_view(record.area).starts_with(COMPONENT_AREA);
    if (fromComponent && text.find(FAILED_REQUEST) != std::string::npos)
    {
        g_failed.store(true);
        if (!g_verbose)
            return;
    }
    std::cerr << "quillproof: warning: " << text << '\n';
}
} // namespace

void install(bool verbose)
{
    g_verbose = verbose;
    // Failed requests must reach the sink whatever QUILL_LOG says: they decide the exit status.
    korvel::log::setFilter("");
    korvel::log::setSink(&takeRecord);
}

void uninstall()
{
    korvel::log::setSink({});
}

bool requestFailed()
{
    return g_failed.load();
}

void reset()
{
    g_failed.store(false);
}
} // namespace quillproof::componentlog
