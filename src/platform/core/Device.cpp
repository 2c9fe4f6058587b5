/*
 * Describes the device the game appears to run on and passes events between game and system.
 * Profiles come from a fixed table, and letterbox fits the content to a screen's pixels. Device
 * forwards application events, the back key and addresses to handlers given to it. Alerts are
 * ordinary display objects in the stage's alert layer, and while one is there dispatchBackKey
 * refuses the key. Alerts and addresses are also recorded until takeAlerts or takeUrls empties the
 * lists.
 */
#include "platform/core/Device.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"

#include <algorithm>

namespace platform {

const std::vector<DeviceProfile>& deviceProfiles() {
    static const std::vector<DeviceProfile> table = {
        {"desktop", "Win", "Desktop", 720, 1280, "simulator"},
        {"iphone4", "iPhone OS", "iPhone", 640, 960, "device"},
        {"iphone5", "iPhone OS", "iPhone", 640, 1136, "device"},
        {"ipad", "iPhone OS", "iPad", 768, 1024, "device"},
        {"android", "Android", "Nexus 5", 1080, 1920, "device"},
        {"android-tablet", "Android", "Nexus 7", 800, 1280, "device"},
    };
    return table;
}

std::optional<DeviceProfile> deviceProfile(const std::string& name) {
    for (const DeviceProfile& p : deviceProfiles())
        if (p.name == name) return p;
    return std::nullopt;
}

Letterbox letterbox(float contentW, float contentH, int pixelW, int pixelH) {
    Letterbox f;
    // A size of zero or less gives scale 1 and no offsets, not a division by zero.
    if (contentW <= 0 || contentH <= 0 || pixelW <= 0 || pixelH <= 0) return f;
    // The tighter axis sets the scale and the other gets equal bars: content of 320 by 480 on 640
    // by 1136 pixels gives min(2, 2.37) = 2, offsetX 0 and offsetY (1136 - 960) / 2 = 88.
    f.scale = std::min(pixelW / contentW, pixelH / contentH);
    f.offsetX = (pixelW - contentW * f.scale) / 2;
    f.offsetY = (pixelH - contentH * f.scale) / 2;
    return f;
}

const char* systemEventName(SystemEvent e) {
    switch (e) {
    case SystemEvent::Start:
        return "applicationStart";
    case SystemEvent::Exit:
        return "applicationExit";
    case SystemEvent::Suspend:
        return "applicationSuspend";
    case SystemEvent::Resume:
        return "applicationResume";
    }
    return "?";
}

void Device::dispatchSystemEvent(SystemEvent e) {
    rt_.invoke([&] {
        if (systemHandler_) systemHandler_(e);
    });
}

void Device::onBackKey(Ref owner, std::function<void()> fn) {
    // An empty function is dropped here because dispatchBackKey calls its copy without a check.
    if (fn) backKey_.emplace_back(owner, std::move(fn));
}

bool Device::dispatchBackKey() {
    auto& reg = ObjectRegistry::instance();
    // Dead owners are cleared only here, so the list may hold some between key presses.
    std::erase_if(backKey_, [&](const auto& s) {
        DisplayObject* o = reg.resolve(s.first);
        return !o || o->gone();
    });
    if (backKey_.empty() || openAlerts() > 0) return false;
    // A copy: the handler may subscribe (a new screen) or end subscriptions (its own removal).
    std::function<void()> fn = backKey_.back().second;
    fn();
    rt_.settle();
    return true;
}

void Device::openURL(const std::string& url) {
    if (url.empty()) return;
    // Recorded before the opener runs, so takeUrls reports it even when no opener is installed.
    urls_.push_back(url);
    if (urlOpener) urlOpener(url);
}

int Device::openAlerts() const {
    Group* layer = rt_.stage().alertLayer().get();
    // numChildren skips objects marked gone, so an alert stops counting before its memory is
    // freed.
    return layer ? static_cast<int>(layer->numChildren()) : 0;
}

void Device::showAlert(const std::string& title, const std::string& message, const std::string& button,
                       std::function<void()> onDismiss) {
    alerts_.push_back({title, message});
    Stage& st = rt_.stage();
    const float w = st.width, h = st.height, cx = w / 2, cy = h / 2;
    // Keeps a margin on narrow stages: a width of 300 gives a 260 panel, 320 or more gives 280.
    const float panelW = std::min(w - 40, 280.f), panelH = 150;
    const std::string face = "sans-serif";

    Handle<Group> box = newGroup(st.alertLayer());
    auto shade = newRect(box, cx, cy, w, h);
    shade->setFillColor(0, 0, 0, 0.55f);
    shade->blockTouches(); // modal: nothing below reacts while the alert is up

    auto panel = newRect(box, cx, cy, panelW, panelH);
    panel->setFillColor(0.96f, 0.96f, 0.97f);
    panel->cornerRadius = 10;

    auto titleText = newText(box, title, cx, cy - 48, face, 17);
    titleText->setFillColor(0.1f, 0.1f, 0.12f);
    auto messageText = newText(box, message, cx, cy - 12, face, 14);
    messageText->setFillColor(0.2f, 0.2f, 0.22f);
    messageText->wrapWidth = panelW - 24;
    messageText->align = TextAlign::Center;

    auto ok = newRect(box, cx, cy + 45, panelW - 40, 36);
    ok->id = "alertOK";
    ok->setFillColor(0.16f, 0.42f, 0.85f);
    ok->cornerRadius = 8;
    auto label = newText(box, button, cx, cy + 45, face, 16);
    label->setFillColor(1, 1, 1);

    Handle<RectShape> okRef = ok;
    ok->onTouch = [this, box, okRef, onDismiss](const TouchEvent& ev) {
        if (ev.phase == Phase::Began) rt_.setFocus(okRef.ref(), ev.id);
        if (ev.phase != Phase::Ended) return true;
        RectShape* self = okRef.get();
        // Letting go outside the button leaves the alert up.
        if (!self || !self->localBounds().contains(self->toLocal(ev.pos))) return true;
        // Removed before the callback, so onDismiss can show another alert after this one has
        // gone.
        platform::remove(box);
        if (onDismiss) onDismiss();
        return true;
    };
}

} // namespace platform
