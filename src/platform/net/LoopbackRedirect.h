#pragma once
// A one-shot HTTP listener on 127.0.0.1 at a free port: the redirect target of a web page opened
// in the browser, as desktop programs take the answer of a web sign-in. It has no thread: the
// event thread drives it through take(), which never blocks. Only a request for its own
// unguessable path counts: anything else that connects gets a 404 and the listener waits on.
//
// Any local process can connect, so no connection can hold it: connections are read side by side,
// each has one deadline for its whole request head from the moment it is accepted, however it
// trickles, and when too many are open the oldest gives way to the newest. No call waits, so any
// may be made during dispatch.
#include <optional>
#include <string>
#include <vector>

namespace platform {

class LoopbackRedirect {
  public:
    // From accept to the end of the request head (a browser's idle preconnect must not stay).
    static constexpr double HEAD_DEADLINE_MS = 5000;
    static constexpr size_t HEAD_LIMIT = 16 * 1024;
    static constexpr size_t MAX_CONNECTIONS = 32;

    LoopbackRedirect() = default;
    // Closes the socket and every connection if still open.
    ~LoopbackRedirect();
    LoopbackRedirect(const LoopbackRedirect&) = delete;
    LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

    // Starts listening; false with a reason when no socket could be had.
    bool open(std::string& error);
    // "http://127.0.0.1:PORT/NONCE/" once open.
    std::string address() const;
    int port() const { return port_; }
    // Accepts, reads and answers what has arrived by nowMs (any clock that only moves forward:
    // the loop's), without waiting. Returns the request target of the one result, exactly as
    // sent (for example "/NONCE/?request=1&to%5B0%5D=2"), once it has arrived; then the listener
    // is closed.
    std::optional<std::string> take(double nowMs);
    // Stops listening and drops every connection; idempotent.
    void close();
    // Connections accepted and not yet answered or dropped (tests).
    size_t connections() const { return conns_.size(); }

  private:
    struct Conn {
        int fd = -1;
        double deadline = 0;
        std::string head;
    };
    void acceptWaiting(double nowMs);
    // Reads what the connection has sent; true when it is finished with (answered or dropped).
    bool serve(Conn& c, double nowMs);

    int listen_ = -1, port_ = 0;
    std::string path_; // "/NONCE/"
    std::vector<Conn> conns_;
    std::optional<std::string> result_;
};

} // namespace platform
