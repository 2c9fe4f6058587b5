#include "platform/Assets.h"

#include <SDL.h>
#include <SDL_image.h>
// libjpeg after stdio: its header needs FILE and size_t declared.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

// Larger than any picture the game ships; a header claiming more is not trusted.
constexpr int MAX_SIDE = 16384;

// SDL_image loads its codecs lazily, but IMG_Init tells us early when one is missing.
void initImageCodecs() {
    static bool done = false;
    if (done) return;
    done = true;
    const int want = IMG_INIT_PNG | IMG_INIT_JPG;
    if ((IMG_Init(want) & want) != want) std::fprintf(stderr, "tidewell: image codecs: %s\n", IMG_GetError());
}

// When and how big a file was written: a picture downloaded again under its old name differs.
std::pair<long long, unsigned long long> fileStamp(const std::string& file) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(file, ec);
    const auto size = std::filesystem::file_size(file, ec);
    return {ec ? 0 : static_cast<long long>(time.time_since_epoch().count()),
            ec ? 0 : static_cast<unsigned long long>(size)};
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

enum class Format { Unknown, Png, Jpeg };

struct Header {
    Format format = Format::Unknown;
    int w = 0, h = 0;
};

int be16(const unsigned char* p) {
    return p[0] << 8 | p[1];
}
uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The picture's size from the first bytes of a PNG or a JPEG; Unknown for anything else, which
// is then decoded whole to learn it.
Header readHeader(const std::string& file) {
    Header h;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return h;
    unsigned char b[24];
    const size_t n = std::fread(b, 1, sizeof b, f);
    static const unsigned char PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 24 && std::memcmp(b, PNG, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        const uint32_t w = be32(b + 16), ht = be32(b + 20);
        if (w > 0 && ht > 0 && w <= MAX_SIDE && ht <= MAX_SIDE)
            h = {Format::Png, static_cast<int>(w), static_cast<int>(ht)};
    } else if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        // Segments up to the frame header (SOFn) that holds the size.
        std::fseek(f, 2, SEEK_SET);
        for (;;) {
            int c = std::fgetc(f);
            if (c != 0xFF) break;
            while (c == 0xFF)
                c = std::fgetc(f);                               // fill bytes
            if (c == EOF || c == 0xD9 || c == 0xDA) break;       // end, or scan data before any frame
            if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue; // markers without a length
            unsigned char len[2];
            if (std::fread(len, 1, 2, f) != 2 || be16(len) < 2) break;
            const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
            if (frame) {
                unsigned char sof[5];
                if (std::fread(sof, 1, 5, f) != 5) break;
                const int ht = be16(sof + 1), w = be16(sof + 3);
                if (w > 0 && ht > 0 && w <= MAX_SIDE && ht <= MAX_SIDE) h = {Format::Jpeg, w, ht};
                break;
            }
            if (std::fseek(f, be16(len) - 2, SEEK_CUR) != 0) break;
        }
    }
    std::fclose(f);
    return h;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// A JPEG decoded at 1/denom of its size (libjpeg scales in its inverse DCT, so a picture shown at
// half its size costs a quarter of the decoding and of the memory), straight into ARGB8888.
SDL_Surface* decodeJpeg(const char* file, int denom) {
    FILE* f = std::fopen(file, "rb");
    if (!f) return nullptr;
    jpeg_decompress_struct cinfo;
    JpegError err;
    SDL_Surface* volatile out = nullptr;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegQuiet;
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        if (out) SDL_FreeSurface(out);
        return nullptr;
    }
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denom);
    // ARGB8888 as the bytes lie in memory.
    cinfo.out_color_space = SDL_BYTEORDER == SDL_LIL_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    jpeg_start_decompress(&cinfo);
    out = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(cinfo.output_width),
                                         static_cast<int>(cinfo.output_height), 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) jpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = static_cast<JSAMPROW>(out->pixels) + cinfo.output_scanline * out->pitch;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return out;
}

