#pragma once
// The script driver: one command a line in, exactly one JSON object a line out. Headless it runs
// on the virtual clock; in a window the same commands run in real time.
#include "platform/core/Runtime.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class HeadlessScreen;

// Lines of a script: a whole file, or standard input as it arrives.
class LineSource {
  public:
    static std::unique_ptr<LineSource> open(const std::string& spec, std::string& error);
    virtual ~LineSource() = default;
    // Blocks until a line is there; false at the end.
    virtual bool next(std::string& line) = 0;
    // Never blocks: true with a line when one is ready; sets ended at the end.
    virtual bool tryNext(std::string& line, bool& ended) = 0;
};

class Driver {
  public:
    Driver(Runtime& rt, std::ostream& out);
    ~Driver();

    // Named parts of the "state" and "events" answers, supplied by the layers above.
    void addState(const std::string& name, std::function<nlohmann::json()> fn);
    void addEvents(const std::string& name, std::function<nlohmann::json()> fn);
    // A command of the layers above: fn gets the rest of the line and returns the answer's fields
    // (an "error" field makes it a failure).
    void addCommand(const std::string& name, std::function<nlohmann::json(const std::string& args)> fn);
    // How long a frame may wait for requests in flight (headless).
    int ioTimeoutMs = 15000;

    static constexpr double FRAME_MS = 1000.0 / 60.0;

    // Headless: runs every line of the source; returns the exit status.
    int runHeadless(LineSource& src);

    // Window mode, called once a frame: takes the lines that are ready while no wait is running.
    // Returns false once the script has ended or asked to quit.
    bool pumpRealtime(LineSource& src);

    // Executes one command. For "wait" in real time, returns nullopt and answers later.
    std::optional<nlohmann::json> execute(const std::string& line, bool realtime);
    bool quitRequested() const { return quit_; }

    // Frames of virtual time as "wait" runs them (waiting for io before each frame).
    void advanceVirtual(double ms);

  private:
    void answer(const nlohmann::json& j);
    nlohmann::json dump() const;
    nlohmann::json layout() const;
    nlohmann::json tapObject(const std::string& id);
    nlohmann::json typeInto(const std::string& id, const std::string& text);
    nlohmann::json shot(const std::string& file);

    Runtime& rt_;
    std::ostream& out_;
    std::vector<std::pair<std::string, std::function<nlohmann::json()>>> states_, events_;
    std::map<std::string, std::function<nlohmann::json(const std::string&)>> commands_;
    std::unique_ptr<HeadlessScreen> screen_;
    std::optional<double> waitUntil_; // real-time wait in progress
    bool quit_ = false;
    bool ended_ = false;
};

} // namespace platform
