#pragma once
// The pictures the game fetches by GET from the campaign host: the how-to-play and prize pages,
// the winners of each week and the share picture. Only these files are served.
#include "server/Campaign.h"

#include <optional>
#include <string>
#include <vector>

namespace server {

struct PictureSpec {
    std::string path; // relative to the pictures folder and to HOST
    int width = 0, height = 0;
    unsigned rgb = 0; // placeholder colour
};

std::vector<PictureSpec> knownPictures(const Campaign& campaign);

// Writes a plain placeholder for every known picture missing from dir (real art is never touched).
// Returns false and says why when a file cannot be written.
bool writeMissingPlaceholders(const std::string& dir, const std::vector<PictureSpec>& pictures,
                              std::string& error);

// The bytes of a known picture and its content type; nullopt for a missing or unreadable file.
struct PictureFile {
    std::string bytes, contentType;
};
std::optional<PictureFile> readPicture(const std::string& dir, const std::string& path);

} // namespace server
