#include "app/invitation.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/loading.h"
#include "app/popupgame.h"

#include "platform/Facebook.h"

namespace app::invitation {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Maximal runs of characters that are neither `sep` nor white space.
std::vector<std::string> runs(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep || space(c)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

void onDialog(const platform::FacebookEvent& e) {
    loading::showLoad(true); // the overlay of whatever screen shows now
    campaign::addinvitefriend(requestIds(e.response), [](const campaign::Answer&) {
        // Any answer, or none: the post is not judged.
        loading::showLoad(false);
        popupgame::hideEverything();
    });
}

} // namespace

std::string decode(const std::string& text) {
    std::string plus;
    for (char c : text)
        plus += c == '+' ? ' ' : c;
    std::string bytes;
    for (size_t i = 0; i < plus.size(); ++i) {
        int hi, lo;
        if (plus[i] == '%' && i + 2 < plus.size() && (hi = hexValue(plus[i + 1])) >= 0 &&
            (lo = hexValue(plus[i + 2])) >= 0) {
            bytes += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            bytes += plus[i];
        }
    }
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += bytes[i];
    }
    return out;
}

std::vector<std::string> requestIds(const std::string& result) {
    const std::vector<std::string> parts = runs(decode(result), '?');
    if (parts.size() < 2) return {};
    const std::vector<std::string> params = runs(parts[1], '&');
    // A dialog the player cancelled comes back as Facebook's error_code and error_message: its
    // message is no friend.
    for (const std::string& p : params)
        if (p.rfind("error_code=", 0) == 0) return {};
    std::vector<std::string> ids;
    for (size_t i = 1; i < params.size(); ++i) {
        std::vector<std::string> pieces = runs(params[i], '=');
        if (pieces.size() >= 2) ids.push_back(pieces[1]);
    }
    return ids;
}

void start() {
    const AppData& a = appData();
    platform::Facebook& fb = platform::rt().facebook();
    fb.login(
        a.appId,
        [](const platform::FacebookEvent& e) {
            using Type = platform::FacebookEvent::Type;
            if (e.type == Type::Session) {
                // A failed or cancelled login still opens the dialog.
                platform::rt().facebook().dialog("apprequests", {{"title", TITLE}, {"message", MESSAGE}});
            } else if (e.type == Type::Dialog) {
                onDialog(e);
            }
        },
        a.permission);
}

} // namespace app::invitation
