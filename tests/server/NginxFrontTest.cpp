// nginx as scripts/cluster.sh starts it in front of an instance, on a machine whose soft limit on
// open files is the usual 1,024: every worker must still take the thousands of clients its
// connections promise, each with its own connection to the instance.
#include "ClusterSupport.h"

#include "server/Http.h"
#include "support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using cluster_testing::nginxInstalled;
using cluster_testing::readFile;

TEST(NginxFront, TakesThousandsOfClientsUnderASoftLimitOf1024OpenFiles) {
    if (!nginxInstalled()) GTEST_SKIP() << "skipped: nginx is not installed (scripts/setup.sh installs it)";
    constexpr int CLIENTS = 2500;
    // This process holds both ends: the clients and the instance's side of nginx's connections.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 3 * CLIENTS)
        GTEST_SKIP() << "skipped: the hard limit on open files (" << files.rlim_max << ") is below "
                     << 3 * CLIENTS;
    const rlimit saved = files;
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    server::HttpFrontOptions o;
    o.serve = [](const server::HttpRequest&, server::HttpResponse& res) {
        res.setContent("ok", "text/plain");
    };
    server::HttpFront instance(o);
    std::string why;
    ASSERT_TRUE(instance.start(0, why)) << why;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("twn-" + std::to_string(::getpid()));
    const std::string script = "bash " TIDEWELL_SOURCE_DIR "/scripts/cluster.sh ";
    std::filesystem::remove_all(dir);
    const std::string out = dir.string() + ".out";
    const bool started =
        std::system(("ulimit -Sn 1024 && " + script + "front " + dir.string() +
                     " 127.0.0.1:" + std::to_string(instance.port()) + " --workers 2 >" + out + " 2>&1")
                        .c_str()) == 0;
    std::smatch m;
    const std::string url = readFile(out);
    const bool hasPort = std::regex_search(url, m, std::regex(":([0-9]+)/"));

    std::map<std::string, int> outcomes; // by status line, or what went wrong
    if (started && hasPort) {
        const int port = std::stoi(m[1]);
        std::vector<int> fds;
        for (int i = 0; i < CLIENTS; ++i) {
            const int fd = testing_support::connectTo(port);
            if (fd < 0 || !testing_support::sendAll(fd, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
                ++outcomes["not connected"];
                if (fd >= 0) ::close(fd);
                continue;
            }
            fds.push_back(fd);
        }
        // Every connection stays open until all have their answer (or 15 s are up), so nginx holds
        // them all at once.
        std::vector<std::string> got(fds.size());
        std::vector<bool> done(fds.size());
        std::size_t left = fds.size();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (left > 0 && std::chrono::steady_clock::now() < until) {
            std::vector<pollfd> waiting;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (!done[i]) waiting.push_back({fds[i], POLLIN, 0}), which.push_back(i);
            if (::poll(waiting.data(), waiting.size(), 500) <= 0) continue;
            for (std::size_t k = 0; k < waiting.size(); ++k) {
                if (!waiting[k].revents) continue;
                const std::size_t i = which[k];
                char buf[4096];
                const ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
                if (n > 0) got[i].append(buf, static_cast<std::size_t>(n));
                const std::size_t line = got[i].find("\r\n");
                if (n <= 0 || line != std::string::npos) {
                    done[i] = true, --left;
                    ++outcomes[line != std::string::npos ? got[i].substr(0, line) : "closed unanswered"];
                }
            }
        }
        outcomes["no answer in 15 s"] += static_cast<int>(left);
        for (int fd : fds)
            ::close(fd);
    }
    const std::string log = readFile(dir / "nginx-error.log");
    std::system((script + "stop " + dir.string() + " >/dev/null 2>&1").c_str());
    instance.stop();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(started && hasPort) << url;
    const std::map<std::string, int> expected{{"HTTP/1.1 200 OK", CLIENTS}, {"no answer in 15 s", 0}};
    EXPECT_EQ(outcomes, expected) << log.substr(0, 2000);
    // Answered in the end is not enough: a worker out of descriptors stops accepting until idle
    // clients time out, and fails the requests whose instance connection it cannot open.
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log.substr(0, 2000);
    std::filesystem::remove_all(dir);
    std::filesystem::remove(out);
}

// Refused at once, before anything starts: on a cluster that started, the instances would open their
// connections only under load, and the requests past max_connections would be refused then.
TEST(ClusterScript, RefusesInstancesThatWouldOpenMoreConnectionsThanItsPostgreSQLTakes) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("twm-" + std::to_string(::getpid()));
    const std::string script = "bash " TIDEWELL_SOURCE_DIR "/scripts/cluster.sh ";
    const std::string err = dir.string() + ".err";
    const int status = std::system((script + "start " + dir.string() + " 4 --handlers 100 --server " +
                                    TIDEWELL_SERVER_BINARY + " >/dev/null 2>" + err)
                                       .c_str());
    const bool postgresStarted = std::filesystem::exists(dir / "postgres");
    std::system((script + "stop " + dir.string() + " >/dev/null 2>&1").c_str());
    const std::string said = readFile(err);
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("exceed the 290"), std::string::npos) << said;
    EXPECT_FALSE(postgresStarted);
    std::filesystem::remove_all(dir);
    std::filesystem::remove(err);
}

} // namespace
