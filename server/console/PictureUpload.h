#pragma once
// A picture an operator uploads for the game: checked as a whole PNG or JPEG of sane size before it
// replaces anything, then put in place in one rename, so the game never fetches half a file.
#include <cstddef>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::size_t MAX_PICTURE_BYTES = 4u << 20;
inline constexpr int MIN_PICTURE_SIDE = 16, MAX_PICTURE_WIDTH = 2000, MAX_PICTURE_HEIGHT = 6000;

struct PictureCheck {
    bool ok = false;
    std::string why; // for the operator when not ok
    int width = 0, height = 0;
};

// path's extension (.png or .jpg) says which kind the bytes must be. The size is read from the
// header and bounded before anything is decoded; then the whole picture must decode with the game's
// own decoder (a CMYK or 12-bit JPEG, say, is refused with why).
PictureCheck checkPicture(std::string_view bytes, const std::string& path);

// Writes bytes beside dir/path and renames them over it. false with why when it cannot.
bool replacePicture(const std::string& dir, const std::string& path, std::string_view bytes,
                    std::string& error);

} // namespace server
