#pragma once
// What the development server is told at start: the two secrets it shares with the game (from the
// game's settings file) and the campaign it runs (weeks, clubs, plays, winners).
#include "server/FacebookConfig.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct ServerSettings {
    std::string KEYMD5; // signing key of the score reports: never logged
    std::string force;  // guard value of the two requests that carry no member
    int hostPort = 0;   // port of HOST when it names this machine, else 0
    // The app a device login must name, and its client token (never logged).
    std::string appId, fbClientToken;
};

struct Week {
    std::string id_week;
    std::string name_week;
    std::map<std::string, std::int64_t> teamPoints; // club id -> the club's league points that week
};

struct Club {
    std::string id_team;
    std::string name_team;
    std::string rank_team;
};

struct WinnerWeek {
    std::string number;  // shown as "week" + number
    std::string picture; // path under the pictures folder, also the path the game fetches
};

// An account of the operator's console; the password only as its Argon2id hash ("$argon2id$…").
struct OperatorAccount {
    std::string name, passwordHash;
};
// What the weekly ranking counts: every accepted report, or only those whose replay reproduced them.
enum class RankingCounts { All, Verified };

struct Campaign {
    int version = 1;
    bool active = true;
    std::string current_week;
    std::vector<Week> weeks;
    std::vector<Club> clubs;
    std::int64_t playsPerMember = 5;
    std::int64_t playsPerInvitedFriend = 1;
    std::int64_t maxInvitationPlays = 10; // per member, over the whole campaign
    // To the sender, when the invited friend's sweep reports the request; within maxInvitationPlays.
    std::int64_t playsPerAcceptedRequest = 1;
    std::vector<WinnerWeek> winners;
    RankingCounts rankingCounts = RankingCounts::All;
    std::optional<FacebookConfig> facebook; // none: the server plays no Facebook
    std::vector<OperatorAccount> operators;

    const Week* week(const std::string& id) const;
    const Club* club(const std::string& id) const;
};

// Both return nullopt and say why in error (a message for the person starting the server).
std::optional<ServerSettings> loadServerSettings(const std::string& file, std::string& error);
std::optional<Campaign> loadCampaign(const std::string& file, std::string& error);
std::optional<Campaign> parseCampaign(const std::string& text, std::string& error);

// An operator's name: 1 to 64 letters, digits, "_", ".", "-".
bool isOperatorName(const std::string& name);

// A relative path of plain components ("uploads/winner/week1.png"): nothing that could leave the
// pictures folder.
bool isSafePicturePath(const std::string& path);

} // namespace server
