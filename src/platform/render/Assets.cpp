#include "platform/render/Assets.h"

#include <SDL.h>
// libjpeg after stdio: its header needs FILE and size_t declared.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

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

// What the file says of itself before a pixel of it is decoded. A file refused here is never
// decoded: its refusal says why.
struct Header {
    Format format = Format::Unknown;
    int w = 0, h = 0;
    std::string refused;
};

int be16(const unsigned char* p) {
    return p[0] << 8 | p[1];
}
uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

long long fileSize(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    return std::ftell(f);
}

// Every chunk of a PNG lies whole in the file, up to IEND: a download cut short fails here.
bool pngComplete(FILE* f, long long size) {
    long long at = 8; // past the signature
    for (;;) {
        unsigned char c[8];
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(c, 1, 8, f) != 8) return false;
        const long long length = be32(c);
        if (length > 0x7FFFFFFF) return false;
        at += 12 + length; // length, type, data, CRC
        if (at > size) return false;
        if (std::memcmp(c + 4, "IEND", 4) == 0) return true;
    }
}

// How far from its end a JPEG's end-of-image marker may lie (some writers pad the file).
constexpr long long JPEG_TAIL = 64 * 1024;

// The JPEG's end-of-image marker after the start of its first scan: in the scan data a 0xFF byte
// is always followed by 0x00 or a restart marker, so an FF D9 there is the real end.
bool jpegEnds(FILE* f, long long scanAt, long long size) {
    const long long from = std::max(scanAt, size - JPEG_TAIL);
    std::vector<unsigned char> tail(static_cast<size_t>(size - from));
    if (std::fseek(f, static_cast<long>(from), SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, tail.size(), f) != tail.size())
        return false;
    for (size_t i = tail.size(); i-- > 1;)
        if (tail[i - 1] == 0xFF && tail[i] == 0xD9) return true;
    return false;
}

std::string tooLarge(uint32_t w, uint32_t h) {
    return "it declares " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than " +
           std::to_string(Assets::MAX_PICTURE_SIDE) + " on a side";
}

Header readPng(FILE* f, const unsigned char* b, long long size) {
    const uint32_t w = be32(b + 16), h = be32(b + 20);
    if (w == 0 || h == 0) return {Format::Png, 0, 0, "it declares no pixels"};
    if (w > Assets::MAX_PICTURE_SIDE || h > Assets::MAX_PICTURE_SIDE)
        return {Format::Png, 0, 0, tooLarge(w, h)};
    if (!pngComplete(f, size)) return {Format::Png, 0, 0, "it is cut short"};
    return {Format::Png, static_cast<int>(w), static_cast<int>(h), ""};
}

// Segments up to the frame header (SOFn) that holds the size, then on to the first scan.
Header readJpeg(FILE* f, long long size) {
    Header h{Format::Jpeg, 0, 0, "it is cut short"};
    std::fseek(f, 2, SEEK_SET);
    bool sized = false;
    for (;;) {
        int c = std::fgetc(f);
        if (c != 0xFF) return h;
        while (c == 0xFF)
            c = std::fgetc(f);                               // fill bytes
        if (c == EOF || c == 0xD9) return h;                 // ended before any scan
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue; // markers without a length
        unsigned char len[2];
        if (std::fread(len, 1, 2, f) != 2 || be16(len) < 2) return h;
        if (c == 0xDA) {
            if (!sized) return {Format::Jpeg, 0, 0, "it has no frame header"};
            if (!jpegEnds(f, std::ftell(f), size)) return h;
            h.refused.clear();
            return h;
        }
        const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (frame && !sized) {
            unsigned char sof[5];
            if (std::fread(sof, 1, 5, f) != 5) return h;
            // Our libjpeg reads 8-bit samples only.
            if (sof[0] != 8)
                return {Format::Jpeg, 0, 0,
                        "it is a " + std::to_string(sof[0]) + "-bit JPEG; save it with 8 bits"};
            const int ht = be16(sof + 1), w = be16(sof + 3);
            if (w == 0 || ht == 0) return {Format::Jpeg, 0, 0, "it declares no pixels"};
            if (w > Assets::MAX_PICTURE_SIDE || ht > Assets::MAX_PICTURE_SIDE)
                return {Format::Jpeg, 0, 0, tooLarge(static_cast<uint32_t>(w), static_cast<uint32_t>(ht))};
            h.w = w, h.h = ht;
            sized = true;
            if (std::fseek(f, be16(len) - 7, SEEK_CUR) != 0) return h;
            continue;
        }
        if (std::fseek(f, be16(len) - 2, SEEK_CUR) != 0) return h;
    }
}

