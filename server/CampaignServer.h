#pragma once
// The development campaign server: every endpoint the game calls, over HTTP on 127.0.0.1, with its
// state in SQLite or PostgreSQL. Tests and the bench run it in-process; server/main.cpp wraps it in a binary.
#include "server/Campaign.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server {

struct ServerOptions {
    // Folder holding uploads/ and images/; missing pictures get placeholders at start. Empty: no
    // pictures are served.
    std::string picturesDir;
    // Seconds since the Unix epoch; the system clock unless a test moves time itself. Called from
    // the handler threads.
    std::function<std::int64_t()> clock;
    // Receives one line per request (never the key, never a whole sault), from the handler threads and
    // the loop threads at once. Empty: standard error, written in batches by a thread of its own.
    std::function<void(const std::string&)> log;
    // Threads running the event loop: reading, parsing and writing only. A connection holds none of
    // them while it idles or trickles.
    int workers = 8;
    // Threads running the handlers (the store's work, mostly); 0 picks from the machine's cores.
    int handlers = 0;
    // Requests that may wait for a handler thread; past them the server answers 503 at once.
    int handlerQueue = 1024;
    // From a request's first byte to the end of its body; past it the client gets 408 and is closed.
    int requestDeadlineMs = 10000;
    // The operator's console on a listener of its own on 127.0.0.1 (0 picks a free port), started
    // only when an operator account exists; -1 leaves it off whatever the accounts.
    int consolePort = -1;
    // Proxies in front of the console whose X-Forwarded-For it believes (ConsoleOptions).
    std::vector<std::string> consoleProxies;
    // The address to listen on: loopback, or a private address the balancer reaches over the network.
    std::string listen = "127.0.0.1";
    // The browser game's folder (index.html, tidewell.js, .wasm, .data), served at /play/. Empty: none.
    std::string playDir;
    // The game's settings file as text, for /play/settings.json (server/Play.h). Empty: none.
    std::string playSettings;
    // PostgreSQL connections the campaign's store keeps at most, one per transaction under way; on
    // SQLite, its read connections (up to 8) beside the one writer.
    int dbConnections = 16;
    // Threads that play the stored replays again: at most one, since a process holds one platform
    // runtime at a time. 0 (tests and benches that run the game beside the server) leaves them
    // waiting; the server binary runs one.
    int replayWorkers = 0;
    // How often the replay worker looks for replays other servers stored.
    int replayPollMs = 1000;
    // Draws a ticket's stage seed: random unless a test fixes them. Called from the loop threads.
    std::function<std::uint64_t()> seeds;
    // On PostgreSQL, checkgame and checkplay are read and answered by the loop thread that received
    // them, on a connection of its own (server/PgAsyncReads.h); false sends them to the handlers.
    bool loopReads = true;
};

class CampaignServer {
  public:
    CampaignServer(ServerSettings settings, Campaign campaign, std::string dbPath,
                   ServerOptions options = {});
    ~CampaignServer();
    CampaignServer(const CampaignServer&) = delete;
    CampaignServer& operator=(const CampaignServer&) = delete;

    // Opens the store, writes missing placeholder pictures, binds listen:port (0 picks a free
    // port) and serves on a background thread. false with a reason when any step fails. Once only.
    bool start(int port, std::string& error);
    // The bound port once started, else 0.
    int port() const;
    // The console's port when it runs, else 0.
    int consolePort() const;
    // checkgame and checkplay requests answered on their loop threads so far.
    std::uint64_t loopReads() const;
    // Stops accepting, finishes the requests under way and joins the thread. Idempotent.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace server
