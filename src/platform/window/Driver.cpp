/*
 * Turns script lines into calls on the running game and writes a JSON object on a line of its own
 * for each command. Lines come from a file held in memory or from standard input; the headless
 * loop takes them one after another, while the window's per-frame pump takes those that are ready.
 * Both trim the line, pass over blanks and comments, and hand the rest to one dispatcher, whose
 * result goes to the output stream. The two modes differ in waiting: headless steps the virtual
 * clock on the spot, the window stores a deadline and answers in a later frame. Quitting is a flag
 * that both loops test before taking another line.
 */
#include "platform/window/Driver.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"
#include "platform/render/Fonts.h"
#include "platform/window/HeadlessScreen.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

namespace platform {

using nlohmann::json;

// ---------- line sources ----------

namespace {

// The lines are in memory from the start, so neither call can block and pos_ is the only state
// that moves.
class FileLines : public LineSource {
  public:
    explicit FileLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool next(std::string& line) override {
        if (pos_ >= lines_.size()) return false;
        line = lines_[pos_++];
        return true;
    }
    bool tryNext(std::string& line, bool& ended) override {
        // Taken before next() moves on, so the last line still comes with ended false. With two
        // lines, the third call is the one that reports the end.
        ended = pos_ >= lines_.size();
        return next(line);
    }

  private:
    std::vector<std::string> lines_;
    size_t pos_ = 0;
};

// Standard input through read(2), so the window can poll it without blocking a frame.
class StdinLines : public LineSource {
  public:
    // Buffered lines go out before more is read, and the end counts only once the buffer holds no
    // full line, so input that arrived just before the end is not lost.
    bool next(std::string& line) override {
        for (;;) {
            if (takeLine(line)) return true;
            if (eof_) return takeRest(line);
            fill(-1);
        }
    }
    bool tryNext(std::string& line, bool& ended) override {
        ended = false;
        if (takeLine(line)) return true;
        // A zero timeout makes poll return at once. One call reads at most one chunk, so a longer
        // line builds up in buf_ over several calls, each returning false with ended still false.
        if (!eof_) fill(0);
        if (takeLine(line)) return true;
        if (eof_) {
            // A last line without a newline is handed out first; ended is set by the call after
            // it.
            if (takeRest(line)) return true;
            ended = true;
        }
        return false;
    }

