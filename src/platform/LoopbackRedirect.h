#pragma once
// A one-shot HTTP listener on 127.0.0.1 at a free port: the redirect target of a web page opened
// in the browser, as desktop programs take the answer of a web sign-in. A thread of its own
// accepts and answers the browser; the game only ever reads the result from the event thread
// through take(). Only a request for its own unguessable path counts: anything else that
// connects gets a 404 and the listener waits on.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

class LoopbackRedirect {
  public:
    LoopbackRedirect() = default;
    // Stops the thread (and closes the socket) if still running.
    ~LoopbackRedirect();
    LoopbackRedirect(const LoopbackRedirect&) = delete;
    LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

    // Starts listening; false with a reason when no socket could be had.
    bool open(std::string& error);
    // "http://127.0.0.1:PORT/NONCE/" once open.
    std::string address() const;
    int port() const { return port_; }
    // The request target of the one result, exactly as sent (for example
    // "/NONCE/?request=1&to%5B0%5D=2"), once it has arrived; then the listener is closed.
    std::optional<std::string> take();
    // Stops listening; idempotent.
    void close();

  private:
    void run();
    bool serve(int fd);

    int listen_ = -1, wake_[2] = {-1, -1}, port_ = 0;
    std::string path_; // "/NONCE/"
    std::thread thread_;
    std::mutex mutex_;
    std::optional<std::string> result_;
};

} // namespace platform