// The picture's size from a PNG's or a JPEG's own header, and whether the file is whole. Anything
// else is refused: SDL_image would have to decode it, at whatever size it claims, to tell.
Header readHeader(FILE* f) {
    unsigned char b[24];
    const size_t n = std::fread(b, 1, sizeof b, f);
    const long long size = fileSize(f);
    if (size < 0) return {Format::Unknown, 0, 0, "it cannot be read"};
    static const unsigned char PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Header h{Format::Unknown, 0, 0, "it is neither a PNG nor a JPEG"};
    if (n >= 24 && std::memcmp(b, PNG, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0)
        h = readPng(f, b, size);
    else if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8)
        h = readJpeg(f, size);
    return h;
}

Header readHeader(const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {Format::Unknown, 0, 0, "it cannot be read"};
    const Header h = readHeader(f);
    std::fclose(f);
    return h;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// What libjpeg can read but not turn into the pixels we draw, said so that whoever made the file
// knows what to change.
std::string jpegUndrawable(const jpeg_decompress_struct& cinfo) {
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        return "it is a CMYK JPEG; save it as RGB";
    return {};
}

void jpegQuiet(j_common_ptr, int) {}

// A JPEG decoded at 1/denom of its size (libjpeg scales in its inverse DCT, so a picture shown at
// half its size costs a quarter of the decoding and of the memory), straight into ARGB8888.
SDL_Surface* decodeJpeg(FILE* f, int denom, std::string& why) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    SDL_Surface* volatile out = nullptr;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegQuiet;
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (out) SDL_FreeSurface(out);
        why = std::string("it will not decode: ") + err.message;
        return nullptr;
    }
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (std::string undrawable = jpegUndrawable(cinfo); !undrawable.empty()) {
        jpeg_destroy_decompress(&cinfo);
        why = std::move(undrawable);
        return nullptr;
    }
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

// A PNG whole, straight into ARGB8888. libpng's own reader rather than SDL_image: the game then
// loads no image library beyond the two it decodes, which a start with a hundred shared libraries
// to map and relocate notices.
SDL_Surface* decodePng(FILE* f, std::string& why) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, f)) {
        why = image.message;
        png_image_free(&image);
        return nullptr;
    }
    // ARGB8888 as the bytes lie in memory; straight (not premultiplied) alpha, as SDL blends it.
    image.format = SDL_BYTEORDER == SDL_LIL_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(
        0, static_cast<int>(image.width), static_cast<int>(image.height), 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) {
        why = SDL_GetError();
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, out->pixels, out->pitch, nullptr)) {
        why = image.message;
        png_image_free(&image);
        SDL_FreeSurface(out);
        return nullptr;
    }
    return out;
}

// The whole picture of an open file, read from its start: its header first, then its pixels.
SDL_Surface* decodeFrom(FILE* f, int needW, int needH, std::string& why) {
    const Header h = readHeader(f);
    if (!h.refused.empty()) {
        why = h.refused;
        return nullptr;
    }
    std::rewind(f);
    why = "it will not decode";
    if (h.format == Format::Jpeg) return decodeJpeg(f, denominatorFor(h.w, h.h, needW, needH), why);
    return decodePng(f, why);
}

} // namespace

Assets::Assets(std::string root, std::vector<ImageSuffix> suffixes, float contentScale)
    : root_(std::move(root)), suffixes_(std::move(suffixes)), contentScale_(contentScale) {
    static uint64_t made = 0;
    serial_ = ++made;
    // Largest first, so the first one that applies and exists wins.
    std::stable_sort(suffixes_.begin(), suffixes_.end(),
                     [](const ImageSuffix& a, const ImageSuffix& b) { return a.minScale > b.minScale; });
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
    if (!h.refused.empty()) {
        // Not ok, as a download that failed: the screens leave its place empty.
        e.broken = true;
        std::fprintf(stderr, "tidewell: cannot load picture %s: %s\n", file.c_str(), h.refused.c_str());
        return e;
    }
    e.info = ImageInfo{file, h.w, h.h};
    return e;
}

namespace {

// A file's pixels, no fewer than needW x needH where it can (a JPEG is decoded smaller when that
// still holds them); nullptr and why when it is refused or will not decode. Touches no Assets, so
// prefetch() runs it on several threads.
SDL_Surface* decodeFile(const std::string& file, int needW, int needH, std::string& why) {
    // Read again: the file may have been written anew since it was sized.
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        why = "it cannot be read";
        return nullptr;
    }
    SDL_Surface* s = decodeFrom(f, needW, needH, why);
    std::fclose(f);
    return s;
}

