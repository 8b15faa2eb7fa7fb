// What a cached paragraph costs: doProofreading answered from the result
// cache, beside the bare copy of its errors and beside an uncached call that
// the real server answers.
//
// Argument 0 is the small paragraph (5 errors), 1 the one with about 50.
#include "BenchSupport.hxx"

#include <benchmark/benchmark.h>

using korvel::linguistic2::SingleProofreadingError;

namespace
{
struct Paragraph
{
    char const* text;
    char const* answer;
};
constexpr Paragraph aParagraphs[] = {{"small.txt", "small.json"},
                                     {"errors50.txt", "errors50.json"}};

OUString const DOCUMENT(u"bench");

void BM_CacheHit(benchmark::State& state)
{
    Paragraph const& paragraph = aParagraphs[state.range(0)];
    auto const checker = quillbench::makeChecker();
    OUString const text = quillbench::fixtureText(paragraph.text);
    auto const locale = quillbench::french();
    std::int32_t errors = 0;
    {
        // Only the first call is answered; the server is gone before the hits,
        // so that its threads take no time from them.
        quillbench::FakeServer server({.body = quillbench::fixture(paragraph.answer)});
        quillbench::useServer(server.baseUrl());
        errors = checker->doProofreading(DOCUMENT, text, locale, 0, text.getLength(), {})
                     .aErrors.getLength();
    }
    bool sameErrors = true;
    for (auto _ : state)
    {
        auto result = checker->doProofreading(DOCUMENT, text, locale, 0, text.getLength(), {});
        sameErrors &= result.aErrors.getLength() == errors;
        benchmark::DoNotOptimize(result);
    }
    if (!sameErrors)
        state.SkipWithError("a hit did not give the cached errors");
    state.counters["errors"] = errors;
}
BENCHMARK(BM_CacheHit)->Arg(0)->Arg(1)->UseRealTime();

// The floor of a hit: the cached errors have to be copied out.
void BM_CopyErrors(benchmark::State& state)
{
    Paragraph const& paragraph = aParagraphs[state.range(0)];
    auto const checker = quillbench::makeChecker();
    OUString const text = quillbench::fixtureText(paragraph.text);
    std::vector<SingleProofreadingError> const errors =
        checker->parseResponse(quillbench::fixture(paragraph.answer), text, quillbench::french())
            .value();
    for (auto _ : state)
    {
        std::vector<SingleProofreadingError> copy = errors;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["errors"] = static_cast<double>(errors.size());
}
BENCHMARK(BM_CopyErrors)->Arg(0)->Arg(1)->UseRealTime();

// A miss that the real server answers; the cache is emptied before each call.
void BM_UncachedRealServer(benchmark::State& state)
{
    std::string const url = quillbench::realServer();
    if (url.empty())
    {
        state.SkipWithError("no real server: set QUILL_BENCH_SERVER=http://127.0.0.1:PORT");
        return;
    }
    Paragraph const& paragraph = aParagraphs[state.range(0)];
    quillbench::useServer(url);
    auto const checker = quillbench::makeChecker();
    OUString const text = quillbench::fixtureText(paragraph.text);
    std::int32_t const errors = quillbench::proofreadUncached(state, *checker.get(), text);
    if (errors == 0)
        state.SkipWithError("the real server found no errors: is it answering?");
    state.counters["errors"] = errors;
}
BENCHMARK(BM_UncachedRealServer)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
