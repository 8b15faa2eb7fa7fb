// Throughput of one service object shared by 1 to 16 host threads, against a
// loopback server that answers after 20 ms. Every call is a miss (each text is
// new), so the scaling shows whether anything is held across the exchange.
#include "BenchSupport.hxx"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace
{
using namespace std::chrono_literals;

std::unique_ptr<quillbench::FakeServer> g_server;
korvel::model::Reference<lingucomponent::grammalecte::GrammalecteChecker> g_checker;
std::atomic<long> g_calls{0};
OUString const DOCUMENT(u"bench");

void setUp(benchmark::State const&)
{
    // A thread per connection: the server never queues.
    g_server = std::make_unique<quillbench::FakeServer>(
        quillbench::FakeServer::Options{.body = quillbench::fixture("small.json"), .delay = 20ms});
    quillbench::useServer(g_server->baseUrl());
    g_checker = quillbench::makeChecker();
}

void tearDown(benchmark::State const&)
{
    g_checker.clear();
    g_server.reset();
}

void BM_ConcurrentMisses(benchmark::State& state)
{
    std::u16string const base(quillbench::fixtureText("small.txt").view());
    auto const locale = quillbench::french();
    for (auto _ : state)
    {
        std::u16string text = base;
        for (char c : std::to_string(g_calls.fetch_add(1)))
            text.push_back(static_cast<char16_t>(c));
        OUString const paragraph(text);
        auto result =
            g_checker->doProofreading(DOCUMENT, paragraph, locale, 0, paragraph.getLength(), {});
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentMisses)
    ->Setup(setUp)
    ->Teardown(tearDown)
    ->ThreadRange(1, 16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
} // namespace
