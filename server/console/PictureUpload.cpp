/*
 * Vets uploaded picture bytes and swaps them in for the old file. checkPicture goes from the cheap
 * tests to the costly one: byte count, size from the PNG or JPEG header, limits, then a full
 * decode that must agree with the header. replacePicture does not look at the content itself, so a
 * caller needs an ok result first. It writes a temporary file, flushes it and renames it, and
 * removes it again if writing or renaming fails.
 */
#include "server/console/PictureUpload.h"

#include "server/console/ConsoleAuth.h"

#include "platform/render/Assets.h"

#include <SDL.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace server {

namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
    // Through unsigned char first: a plain char may be signed, and 0xff would widen to 0xffffffff
    // and swamp the other bytes.
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
std::uint32_t be16(std::string_view b, std::size_t at) {
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) << 8 | u(1);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(std::string_view b) {
    static constexpr char SIG[] = "\x89PNG\r\n\x1a\n";
    // 8 signature bytes, 4 of chunk length and 4 of type come before the width at 16 and the
    // height at 20, so 24 bytes are the least that can be read.
    if (b.size() < 24 || b.substr(0, 8) != std::string_view(SIG, 8) || b.substr(12, 4) != "IHDR")
        return std::nullopt;
    return std::pair{be32(b, 16), be32(b, 20)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpegSize(std::string_view b) {
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xff || static_cast<unsigned char>(b[1]) != 0xd8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xff) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xff) {
            ++at;
            continue;
        }
        // These markers stand alone with no length field, so only their two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd9)) {
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker: with len 16 the next marker is
        // 18 bytes on.
        const std::size_t len = be16(b, at + 2);
        if (len < 2) return std::nullopt;
        // Frame headers carry the size; c4, c8 and cc lie in the same range but are no frame
        // headers.
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (at + 9 > b.size()) return std::nullopt;
            // Behind the marker, the length and one precision byte come the height at 5 and the
            // width at 7, read here in reverse to give width first.
            return std::pair{be16(b, at + 7), be16(b, at + 5)};
        }
        at += 2 + len;
    }
    return std::nullopt;
}

bool endsWith(const std::string& s, const char* ext) {
    const std::size_t n = std::strlen(ext);
    return s.size() >= n && s.compare(s.size() - n, n, ext) == 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

PictureCheck checkPicture(std::string_view bytes, const std::string& path) {
    PictureCheck c;
    if (bytes.empty()) {
        c.why = "the file is empty";
        return c;
    }
    if (bytes.size() > MAX_PICTURE_BYTES) {
        c.why = "the file is larger than " + std::to_string(MAX_PICTURE_BYTES >> 20) + " MiB";
        return c;
    }
    // A path that does not end in exactly .png is checked as JPEG.
    const bool png = endsWith(path, ".png");
    auto size = png ? pngSize(bytes) : jpegSize(bytes);
    if (!size) {
        c.why =
            png ? "not a PNG picture (this one must be PNG)" : "not a JPEG picture (this one must be JPEG)";
        return c;
    }
    const auto [w, h] = *size;
    if (w < MIN_PICTURE_SIDE || h < MIN_PICTURE_SIDE || w > MAX_PICTURE_WIDTH || h > MAX_PICTURE_HEIGHT) {
        c.why = "a picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels; from " +
                std::to_string(MIN_PICTURE_SIDE) + " up to " + std::to_string(MAX_PICTURE_WIDTH) + " x " +
                std::to_string(MAX_PICTURE_HEIGHT) + " is allowed";
        return c;
    }
    // Decoding only once the size is known to be sane: a header's claim never sizes a buffer. The
    // game's own decoder, so that what is accepted here is what the game can draw.
    std::string why;
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> s(platform::Assets::decodeBytes(bytes, why),
                                                               SDL_FreeSurface);
    if (!s) {
        c.why = "the game cannot show it: " + why;
        return c;
    }
    if (s->w != static_cast<int>(w) || s->h != static_cast<int>(h)) {
        c.why = "the picture does not decode whole";
        return c;
    }
    c.ok = true;
    c.width = static_cast<int>(w), c.height = static_cast<int>(h);
    return c;
}

bool replacePicture(const std::string& dir, const std::string& path, std::string_view bytes,
                    std::string& error) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(dir) / path;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // In the same folder, so the rename stays within one file system; the token in the name and
    // O_EXCL keep two uploads from sharing a file.
    const std::string tmp = file.string() + ".upload-" + newToken().substr(0, 16);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // On disk before the rename, so a crash leaves the old picture or the new one, never a torn file.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Kept now, since close and unlink may overwrite errno before the message is built.
    const int savedErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        error = "cannot write " + tmp + ": " + std::strerror(savedErrno);
        return false;
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        error = "cannot replace " + file.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    // Flushes the folder as well, so that the new name survives a crash; a failure here is not
    // reported, as the picture is already in place.
    if (const int d = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return true;
}

} // namespace server
