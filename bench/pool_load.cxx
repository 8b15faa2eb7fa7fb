// The load for a server's throughput: every line of a file, a form body,
// posted to one URL by CLIENTS threads at once, each over its own connection
// (kept alive when the server keeps it), through the host's HTTP exchange (as
// the component posts).
// Written in C++ so that the load takes little of the cores the server is
// measured on.
//
//   quill_pool_load http://127.0.0.1:PORT/gc_text/fr CLIENTS BODIES [ROUNDS]
//
// Prints the paragraphs a second of each round on one line, separated by
// spaces; the status is 1 when any post failed, 2 on a usage error.
#include <linguistic/http.hxx>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<OString> readBodies(char const* path)
{
    std::ifstream in(path);
    std::vector<OString> bodies;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            bodies.emplace_back(line);
    return bodies;
}

// Paragraphs a second over one round; counts the posts that failed.
double postAll(OUString const& url, unsigned clients, std::vector<OString> const& bodies,
               std::atomic<std::size_t>& failures)
{
    std::atomic<std::size_t> next{0};
    auto const start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned c = 0; c < clients; ++c)
        threads.emplace_back(
            [&]
            {
                linguistic::http::Request request;
                request.url = url;
                request.contentType = "application/x-www-form-urlencoded";
                request.timeout = 120;
                for (std::size_t i; (i = next++) < bodies.size();)
                {
                    request.body = bodies[i];
                    if (!linguistic::http::post(request).ok)
                        ++failures;
                }
            });
    for (auto& thread : threads)
        thread.join();
    std::chrono::duration<double> const elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(bodies.size()) / elapsed.count();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5)
    {
        std::fprintf(stderr, "usage: %s URL CLIENTS BODIES [ROUNDS]\n", argv[0]);
        return 2;
    }
    auto const url = OUString::fromUtf8(argv[1]);
    int const clients = std::atoi(argv[2]);
    int const rounds = argc == 5 ? std::atoi(argv[4]) : 1;
    auto const bodies = readBodies(argv[3]);
    if (clients < 1 || rounds < 1 || bodies.empty())
    {
        std::fprintf(stderr, "%s: CLIENTS and ROUNDS must be at least 1, BODIES not empty\n",
                     argv[0]);
        return 2;
    }
    std::atomic<std::size_t> failures{0};
    for (int round = 0; round < rounds; ++round)
        std::printf("%s%.1f", round ? " " : "",
                    postAll(url, static_cast<unsigned>(clients), bodies, failures));
    std::printf("\n");
    if (failures)
        std::fprintf(stderr, "%zu posts failed\n", failures.load());
    return failures ? 1 : 0;
}
