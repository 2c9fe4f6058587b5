#pragma once
// Pictures by asset path: resolves the file (with "@2x"/"@4x" variants by screen scale), reads its
// size from the file's header when an object is made, and decodes its pixels only when a renderer
// draws it, at the size it is drawn: from the smallest file of the picture's set that holds that
// size (the file, "@2x" or "@4x" included, and those drawn for a screen's size, "@WxH"), a JPEG
// shown at half its size at half. Pixels no renderer has asked for in a while are let go and
// decoded again when next drawn. Everything on the loop's thread; a surface handed out stays valid
// until the next releaseIdle().
#include "platform/core/Runtime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Surface;

namespace platform {

struct ImageInfo {
    std::string file; // the file loaded; empty when nothing could be loaded
    int pixelWidth = 0, pixelHeight = 0;
    bool ok() const { return !file.empty(); }
};

// Decoded pixels of a picture file: owned by Assets, ARGB8888, perhaps smaller than the file.
struct Picture {
    SDL_Surface* pixels = nullptr; // nullptr when the file cannot be decoded
    uint64_t decode = 0;           // which decoding this is: a new one is drawn afresh
};

// A picture a frame is about to draw and the pixels it needs there (0: the file's own size).
struct PictureWant {
    std::string file;
    int needW = 0, needH = 0;
};

class Assets {
  public:
    // The longest side of a picture we decode. The largest screen we run on is 1920 pixels tall,
    // so twice that is more than any screen can show of one picture; it is also the texture limit
    // of most phones. A file declaring more is refused from its header, never decoded: its pixels
    // would take gigabytes from a file of a few hundred kilobytes.
    static constexpr int MAX_PICTURE_SIDE = 4096;

    // root: folder holding assets/ and sounds/; contentScale: pixels per content unit.
    Assets(std::string root, std::vector<ImageSuffix> suffixes, float contentScale);
    ~Assets();

    const std::string& root() const { return root_; }
    // Full path of an asset path, no variant.
    std::string pathOf(const std::string& assetPath) const;
    // Full path of the variant to use for a picture placed at a fixed size.
    std::string variantOf(const std::string& assetPath) const;
    // Describes a file from its header; a missing or unreadable file gives !ok(), and so does one
    // that is not a PNG or JPEG, is cut short or declares more than MAX_PICTURE_SIDE on a side.
    // Read once, and again when the file was written since (a picture downloaded anew under the
    // same name).
    ImageInfo info(const std::string& file);
    // The file's pixels, decoded now if not held or held smaller than needW x needH pixels (0: the
    // file's own size). An asset file's pixels may come from another file of its set that holds
    // that size; they are then not the file's own size. Marks the picture used at the clock's time.
    Picture picture(const std::string& file, int needW = 0, int needH = 0);
    // Decodes at once, side by side on a few threads that end before it returns, every picture
    // of wants that picture() would decode now, so a screen's first frame waits for its slowest
    // picture rather than for all of them in turn; picture() then finds them held. One that will
    // not decode is left for picture() to try and report. Not from the threads' own work.
    void prefetch(const std::vector<PictureWant>& wants);
    // The pixels at the file's own size (nullptr when they cannot be decoded).
    SDL_Surface* surface(const std::string& file);
    // A PNG or JPEG file decoded whole into pixels the caller owns, outside any cache; nullptr,
    // with why, when it is refused or will not decode. Any thread.
    static SDL_Surface* load(const std::string& file, std::string& why);
    // The same for a PNG or JPEG file's bytes in memory, decoded exactly as the file would be: what
    // it refuses the game cannot draw. Any thread.
    static SDL_Surface* decodeBytes(std::string_view bytes, std::string& why);
    // Lets go of the pixels of every picture not asked for in the last keepMs of the clock.
    void releaseIdle(double keepMs);
    // The clock releaseIdle() measures by (the runtime's); none: pictures are never idle.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    // Bytes of decoded pixels held now.
    size_t decodedBytes() const;
    float contentScale() const { return contentScale_; }
    // Different for every Assets ever made, so a renderer can tell its cached pictures are stale.
    uint64_t serial() const { return serial_; }

  private:
    // One file of a picture's set and its size in pixels.
    struct Sized {
        std::string file;
        int w = 0, h = 0;
    };
    struct Entry {
        ImageInfo info;
        bool exists = false; // the file was there when we tried (a broken file stays broken)
        bool broken = false; // its pixels could not be decoded
        SDL_Surface* pixels = nullptr;
        uint64_t decode = 0;
        double lastUse = 0;
        std::pair<long long, unsigned long long> stamp; // modification time and size when read
        std::vector<Sized> set;                         // read when first drawn
        bool setRead = false;
    };
    Entry& entry(const std::string& file);
    // What picture() decodes for a want: the entry (nullptr: none), the file of its set and the
    // size to decode from it; false when there is nothing to decode.
    bool plan(const std::string& file, int needW, int needH, Entry*& e, Sized& from, int& w, int& h);
    bool decode(const std::string& file, Entry& e, int needW, int needH);
    const std::vector<Sized>& setOf(const std::string& file, Entry& e);
    const std::vector<std::string>& filesIn(const std::string& folder);
    double now() const { return clock_ ? clock_() : 0; }

    std::string root_;
    std::vector<ImageSuffix> suffixes_;
    float contentScale_;
    uint64_t serial_;
    uint64_t decodes_ = 0;
    std::function<double()> clock_;
    std::map<std::string, Entry> cache_;
    std::map<std::string, std::vector<std::string>> folders_; // file names in an asset folder
};

} // namespace platform
