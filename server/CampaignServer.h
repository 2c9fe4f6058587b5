#pragma once
// The development campaign server: every endpoint the game calls, over HTTP on 127.0.0.1, with its
// state in SQLite. Tests and the bench run it in-process; server/main.cpp wraps it in a binary.
#include "server/Campaign.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace server {

struct ServerOptions {
    // Folder holding uploads/ and images/; missing pictures get placeholders at start. Empty: no
    // pictures are served.
    std::string picturesDir;
    // Seconds since the Unix epoch; the system clock unless a test moves time itself. Called from
    // the loop threads.
    std::function<std::int64_t()> clock;
    // Receives one line per request (never the key, never a whole sault). Empty: standard error.
    std::function<void(const std::string&)> log;
    // Threads running the event loop and the handlers. A connection holds none of them while it
    // idles or trickles; only a handler's own work (the store's lock, mostly) does.
    int workers = 8;
    // From a request's first byte to the end of its body; past it the client gets 408 and is closed.
    int requestDeadlineMs = 10000;
    // Threads that play the stored replays again: at most one, since a process holds one platform
    // runtime at a time. 0 (tests and benches that run the game beside the server) leaves them
    // waiting; the server binary runs one.
    int replayWorkers = 0;
    // How often the replay worker looks for replays other servers stored.
    int replayPollMs = 1000;
    // Draws a ticket's stage seed: random unless a test fixes them. Called from the loop threads.
    std::function<std::uint64_t()> seeds;
};

class CampaignServer {
  public:
    CampaignServer(ServerSettings settings, Campaign campaign, std::string dbPath,
                   ServerOptions options = {});
    ~CampaignServer();
    CampaignServer(const CampaignServer&) = delete;
    CampaignServer& operator=(const CampaignServer&) = delete;

    // Opens the store, writes missing placeholder pictures, binds 127.0.0.1:port (0 picks a free
    // port) and serves on a background thread. false with a reason when any step fails. Once only.
    bool start(int port, std::string& error);
    // The bound port once started, else 0.
    int port() const;
    // Stops accepting, finishes the requests under way and joins the thread. Idempotent.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace server