// The largest power-of-two reduction that still gives at least needW x needH pixels.
int denominatorFor(int w, int h, int needW, int needH) {
    if (needW <= 0 || needH <= 0) return 1;
    int d = 1;
    while (d < 8 && (w + 2 * d - 1) / (2 * d) >= needW && (h + 2 * d - 1) / (2 * d) >= needH)
        d *= 2;
    return d;
}

SDL_Surface* decodeWhole(const std::string& file) {
    SDL_Surface* raw = IMG_Load(file.c_str());
    if (!raw) return nullptr;
    // The renderers draw into ARGB8888, so converting once keeps every blit a straight copy.
    if (raw->format->format == SDL_PIXELFORMAT_ARGB8888) return raw;
    SDL_Surface* out = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    return out;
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
        if (e.pixels) SDL_FreeSurface(e.pixels);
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

Assets::Entry& Assets::entry(const std::string& file) {
    auto it = cache_.find(file);
    if (it != cache_.end()) {
        // A file that did not exist may have been downloaded since; one that failed to decode stays failed.
        const bool retry = !it->second.exists && fileExists(file);
        if (!retry) return it->second;
        cache_.erase(it);
    }
    Entry& e = cache_[file];
    e.exists = !file.empty() && fileExists(file);
    if (e.exists) e.stamp = fileStamp(file);
    if (!e.exists) {
        if (!file.empty()) std::fprintf(stderr, "tidewell: missing picture %s\n", file.c_str());
        return e;
    }
    const Header h = readHeader(file);
    if (h.format != Format::Unknown) {
        e.info = ImageInfo{file, h.w, h.h};
        return e;
    }
    // Not a PNG or JPEG we can size from its header: decoding it whole tells.
    if (!decode(file, e, 0, 0)) e.broken = true;
    if (e.pixels) e.info = ImageInfo{file, e.pixels->w, e.pixels->h};
    return e;
}

bool Assets::decode(const std::string& file, Entry& e, int needW, int needH) {
    const Header h = readHeader(file);
    SDL_Surface* s = nullptr;
    if (h.format == Format::Jpeg) s = decodeJpeg(file.c_str(), denominatorFor(h.w, h.h, needW, needH));
    if (!s) s = decodeWhole(file);
    if (!s) {
        std::fprintf(stderr, "tidewell: cannot load picture %s: %s\n", file.c_str(), IMG_GetError());
        return false;
    }
    if (e.pixels) SDL_FreeSurface(e.pixels);
    e.pixels = s;
    e.decode = ++decodes_;
    return true;
}

const std::vector<std::string>& Assets::filesIn(const std::string& folder) {
    auto it = folders_.find(folder);
    if (it != folders_.end()) return it->second;
    std::vector<std::string>& names = folders_[folder];
    std::error_code ec;
    for (auto d = std::filesystem::directory_iterator(folder, ec);
         !ec && d != std::filesystem::directory_iterator(); d.increment(ec))
        names.push_back(d->path().filename().string());
    return names;
}

// The files of an asset picture's set: the file itself ("BG@2x.jpg" where the screen's scale
// asks for it) and those drawn for a screen's size beside it ("BG@809x1280.jpg"), whose sizes
// their names give. Files elsewhere (downloads) are a set of one.
const std::vector<Assets::Sized>& Assets::setOf(const std::string& file, Entry& e) {
    if (e.setRead) return e.set;
    e.setRead = true;
    e.set = {{file, e.info.pixelWidth, e.info.pixelHeight}};
    if (root_.empty() || file.rfind(pathOf("assets/"), 0) != 0) return e.set;
    const size_t slash = file.find_last_of('/'), dot = file.find_last_of('.');
    if (slash == std::string::npos || dot == std::string::npos || dot < slash) return e.set;
    const std::string folder = file.substr(0, slash), ext = file.substr(dot);
    std::string stem = file.substr(slash + 1, dot - slash - 1);
    auto digits = [](const std::string& t, size_t from, size_t to) {
        return to > from && to - from <= 5 && t.find_first_not_of("0123456789", from) >= to;
    };
    // "@2x" is a variant's mark, not part of the picture's name.
    if (const size_t at = stem.rfind('@');
        at != std::string::npos && stem.back() == 'x' && digits(stem, at + 1, stem.size() - 1))
        stem.erase(at);
    for (const std::string& name : filesIn(folder)) {
        if (name.size() <= stem.size() + 1 + ext.size() || name.rfind(stem + "@", 0) != 0 ||
            !name.ends_with(ext))
            continue;
        // What lies between "@" and the extension: "809x1280".
        const std::string mark = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - ext.size());
        const size_t x = mark.find('x');
        if (x == std::string::npos || !digits(mark, 0, x) || !digits(mark, x + 1, mark.size())) continue;
        const int w = std::stoi(mark.substr(0, x)), h = std::stoi(mark.substr(x + 1));
        if (w > 0 && h > 0 && w <= MAX_SIDE && h <= MAX_SIDE) e.set.push_back({folder + "/" + name, w, h});
    }
    return e.set;
}

