/*
 * Logs a player in to Facebook by device code, sends Graph requests with the resulting token and
 * opens web dialogs in the browser, reporting outcomes as events. A login posts for a code, shows
 * it on a panel, then alternates between a timer and a status request until a token, a refusal or
 * the code's expiry ends it. Events are queued and reach their handlers from poll(), which also
 * collects a dialog's redirect, so poll() has to be called regularly. Device callbacks carry a
 * generation number to recognise a login that has ended, and deferred callbacks check life_ before
 * they touch the object.
 */
#include "platform/net/Facebook.h"

#include "platform/core/Objects.h"
#include "platform/net/Http.h"
#include "platform/net/LoopbackRedirect.h"

#include <algorithm>
#include <cctype>

namespace platform {

using nlohmann::json;

namespace {

bool ok2xx(long status) {
    return status >= 200 && status <= 299;
}

// The decoded answer of a Graph call, when it is a usable one.
std::optional<json> graphAnswer(const HttpResult& r) {
    if (r.error || !ok2xx(r.status)) return std::nullopt;
    auto j = parseJson(r.body);
    // An object with an "error" member counts as a failure even under a 2xx status.
    if (!j || (j->is_object() && j->contains("error"))) return std::nullopt;
    return j;
}

// Gives 0 for anything missing or of the wrong type, so 0 reads as "no such code".
long errorField(const json& j, const char* key) {
    if (!j.is_object()) return 0;
    auto e = j.find("error");
    if (e == j.end() || !e->is_object()) return 0;
    auto s = e->find(key);
    return s != e->end() && s->is_number_integer() ? s->get<long>() : 0;
}

long errorSubcode(const json& j) {
    return errorField(j, "error_subcode");
}

// Graph's answer to a token it no longer takes: the user removed the app, changed the password,
// or the session ended. Whatever the status or the rest of the answer.
bool tokenRefused(const HttpResult& r) {
    if (r.error) return false;
    auto j = parseJson(r.body);
    return j && errorField(*j, "code") == FB_TOKEN_REFUSED;
}

std::string textField(const json& j, const char* key) {
    if (!j.is_object()) return "";
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

double secondsField(const json& j, const char* key) {
    if (!j.is_object()) return 0;
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return 0;
    double v = it->get<double>();
    // Anything outside the open range 0 to 1e7 counts as absent: 420 stays 420, while -5 and 1e7
    // both give 0. That keeps absurd values out of the timer arithmetic.
    return v > 0 && v < 1e7 ? v : 0;
}

std::string upper(std::string s) {
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::string formEncode(const std::string& value) {
    return percentEncode(value);
}

std::string formEncode(const FacebookParams& params) {
    std::string out;
    for (const auto& [k, v] : params) {
        // After the first pair out holds at least its "=", so the separator test works even with
        // an empty key and value: {a,1},{b,2} gives a=1&b=2.
        if (!out.empty()) out += '&';
        out += formEncode(k) + "=" + formEncode(v);
    }
    return out;
}

// Everything one running login needs. Its existence is what marks a login as running, and gen
// tells its callbacks apart from those of an earlier login.
struct Facebook::DeviceLogin {
    uint64_t gen = 0;
    Shared handler;
    std::string code, userCode, verificationUri;
    double intervalMs = 5000, expiresAt = 0;
    TimerId timer;
};

Facebook::Facebook(Runtime& rt, Http& http) : rt_(rt), http_(http) {
    // A profile picture under the Graph base carries the token when one is held (Facebook answers
    // a silhouette without it).
    http_.downloadAddress = [this, life = std::weak_ptr<int>(life_)](const std::string& url) {
        return life.lock() ? withToken(url) : url;
    };
}

Facebook::~Facebook() {
    // The hook captures this, so it is taken out of http_ along with the timers. Requests still
    // under way are not cancelled here; their callbacks find life_ expired and return.
    http_.downloadAddress = nullptr;
    if (device_) rt_.cancel(device_->timer);
    rt_.cancel(dialogTimer_);
}

void Facebook::configure(FacebookConfig config) {
    config_ = std::move(config);
}

bool Facebook::deviceLoginRunning() const {
    return device_ != nullptr;
}

bool Facebook::loginPanelShown() const {
    return bool(panel_);
}

// 0 means that no dialog is waiting for its redirect.
int Facebook::dialogPort() const {
    return listener_ ? listener_->port() : 0;
}

bool Facebook::busy() const {
    return !ready_.empty();
}

// Queues instead of calling, so a handler does not run inside the login(), request() or dialog()
// call that caused its event.
void Facebook::deliverLater(const Shared& to, FacebookEvent e) {
    ready_.push_back({to, std::move(e)});
}

void Facebook::poll(int) {
    // Comes before the queue is taken below, so a redirect that has arrived is delivered in this
    // same poll.
    if (listener_) {
        if (auto result = listener_->take(rt_.now())) finishDialog(std::move(*result));
    }
    // Only what was queued before this poll: events queued by these handlers wait for the next.
    std::vector<Ready> now = std::exchange(ready_, {});
    for (Ready& r : now) {
        // A request made before any login may have no receiver, and a handler may be an empty
        // function; their events are dropped.
        if (!r.to || !*r.to) continue;
        FacebookHandler handler = *r.to; // a copy: the handler may log in again and drop its own
        // Each event is its own callback of the loop, with the safe point after it.
        deliver([&] {
            // While this is set, requests and dialogs started by the handler answer to that same
            // handler, even if a later login has replaced current_.
            dispatching_ = r.to;
            handler(r.event);
            dispatching_ = nullptr;
        });
    }
}

// Identifies the app rather than a player; the device login calls use it because there is no user
// token yet.
std::string Facebook::appToken() const {
    return appId_ + "|" + config_.clientToken;
}

std::string Facebook::withToken(const std::string& url) const {
    // rfind with position 0 is a prefix test, so the token is added only to addresses that start
    // with the Graph base. "me/picture" under it gains "?access_token=...", and
    // "me/picture?type=large" gains "&access_token=...".
    if (token_.empty() || url.rfind(config_.graphBase, 0) != 0) return url;
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "access_token=" + formEncode(token_);
}

// ---------- login ----------

void Facebook::login(const std::string& appId, FacebookHandler handler,
                     const std::vector<std::string>& permissions) {
    appId_ = appId;
    current_ = std::make_shared<FacebookHandler>(std::move(handler));
    // A login from inside a handler also redirects the rest of that handler's calls to the new
    // one.
    if (dispatching_) dispatching_ = current_;
    // With a token in hand there is nothing to ask: the event is queued without network traffic or
    // a panel.
    if (!token_.empty()) return deliverLater(current_, {FacebookEvent::Type::Session, "login"});
    // The handler is replaced, so the earlier caller gets no event; the login keeps the
    // permissions it was started with.
    if (device_) {
        device_->handler = current_; // joins the running login
        return;
    }
    startDeviceLogin(permissions);
}

void Facebook::startDeviceLogin(const std::vector<std::string>& permissions) {
    device_ = std::make_unique<DeviceLogin>();
    // A fresh number for each login makes late answers to an ended one fail the gen checks.
    device_->gen = ++generation_;
    device_->handler = current_;
    // device_ and its handler must be set before this, because endDeviceLogin() does nothing
    // without a device_ and reports to the handler stored in it.
    if (config_.clientToken.empty() || appId_.empty()) return endDeviceLogin("failed");
    std::string scope;
    for (const std::string& p : permissions)
        scope += (scope.empty() ? "" : ",") + p;
    const uint64_t gen = device_->gen;
    http_.post(config_.graphBase + "device/login",
               formEncode(FacebookParams{{"access_token", appToken()}, {"scope", scope}}),
               [this, gen, life = std::weak_ptr<int>(life_)](const HttpResult& r) {
                   if (life.lock()) onDeviceCode(gen, r);
               });
}

void Facebook::onDeviceCode(uint64_t gen, const HttpResult& r) {
    if (!device_ || device_->gen != gen) return; // cancelled meanwhile
    auto j = graphAnswer(r);
    const std::string code = j ? textField(*j, "code") : "";
    const double expires = j ? secondsField(*j, "expires_in") : 0;
    if (code.empty() || expires <= 0) return endDeviceLogin("failed");
    device_->code = code;
    device_->userCode = textField(*j, "user_code");
    device_->verificationUri = textField(*j, "verification_uri");
    // A missing interval reads as 0 and is raised to one second, which keeps the polling from
    // spinning; 5 gives 5000 ms.
    device_->intervalMs = std::max(1.0, secondsField(*j, "interval")) * 1000;
    // From here on expiry is a point on the runtime's millisecond clock: 420 seconds become now +
    // 420000.
    device_->expiresAt = rt_.now() + expires * 1000;
    // The code is what the player needs: it shows now, not one polling interval later.
    showPanel();
    schedulePoll();
}

void Facebook::schedulePoll() {
    const uint64_t gen = device_->gen;
    // Never past the code's end: an interval as long as the code's life would leave a dead code
    // on the panel.
    const double delay = std::min(device_->intervalMs, std::max(0.0, device_->expiresAt - rt_.now()));
    // With an interval of 5000 ms and 3000 ms of life left, the timer fires after 3000 and
    // pollStatus() ends the login as failed without another request.
    device_->timer = rt_.after(delay, Owner::none(), [this, gen, life = std::weak_ptr<int>(life_)] {
        if (life.lock()) pollStatus(gen);
    });
}

void Facebook::pollStatus(uint64_t gen) {
    if (!device_ || device_->gen != gen) return;
    if (rt_.now() >= device_->expiresAt) return endDeviceLogin("failed");
    http_.post(config_.graphBase + "device/login_status",
               formEncode(FacebookParams{{"access_token", appToken()}, {"code", device_->code}}),
               [this, gen, life = std::weak_ptr<int>(life_)](const HttpResult& r) {
                   if (life.lock()) onStatus(gen, r);
               });
}

void Facebook::onStatus(uint64_t gen, const HttpResult& r) {
    if (!device_ || device_->gen != gen) return; // cancelled while the poll was on its way
    // Not graphAnswer(): "still waiting" arrives as an error answer, whose subcode is needed
    // below. Only a transport error or an unreadable body ends the login here.
    auto j = r.error ? std::nullopt : parseJson(r.body);
    if (!j) return endDeviceLogin("failed");
    const std::string token = ok2xx(r.status) ? textField(*j, "access_token") : "";
    if (!token.empty()) {
        token_ = token;
        return endDeviceLogin("login");
    }
    switch (errorSubcode(*j)) {
    case FB_SLOW_DOWN:
        // The longer interval is kept for the later polls too: 5000 becomes 10000, and a second
        // request to slow down makes it 15000.
        device_->intervalMs += 5000;
        [[fallthrough]];
    case FB_PENDING:
        return schedulePoll();
    case FB_DECLINED:
        return endDeviceLogin("cancelled");
    default: // expired, another error, an answer without a token
        return endDeviceLogin("failed");
    }
}

// The one way out of a device login, with "login", "cancelled" or "failed" as the phase. Without a
// running login it does nothing, so a second call sends no second event.
void Facebook::endDeviceLogin(const std::string& phase) {
    if (!device_) return;
    rt_.cancel(device_->timer);
    // Copied out before reset() destroys the DeviceLogin that holds it.
    Shared to = device_->handler;
    device_.reset();
    hidePanel();
    deliverLater(to, {FacebookEvent::Type::Session, phase});
}

// ---------- the login panel ----------

namespace {

Handle<RectShape> panelButton(const Handle<Group>& box, const std::string& id, const std::string& label,
                              float x, float y, float w, std::function<void()> action) {
    auto b = newRect(box, x, y, w, 36);
    b->id = id;
    b->setFillColor(0.23f, 0.35f, 0.6f);
    b->cornerRadius = 8;
    auto t = newText(box, label, x, y, "sans-serif", 15);
    t->setFillColor(1, 1, 1);
    Handle<RectShape> self = b;
    b->onTouch = [self, action = std::move(action)](const TouchEvent& ev) {
        if (ev.phase == Phase::Began) rt().setFocus(self.ref(), ev.id);
        if (ev.phase != Phase::Ended) return true;
        // The handle gives null once the button is gone. A finger lifted outside the rectangle
        // does nothing, and since action() may remove the whole panel, r is not used after it.
        RectShape* r = self.get();
        if (r && r->localBounds().contains(r->toLocal(ev.pos))) action();
        return true;
    };
    return b;
}

} // namespace

void Facebook::showPanel() {
    // Needs the code and address that onDeviceCode() stores in device_, and leaves a panel that is
    // already up as it is.
    if (panel_ || !device_) return;
    Stage& st = rt_.stage();
    const float w = st.width, h = st.height, cx = w / 2, cy = h / 2;
    // Leaves 15 units on either side of a narrow stage and stops at 290: a width of 300 gives 270,
    // a width of 400 gives 290.
    const float panelW = std::min(w - 30, 290.f);
    panel_ = newGroup(st.overlayLayer());
    auto shade = newRect(panel_, cx, cy, w, h);
    shade->setFillColor(0, 0, 0, 0.6f);
    shade->blockTouches(); // the screen below waits for the login
    auto box = newRect(panel_, cx, cy, panelW, 250);
    box->setFillColor(0.97f, 0.97f, 0.98f);
    box->cornerRadius = 10;
    auto title = newText(panel_, "Log in with Facebook", cx, cy - 100, "sans-serif", 17);
    title->setFillColor(0.1f, 0.1f, 0.15f);
    auto hint = newText(panel_, "Enter this code at", cx, cy - 70, "sans-serif", 13);
    hint->setFillColor(0.3f, 0.3f, 0.35f);
    auto code = newText(panel_, device_->userCode, cx, cy - 35, "sans-serif", 34);
    code->id = "fbUserCode";
    code->setFillColor(0.1f, 0.1f, 0.15f);
    auto where = newText(panel_, device_->verificationUri, cx, cy + 5, "sans-serif", 13);
    where->setFillColor(0.16f, 0.3f, 0.7f);
    where->wrapWidth = panelW - 20;
    where->align = TextAlign::Center;
    // Copied for the Open button, so that its action does not depend on device_, which
    // endDeviceLogin() frees.
    const std::string uri = device_->verificationUri;
    const auto life = std::weak_ptr<int>(life_);
    panelButton(panel_, "fbOpen", "Open", cx, cy + 50, panelW - 40, [this, uri, life] {
        if (life.lock()) rt_.device().openURL(uri);
    });
    panelButton(panel_, "fbCancel", "Close", cx, cy + 95, panelW - 40, [this, life] {
        if (life.lock()) endDeviceLogin("cancelled");
    });
    // The back key closes the panel as Close does, before the screen beneath can take it.
    rt_.device().onBackKey(panel_.ref(), [this, life] {
        if (life.lock()) endDeviceLogin("cancelled");
    });
}

void Facebook::hidePanel() {
    if (panel_) remove(panel_);
    // Cleared so that the next login's showPanel() builds a new panel instead of returning early.
    panel_ = {};
}

// ---------- graph ----------

Facebook::Shared Facebook::receiver() const {
    // Inside a handler the answer goes to that handler, elsewhere to the one from the latest
    // login().
    return dispatching_ ? dispatching_ : current_;
}

void Facebook::request(const std::string& path, const std::string& method, const FacebookParams& params) {
    // Settled now and captured for the answer, since by then dispatching_ and current_ may belong
    // to someone else.
    Shared to = receiver();
    const std::string m = upper(method.empty() ? "GET" : method);
    // Without a token, or with another method, an error event is queued and nothing is sent. Case
    // does not matter, and an empty method means GET.
    if (token_.empty() || (m != "GET" && m != "POST" && m != "DELETE"))
        return deliverLater(to, {FacebookEvent::Type::Request, "", true, ""});
    // graphBase has to end in a slash, as paths are appended directly; dropping a leading one
    // makes "/me" and "me" the same address.
    std::string url = config_.graphBase + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
    FacebookParams all = params;
    all.emplace_back("access_token", token_);
    auto done = [this, to, used = token_, life = std::weak_ptr<int>(life_)](const HttpResult& r) {
        if (!life.lock()) return;
        // A refused token is dropped, so that the next login asks the player again. A late
        // refusal of an older token leaves a newer one alone.
        if (tokenRefused(r) && token_ == used) token_.clear();
        deliverLater(to, {FacebookEvent::Type::Request, "", !graphAnswer(r), r.error ? "" : r.body});
    };
    // POST carries the parameters and token in its body; GET and DELETE carry them in the query,
    // joined with "&" if the path already has one.
    if (m == "POST") return http_.post(url, formEncode(all), done);
    url += (url.find('?') == std::string::npos ? "?" : "&") + formEncode(all);
    if (m == "GET") return http_.get(url, done);
    http_.del(url, done);
}

// ---------- dialogs ----------

void Facebook::dialog(const std::string& name, const FacebookParams& params) {
    openDialog(receiver(), name, params);
}

void Facebook::dialog(const std::string& appId, FacebookHandler handler, const std::string& name,
                      const FacebookParams& params) {
    appId_ = appId;
    // This handler serves the one dialog and does not replace current_, so later requests made
    // outside a handler still answer to the login's.
    openDialog(std::make_shared<FacebookHandler>(std::move(handler)), name, params);
}

void Facebook::openDialog(const Shared& to, const std::string& name, const FacebookParams& params) {
    // One dialog waits at a time; the older one's handler gets an empty result.
    if (listener_) finishDialog(""); // the older dialog gives up its listener
    auto listener = std::make_unique<LoopbackRedirect>();
    std::string error;
    // The listener stays local until it is open, so a failure leaves no half-started dialog, just
    // an event with an empty result.
    if (!listener->open(error)) return deliverLater(to, {FacebookEvent::Type::Dialog, "", false, ""});
    std::string url = config_.www + "dialog/" + name + "?app_id=" + formEncode(appId_);
    for (const auto& [k, v] : params)
        url += "&" + formEncode(k) + "=" + formEncode(v);
    // Read after open(), so that the browser is sent back to the listener that is now waiting.
    url += "&redirect_uri=" + formEncode(listener->address());
    listener_ = std::move(listener);
    dialogHandler_ = to;
    // A player who abandons the browser page sends nothing back; the limit then ends the dialog
    // with an empty result.
    dialogTimer_ = rt_.after(config_.dialogLimitMs, Owner::none(), [this, life = std::weak_ptr<int>(life_)] {
        if (life.lock()) finishDialog("");
    });
    rt_.device().openURL(url);
}

void Facebook::finishDialog(std::string result) {
    // Reached from a redirect, the time limit or a newer dialog. The timer goes first, since left
    // running it could end the dialog opened next.
    rt_.cancel(dialogTimer_);
    dialogTimer_ = {};
    if (listener_) listener_->close();
    listener_.reset();
    // Emptied as it is read, so the finished dialog no longer holds on to its handler.
    Shared to = std::exchange(dialogHandler_, nullptr);
    deliverLater(to, {FacebookEvent::Type::Dialog, "", false, std::move(result)});
}

} // namespace platform
