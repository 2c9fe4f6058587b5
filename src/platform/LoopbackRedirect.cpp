/*
 * Waits on a loopback port for a browser to be sent to one unguessable path, and hands the
 * requested target to the game. open() starts a thread that serves one connection at a time until
 * a request matches; address() is then valid to give out, and take() is polled for the result. The
 * thread and the caller share result_ under mutex_, while a pipe lets close() interrupt either of
 * the thread's waits.
 */
#include "platform/LoopbackRedirect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace platform {

namespace {

// How long one connection may take to send its request line and headers (a browser's idle
// preconnect must not hold the listener).
constexpr int READ_LIMIT_MS = 5000;
// Checked before each read of up to 4096 bytes, so a head can reach 20480 bytes before it is
// refused.
constexpr size_t HEAD_LIMIT = 16 * 1024;

const char* PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tidewell</title></head>"
                   "<body><p>Done. You can close this window and go back to the game.</p></body></html>";

std::string nonce() {
    // Not the game's seeded generator: this is what keeps other pages from answering for Facebook.
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string s;
    // Each digit keeps 4 random bits, so the 32 digits carry 128.
    for (int i = 0; i < 32; ++i)
        s += hex[rd() & 15];
    return s;
}

void sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // send() may take only part of the data, hence the offset. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

std::string reply(int status, const char* reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body;
}

} // namespace

LoopbackRedirect::~LoopbackRedirect() {
    close();
}

bool LoopbackRedirect::open(std::string& error) {
    close();
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname() then reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The error text is built before close(), whose own calls could change errno.
        error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        close();
        return false;
    }
    port_ = ntohs(a.sin_port);
    path_ = "/" + nonce() + "/";
    // Started last: the thread reads path_ and the descriptors without a lock, so they must be set
    // by now.
    thread_ = std::thread([this] { run(); });
    return true;
}

std::string LoopbackRedirect::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + path_;
}

std::optional<std::string> LoopbackRedirect::take() {
    std::optional<std::string> r;
    {
        std::lock_guard lock(mutex_);
        r = std::move(result_);
        // A moved-from optional still holds a value, so without the reset the next call would
        // report a second result.
        result_.reset();
    }
    if (r) close();
    return r;
}

void LoopbackRedirect::close() {
    // The byte is never read, so the pipe stays readable and every later poll in run() or serve()
    // sees it. The join must come before the descriptors are closed, since the thread still uses
    // them.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int* fd : {&listen_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    port_ = 0;
}

void LoopbackRedirect::run() {
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[1].revents & POLLIN)) return;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // False keeps the listener going, so a stray request such as one for an icon does not use
        // up the wait.
        bool done = serve(fd);
        ::close(fd);
        if (done) return;
    }
}

// Reads one request head; true when it was the result (stored).
bool LoopbackRedirect::serve(int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        if (head.size() > HEAD_LIMIT) return sendAll(fd, reply(431, "Too Large", "")), false;
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = ::poll(p, 2, READ_LIMIT_MS);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p[1].revents & POLLIN)) return false;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        head.append(buf, static_cast<size_t>(n));
    }
    // "GET <target> HTTP/1.x"
    const size_t lineEnd = head.find_first_of("\r\n");
    const std::string line = head.substr(0, lineEnd);
    // The target lies between the first and last space: in "GET /ab/?x=1 HTTP/1.1" these are at 3
    // and 12, giving the 8 characters "/ab/?x=1". With a single space both positions are equal and
    // the line is refused.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1 || line.substr(0, sp1) != "GET" ||
        line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        sendAll(fd, reply(400, "Bad Request", ""));
        return false;
    }
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string path = target.substr(0, target.find('?'));
    // The final slash may be missing: for a path_ of "/ab/", both "/ab" and "/ab/" match.
    if (path != path_ && path + "/" != path_) {
        sendAll(fd, reply(404, "Not Found", ""));
        return false;
    }
    {
        // Kept before the page goes out: a browser that has the page may count on the game having
        // the result (take() then waits for the page to be sent).
        std::lock_guard lock(mutex_);
        result_ = target;
    }
    sendAll(fd, reply(200, "OK", PAGE));
    return true;
}

} // namespace platform
