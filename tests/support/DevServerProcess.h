#pragma once
// The development campaign server binary on a free loopback port, with the repository's campaign
// (or another campaign file), and a settings file that points the game and it at each other.
#include "support/LoopbackHttp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

class DevServerProcess {
  public:
    // campaign: a campaign file; empty for the repository's own.
    explicit DevServerProcess(const std::string& campaign = "") {
        port_ = freeLoopbackPort();
        std::ifstream in(TIDEWELL_SOURCE_DIR "/config/dev.json");
        nlohmann::json s = nlohmann::json::parse(in);
        const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/";
        s["HOST"] = base;
        s["graph_base"] = base + "graph/";
        s["fb_www"] = base + "www/";
        settings_ = ::testing::TempDir() + "/dev-settings-" + std::to_string(getpid()) + "-" +
                    std::to_string(port_) + ".json";
        std::ofstream(settings_) << s.dump();
        std::vector<std::string> args = {
            TIDEWELL_SERVER_BINARY, "--port", std::to_string(port_), "--db", ":memory:",
            "--settings",           settings_};
        if (!campaign.empty()) args.insert(args.end(), {"--campaign", campaign});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Up to 10 s: a sanitizer build on a loaded machine is slow to start listening.
        for (int i = 0; pid_ > 0 && i < 1000 && !listening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~DevServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    bool running() const { return pid_ > 0 && listening(); }
    const std::string& settingsFile() const { return settings_; }
    int port() const { return port_; }

  private:
    bool listening() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    int port_ = 0;
    pid_t pid_ = -1;
    std::string settings_;
};

} // namespace testing_support
