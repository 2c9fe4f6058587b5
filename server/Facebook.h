#pragma once
// Facebook's side, as the development server plays it for the users of the campaign's "facebook"
// section: the Graph API under /graph/ (device login, me, feed, app requests, likes, pictures) and
// Facebook's web pages under /www/ (the app-request dialog, the device page). Same listener and
// database file as the campaign, its own tables. Handlers run on the server's loop threads.
#include "server/FacebookConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace server {

class HttpRouter;

struct FacebookApp {
    std::string appId;
    std::string clientToken; // with appId, the access token of device/login: never logged
};

class Facebook {
  public:
    // clock: seconds since the Unix epoch, called from the loop threads.
    Facebook(FacebookConfig config, FacebookApp app, std::function<std::int64_t()> clock);
    ~Facebook();
    Facebook(const Facebook&) = delete;
    Facebook& operator=(const Facebook&) = delete;

    // Opens its tables in the database file. false with a reason.
    bool open(const std::string& dbPath, std::string& error);

    // What a request leaves for the server's log line: the user it acted for and a note, never a
    // token, a code or a field holding one.
    using Annotate = std::function<void(const std::string& user, const std::string& note)>;
    // Adds the /graph/ and /www/ routes; call before any catch-all route of the server.
    void install(HttpRouter& http, Annotate annotate);

    // true when the request ("{request}_{recipient}", as the app-request list names it, or the bare
    // request id) went from sender to recipient through the dialog; nullopt when the store failed
    // (FacebookStore::lastFailedUnavailable tells whether it was away).
    std::optional<bool> sentRequest(const std::string& requestId, const std::string& sender,
                                    const std::string& recipient);
    // true when one of the sender's dialogs carried a request to recipient; nullopt as above.
    std::optional<bool> invited(const std::string& sender, const std::string& recipient);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace server
