// The Facebook profile pictures of the development campaign's users, which the development
// server's Facebook hands out: each user's initials on a colour of the campaign, and the grey
// silhouette Facebook shows for a picture asked without a token.
#include "Catalog.h"
#include "Icons.h"
#include "Text.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int SIDE = 100; // the server answers every size asked with these

// The campaign's colours, one user after another in the campaign file's order, so that the
// users a friend list shows side by side differ.
Colour colourOf(size_t index) {
    static const Colour COLOURS[] = {pal::ROYAL,     pal::CORAL_DEEP, pal::PITCH,
                                     pal::CYAN_DEEP, pal::GOLD_DEEP,  hex(0x6A1B9A)};
    return COLOURS[index % (sizeof COLOURS / sizeof COLOURS[0])];
}

// The first letter of a word as it is read: Thai writes some vowels before the consonant they
// follow (เ แ โ ใ ไ), so those are passed over; a Latin letter is capitalised.
std::string firstLetter(const std::string& word) {
    for (size_t i = 0; i < word.size();) {
        const unsigned char b = static_cast<unsigned char>(word[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + n > word.size()) return "";
        uint32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(word[i + k]) & 0x3F);
        if ((cp >= 0x0E40 && cp <= 0x0E44) || cp == ' ') {
            i += n;
            continue;
        }
        std::string letter = word.substr(i, n);
        if (n == 1) letter[0] = static_cast<char>(std::toupper(b));
        return letter;
    }
    return "";
}

} // namespace

std::string initialsOf(const Profile& p) {
    std::string first = p.firstName, last = p.lastName;
    if (first.empty() && last.empty()) {
        const size_t space = p.name.find(' ');
        first = p.name.substr(0, space);
        if (space != std::string::npos) last = p.name.substr(space + 1);
    }
    const std::string initials = firstLetter(first) + firstLetter(last);
    return initials.empty() ? "?" : initials;
}

std::vector<Profile> readProfiles(const std::filesystem::path& campaign) {
    std::ifstream in(campaign);
    if (!in) throw std::runtime_error("cannot read " + campaign.string());
    const nlohmann::json c = nlohmann::json::parse(in, nullptr, false);
    if (c.is_discarded()) throw std::runtime_error(campaign.string() + ": not JSON");
    std::vector<Profile> out;
    const auto fb = c.find("facebook");
    if (fb == c.end() || !fb->is_object() || !fb->contains("users")) return out;
    for (const nlohmann::json& u : (*fb)["users"]) {
        auto text = [&](const char* key) {
            return u.contains(key) && u[key].is_string() ? u[key].get<std::string>() : std::string();
        };
        // Ids are digits: they become file names.
        const std::string id = text("id");
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error(campaign.string() + ": a Facebook user without a numeric id");
        out.push_back({id, text("name"), text("first_name"), text("last_name")});
    }
    return out;
}

void addProfilePictures(Catalog& c, const std::vector<Profile>& users) {
    c.serverPictures.push_back({"fbcdn/silhouette.jpg", SIDE, SIDE, [](cairo_t* cr) {
                                    setLinear(cr, 0, 0, 0, SIDE, {{0, hex(0xA8AEB6)}, {1, hex(0x7D848E)}});
                                    cairo_paint(cr);
                                    drawIcon(cr, Icon::Person, SIDE / 2.0, SIDE * 0.56, SIDE * 0.8,
                                             hex(0xE4E7EB));
                                }});
    for (size_t i = 0; i < users.size(); ++i)
        c.serverPictures.push_back(
            {"fbcdn/" + users[i].id + ".jpg", SIDE, SIDE, [u = users[i], i](cairo_t* cr) {
                 const Colour base = colourOf(i);
                 setLinear(cr, 0, 0, 0, SIDE,
                           {{0, base.mix(pal::WHITE, 0.25)}, {1, base.mix(pal::NIGHT, 0.3)}});
                 cairo_paint(cr);
                 glow(cr, SIDE * 0.3, SIDE * 0.2, SIDE * 0.7, pal::WHITE.withAlpha(0.18));
                 TextStyle t;
                 t.size = 44;
                 t.colour = pal::WHITE;
                 t.shadow = pal::BLACK.withAlpha(0.35);
                 t.shadowDy = 2;
                 t.shadowBlur = 2;
                 t.maxWidth = SIDE - 16;
                 drawText(cr, initialsOf(u), SIDE / 2.0, SIDE / 2.0, t);
             }});
}
