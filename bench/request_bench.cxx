// The component's own work on a miss, piece by piece: the configuration
// reads, the encoding, buildRequest as a whole, and a whole miss against a
// loopback server that answers at once (everything but a real server's checking).
//
// Argument 0 is the small paragraph (5 errors), 1 the one with about 50.
#include "BenchSupport.hxx"

#include <korvel/configuration/ConfigurationWrapper.hxx>

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace
{
constexpr char const* aTexts[] = {"small.txt", "errors50.txt"};
constexpr char const* aAnswers[] = {"small.json", "errors50.json"};

constexpr std::array<char const*, 35> aOptionNames{
    "typo",  "apos", "eepi", "esp",  "tab",     "nbsp",   "unit", "tu",   "maj",
    "minis", "num",  "nf",   "virg", "poncfin", "ocr",    "chim", "liga", "mapos",
    "conf",  "loc",  "gn",   "infi", "conj",    "ppas",   "imp",  "inte", "vmode",
    "bs",    "pleo", "eleu", "neg",  "redon1",  "redon2", "date", "mc"};

// What one call reads: IsEnabled and BaseURL for isEnabled, then BaseURL,
// SSLCertVerify and the 35 options for buildRequest.
void BM_ConfigurationReads(benchmark::State& state)
{
    std::string const node = "/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/";
    std::vector<OUString> booleans{OUString::fromUtf8(node + "IsEnabled"),
                                   OUString::fromUtf8(node + "SSLCertVerify")};
    for (char const* name : aOptionNames)
        booleans.push_back(OUString::fromUtf8(node + "Options/" + name));
    OUString const baseUrl = OUString::fromUtf8(node + "BaseURL");
    auto const& configuration = ConfigurationWrapper::get({});
    for (auto _ : state)
    {
        int on = 0;
        for (int i = 0; i < 2; ++i)
            benchmark::DoNotOptimize(configuration.getPropertyValue(baseUrl));
        for (OUString const& path : booleans)
            on += configuration.getPropertyValue(path).get<bool>();
        benchmark::DoNotOptimize(on);
    }
    state.counters["reads"] = static_cast<double>(booleans.size() + 2);
}
BENCHMARK(BM_ConfigurationReads)->UseRealTime();

// The options JSON as buildRequest makes it, with every option on.
std::string optionsJson()
{
    std::string json = "{";
    for (char const* name : aOptionNames)
        json.append("\"").append(name).append("\":true,");
    return json + "\"html\":false,\"latex\":false,\"md\":false}";
}

// Argument 0: the small paragraph; 1: the one with about 50 errors; 2: the options JSON.
void BM_PercentEncode(benchmark::State& state)
{
    OUString const text = state.range(0) == 2 ? OUString::fromUtf8(optionsJson())
                                              : quillbench::fixtureText(aTexts[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(linguistic::http::percentEncode(text));
    state.SetBytesProcessed(state.iterations() * text.getLength());
}
BENCHMARK(BM_PercentEncode)->DenseRange(0, 2)->UseRealTime();

void BM_BuildRequest(benchmark::State& state)
{
    quillbench::useServer("http://127.0.0.1:9");
    auto const checker = quillbench::makeChecker();
    OUString const text = quillbench::fixtureText(aTexts[state.range(0)]);
    auto const locale = quillbench::french();
    for (auto _ : state)
        benchmark::DoNotOptimize(checker->buildRequest(text, locale));
}
BENCHMARK(BM_BuildRequest)->Arg(0)->Arg(1)->UseRealTime();

// A whole miss: doProofreading with the cache emptied, against a server that
// answers the real server's answer at once.
void BM_MissLoopback(benchmark::State& state)
{
    quillbench::FakeServer server({.body = quillbench::fixture(aAnswers[state.range(0)])});
    quillbench::useServer(server.baseUrl());
    auto const checker = quillbench::makeChecker();
    OUString const text = quillbench::fixtureText(aTexts[state.range(0)]);
    std::int32_t const errors = quillbench::proofreadUncached(state, *checker.get(), text);
    if (server.requests() < static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("some calls did not reach the server");
    state.counters["errors"] = errors;
}
BENCHMARK(BM_MissLoopback)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
} // namespace
