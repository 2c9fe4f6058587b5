#pragma once
// The Facebook the development server plays: its users and how a device login ends, from the
// "facebook" section of the campaign file.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace server {

struct FacebookPage {
    std::string id, name;
};

struct FacebookUser {
    std::string id; // digits, as Facebook's ids are; also the member's fbid on the campaign side
    std::string name, first_name, last_name;
    std::string email, birthday, gender; // each may be empty: the answer then lacks the field
    std::vector<FacebookPage> likes;
};

// How a code handed out by device/login ends when nobody approves it on the device page.
enum class DeviceEnding {
    Approve, // approved as login_as at the polls-th poll
    Expire,  // expired at the polls-th poll
    Decline, // declined at the polls-th poll
    Page,    // pending until the device page approves or declines it (or it runs out of time)
};

struct FacebookConfig {
    std::string app_name = "Tidewell";
    std::vector<FacebookUser> users;
    std::string login_as; // the user a device login is approved as, unless the device page picks one
    DeviceEnding ending = DeviceEnding::Approve;
    int polls = 1;
    int expires_in = 420; // seconds a code stays valid
    int interval = 5;     // seconds between polls that device/login asks for
    // When set, a poll sooner than interval after the last one answers "slow down" (1349172).
    bool slow_down = false;

    const FacebookUser* user(const std::string& id) const;
};

// nullopt with the reason in error.
std::optional<FacebookConfig> parseFacebookConfig(const nlohmann::json& section, std::string& error);

} // namespace server
