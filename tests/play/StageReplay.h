#pragma once
// Whole stages played from a fresh game each time (the same seed, so the same stage), their score
// reports caught by a scripted campaign server with a fixed wall clock, so that two reports of the
// same play are the same bytes. Shared by the headless replays and the window's.
#include "support/Fixture.h"
#include "support/ScriptedServer.h"

#include "app/appData.h"
#include "main/startup.h"
#include "play/inputLog.h"
#include "play/stage.h"

#include "platform/core/Objects.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace testing_support {

struct FramePattern {
    const char* name;
    std::function<double(long frame)> frameMs;
};

struct Played {
    std::string report; // the whole mobilescore.php body
    long long total = -1;
    nlohmann::json detail;
    play::InputLog inputs; // what the stage kept
};

class StageReplay : public RuntimeTest {
  protected:
    ScriptedServer server;
    // The settings' replay_proof, and what the server answers a ticket with.
    bool replayProof = false;
    std::string ticketAnswer = R"({"status":"true"})";
    std::string reportAnswer = R"({"status":"true"})";

    void SetUp() override {}
    void TearDown() override {
        play::stage::setBot(false);
        RuntimeTest::TearDown();
    }

    // A fresh game whose boot check stays (this server answers it with nothing it knows).
    void boot(bool headless = true) {
        runtime.reset();
        auto o = headlessOptions();
        o.assetDir = TIDEWELL_BUILD_DIR;
        o.headless = headless;
        runtime = std::make_unique<platform::Runtime>(o);
        rt().epochClock = [] { return int64_t(1767000000); };
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        s.HOST = server.base();
        s.replay_proof = replayProof;
        server.script("playgame.php", {200, ticketAnswer});
        server.script("mobilescore.php", {200, reportAnswer});
        tidewell::start(rt(), s);
        rt().pollIo(3000);
        rt().step(1000.0 / 60);
        app::AppData& a = app::appData();
        a.teamId = "7";
        a.current_week = "1";
    }

    // Enters the stage with the bot and the replay as given (the game is booted already).
    void enter(int number, bool bot, const std::optional<play::InputLog>& replay, int maxTime) {
        if (maxTime > 0) app::appData().MAXTIME = maxTime;
        play::stage::setBot(bot);
        if (replay) play::stage::replayNext(*replay);
        rt().scenes().gotoScene(play::stage::sceneName(number));
        rt().settle();
    }

    // One stage headless in frames of the pattern, until its report has gone out. fingerDown holds
    // a finger on the left half for half a second in the middle of play.
    Played play(int number, const FramePattern& pattern, bool bot,
                const std::optional<play::InputLog>& replay = std::nullopt, bool fingerDown = false,
                int maxTime = 0) {
        boot();
        const size_t sent = server.bodies("mobilescore.php").size();
        enter(number, bot, replay, maxTime);
        std::optional<double> fingerUntil;
        for (long k = 0; server.bodies("mobilescore.php").size() == sent && k < 200000; ++k) {
            rt().pollIo(3000);
            rt().step(pattern.frameMs(k));
            const nlohmann::json st = play::stage::state();
            if (fingerDown && !fingerUntil && st.is_object() && st["playing"] == true &&
                st["timeLeft"].get<int>() <= app::appData().MAXTIME / 2) {
                rt().touch(platform::Phase::Began, 42, leftHalf());
                fingerUntil = rt().now() + 500;
            } else if (fingerUntil && rt().now() >= *fingerUntil) {
                rt().touch(platform::Phase::Ended, 42, leftHalf());
                fingerUntil = 1e300;
            }
        }
        play::stage::setBot(false);
        return reportSince(sent);
    }

    platform::Vec2 leftHalf() {
        auto zone = platform::findShown("button2");
        return zone ? zone->contentCenter() : platform::Vec2{};
    }

    // The first report sent after `sent` were, with what the stage kept of its inputs.
    Played reportSince(size_t sent) {
        Played out;
        const std::vector<std::string> bodies = server.bodies("mobilescore.php");
        if (bodies.size() <= sent) return out;
        out.report = bodies[sent];
        out.inputs = play::stage::lastInputs();
        const std::string total = field(out.report, "total"), detail = field(out.report, "detail");
        if (!total.empty()) out.total = std::stoll(total);
        out.detail = nlohmann::json::parse(detail, nullptr, false);
        return out;
    }

    // A field of a form body, decoded.
    static std::string field(const std::string& body, const std::string& name) {
        const std::string key = name + "=";
        size_t at = body.rfind(key, 0) == 0 ? 0 : body.find("&" + key);
        if (at == std::string::npos) return {};
        at += at == 0 ? key.size() : key.size() + 1;
        const std::string raw = body.substr(at, body.find('&', at) - at);
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size()) {
                out += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += raw[i] == '+' ? ' ' : raw[i];
            }
        }
        return out;
    }
};

} // namespace testing_support
