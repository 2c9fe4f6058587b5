#pragma once
// Device services: the simulated device's profile, application events, alerts, opening an
// address, keyboard focus and the calls that only need recording on a desktop.
#include "platform/core/Display.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct DeviceProfile {
    std::string name;         // --device value
    std::string platformName; // "Win", "iPhone OS", "Android"
    std::string model;
    int pixelWidth = 0, pixelHeight = 0;
    std::string environment; // "device" or "simulator"
};

// The fixed table of devices the game can pretend to be; nullopt for an unknown name.
std::optional<DeviceProfile> deviceProfile(const std::string& name);
const std::vector<DeviceProfile>& deviceProfiles();

// How the content area sits on the screen: uniform scale, centred (letterbox).
struct Letterbox {
    float scale = 1;
    float offsetX = 0, offsetY = 0; // pixels
};
Letterbox letterbox(float contentW, float contentH, int pixelW, int pixelH);

enum class SystemEvent { Start, Exit, Suspend, Resume };
const char* systemEventName(SystemEvent e);

struct AlertRecord {
    std::string title, message;
};

class Runtime;

class Device {
  public:
    Device(Runtime& rt, DeviceProfile profile) : rt_(rt), profile_(std::move(profile)) {}

    const DeviceProfile& profile() const { return profile_; }

    // Recorded no-ops on this platform.
    void setStatusBarHidden(bool hidden) { statusBarHidden = hidden; }
    void setMultitouch(bool on) { multitouch = on; }
    void registerForPush(std::vector<std::string> kinds) { pushKinds = std::move(kinds); }
    bool statusBarHidden = false;
    bool multitouch = false;
    std::vector<std::string> pushKinds;

    // One-button alert drawn as a modal overlay above everything; its button has id "alertOK".
    // Dismissing it removes the overlay and calls onDismiss (if any). Callable from any handler.
    void showAlert(const std::string& title, const std::string& message, const std::string& button,
                   std::function<void()> onDismiss = {});
    int openAlerts() const;

    // Opens an address outside the app (a browser, a store); an empty address does nothing.
    void openURL(const std::string& url);
    // The window backend installs the real opener; headless leaves it unset (recorded only).
    std::function<void(const std::string&)> urlOpener;

    // The back key (Esc at the window, a phone's back button): a screen with a way back takes it
    // for as long as its owner object exists; the newest live one gets the key. Callable from any
    // handler; fn may subscribe or remove objects.
    void onBackKey(Ref owner, std::function<void()> fn);
    // Sends the back key to the newest subscriber whose owner still exists, then the safe point;
    // false when there is none, or an alert is up (it is modal). Called by the window backend at
    // loop level.
    bool dispatchBackKey();

    // Application events (suspend/resume from window minimise/restore or the driver).
    void setSystemEventHandler(std::function<void(SystemEvent)> h) { systemHandler_ = std::move(h); }
    void dispatchSystemEvent(SystemEvent e);

    // What happened since the last call (the driver's "events").
    std::vector<AlertRecord> takeAlerts() { return std::exchange(alerts_, {}); }
    std::vector<std::string> takeUrls() { return std::exchange(urls_, {}); }

  private:
    Runtime& rt_;
    DeviceProfile profile_;
    std::function<void(SystemEvent)> systemHandler_;
    std::vector<std::pair<Ref, std::function<void()>>> backKey_;
    std::vector<AlertRecord> alerts_;
    std::vector<std::string> urls_;
};

} // namespace platform
