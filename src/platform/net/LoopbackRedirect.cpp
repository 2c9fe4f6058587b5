#include "platform/net/LoopbackRedirect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>
#include <utility>

namespace platform {

namespace {

// Connections accepted in one take(): a flood of them cannot keep the loop in here.
constexpr int ACCEPTS_PER_TAKE = 4 * int(LoopbackRedirect::MAX_CONNECTIONS);

const char* PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tidewell</title></head>"
                   "<body><p>Done. You can close this window and go back to the game.</p></body></html>";

std::string nonce() {
    // Not the game's seeded generator: this is what keeps other pages from answering for Facebook.
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i)
        s += hex[rd() & 15];
    return s;
}

// As much as the socket takes now: the answers are small enough for any socket's buffer, and a
// client that reads nothing must not hold the loop.
void sendSome(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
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

bool headComplete(const std::string& head) {
    return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

} // namespace

LoopbackRedirect::~LoopbackRedirect() {
    close();
}

bool LoopbackRedirect::open(std::string& error) {
    close();
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        close();
        return false;
    }
    port_ = ntohs(a.sin_port);
    path_ = "/" + nonce() + "/";
    return true;
}

std::string LoopbackRedirect::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + path_;
}

std::optional<std::string> LoopbackRedirect::take(double nowMs) {
    if (listen_ < 0) return std::nullopt;
    acceptWaiting(nowMs);
    for (size_t i = 0; i < conns_.size() && !result_;) {
        if (serve(conns_[i], nowMs)) {
            ::close(conns_[i].fd);
            conns_.erase(conns_.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    std::optional<std::string> r = std::exchange(result_, std::nullopt);
    if (r) close();
    return r;
}

void LoopbackRedirect::close() {
    for (Conn& c : conns_)
        ::close(c.fd);
    conns_.clear();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    port_ = 0;
}

void LoopbackRedirect::acceptWaiting(double nowMs) {
    for (int i = 0; i < ACCEPTS_PER_TAKE; ++i) {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // EAGAIN: nobody else is waiting
        }
        if (conns_.size() >= MAX_CONNECTIONS) {
            // The oldest has had the longest to send its head; the browser's is the newest.
            ::close(conns_.front().fd);
            conns_.erase(conns_.begin());
        }
        conns_.push_back({fd, nowMs + HEAD_DEADLINE_MS, {}});
    }
}

bool LoopbackRedirect::serve(Conn& c, double nowMs) {
    while (!headComplete(c.head)) {
        if (c.head.size() > HEAD_LIMIT) return sendSome(c.fd, reply(431, "Too Large", "")), true;
        char buf[4096];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return nowMs >= c.deadline;
        if (n <= 0) return true; // gone, or broken
        c.head.append(buf, static_cast<size_t>(n));
    }
    // "GET <target> HTTP/1.x"
    const std::string& head = c.head;
    const size_t lineEnd = head.find_first_of("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1 || line.substr(0, sp1) != "GET" ||
        line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        sendSome(c.fd, reply(400, "Bad Request", ""));
        return true;
    }
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string path = target.substr(0, target.find('?'));
    if (path != path_ && path + "/" != path_) {
        sendSome(c.fd, reply(404, "Not Found", ""));
        return true;
    }
    // Kept before the page goes out: a browser that has the page may count on the game having it.
    result_ = target;
    sendSome(c.fd, reply(200, "OK", PAGE));
    return true;
}

} // namespace platform
