#pragma once
// An X server of a test's or a bench's own, so it needs no display of the machine it runs on. Xvfb
// picks a free display number itself (-displayfd) and writes it once it is ready, so runs side by
// side never take the same one.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

class VirtualDisplay {
  public:
    // screen: WIDTHxHEIGHTxDEPTH. name() stays "" when Xvfb is not installed or did not start.
    explicit VirtualDisplay(const std::string& screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                              screen.c_str(), "-nolisten",  "tcp",      nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            stop();
        else
            name_ = ":" + number;
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }

  private:
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        name_.clear();
    }
    pid_t pid_ = -1;
    std::string name_;
};

// The display a suite's windows open on: the one DISPLAY names, or a virtual display of the suite's
// own, named in DISPLAY from start() to stop().
class SuiteDisplay {
  public:
    void start() {
        if (const char* d = std::getenv("DISPLAY"); d && *d) return;
        xvfb_ = std::make_unique<VirtualDisplay>();
        if (xvfb_->name().empty()) return;
        setenv("DISPLAY", xvfb_->name().c_str(), 1);
        ours_ = true;
    }
    void stop() {
        xvfb_.reset();
        if (ours_) unsetenv("DISPLAY");
        ours_ = false;
    }
    // Whether the display is the suite's own virtual one.
    bool ours() const { return ours_; }

  private:
    std::unique_ptr<VirtualDisplay> xvfb_;
    bool ours_ = false;
};

} // namespace testing_support
