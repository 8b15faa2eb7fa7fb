/*
 * Decides whether warnings for an area are wanted, and writes them out. The filter comes from
 * QUILL_LOG at first use or later from setFilter, and isWarningWanted reads it; warn does not
 * consult it, so that question has to be asked beforehand. Records go to the sink if one is set,
 * otherwise to standard error. Filter and sink have separate mutexes, so a slow sink does not hold
 * up filter checks.
 */
#include <korvel/log/Log.hxx>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace korvel::log
{
namespace
{
// One rule of the filter: an area prefix that is selected or silenced.
struct Rule
{
    std::string area;
    bool wanted;
};

struct Filter
{
    bool allOff = false;
    bool onlySelected = false; // some rule selects areas: the rest are off
    std::vector<Rule> rules;
};

// With "wtk,-wtk.menu" the rules are wtk wanted and wtk.menu silenced, and onlySelected is set:
// wtk.window passes, wtk.menu does not, and unrelated areas are off.
Filter parseFilter(std::string_view spec)
{
    Filter filter;
    if (spec == "off")
    {
        filter.allOff = true;
        return filter;
    }
    while (!spec.empty())
    {
        std::size_t const comma = spec.find(',');
        std::string_view item = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        if (item.empty())
            continue;
        bool const wanted = item.front() != '-';
        if (item.front() == '-' || item.front() == '+')
            item.remove_prefix(1);
        if (wanted)
            filter.onlySelected = true;
        filter.rules.push_back({std::string(item), wanted});
    }
    return filter;
}

bool covers(std::string_view rule, std::string_view area)
{
    // The dot test keeps a rule to whole name parts: "a.b" covers "a.b.c" but not "a.bc".
    return area.starts_with(rule) && (area.size() == rule.size() || area[rule.size()] == '.');
}

struct State
{
    std::shared_mutex filterMutex;
    Filter filter;
    std::mutex sinkMutex;
    Sink sink;

    State()
    {
        char const* spec = std::getenv("QUILL_LOG");
        filter = parseFilter(spec ? spec : "");
    }
};

State& state()
{
    static State s;
    return s;
}
} // namespace

bool isWarningWanted(std::string_view area)
{
    State& s = state();
    std::shared_lock lock(s.filterMutex);
    if (s.filter.allOff)
        return false;
    // The most specific (longest) matching rule decides.
    Rule const* best = nullptr;
    // The comparison is strict, so of two rules for the same area the first one counts.
    for (Rule const& rule : s.filter.rules)
        if (covers(rule.area, area) && (!best || rule.area.size() > best->area.size()))
            best = &rule;
    if (best)
        return best->wanted;
    return !s.filter.onlySelected;
}

void warn(std::string_view area, char const* file, int line, std::string text)
{
    State& s = state();
    Record record{std::string(area), file ? file : "", line, std::move(text)};
    // The sink runs under this mutex, which is not recursive, so a sink must not call warn or
    // setSink.
    std::lock_guard lock(s.sinkMutex);
    if (s.sink)
    {
        s.sink(record);
        return;
    }
    std::cerr << "warn:" << record.area << ':' << record.file << ':' << record.line << ": "
              << record.text << '\n';
}

void setSink(Sink sink)
{
    State& s = state();
    std::lock_guard lock(s.sinkMutex);
    s.sink = std::move(sink);
}

void setFilter(std::string_view spec)
{
    State& s = state();
    // Parsed before locking, so readers wait just for the move.
    Filter filter = parseFilter(spec);
    std::unique_lock lock(s.filterMutex);
    s.filter = std::move(filter);
}
} // namespace korvel::log

std::ostream& operator<<(std::ostream& out, OUString const& text)
{
    std::string utf8;
    korvel::appendUtf8(utf8, text.view());
    return out << utf8;
}

std::ostream& operator<<(std::ostream& out, OString const& text)
{
    return out << text.view();
}
