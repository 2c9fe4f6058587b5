#pragma once
// A raw TCP client on loopback, for tests and benches that must send exactly the bytes they choose
// (a trickled head, a chunked body without end) rather than what an HTTP client would.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

// A connected socket to 127.0.0.1:port, or -1. from: a loopback address of the client's own
// (127.0.1.x), so a crowd that reconnects all the time does not run one address out of ports.
inline int connectTo(int port, std::uint32_t from = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(from);
        ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// false when the connection broke before every byte went.
inline bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// What arrives within ms, up to a whole answer (its head and Content-Length bytes) or the server
// closing the connection.
inline std::string readAnswer(int fd, int ms) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return got;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got;
        got.append(buf, static_cast<std::size_t>(n));
        const std::size_t headEnd = got.find("\r\n\r\n");
        const std::size_t length = got.find("Content-Length: ");
        if (headEnd != std::string::npos && length != std::string::npos && length < headEnd &&
            got.size() >= headEnd + 4 + std::stoul(got.substr(length + 16)))
            return got;
    }
}

// The status of an answer, 0 when it is not one.
inline int statusOf(const std::string& answer) {
    return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

} // namespace testing_support
