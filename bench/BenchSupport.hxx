// Shared pieces of the benchmarks: fixture files, settings, and a loopback
// server with a canned answer.
//
//   quillbench::FakeServer server({.body = quillbench::fixture("small.json")});
//   quillbench::useServer(server.baseUrl());
//   auto checker = quillbench::makeChecker();
#pragma once

#include <benchmark/benchmark.h>
#include <grammalecteimp.hxx>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace quillbench
{
// The bytes of bench/fixtures/NAME; throws when the file cannot be read.
std::string fixture(std::string_view name);
// The same file as text (UTF-8).
OUString fixtureText(std::string_view name);

// Points the process configuration at `baseUrl` and switches checking on.
void useServer(std::string const& baseUrl);
// The real Grammalecte server named by QUILL_BENCH_SERVER ("http://127.0.0.1:PORT"),
// or empty when none is given.
std::string realServer();

korvel::model::Reference<lingucomponent::grammalecte::GrammalecteChecker> makeChecker();
korvel::lang::Locale french();

// Proofreads `text` once per benchmark iteration with the cache emptied
// first, so that every call asks the server; gives the last call's error count.
std::int32_t proofreadUncached(benchmark::State& state,
                               lingucomponent::grammalecte::GrammalecteChecker& checker,
                               OUString const& text);

// A loopback HTTP/1.1 server that answers every request with `body` after
// `delay`, one thread per connection. Without keep-alive it closes each
// connection after one answer, so that every request pays a new connection.
// Its listen queue is long enough for many clients connecting at once.
class FakeServer
{
public:
    struct Options
    {
        std::string body;
        std::chrono::milliseconds delay{0};
        bool keepAlive = true;
    };
    explicit FakeServer(Options options);
    FakeServer(FakeServer const&) = delete;
    FakeServer& operator=(FakeServer const&) = delete;
    ~FakeServer();

    std::string baseUrl() const;
    // Requests answered so far, and the connections they came on.
    std::size_t requests() const;
    std::size_t connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
} // namespace quillbench
