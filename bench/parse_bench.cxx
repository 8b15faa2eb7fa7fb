// parseResponse on real answers of the real server, beside Boost's JSON
// reader alone on the same bodies (the floor: the answer has to be read) and
// beside the host's parseJson (the reader behind a nesting check).
//
// Argument 0: one paragraph with 5 errors; 1: one with about 50; 2: 200 lines.
#include "BenchSupport.hxx"

#include <benchmark/benchmark.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <istream>
#include <streambuf>

namespace
{
struct Answer
{
    char const* text;
    char const* body;
};
constexpr Answer aAnswers[] = {
    {"small.txt", "small.json"}, {"errors50.txt", "errors50.json"}, {"large.txt", "large.json"}};

// Reads a string in place, as the host's parseJson does, so that the floor
// does not pay a copy that parseResponse does not pay either.
class TextBuffer : public std::streambuf
{
public:
    explicit TextBuffer(std::string const& text)
    {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

void setLabels(benchmark::State& state, std::string const& body)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_ParseResponse(benchmark::State& state)
{
    Answer const& answer = aAnswers[state.range(0)];
    std::string const body = quillbench::fixture(answer.body);
    OUString const text = quillbench::fixtureText(answer.text);
    auto const checker = quillbench::makeChecker();
    auto const locale = quillbench::french();
    std::size_t errors = 0;
    for (auto _ : state)
    {
        auto parsed = checker->parseResponse(body, text, locale);
        errors = parsed ? parsed->size() : 0;
        benchmark::DoNotOptimize(parsed);
    }
    if (errors == 0)
        state.SkipWithError("the fixture gave no errors");
    state.counters["errors"] = static_cast<double>(errors);
    setLabels(state, body);
}
BENCHMARK(BM_ParseResponse)->DenseRange(0, 2)->UseRealTime();

void BM_ReadJson(benchmark::State& state)
{
    std::string const body = quillbench::fixture(aAnswers[state.range(0)].body);
    for (auto _ : state)
    {
        TextBuffer buffer(body);
        std::istream in(&buffer);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        benchmark::DoNotOptimize(tree);
    }
    setLabels(state, body);
}
BENCHMARK(BM_ReadJson)->DenseRange(0, 2)->UseRealTime();

void BM_ParseJson(benchmark::State& state)
{
    std::string const body = quillbench::fixture(aAnswers[state.range(0)].body);
    for (auto _ : state)
        benchmark::DoNotOptimize(linguistic::http::parseJson(body));
    setLabels(state, body);
}
BENCHMARK(BM_ParseJson)->DenseRange(0, 2)->UseRealTime();
} // namespace
