/*
 * Lists the pictures a campaign uses, draws a placeholder for each one missing on disk, and reads
 * a picture back whole. The list from knownPictures drives writeMissingPlaceholders, whose paths
 * are joined to the folder given. readPicture opens the path it is given without consulting that
 * list, so matching a request to a known picture is left to its caller. No state is kept between
 * calls: the disk is looked at afresh each time.
 */
#include "server/Pictures.h"

#include <SDL.h>
#include <SDL_image.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace server {

namespace fs = std::filesystem;

std::vector<PictureSpec> knownPictures(const Campaign& campaign) {
    // Sizes are the ones the game lays the pictures out at.
    std::vector<PictureSpec> out = {
        {"uploads/howtoplay.png", 641, 1701, 0x1d4e89},
        {"uploads/ruleprize.png", 641, 1870, 0x7a1f5c},
        {"images/share/100x100.jpg", 100, 100, 0xf2a900},
    };
    for (const WinnerWeek& w : campaign.winners)
        out.push_back({w.picture, 641, 1093, 0x2e7d32});
    // Facebook's profile pictures, where the server's Facebook redirects {id}/picture.
    if (campaign.facebook) {
        static constexpr unsigned FACES[] = {0x1877f2, 0xe4405f, 0x2e7d32, 0xf2a900, 0x6a1b9a, 0x00838f};
        out.push_back({"fbcdn/silhouette.jpg", 100, 100, 0x8d949e});
        // The 6 must stay the length of FACES: the seventh user (i = 6) takes the first colour
        // again.
        for (std::size_t i = 0; i < campaign.facebook->users.size(); ++i)
            out.push_back({"fbcdn/" + campaign.facebook->users[i].id + ".jpg", 100, 100, FACES[i % 6]});
    }
    return out;
}

namespace {

bool endsWith(const std::string& s, const char* ext) {
    std::string e(ext);
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// A framed panel with bands, so each placeholder is told apart at a glance on the game's screens.
bool writePlaceholder(const fs::path& file, const PictureSpec& p, std::string& error) {
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> s(
        SDL_CreateRGBSurfaceWithFormat(0, p.width, p.height, 32, SDL_PIXELFORMAT_RGB888), SDL_FreeSurface);
    if (!s) {
        error = std::string("cannot make a picture: ") + SDL_GetError();
        return false;
    }
    const Uint8 r = (p.rgb >> 16) & 0xff, g = (p.rgb >> 8) & 0xff, b = p.rgb & 0xff;
    auto colour = [&](int shade) {
        // shade is the percentage of the way to white: 0 keeps the colour, and 80 turns a channel
        // of 29 into 29 + 226 * 80 / 100 = 209.
        auto mix = [&](Uint8 c) { return static_cast<Uint8>(c + (255 - c) * shade / 100); };
        return SDL_MapRGB(s->format, mix(r), mix(g), mix(b));
    };
    SDL_FillRect(s.get(), nullptr, colour(80));
    const int border = std::max(2, p.width / 40);
    SDL_Rect inner{border, border, p.width - 2 * border, p.height - 2 * border};
    SDL_FillRect(s.get(), &inner, colour(0));
    const int band = std::max(4, p.width / 8);
    // A stripe is drawn only if it ends above the bottom border. At 100x100 the border is 2 and
    // the band 12, so stripes 6 high start at 24, 48 and 72; one at 96 would end at 102.
    for (int y = 2 * band; y + band / 2 < p.height - border; y += 2 * band) {
        SDL_Rect stripe{2 * border, y, p.width - 4 * border, band / 2};
        SDL_FillRect(s.get(), &stripe, colour(35));
    }
    const std::string tmp = file.string() + ".part";
    // The format comes from p.path, since tmp ends in ".part" whatever the picture is.
    int rc =
        endsWith(p.path, ".jpg") ? IMG_SaveJPG(s.get(), tmp.c_str(), 90) : IMG_SavePNG(s.get(), tmp.c_str());
    if (rc != 0) {
        error = "cannot write " + tmp + ": " + IMG_GetError();
        return false;
    }
    // Written aside and renamed, so a request never sees half a picture.
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
        error = "cannot write " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

bool writeMissingPlaceholders(const std::string& dir, const std::vector<PictureSpec>& pictures,
                              std::string& error) {
    for (const PictureSpec& p : pictures) {
        fs::path file = fs::path(dir) / p.path;
        std::error_code ec;
        // A leftover ".part" does not count as the picture, so an attempt that failed is made
        // again on the next call.
        if (fs::exists(file, ec)) continue;
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            error = "cannot make " + file.parent_path().string() + ": " + ec.message();
            return false;
        }
        if (!writePlaceholder(file, p, error)) return false;
    }
    return true;
}

std::optional<PictureFile> readPicture(const std::string& dir, const std::string& path) {
    std::ifstream in(fs::path(dir) / path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in.good() && !in.eof()) return std::nullopt;
    // An empty file gives a picture of no bytes, not nullopt.
    return PictureFile{ss.str(), endsWith(path, ".jpg") ? "image/jpeg" : "image/png"};
}

} // namespace server
