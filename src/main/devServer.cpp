#include "main/devServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

extern char** environ;

namespace tidewell {

using namespace app;

namespace {
bool listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}
} // namespace

int localPort(const std::string& host) {
    static const std::regex local(R"(^http://(127\.0\.0\.1|localhost):([0-9]{1,5})/$)");
    std::smatch m;
    if (!std::regex_match(host, m, local)) return 0;
    int port = std::stoi(m[2].str());
    return port > 0 && port < 65536 ? port : 0;
}

DevServer::DevServer(const Settings& settings, const std::string& gameBinary) {
    const int port = localPort(settings.HOST);
    if (port == 0 || listening(port)) return;
    std::string binary = (std::filesystem::path(gameBinary).parent_path() / "tidewell-server").string();
    if (!std::filesystem::exists(binary)) return;
    std::string portText = std::to_string(port), settingsFile = settings.file;
    std::vector<char*> argv = {binary.data(), const_cast<char*>("--port"), portText.data(),
                               const_cast<char*>("--db"), const_cast<char*>(":memory:")};
    if (!settingsFile.empty()) {
        argv.push_back(const_cast<char*>("--settings"));
        argv.push_back(settingsFile.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its log lines would mix with the game's answers: they go to standard error only.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // It listens within a few tens of milliseconds; a machine busy with other work can take seconds,
    // and nothing on the home screen works before it does.
    for (int i = 0; pid_ > 0 && i < 330 && !listening(port); ++i) {
        // One that failed to start (its log says why) is not waited for.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

DevServer::~DevServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

} // namespace tidewell
