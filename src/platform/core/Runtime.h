#pragma once
// The platform's single-threaded runtime: clock, timers, tweens, display tree, touch dispatch,
// scenes and device services. The loop calls step() once a frame; real time in a window, virtual
// time when headless. Everything runs on the thread that owns the runtime.
#include "platform/core/Device.h"
#include "platform/core/Display.h"
#include "platform/core/Scenes.h"
#include "platform/core/Timers.h"
#include "platform/core/Tweens.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace platform {

class Assets;
class Audio;
class Facebook;
class Http;

// Something the loop waits on between frames (HTTP transfers): busy() while work is in flight;
// poll() handles whatever has completed and, given a timeout, first waits up to that long for
// everything in flight to complete.
class IoSource {
  public:
    virtual ~IoSource() = default;
    virtual bool busy() const = 0;
    virtual void poll(int timeoutMs) = 0;

  protected:
    // Runs one completion. Added to a runtime, each is a callback of the loop followed by its
    // safe point, so a scene change that one completion asks for applies before the next one
    // (a completion whose request another completion started within the same poll).
    void deliver(const std::function<void()>& completion) {
        if (invoke_)
            invoke_(completion);
        else
            completion();
    }

  private:
    friend class Runtime;
    Invoke invoke_;
};

struct ImageSuffix {
    std::string suffix; // "@2x"
    float minScale;     // used when the content area is scaled by at least this much
};

struct RuntimeOptions {
    DeviceProfile device;
    float contentWidth = 320, contentHeight = 480;
    bool headless = true;
    uint64_t seed = 0;
    std::string assetDir = ".";
    std::vector<ImageSuffix> imageSuffixes;
};

class Runtime {
  public:
    explicit Runtime(RuntimeOptions options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The one live runtime. Game code reaches the platform through it.
    static Runtime& current();
    static bool hasCurrent();

    const RuntimeOptions& options() const { return options_; }
    bool headless() const { return options_.headless; }
    Stage& stage() { return *stage_; }
    Scenes& scenes() { return *scenes_; }
    Device& device() { return *device_; }
    Assets& assets() { return *assets_; }
    Timers& timers() { return *timers_; }
    Tweens& tweens() { return *tweens_; }
    Http& http() { return *http_; }
    // The Facebook bridge (configured by the game at start).
    Facebook& facebook() { return *facebook_; }
    // The sound device, or the null device when headless, before a window's first frame or when
    // none opens.
    Audio& audio() { return *audio_; }
    Letterbox screenFit() const;

    // --- time ---
    // Milliseconds since start on the loop's clock; inside a timer callback, that timer's due time.
    double now() const { return now_; }
    // Whole seconds since the Unix epoch (wall clock; replaceable for tests).
    int64_t epochSeconds() const;
    std::function<int64_t()> epochClock;

    // Timers and tweens, owned by the current scene entry unless an owner is given. That is the
    // scene current when the timer is made: work that may run after its screen was left (an
    // answer that arrives late) gives the owner of the screen it belongs to instead.
    TimerId after(double ms, std::function<void()> fn);
    TimerId after(double ms, Owner owner, std::function<void()> fn);
    TimerId every(double ms, std::function<void(int)> fn, int iterations = 0);
    TimerId every(double ms, Owner owner, std::function<void(int)> fn, int iterations = 0);
    void cancel(TimerId id) { timers_->cancel(id); }
    TweenId tween(const Handle<DisplayObject>& target, TweenSpec spec);
    void cancelTween(TweenId id) { tweens_->cancel(id); }
    bool ownerAlive(const Owner& o) const;

    // Per-frame listeners (physics); called with the frame's dt after the timers.
    void addFrameListener(Owner owner, std::function<void(double dtMs)> fn);

    // --- loop ---
    // One frame of dtMs: io completions already handled, then the touches queued by callbacks,
    // timers, frame listeners, tweens, each callback followed by the safe point.
    void step(double dtMs);
    // Safe point: pending scene changes, then removed objects freed. Called from inside any
    // callback (a timer, a frame listener, a tween's end, an io completion, a touch handler) it
    // does nothing: the loop reaches it once that callback has returned, so the object whose
    // handler runs, and anything it holds, outlives the handler.
    void settle();
    // Runs one callback of the loop: counted, then the safe point.
    void invoke(const std::function<void()>& callback);
    bool inCallback() const { return callbackDepth_ > 0 || settling_; }
    uint64_t frameCount() const { return frames_; }

    // --- input ---
    // Between frames (the driver's commands, the window's events) a touch applies at once; made
    // inside a callback (the bot's frame listener) it is queued to the next frame's input.
    void touch(Phase phase, int id, Vec2 pos);
    // A touch that begins and ends at one point, then a tap there.
    void tapAt(Vec2 pos);
    // Sends the rest of touch `id` to obj (nullptr ref releases it).
    void setFocus(Ref obj, int touchId);
    Ref keyboardFocus;

    // --- io ---
    void addIoSource(IoSource* src);
    void removeIoSource(IoSource* src);
    bool ioBusy() const;
    // Handles completed io; waits up to timeoutMs when something is in flight.
    void pollIo(int timeoutMs);

    // --- random ---
    // Uniform integer in [lo, hi], from the one seeded generator.
    int random(int lo, int hi);

  private:
    struct FrameListener {
        Owner owner;
        std::function<void(double)> fn;
    };
    struct ActiveTouch {
        Vec2 start;
        Ref focus;
    };
    struct QueuedTouch {
        Phase phase;
        int id;
        Vec2 pos;
    };
    void dispatch(const TouchEvent& ev, const std::vector<Ref>& targets);

    RuntimeOptions options_;
    std::unique_ptr<Stage> stage_;
    std::unique_ptr<Scenes> scenes_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<Assets> assets_;
    std::unique_ptr<Timers> timers_;
    std::unique_ptr<Tweens> tweens_;
    std::unique_ptr<Http> http_;
    std::unique_ptr<Facebook> facebook_;
    std::unique_ptr<Audio> audio_;
    std::vector<FrameListener> frameListeners_;
    std::map<int, ActiveTouch> touches_;
    std::vector<QueuedTouch> queuedTouches_;
    std::vector<IoSource*> io_;
    std::mt19937_64 rng_;
    double now_ = 0;
    uint64_t frames_ = 0;
    int callbackDepth_ = 0;
    bool settling_ = false;
};

// Shorthand for the current runtime.
inline Runtime& rt() {
    return Runtime::current();
}

} // namespace platform