// Decoding threads of a prefetch: a screen's first frame rarely has more pictures to decode, and a
// shared machine has other work for its cores.
#ifdef __EMSCRIPTEN__
constexpr size_t DECODE_THREADS = 1; // a page without shared memory has one thread
#else
constexpr size_t DECODE_THREADS = 4;
#endif

} // namespace

// false when the file is refused or will not decode; the caller decides what that breaks.
bool Assets::decode(const std::string& file, Entry& e, int needW, int needH) {
    std::string why;
    SDL_Surface* s = decodeFile(file, needW, needH, why);
    if (!s) {
        std::fprintf(stderr, "tidewell: cannot load picture %s: %s\n", file.c_str(), why.c_str());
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
        if (w > 0 && h > 0 && w <= MAX_PICTURE_SIDE && h <= MAX_PICTURE_SIDE)
            e.set.push_back({folder + "/" + name, w, h});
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

bool Assets::plan(const std::string& file, int needW, int needH, Entry*& e, Sized& from, int& w, int& h) {
    e = nullptr;
    if (file.empty()) return false;
    e = &entry(file);
    if (!e->info.ok() || e->broken) return false;
    // The smallest file of the set that holds what is drawn, or the largest there is: a picture
    // drawn at a screen's size is then decoded as it is, with nothing to shrink.
    from = {file, e->info.pixelWidth, e->info.pixelHeight};
    if (needW > 0 && needH > 0) {
        const Sized *best = nullptr, *largest = nullptr;
        auto area = [](const Sized& s) { return int64_t{s.w} * s.h; };
        for (const Sized& c : setOf(file, *e)) {
            if (!largest || area(c) > area(*largest)) largest = &c;
            if (c.w >= needW && c.h >= needH && (!best || area(c) < area(*best))) best = &c;
        }
        from = best ? *best : *largest;
    }
    auto fit = [](int need, int side) { return need > 0 ? std::min(need, side) : side; };
    w = fit(needW, from.w), h = fit(needH, from.h);
    return !e->pixels || e->pixels->w < w || e->pixels->h < h;
}

Picture Assets::picture(const std::string& file, int needW, int needH) {
    Entry* ep = nullptr;
    Sized from;
    int w = 0, h = 0;
    const bool decodeNow = plan(file, needW, needH, ep, from, w, h);
    if (!ep || !ep->info.ok() || ep->broken) return {};
    Entry& e = *ep;
    auto fit = [](int need, int side) { return need > 0 ? std::min(need, side) : side; };
    if (decodeNow) {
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

void Assets::prefetch(const std::vector<PictureWant>& wants) {
    struct Job {
        Entry* entry;
        std::string file;
        int w, h;
        SDL_Surface* out = nullptr;
    };
    std::vector<Job> jobs;
    for (const PictureWant& want : wants) {
        Entry* e = nullptr;
        Sized from;
        int w = 0, h = 0;
        if (!plan(want.file, want.needW, want.needH, e, from, w, h)) continue;
        // Drawn twice in one frame: once, at the larger need (picture() sees to the rest).
        if (std::any_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.entry == e; })) continue;
        jobs.push_back({e, from.file, w, h});
    }
    if (jobs.size() < 2) return; // one picture decodes as fast in its place
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            try {
                std::string why;
                jobs[i].out = decodeFile(jobs[i].file, jobs[i].w, jobs[i].h, why);
            } catch (...) {
                // Out of memory on a helper thread: picture() tries it again on the loop's.
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < std::min(jobs.size(), DECODE_THREADS); ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No thread to be had (a process at its limit): the helpers there are and this one do it all.
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    for (Job& j : jobs) {
        // What failed, or holds less than its name says, picture() decodes again and reports.
        if (!j.out || j.out->w < j.w || j.out->h < j.h) {
            if (j.out) SDL_FreeSurface(j.out);
            continue;
        }
        if (j.entry->pixels) SDL_FreeSurface(j.entry->pixels);
        j.entry->pixels = j.out;
        j.entry->decode = ++decodes_;
    }
}

SDL_Surface* Assets::load(const std::string& file, std::string& why) {
    return decodeFile(file, 0, 0, why);
}

SDL_Surface* Assets::decodeBytes(std::string_view bytes, std::string& why) {
    if (bytes.empty()) {
        why = "it is empty";
        return nullptr;
    }
    // The file's own reading, over memory: what decodes here decodes from the file the same way.
    FILE* f = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!f) {
        why = "it cannot be read";
        return nullptr;
    }
    SDL_Surface* s = decodeFrom(f, 0, 0, why);
    std::fclose(f);
    return s;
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
