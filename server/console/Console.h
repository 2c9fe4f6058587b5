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
    LockoutRule lockout{};
    SessionRule sessions{};
    int threads = 2;
};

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
