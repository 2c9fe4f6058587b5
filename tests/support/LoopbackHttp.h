#pragma once
// A hand-written HTTP/1.1 server on a loopback port (plain POSIX sockets, a thread per connection)
// for tests and benchmarks that need answers no library server would send: cut off half-way, in
// many small pieces, stalled, or exactly so many bytes long. Each request is read whole (head and a
// Content-Length body) and handed to the handler with the socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

struct HttpRequest {
    std::string method, target, head, body; // head: the header lines, as sent
    // The value of a header (name case-insensitive), or "" when absent.
    std::string header(const std::string& name) const {
        std::istringstream in(head);
        std::string line, want = lower(name) + ":";
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (lower(line.substr(0, want.size())) == want) {
                std::string v = line.substr(want.size());
                v.erase(0, v.find_first_not_of(' '));
                return v;
            }
        }
        return {};
    }
    static std::string lower(std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
};

inline bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

inline std::string answer(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " Scripted\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// A loopback port nothing listens on right now: bound, noted, closed. (Refused until someone takes it.)
inline int freeLoopbackPort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Accepts on 127.0.0.1:<any>, reads each request and hands it to the handler with the socket;
// the handler writes whatever it likes and says whether to keep the connection for another.
class LoopbackHttpServer {
  public:
    using Handler = std::function<bool(const HttpRequest&, int fd, LoopbackHttpServer&)>;

    explicit LoopbackHttpServer(Handler handler, int backlog = 64) : handler_(std::move(handler)) {
        if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, backlog) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("listen");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackHttpServer() {
        (void)!::write(wake_[1], "x", 1); // stays readable: every thread sees it
        acceptor_.join();
        for (std::thread& t : connections_)
            t.join();
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Connections accepted so far.
    size_t connections() const { return accepted_; }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // For a handler that never answers: returns when the server stops.
    void waitForStop() {
        pollfd p{wake_[0], POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }

  private:
    // Waits for fd to be readable; false when the server stops first.
    bool readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && !(p[1].revents & POLLIN) && p[0].revents;
        }
    }
    void acceptLoop() {
        while (readable(listen_)) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            connections_.emplace_back([this, fd] { serve(fd); }); // joined after this loop ends
        }
    }
    bool readRequest(int fd, std::string& buf, HttpRequest& req) {
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!fill(fd, buf)) return false;
        std::string head = buf.substr(0, end + 2);
        buf.erase(0, end + 4);
        std::istringstream first(head);
        first >> req.method >> req.target;
        req.head = head.substr(head.find("\r\n") + 2);
        std::string cl = req.header("Content-Length");
        size_t want = cl.empty() ? 0 : std::stoul(cl);
        if (HttpRequest::lower(req.header("Expect")) == "100-continue" &&
            !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return false;
        while (buf.size() < want)
            if (!fill(fd, buf)) return false;
        req.body = buf.substr(0, want);
        buf.erase(0, want);
        return true;
    }
    bool fill(int fd, std::string& buf) {
        if (!readable(fd)) return false;
        char tmp[16384];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
        return true;
    }
    void serve(int fd) {
        std::string buf;
        for (HttpRequest req; readRequest(fd, buf, req); req = {}) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(req);
            }
            if (!handler_(req, fd, *this)) break;
        }
        ::close(fd);
    }

    Handler handler_;
    int listen_ = -1, wake_[2] = {-1, -1}, port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_; // only the acceptor touches it until it is joined
    std::atomic<size_t> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

} // namespace testing_support
