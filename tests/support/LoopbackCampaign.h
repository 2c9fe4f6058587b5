#pragma once
// The development campaign server in this process on a free loopback port, running a one-week
// campaign with one club: for tests (and benchmarks) that play against the real server.
#include "server/CampaignServer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct ClubSpec {
    std::string id = "7";
    std::string name = "Tide";
};

class LoopbackCampaign {
  public:
    // Throws std::runtime_error when the server cannot start.
    LoopbackCampaign(const std::string& key, const std::string& force, int playsPerMember = 50,
                     ClubSpec club = {}) {
        const std::string text = R"({"version":1,"active":true,"current_week":"1","plays_per_member":)" +
                                 std::to_string(playsPerMember) +
                                 R"(,"weeks":[{"id_week":"1","name_week":"Week 1"}],"clubs":[{"id_team":")" +
                                 club.id + R"(","name_team":")" + club.name +
                                 R"(","rank_team":"1"}],"winners":[]})";
        std::string error;
        auto campaign = server::parseCampaign(text, error);
        if (!campaign) throw std::runtime_error(error);
        server::ServerOptions options;
        options.log = [this](const std::string& line) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                log_.push_back(line);
            }
            logChanged_.notify_all();
        };
        server_ = std::make_unique<server::CampaignServer>(server::ServerSettings{key, force, 0}, *campaign,
                                                           ":memory:", options);
        if (!server_->start(0, error)) throw std::runtime_error(error);
    }
    ~LoopbackCampaign() { server_->stop(); }
    LoopbackCampaign(const LoopbackCampaign&) = delete;
    LoopbackCampaign& operator=(const LoopbackCampaign&) = delete;

    // The HOST setting that points the game at it.
    std::string host() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/"; }
    // Whether a line of the server's request log holds text, waiting up to `wallMs` for it: a worker
    // thread writes the line after it has sent the reply, so the game may hold the answer first.
    bool logged(const std::string& text, int wallMs = 5000) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return logChanged_.wait_for(lock, std::chrono::milliseconds(wallMs), [&] {
            for (const std::string& l : log_)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }
    // The whole request log, for a failure message.
    std::string logText() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const std::string& l : log_)
            all += l + "\n";
        return all;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    std::vector<std::string> log_;
    std::unique_ptr<server::CampaignServer> server_;
};

} // namespace testing_support