ImageInfo Assets::info(const std::string& file) {
    auto it = cache_.find(file);
    if (it != cache_.end() && it->second.exists && fileStamp(file) != it->second.stamp) {
        if (it->second.pixels) SDL_FreeSurface(it->second.pixels);
        cache_.erase(it);
    }
    return entry(file).info;
}

Picture Assets::picture(const std::string& file, int needW, int needH) {
    if (file.empty()) return {};
    Entry& e = entry(file);
    if (!e.info.ok() || e.broken) return {};
    // The smallest file of the set that holds what is drawn, or the largest there is: a picture
    // drawn at a screen's size is then decoded as it is, with nothing to shrink.
    Sized from{file, e.info.pixelWidth, e.info.pixelHeight};
    if (needW > 0 && needH > 0) {
        const Sized *best = nullptr, *largest = nullptr;
        auto area = [](const Sized& s) { return int64_t{s.w} * s.h; };
        for (const Sized& c : setOf(file, e)) {
            if (!largest || area(c) > area(*largest)) largest = &c;
            if (c.w >= needW && c.h >= needH && (!best || area(c) < area(*best))) best = &c;
        }
        from = best ? *best : *largest;
    }
    auto fit = [](int need, int side) { return need > 0 ? std::min(need, side) : side; };
    const int w = fit(needW, from.w), h = fit(needH, from.h);
    if (!e.pixels || e.pixels->w < w || e.pixels->h < h) {
        bool ok = decode(from.file, e, w, h);
        // A variant that will not decode, or holds less than its name says, leaves the set; the
        // picture's own file draws instead.
        if (from.file != file && (!ok || e.pixels->w < w || e.pixels->h < h)) {
            std::erase_if(e.set, [&](const Sized& s) { return s.file == from.file; });
            ok = decode(file, e, fit(needW, e.info.pixelWidth), fit(needH, e.info.pixelHeight));
        }
        if (!ok) e.broken = true;
    }
    e.lastUse = now();
    return {e.pixels, e.pixels ? e.decode : 0};
}

SDL_Surface* Assets::surface(const std::string& file) {
    return picture(file).pixels;
}

void Assets::releaseIdle(double keepMs) {
    const double t = now();
    for (auto& [file, e] : cache_)
        if (e.pixels && t - e.lastUse > keepMs) {
            SDL_FreeSurface(e.pixels);
            e.pixels = nullptr;
        }
}

size_t Assets::decodedBytes() const {
    size_t n = 0;
    for (const auto& [file, e] : cache_)
        if (e.pixels) n += static_cast<size_t>(e.pixels->pitch) * static_cast<size_t>(e.pixels->h);
    return n;
}

} // namespace platform
