#pragma once
// The operator's console: server-rendered pages on a listener of its own on 127.0.0.1, away from the
// address the game's endpoints are published on. Nothing but its login page and style sheet answers
// without a session; every change is a POST with the session's CSRF token and goes into the audit log.
#include "server/Campaign.h"
#include "server/Http.h"
#include "server/Store.h"
#include "server/console/ConsoleAuth.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct ConsoleOptions {
    Store* store = nullptr;
    Campaign file; // its operators and its pictures
    // The campaign as requests see it now, the operators' settings included.
    std::function<std::shared_ptr<const Campaign>()> campaign;
    // Told when the operators saved campaign settings, so this server reads them at its next request.
    std::function<void()> campaignChanged;
    std::string picturesDir; // empty: no pictures to manage
    std::function<std::int64_t()> clock;
    std::function<void(const std::string&)> log;
    // Proxies whose X-Forwarded-For is believed, as addresses ("127.0.0.1", "::1"). None by default:
    // the listener is on loopback, so a local nginx, an SSH tunnel and any local program alike come
    // from 127.0.0.1, and a header anyone may send must not tell them apart.
    std::vector<std::string> trustedProxies;
    LockoutRule lockout{};
    SessionRule sessions{};
    int threads = 2;
};

// Who a request comes from, for the lockout and the audit log: the peer's address, unless the peer is
// one of trustedProxies; then the nearest address in X-Forwarded-For (read from the right, every
// header of that name in order) that is not a trusted proxy, or the peer's when all of them are.
// An entry that is no address counts as "malformed": one bucket for all such, never a fresh one.
std::string clientAddress(const HttpRequest& req, const std::vector<std::string>& trustedProxies);

class Console {
  public:
    // Lays down the console's tables, then says whether any operator account exists (in the campaign
    // file or the database): without one the console stays off. nullopt with why when the database
    // cannot tell.
    static std::optional<bool> configured(const ConsoleOptions& options, std::string& why);

    explicit Console(ConsoleOptions options);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port). false with a reason.
    bool start(int port, std::string& error);
    int port() const;
    void stop();

    // Answers one request as the listener does; runs on its loop threads.
    void serve(const HttpRequest& req, HttpResponse& res);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace server
