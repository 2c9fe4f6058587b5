#pragma once
// Pictures by asset path: resolves the file (with "@2x"/"@4x" variants by screen scale), loads it
// once and keeps the decoded surface for every renderer.
#include "platform/Runtime.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SDL_Surface;

namespace platform {

struct ImageInfo {
    std::string file; // the file loaded; empty when nothing could be loaded
    int pixelWidth = 0, pixelHeight = 0;
    bool ok() const { return !file.empty(); }
};

class Assets {
  public:
    // root: folder holding assets/ and sounds/; contentScale: pixels per content unit.
    Assets(std::string root, std::vector<ImageSuffix> suffixes, float contentScale);
    ~Assets();

    const std::string& root() const { return root_; }
    // Full path of an asset path, no variant.
    std::string pathOf(const std::string& assetPath) const;
    // Full path of the variant to use for a picture placed at a fixed size.
    std::string variantOf(const std::string& assetPath) const;
    // Loads (once) and describes a file; a missing or undecodable file gives !ok().
    ImageInfo info(const std::string& file);
    // The decoded picture (owned by Assets, ARGB8888), or nullptr; loads it when not seen yet.
    SDL_Surface* surface(const std::string& file);
    float contentScale() const { return contentScale_; }
    // Different for every Assets ever made, so a renderer can tell its cached pictures are stale.
    uint64_t serial() const { return serial_; }

  private:
    std::string root_;
    std::vector<ImageSuffix> suffixes_;
    float contentScale_;
    uint64_t serial_;
    struct Entry {
        SDL_Surface* surface = nullptr;
        ImageInfo info;
        bool exists = false; // the file was there when we tried (a decoding failure is final)
    };
    std::map<std::string, Entry> cache_;
};

} // namespace platform
