// Connection reuse: sequential posts to a loopback server that answers at
// once, over one kept-alive connection against a new connection per request
// (the server closes each connection after its answer).
#include "BenchSupport.hxx"

#include <benchmark/benchmark.h>

namespace
{
void postLoop(benchmark::State& state, bool keepAlive)
{
    quillbench::FakeServer server(
        {.body = quillbench::fixture("small.json"), .keepAlive = keepAlive});
    quillbench::useServer(server.baseUrl());
    auto const checker = quillbench::makeChecker();
    auto const request =
        checker->buildRequest(quillbench::fixtureText("small.txt"), quillbench::french());
    std::size_t const before = server.connections();
    for (auto _ : state)
    {
        auto response = linguistic::http::post(*request);
        if (!response.ok)
        {
            state.SkipWithError("the loopback server did not answer");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
    state.counters["connections"] = static_cast<double>(server.connections() - before);
    state.counters["requests"] = static_cast<double>(state.iterations());
}

void BM_PostKeepAlive(benchmark::State& state)
{
    postLoop(state, true);
}
BENCHMARK(BM_PostKeepAlive)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PostNewConnection(benchmark::State& state)
{
    postLoop(state, false);
}
BENCHMARK(BM_PostNewConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);
} // namespace
