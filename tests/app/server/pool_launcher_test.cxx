// The private server's launcher (grammalecte-pool.py) around a stand-in
// application shaped like grammalecte-server's (a WSGI `app` that submits
// `parseText` to the module's `xProcessPoolExecutor`): requests reach several
// workers at once, a worker starts only when every started one is busy,
// requests beyond the pool wait for a worker, a client that says nothing
// holds one worker only, and a worker that dies is replaced. The stand-in's
// parseText waits, bounded, until as many calls as the test asks for run at
// once, each in its own process: only a pool that really overlaps them
// answers "together".
#include "server/ProcessGroup.hxx"
#include "server/ServerRunner.hxx"

#include "support/TemporaryFolder.hxx"

#include <linguistic/http.hxx>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using quillproof::ServerRunner;
using quillproof::ServerRunnerOptions;

constexpr char const FAKE_APPLICATION[] = R"(import concurrent.futures, json, os, time
GATE = os.environ["POOL_TEST_GATE"]
class Engine:
    version = "0-stand-in"
oGCE = Engine()
xProcessPoolExecutor = concurrent.futures.ProcessPoolExecutor(max_workers=1)
def parseText(text, *args):
    if text.startswith("together"):
        wanted = int(text.split()[1])
        open(os.path.join(GATE, text.replace(" ", "-")), "w").close()
        deadline = time.monotonic() + 30
        while len(os.listdir(GATE)) < wanted and time.monotonic() < deadline:
            time.sleep(0.01)
        return json.dumps({"pid": os.getpid(), "together": len(os.listdir(GATE))})
    return json.dumps({"pid": os.getpid()})
def app(environ, start_response):
    if environ["PATH_INFO"] == "/get_options/fr":
        body = b"{}"
    else:
        length = int(environ.get("CONTENT_LENGTH") or 0)
        text = environ["wsgi.input"].read(length).decode()
        body = xProcessPoolExecutor.submit(parseText, text).result().encode()
    start_response("200 OK", [("Content-Type", "application/json"),
                              ("Content-Length", str(len(body)))])
    return [body]
)";

struct Answer
{
    int pid = 0;
    int together = 0;
};

class PoolLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (ServerRunner::defaultLauncher().empty())
            GTEST_SKIP() << "the launcher is not there";
        fs::create_directory(m_dir / "gate");
        std::ofstream(m_dir / "application.py") << FAKE_APPLICATION;
        ::setenv("POOL_TEST_GATE", (m_dir / "gate").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("POOL_TEST_GATE"); }

    std::unique_ptr<ServerRunner> start(int workers)
    {
        ServerRunnerOptions options;
        options.launcher = ServerRunner::defaultLauncher();
        options.workers = workers;
        options.readyTimeout = std::chrono::seconds(30);
        return std::make_unique<ServerRunner>(m_dir / "application.py", options);
    }

    static Answer ask(ServerRunner const& server, std::string const& text)
    {
        linguistic::http::Request request;
        request.url = OUString::fromUtf8(server.baseUrl() + "/gc_text/fr");
        request.body = OString(text);
        request.timeout = 60;
        // A failure answers pid 0.
        std::string const body = linguistic::http::post(request).body;
        Answer answer;
        answer.pid = numberAfter(body, "\"pid\": ");
        answer.together = numberAfter(body, "\"together\": ");
        return answer;
    }

    // The number after `key` in `body`, 0 when there is none. Not std::regex:
    // compiling one on several threads at once races in libstdc++'s locale
    // cache (TSan reports it).
    static int numberAfter(std::string const& body, std::string const& key)
    {
        std::size_t const at = body.find(key);
        if (at == std::string::npos)
            return 0;
        return std::atoi(body.c_str() + at + key.size());
    }

    // The group's running processes beside its leader: the started workers.
    static std::size_t workersOf(ServerRunner const& server)
    {
        return quillproof::runningMembers(server.processGroup()).size() - 1;
    }

    // Whether every worker sleeps, that is waits for a connection (a worker
    // that has just answered may still be on its way back), within 10 s.
    static bool everyWorkerWaits(ServerRunner const& server)
    {
        for (int poll = 0; poll < 10000; ++poll)
        {
            bool all = true;
            for (pid_t const member : quillproof::runningMembers(server.processGroup()))
                all = all && (member == server.processGroup() || stateOf(member) == 'S');
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static char stateOf(pid_t process)
    {
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        std::string const line{std::istreambuf_iterator<char>(stat), {}};
        std::size_t const after = line.rfind(") ");
        return after == std::string::npos ? '?' : line[after + 2];
    }

    quilltest::TemporaryFolder const m_folder;
    fs::path const& m_dir = m_folder.path();
};

TEST_F(PoolLauncherTest, OneRequestAtATime_OneWorkerKept)
{
    auto const server = start(4);
    EXPECT_EQ(workersOf(*server), 1u) << "one worker, which answered the readiness probe";
    int const first = ask(*server, "un").pid;
    EXPECT_GT(first, 0);
    EXPECT_EQ(ask(*server, "deux").pid, first);
    EXPECT_EQ(ask(*server, "trois").pid, first);
    EXPECT_EQ(workersOf(*server), 1u);
}

// As many requests at once as `requests` to a pool of `workers`: the first
// ones hold every worker until `workers` of them run together; those beyond
// the pool wait for a worker and pass the gate at once. Afterwards, with every
// worker waiting, requests one at a time all go to the same one.
TEST_F(PoolLauncherTest, RequestsAtOnce_EachInAWorkerThoseBeyondThePoolWait_ThenOneAtATimeGoToOne)
{
    struct Case
    {
        int workers;
        int requests;
    } const aCases[] = {{3, 3}, {2, 5}};
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.requests) +
                     " requests");
        fs::remove_all(m_dir / "gate");
        fs::create_directory(m_dir / "gate");
        auto const server = start(c.workers);
        std::vector<Answer> answers(static_cast<std::size_t>(c.requests));
        std::vector<std::thread> clients;
        for (int i = 0; i < c.requests; ++i)
            clients.emplace_back(
                [&, i]
                {
                    answers[static_cast<std::size_t>(i)] = ask(
                        *server, "together " + std::to_string(c.workers) + " " + std::to_string(i));
                });
        for (std::thread& client : clients)
            client.join();
        std::set<int> pids;
        for (Answer const& answer : answers)
        {
            EXPECT_GE(answer.together, c.workers);
            pids.insert(answer.pid);
        }
        EXPECT_EQ(pids.size(), static_cast<std::size_t>(c.workers));
        EXPECT_EQ(workersOf(*server), static_cast<std::size_t>(c.workers));
        // Every worker free and waiting again: requests one at a time all go
        // to the earliest started (its pages still in the caches), not round
        // the pool.
        std::set<int> served;
        for (int i = 0; i < 3 * c.workers; ++i)
        {
            ASSERT_TRUE(everyWorkerWaits(*server));
            served.insert(ask(*server, "encore").pid);
        }
        EXPECT_EQ(served.size(), 1u);
        EXPECT_TRUE(pids.contains(*served.begin()));
    }
}

TEST_F(PoolLauncherTest, AClientThatSaysNothing_HoldsOneWorkerAndTheOthersAnswer)
{
    auto const server = start(2);
    int const silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The first worker takes the silent connection, or the requests'.
    EXPECT_GT(ask(*server, "un").pid, 0);
    EXPECT_GT(ask(*server, "deux").pid, 0);
    ::close(silent);
}

// Connections to `port` that its clients closed first and whose ports they
// still hold (TIME_WAIT in /proc/net/tcp, the remote end being the server).
std::size_t clientsHoldingPorts(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the header
    std::size_t count = 0;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        std::size_t const colon = remote.find(':');
        if (state == "06" && colon != std::string::npos &&
            std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
            ++count;
    }
    return count;
}

TEST_F(PoolLauncherTest, EachAnswerEndsItsConnection_TheClientNeverClosesFirst)
{
    auto const server = start(2);
    for (char const* text : {"un", "deux", "trois", "quatre", "cinq"})
        ASSERT_GT(ask(*server, text).pid, 0) << text;
    EXPECT_EQ(clientsHoldingPorts(server->port()), 0u);
}

TEST_F(PoolLauncherTest, WorkerKilled_TheNextRequestGetsANewOne)
{
    auto const server = start(2);
    int const first = ask(*server, "un").pid;
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The request that meets the dead worker may fail; a bounded few later, a new one answers.
    int next = 0;
    for (int attempt = 0; attempt < 5 && (next == 0 || next == first); ++attempt)
        next = ask(*server, "deux").pid;
    EXPECT_GT(next, 0);
    EXPECT_NE(next, first);
    EXPECT_FALSE(server->ended()) << "the launcher itself goes on";
}
} // namespace
