#pragma once
// The Facebook bridge, spoken over Facebook's public HTTP interfaces: the device login and the
// Graph API under graphBase, the web dialogs under www (opened in the browser, their answer taken
// by a one-shot listener on loopback). It runs on Http and the loop; nothing of the game is known.
//
// Lifetimes and routing:
// - Every event is delivered later, on the event thread, inside poll() (the runtime polls it
//   before each frame), never inside the call that caused it. Every call may be made from any
//   handler, a Facebook handler included.
// - A login's session event goes to the handler given with that login. A login asked for while a
//   device login is running starts no second one: the running login's event goes to the newest
//   handler, and the earlier handler hears nothing.
// - A graph answer and a dialog result go to the handler that was the receiver when the call was
//   made (bound then, not when the answer arrives): the handler whose event is being delivered
//   when the call is made from inside one, else the handler of the most recent login. A login
//   made inside a handler takes over for the rest of that handler too.
// - The access token lives only in this object for the run: it is never in an event, a
//   diagnostic text or an address opened in the browser, and it is added only to addresses under
//   graphBase. Any answer with Graph's error 190 drops it: the next login is a new device login.
// - The dialog's listener is not a request in flight: busy() does not count it, so the driver's
//   wait never waits for a browser.
#include "platform/core/Runtime.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Http;
class LoopbackRedirect;
struct HttpResult;

struct FacebookEvent {
    enum class Type { Session, Request, Dialog };
    Type type = Type::Session;
    std::string phase;    // Session: "login", "failed" or "cancelled"
    bool isError = false; // Request: no answer, a status other than 2xx, not JSON, or an "error" key
    std::string response; // Request: the answer text; Dialog: the result text ("" when none)
};
using FacebookHandler = std::function<void(const FacebookEvent&)>;
using FacebookParams = std::vector<std::pair<std::string, std::string>>;

struct FacebookConfig {
    std::string graphBase = "https://graph.facebook.com/"; // ends in "/"; may hold a version
    std::string www = "https://www.facebook.com/";         // ends in "/"
    std::string clientToken;                               // the app's client token
    double dialogLimitMs = 10 * 60 * 1000;                 // a dialog left longer ends empty
};

// Device-login answers of Facebook's login_status.
constexpr long FB_PENDING = 1349174, FB_SLOW_DOWN = 1349172, FB_DECLINED = 1349173, FB_EXPIRED = 1349152;
// Graph's error code for an access token it no longer accepts (removed app, new password, ended
// session).
constexpr long FB_TOKEN_REFUSED = 190;

class Facebook : public IoSource {
  public:
    Facebook(Runtime& rt, Http& http);
    ~Facebook() override;
    Facebook(const Facebook&) = delete;
    Facebook& operator=(const Facebook&) = delete;

    // For logins and calls made from now on.
    void configure(FacebookConfig config);
    const FacebookConfig& config() const { return config_; }

    // Logs in (or confirms the login held in this run) and makes handler the receiver of the events
    // of the calls that follow. Held token: session "login" at the next poll. Otherwise a device
    // login: its panel shows as soon as the code comes (ids fbUserCode, fbOpen, fbCancel); Close or
    // the back key cancels it.
    void login(const std::string& appId, FacebookHandler handler,
               const std::vector<std::string>& permissions);
    // A Graph call: path relative to graphBase (a leading "/" dropped, a query kept); method "" or
    // "GET", "POST" (form body) or "DELETE". Without a token: a request event with the error flag.
    void request(const std::string& path, const std::string& method = "", const FacebookParams& params = {});
    // Opens {www}dialog/{name}?app_id=…&params…&redirect_uri=<loopback listener> in the browser;
    // the request target the listener receives is the dialog's result. A dialog opened while one is
    // open ends the older one with an empty result.
    void dialog(const std::string& name, const FacebookParams& params);
    // The same without a login (a device where only the browser knows Facebook): the dialog names
    // appId and its result goes to handler.
    void dialog(const std::string& appId, FacebookHandler handler, const std::string& name,
                const FacebookParams& params);

    bool loggedIn() const { return !token_.empty(); }
    bool deviceLoginRunning() const;
    bool loginPanelShown() const;
    // The port of the dialog listener while one is open, else 0 (tests).
    int dialogPort() const;

    bool busy() const override;
    void poll(int timeoutMs) override;

  private:
    struct DeviceLogin;
    using Shared = std::shared_ptr<FacebookHandler>;

    void deliverLater(const Shared& to, FacebookEvent e);
    Shared receiver() const;
    void startDeviceLogin(const std::vector<std::string>& permissions);
    void onDeviceCode(uint64_t gen, const HttpResult& r);
    void pollStatus(uint64_t gen);
    void onStatus(uint64_t gen, const HttpResult& r);
    void schedulePoll();
    void endDeviceLogin(const std::string& phase);
    void showPanel();
    void hidePanel();
    void openDialog(const Shared& to, const std::string& name, const FacebookParams& params);
    void finishDialog(std::string result);
    std::string appToken() const;
    std::string withToken(const std::string& url) const;

    Runtime& rt_;
    Http& http_;
    FacebookConfig config_;
    std::string appId_, token_;
    Shared current_;     // the handler of the most recent login
    Shared dispatching_; // the handler whose event is being delivered
    std::unique_ptr<DeviceLogin> device_;
    uint64_t generation_ = 0;
    std::unique_ptr<LoopbackRedirect> listener_;
    Shared dialogHandler_;
    TimerId dialogTimer_;
    struct Ready {
        Shared to;
        FacebookEvent event;
    };
    std::vector<Ready> ready_;
    Handle<Group> panel_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0); // closures outliving this see it gone
};

// Form encoding of one value: every byte but A-Z a-z 0-9 - . _ ~ as "%" and two hex digits.
std::string formEncode(const std::string& value);
std::string formEncode(const FacebookParams& params);

} // namespace platform