  private:
    bool takeLine(std::string& line) {
        size_t nl = buf_.find('\n');
        if (nl == std::string::npos) return false;
        // The newline is dropped and what follows stays for the next call: "a\nb" gives "a" and
        // leaves "b".
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
    }
    bool takeRest(std::string& line) {
        if (buf_.empty()) return false;
        line = std::move(buf_);
        buf_.clear();
        return true;
    }
    // Waits up to timeoutMs (-1 means without limit) and then does a single read, which does not
    // block once poll has reported input or a hang-up. A signal during either call changes nothing
    // and the caller tries again; other errors count as the end of input, so next() cannot loop
    // forever on a broken descriptor.
    void fill(int timeoutMs) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        int r = ::poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR) return;
        if (r <= 0) {
            if (r < 0) eof_ = true;
            return;
        }
        char tmp[4096];
        ssize_t n = ::read(STDIN_FILENO, tmp, sizeof tmp);
        if (n > 0)
            buf_.append(tmp, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            eof_ = true;
    }
    std::string buf_;
    bool eof_ = false;
};

// Removing '\r' lets scripts with Windows line ends work. Trailing blanks go too, so text given to
// "type" cannot end in a space.
std::string trimEnd(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// Such lines get no answer at all. A '#' counts only as the first non-blank character; later in a
// line it is part of the command.
bool skippable(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    return i == std::string::npos || line[i] == '#';
}

bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    // strtod held to what from_chars takes (not every standard library has it for floating point):
    // no leading space or '+', no hex, no "inf" or "nan".
    if (s[0] == '+' || s.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    const char* b = s.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    out = std::strtod(b, &end);
    // The whole string must be used up: "1e" and "1-2" pass the character test above, but strtod
    // stops after the "1" and they are refused.
    return errno != ERANGE && end == b + s.size() && std::isfinite(out);
}

// Splits off the first word; rest keeps everything after the single separating space.
std::string word(std::string& rest) {
    size_t i = rest.find_first_not_of(' ');
    if (i == std::string::npos) {
        rest.clear();
        return {};
    }
    size_t j = rest.find(' ', i);
    std::string w = rest.substr(i, j == std::string::npos ? std::string::npos : j - i);
    // Just one space is dropped, so further ones belong to the text: "name  hi" with two spaces
    // gives "name" and leaves " hi".
    rest = j == std::string::npos ? std::string() : rest.substr(j + 1);
    return w;
}

// Keeps three decimals and writes whole values as integers: 1.23456 becomes 1.235, 2.0 becomes 2
// and -0.0001 becomes 0. The 1e15 bound keeps the cast well inside the range of long long.
json number(double v) {
    double r = std::round(v * 1000.0) / 1000.0;
    if (r == std::floor(r) && std::fabs(r) < 1e15) return static_cast<long long>(r);
    return r;
}

json fail(const std::string& error) {
    return {{"ok", false}, {"error", error}};
}

} // namespace

// A script file is read whole here, so changes to it during the run have no effect. error is set
// only when null is returned.
std::unique_ptr<LineSource> LineSource::open(const std::string& spec, std::string& error) {
    if (spec == "-") return std::make_unique<StdinLines>();
    std::ifstream in(spec);
    if (!in) {
        error = "cannot read script " + spec;
        return nullptr;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return std::make_unique<FileLines>(std::move(lines));
}

// ---------- driver ----------

Driver::Driver(Runtime& rt, std::ostream& out) : rt_(rt), out_(out) {}
// Defined here, where HeadlessScreen is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
Driver::~Driver() = default;

void Driver::addState(const std::string& name, std::function<json()> fn) {
    states_.emplace_back(name, std::move(fn));
}
void Driver::addEvents(const std::string& name, std::function<json()> fn) {
    events_.emplace_back(name, std::move(fn));
}

// A second registration under the same name replaces the first. Built-in commands are matched
// earlier in execute, so a name they use never reaches this map.
void Driver::addCommand(const std::string& name, std::function<json(const std::string&)> fn) {
    commands_[name] = std::move(fn);
}

void Driver::answer(const json& j) {
    // Without indentation the object stays on one line, since dump escapes newlines inside
    // strings. Invalid UTF-8 is replaced, where the default would throw.
    out_ << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    // A program driving the script through a pipe may wait for this answer before it sends its
    // next command.
    out_.flush();
}

void Driver::advanceVirtual(double ms) {
    const double start = rt_.now(), target = start + ms;
    for (long k = 1; rt_.now() < target; ++k) {
        // Answers to requests sent in the last frame are handled before the next one.
        rt_.pollIo(ioTimeoutMs);
        // Frame ends are counted from start, not added up, so rounding does not build up over a
        // long wait. The last frame is cut to fit: 40 ms runs to 16.667, 33.333 and then 40.
        double end = std::min(target, start + static_cast<double>(k) * FRAME_MS);
        rt_.step(end - rt_.now());
    }
}

int Driver::runHeadless(LineSource& src) {
    // quit_ is tested first, so no line is read after "quit", whose own answer has been written by
    // then. A failed command shows only in its answer; the run goes on.
    for (std::string line; !quit_ && src.next(line);) {
        line = trimEnd(line);
        if (skippable(line)) continue;
        if (auto j = execute(line, false)) answer(*j);
    }
    return 0;
}

bool Driver::pumpRealtime(LineSource& src) {
    if (waitUntil_) {
        if (rt_.now() < *waitUntil_) return true;
        waitUntil_.reset();
        // Reports the time of the frame that noticed the deadline, which can be later than asked:
        // a wait until 100 seen by frames at 96 and 112 answers 112.
        answer({{"ok", true}, {"t", number(rt_.now())}});
    }
    std::string line;
    bool ended = false;
    // The wait is tested before tryNext, so a line is not taken from the source and then dropped
    // while a wait is running.
    while (!quit_ && !waitUntil_ && src.tryNext(line, ended)) {
        line = trimEnd(line);
        if (skippable(line)) continue;
        if (auto j = execute(line, true)) answer(*j);
    }
    if (ended && !waitUntil_) ended_ = true;
    return !quit_ && !ended_;
}

// Built-in commands are tried first, then the registered ones. Each branch takes its arguments off
// the front of rest with word(), so the order of those calls is the order of the arguments.
std::optional<json> Driver::execute(const std::string& line, bool realtime) {
    std::string rest = line;
    const std::string cmd = word(rest);
    json ok = {{"ok", true}};

    if (cmd == "wait") {
        double ms;
        if (!parseNumber(word(rest), ms) || ms < 0) return fail("usage: wait MS");
        if (realtime) {
            // The answer is left to pumpRealtime, which takes no further lines until this time has
            // passed, so answers keep the order of the commands.
            waitUntil_ = rt_.now() + ms;
            return std::nullopt;
        }
        advanceVirtual(ms);
        ok["t"] = number(rt_.now());
        return ok;
    }
    if (cmd == "scene") {
        ok["scene"] = rt_.scenes().current();
        return ok;
    }
    if (cmd == "dump") return dump();
    if (cmd == "layout") return layout();
    if (cmd == "state") {
        for (auto& [name, fn] : states_)
            ok[name] = fn();
        return ok;
    }
    if (cmd == "events") {
        json alerts = json::array();
        for (const AlertRecord& a : rt_.device().takeAlerts())
            alerts.push_back({{"title", a.title}, {"message", a.message}});
        ok["alerts"] = alerts;
        ok["urls"] = rt_.device().takeUrls();
        for (auto& [name, fn] : events_)
            ok[name] = fn();
        return ok;
    }
    if (cmd == "tap") {
        std::string id = word(rest);
        if (id.empty()) return fail("usage: tap ID");
        return tapObject(id);
    }
    if (cmd == "tapxy" || cmd == "down" || cmd == "move" || cmd == "up") {
        double n = 0, x, y;
        // "tapxy" has no touch number, and the short circuit leaves its first word for x. "move 1
        // 10 20" reads n = 1, x = 10, y = 20.
        if (cmd != "tapxy" && !parseNumber(word(rest), n)) return fail("usage: " + cmd + " N X Y");
        if (!parseNumber(word(rest), x) || !parseNumber(word(rest), y))
            return fail(cmd == "tapxy" ? "usage: tapxy X Y" : "usage: " + cmd + " N X Y");
        Vec2 p{static_cast<float>(x), static_cast<float>(y)};
        if (cmd == "tapxy")
            rt_.tapAt(p);
        else
            rt_.touch(cmd == "down"   ? Phase::Began
                      : cmd == "move" ? Phase::Moved
                                      : Phase::Ended,
                      static_cast<int>(n), p);
        return ok;
    }
    if (cmd == "type") {
        std::string id = word(rest);
        if (id.empty()) return fail("usage: type ID TEXT");
        return typeInto(id, rest);
    }
    if (cmd == "suspend" || cmd == "resume") {
        rt_.device().dispatchSystemEvent(cmd == "suspend" ? SystemEvent::Suspend : SystemEvent::Resume);
        return ok;
    }
    if (cmd == "open") {
        std::string name = word(rest);
        if (!rt_.scenes().gotoScene(name)) return fail("no scene named " + name);
        rt_.settle();
        return ok;
    }
    if (cmd == "shot") {
        if (rest.empty()) return fail("usage: shot FILE");
        // Passes on the whole rest, so a file name may contain spaces.
        return shot(rest);
    }
    if (cmd == "quit") {
        quit_ = true;
        return ok;
    }
    if (auto it = commands_.find(cmd); it != commands_.end()) {
        json fields = it->second(rest);
        if (fields.is_object() && fields.contains("error")) return fail(fields["error"].get<std::string>());
        // Fields from the command are merged over the default answer and win on equal names. A
        // result that is not an object adds nothing, and the answer is a plain ok.
        if (fields.is_object()) ok.update(fields);
        rt_.settle();
        return ok;
    }
    return fail("unknown command: " + cmd);
}

// Groups get no entry of their own, and shown objects with alpha 0 are listed, unlike texts in
// layout().
json Driver::dump() const {
    json objects = json::array();
    rt_.stage().walk([&](DisplayObject& o) {
        if (!o.isVisible) return false;
        if (o.kind() == Kind::Group) return true;
        json e;
        e["kind"] = kindName(o.kind());
        if (!o.id.empty()) e["id"] = o.id;
        if (o.kind() == Kind::Image) e["image"] = static_cast<Image&>(o).path;
        if (o.kind() == Kind::Text) e["text"] = static_cast<Text&>(o).text();
        if (o.kind() == Kind::Field) e["text"] = static_cast<TextField&>(o).text();
        Vec2 c = o.contentCenter();
        Vec2 s = o.worldScale();
        // The centre, the same point that tapObject taps.
        e["x"] = number(c.x);
        e["y"] = number(c.y);
        // The object's own size times its scale, not its bounding box, so rotation does not change
        // it. The absolute value keeps a mirrored object positive: width 100 at scale -2 gives
        // 200.
        e["w"] = number(o.width() * std::fabs(s.x));
        e["h"] = number(o.height() * std::fabs(s.y));
        e["alpha"] = number(o.effectiveAlpha());
        e["rotation"] = number(o.worldRotation());
        objects.push_back(std::move(e));
        return true;
    });
    return {{"ok", true}, {"scene", rt_.scenes().current()}, {"objects", objects}};
}

// What a layout check needs: the screen's rectangle in content units (the letterbox bands
// included) and, for every shown text and every shown button that can be touched (invisible touch
// zones too), its bounds and, for texts, the characters its font has no glyph for.
json Driver::layout() const {
    const DeviceProfile& d = rt_.device().profile();
    const Letterbox fit = rt_.screenFit();
    // Guards the divisions below against a zero scale.
    const float scale = fit.scale > 0 ? fit.scale : 1;
    // Maps the pixel rectangle back through the letterbox: with scale 2, offsetX 100 and 840
    // pixels across, x is -50 and w is 420.
    json screen = {{"x", number(-fit.offsetX / scale)},
                   {"y", number(-fit.offsetY / scale)},
                   {"w", number(d.pixelWidth / scale)},
                   {"h", number(d.pixelHeight / scale)}};
    json objects = json::array();
    rt_.stage().walk([&](DisplayObject& o) {
        if (!o.isVisible) return false;
        if (o.kind() == Kind::Group) return true;
        const bool text =
            o.kind() == Kind::Text && !static_cast<Text&>(o).text().empty() && o.effectiveAlpha() > 0;
        // A text with a handler and an id can be both, and then gets one entry with button true
        // and its text fields.
        const bool button =
            !o.id.empty() && (o.onTouch || o.onTap) && (o.effectiveAlpha() > 0 || o.isHitTestable);
        if (!text && !button) return true;
        const Rect2 b = o.contentBounds();
        json e = {{"kind", kindName(o.kind())},
                  {"button", button},
                  {"drawn", o.effectiveAlpha() > 0},
                  {"x", number(b.x)},
                  {"y", number(b.y)},
                  {"w", number(b.w)},
                  {"h", number(b.h)}};
        if (!o.id.empty()) e["id"] = o.id;
        if (text) {
            const Text& t = static_cast<Text&>(o);
            e["text"] = t.text();
            json missing = json::array();
            for (uint32_t cp : Fonts::instance().missingGlyphs(t, scale))
                missing.push_back(cp);
            e["missing"] = missing;
        }
        objects.push_back(std::move(e));
        return true;
    });
    return {{"ok", true}, {"scene", rt_.scenes().current()}, {"screen", screen}, {"objects", objects}};
}

json Driver::tapObject(const std::string& id) {
    Handle<DisplayObject> obj = findShown(id);
    if (!obj) return fail("no shown object with id " + id);
    // Only the point is passed on, so ok means that a tap was made there, not that this object
    // received it.
    rt_.tapAt(obj->contentCenter());
    return {{"ok", true}};
}

json Driver::typeInto(const std::string& id, const std::string& text) {
    Handle<TextField> field = findShown(id).as<TextField>();
    if (!field) return fail("no shown text field with id " + id);
    setKeyboardFocus(field.ref());
    // Each is a callback of the game's field handler: its scene change applies after it.
    rt_.invoke([&] {
        if (TextField* f = field.get()) f->edit(text);
    });
    rt_.invoke([&] {
        // The handle is asked again because the edit's callback may have removed the field; submit
        // is then skipped and the answer is still ok.
        if (TextField* f = field.get()) f->submit();
    });
    return {{"ok", true}};
}

json Driver::shot(const std::string& file) {
    const DeviceProfile& d = rt_.device().profile();
    // Made on the first shot and kept for later ones, so its size and fit stay as they were then.
    if (!screen_) screen_ = std::make_unique<HeadlessScreen>(d.pixelWidth, d.pixelHeight, rt_.screenFit());
    screen_->draw(rt_.stage(), rt_.assets());
    if (!screen_->savePng(file)) return fail(screen_->error());
    return {{"ok", true}};
}

} // namespace platform
