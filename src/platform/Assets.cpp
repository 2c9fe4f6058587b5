#include "platform/Assets.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

// SDL_image loads its codecs lazily, but IMG_Init tells us early when one is missing.
void initImageCodecs() {
    static bool done = false;
    if (done) return;
    done = true;
    const int want = IMG_INIT_PNG | IMG_INIT_JPG;
    if ((IMG_Init(want) & want) != want) std::fprintf(stderr, "tidewell: image codecs: %s\n", IMG_GetError());
}

bool fileExists(const std::string& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec);
}

// "assets/BG.jpg" + "@2x" -> "assets/BG@2x.jpg"; the dot must be in the file name, not a folder.
std::string withSuffix(const std::string& path, const std::string& suffix) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

} // namespace

Assets::Assets(std::string root, std::vector<ImageSuffix> suffixes, float contentScale)
    : root_(std::move(root)), suffixes_(std::move(suffixes)), contentScale_(contentScale) {
    static uint64_t made = 0;
    serial_ = ++made;
    // Largest first, so the first one that applies and exists wins.
    std::stable_sort(suffixes_.begin(), suffixes_.end(),
                     [](const ImageSuffix& a, const ImageSuffix& b) { return a.minScale > b.minScale; });
    initImageCodecs();
}

Assets::~Assets() {
    for (auto& [file, e] : cache_)
        if (e.surface) SDL_FreeSurface(e.surface);
}

std::string Assets::pathOf(const std::string& assetPath) const {
    if (root_.empty()) return assetPath;
    if (root_.back() == '/') return root_ + assetPath;
    return root_ + "/" + assetPath;
}

std::string Assets::variantOf(const std::string& assetPath) const {
    // A letterbox scale computed as 1.4999999 still means a 1.5x screen.
    constexpr float SCALE_SLACK = 1e-4f;
    for (const ImageSuffix& s : suffixes_) {
        if (s.suffix.empty() || s.minScale > contentScale_ + SCALE_SLACK) continue;
        std::string file = pathOf(withSuffix(assetPath, s.suffix));
        if (fileExists(file)) return file;
    }
    return pathOf(assetPath);
}

ImageInfo Assets::info(const std::string& file) {
    auto it = cache_.find(file);
    if (it != cache_.end()) {
        // A file that did not exist may have been downloaded since; one that failed to decode stays failed.
        bool retry = !it->second.surface && !it->second.exists && fileExists(file);
        if (!retry) return it->second.info;
        cache_.erase(it);
    }
    Entry e;
    e.exists = !file.empty() && fileExists(file);
    if (e.exists) {
        if (SDL_Surface* raw = IMG_Load(file.c_str())) {
            // The renderers draw into ARGB8888, so converting once keeps every blit a straight copy.
            e.surface = raw->format->format == SDL_PIXELFORMAT_ARGB8888
                            ? raw
                            : SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
            if (e.surface != raw) SDL_FreeSurface(raw);
        }
        if (!e.surface)
            std::fprintf(stderr, "tidewell: cannot load picture %s: %s\n", file.c_str(), IMG_GetError());
    } else if (!file.empty()) {
        std::fprintf(stderr, "tidewell: missing picture %s\n", file.c_str());
    }
    if (e.surface) e.info = ImageInfo{file, e.surface->w, e.surface->h};
    ImageInfo out = e.info;
    cache_.emplace(file, std::move(e));
    return out;
}

SDL_Surface* Assets::surface(const std::string& file) {
    if (file.empty()) return nullptr;
    auto it = cache_.find(file);
    if (it == cache_.end()) {
        info(file);
        it = cache_.find(file);
    }
    return it == cache_.end() ? nullptr : it->second.surface;
}

} // namespace platform
