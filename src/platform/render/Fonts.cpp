#include "platform/render/Fonts.h"

#include <SDL.h>
#include <SDL_ttf.h>
#ifndef __EMSCRIPTEN__
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// Where a text without a face, or a Thai string in a face without Thai, is drawn.
constexpr const char* DEFAULT_FACE = "sans-serif";
constexpr const char* THAI_FACE = ":lang=th";
// Font sizes beyond this are a bug upstream; they would make surfaces of hundreds of megabytes.
constexpr int MAX_PIXEL_SIZE = 1024;
// Embossed text: highlight 1 px up-left, shadow 1 px down-right, so one pixel of margin each side.
constexpr int EMBOSS_PAD = 1;
// An outlined text's rim: dark, a little see-through, so it parts the letters from a busy table
// without reading as a black box.
constexpr float OUTLINE_OPACITY = 0.8f;
// Names fontconfig answers with its own choice; these are never "not installed".
constexpr const char* GENERIC_FACES[] = {"sans-serif", "sans",      "serif",   "monospace",
                                         "mono",       "system-ui", "cursive", "fantasy"};

bool isGeneric(const std::string& name) {
    for (const char* g : GENERIC_FACES)
        if (name == g) return true;
    return false;
}

#ifdef __EMSCRIPTEN__
// A page has no fontconfig: the game's file system carries the two TLWG faces it draws with, and
// every face name resolves through this table (a generic name or a bare ":lang=th" to the regular).
constexpr const char* FONT_DIR = "/fonts/";
struct TableFace {
    const char* family; // lower case, no spaces
    bool bold;
    const char* file;
};
constexpr TableFace FONT_TABLE[] = {{"waree", false, "Waree.otf"}, {"waree", true, "Waree-Bold.otf"}};

std::string familyKey(const std::string& family) {
    std::string key;
    for (char c : family)
        if (c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

bool familyInstalled(const std::string& family) {
    const std::string key = familyKey(family);
    return std::any_of(std::begin(FONT_TABLE), std::end(FONT_TABLE),
                       [&](const TableFace& f) { return key == f.family; });
}

// "Waree:bold", "sans-serif", ":lang=th": the family before the first ':', bold when the rest says so.
std::string tableFile(const std::string& pattern) {
    const size_t colon = pattern.find(':');
    std::string family = familyKey(pattern.substr(0, colon));
    const bool bold =
        colon != std::string::npos && familyKey(pattern.substr(colon)).find("bold") != std::string::npos;
    if (!familyInstalled(family)) family = FONT_TABLE[0].family;
    for (const TableFace& f : FONT_TABLE)
        if (family == f.family && bold == f.bold) return std::string(FONT_DIR) + f.file;
    return std::string(FONT_DIR) + FONT_TABLE[0].file;
}
#else
// Whether fontconfig knows a font of this family (case and spaces as fontconfig compares them).
bool familyInstalled(const std::string& family) {
    FcPattern* pat = FcPatternCreate();
    if (!pat) return false;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = os ? FcFontList(nullptr, pat, os) : nullptr;
    const bool found = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    if (os) FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return found;
}
#endif

void warnOnce(const std::string& key, const std::string& message) {
    static std::set<std::string> said;
    if (said.insert(key).second) std::fprintf(stderr, "tidewell: %s\n", message.c_str());
}

// Decodes one UTF-8 sequence at i (advancing i); malformed bytes come out as themselves.
uint32_t nextCodepoint(const std::string& s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra && i + extra >= s.size()) extra = 0; // cut short at the end
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            extra = 0;
            cp = c;
            break;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += 1 + extra;
    return cp;
}

bool isThai(uint32_t cp) {
    return cp >= 0x0E00 && cp <= 0x0E7F;
}

bool hasThai(const std::string& s) {
    for (size_t i = 0; i < s.size();)
        if (isThai(nextCodepoint(s, i))) return true;
    return false;
}

// Marks that sit on the previous letter: a line never starts with one.
bool isCombining(uint32_t cp) {
    return cp == 0x0E31 || (cp >= 0x0E34 && cp <= 0x0E3A) || (cp >= 0x0E47 && cp <= 0x0E4E) ||
           (cp >= 0x0300 && cp <= 0x036F);
}

// Thai vowels written before their consonant: a line never ends with one.
bool isLeadingVowel(uint32_t cp) {
    return cp >= 0x0E40 && cp <= 0x0E44;
}

int pixelSizeOf(float size, float pixelScale) {
    long px = std::lround(size * pixelScale);
    return static_cast<int>(std::clamp<long>(px, 1, MAX_PIXEL_SIZE));
}

// SDL_ttf shapes the whole string with one script: Thai when any Thai letter is in it (the Thai
// fonts carry Latin too), Latin otherwise so Latin kerning still applies.
void setScriptFor(TTF_Font* font, const std::string& utf8) {
    TTF_SetFontScriptName(font, hasThai(utf8) ? "Thai" : "Latn");
}

int lineWidth(TTF_Font* font, const std::string& utf8) {
    if (utf8.empty()) return 0;
    int w = 0, h = 0;
    if (TTF_SizeUTF8(font, utf8.c_str(), &w, &h) != 0) return 0;
    return w;
}

// Where a paragraph may be broken: [end, next) is dropped (the spaces at a break).
struct BreakAt {
    size_t end, next;
    bool space;
};

std::vector<BreakAt> breakPoints(const std::string& p) {
    std::vector<BreakAt> out;
    uint32_t prev = 0;
    for (size_t i = 0; i < p.size();) {
        size_t at = i;
        uint32_t cp = nextCodepoint(p, i);
        if (cp == ' ' || cp == '\t') {
            size_t j = i;
            while (j < p.size() && (p[j] == ' ' || p[j] == '\t'))
                ++j;
            if (at > 0) out.push_back({at, j, true});
            i = j;
            prev = ' ';
            continue;
        }
        // Thai has no spaces between words: failing a space, break between letter clusters.
        if (at > 0 && prev != ' ' && !isCombining(cp) && !isLeadingVowel(prev))
            out.push_back({at, at, false});
        prev = cp;
    }
    return out;
}

// Greedy line breaking at maxW pixels, preferring spaces over breaks inside a word.
void wrapParagraph(TTF_Font* font, const std::string& p, int maxW, std::vector<std::string>& lines) {
    std::vector<BreakAt> breaks = breakPoints(p);
    size_t pos = 0, first = 0; // first: the first break after pos
    while (true) {
        std::string rest = p.substr(pos);
        while (first < breaks.size() && breaks[first].end <= pos)
            ++first;
        if (first == breaks.size() || lineWidth(font, rest) <= maxW) {
            lines.push_back(rest);
            return;
        }
        // Largest k whose line fits (widths grow with the line, near enough for shaping).
        size_t lo = first, hi = breaks.size(); // candidates in [lo, hi)
        size_t fit = breaks.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (lineWidth(font, p.substr(pos, breaks[mid].end - pos)) <= maxW) {
                fit = mid;
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        size_t pick = first; // nothing fits: one cluster alone, clipped
        if (fit != breaks.size()) {
            pick = fit;
            for (size_t k = fit + 1; k-- > first;)
                if (breaks[k].space) {
                    pick = k;
                    break;
                }
        }
        lines.push_back(p.substr(pos, breaks[pick].end - pos));
        pos = breaks[pick].next;
        if (pos >= p.size()) return;
    }
}

// "Over" compositing of a white glyph picture in one colour onto a straight-alpha ARGB canvas.
void composite(SDL_Surface* dst, SDL_Surface* glyphs, int dx, int dy, SDL_Color color, float opacity) {
    SDL_LockSurface(dst);
    SDL_LockSurface(glyphs);
    const int x0 = std::max(0, dx), y0 = std::max(0, dy);
    const int x1 = std::min(dst->w, dx + glyphs->w), y1 = std::min(dst->h, dy + glyphs->h);
    for (int y = y0; y < y1; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst->pixels) + y * dst->pitch);
        auto* in = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(glyphs->pixels) +
                                                     (y - dy) * glyphs->pitch);
        for (int x = x0; x < x1; ++x) {
            float sa = static_cast<float>(in[x - dx] >> 24) / 255.f * opacity;
            if (sa <= 0) continue;
            uint32_t d = out[x];
            float da = static_cast<float>(d >> 24) / 255.f;
            float oa = sa + da * (1 - sa);
            auto mix = [&](float s, uint32_t dc) {
                float v = (s * sa + static_cast<float>(dc) * da * (1 - sa)) / oa;
                return static_cast<uint32_t>(std::lround(std::clamp(v, 0.f, 255.f)));
            };
            uint32_t r = mix(color.r, (d >> 16) & 0xFF), g = mix(color.g, (d >> 8) & 0xFF),
                     b = mix(color.b, d & 0xFF);
            uint32_t a = static_cast<uint32_t>(std::lround(oa * 255.f));
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    SDL_UnlockSurface(glyphs);
    SDL_UnlockSurface(dst);
}

// The rim of an outline: white, its alpha the largest glyph coverage within r pixels (a disc), on
// a picture r pixels larger each side than the glyphs.
SDL_Surface* rimOf(SDL_Surface* glyphs, int r) {
    SDL_Surface* rim =
        SDL_CreateRGBSurfaceWithFormat(0, glyphs->w + 2 * r, glyphs->h + 2 * r, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!rim) return nullptr;
    SDL_LockSurface(glyphs);
    SDL_LockSurface(rim);
    auto coverage = [&](int x, int y) -> uint32_t {
        if (x < 0 || y < 0 || x >= glyphs->w || y >= glyphs->h) return 0;
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(glyphs->pixels) +
                                                 y * glyphs->pitch)[x] >>
               24;
    };
    for (int y = 0; y < rim->h; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(rim->pixels) + y * rim->pitch);
        for (int x = 0; x < rim->w; ++x) {
            uint32_t a = 0;
            for (int dy = -r; dy <= r && a < 255; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    if (dx * dx + dy * dy <= r * r + r) a = std::max(a, coverage(x - r + dx, y - r + dy));
            out[x] = (a << 24) | 0xFFFFFF;
        }
    }
    SDL_UnlockSurface(rim);
    SDL_UnlockSurface(glyphs);
    return rim;
}

SDL_Surface* toArgb(SDL_Surface* s) {
    if (!s || s->format->format == SDL_PIXELFORMAT_ARGB8888) return s;
    SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(s);
    return c;
}

SDL_Surface* renderWhite(TTF_Font* font, const std::string& utf8) {
    return toArgb(TTF_RenderUTF8_Blended(font, utf8.c_str(), SDL_Color{255, 255, 255, 255}));
}

} // namespace

struct Fonts::Layout {
    TTF_Font* font = nullptr;
    std::vector<std::string> lines;
    std::vector<int> widths;
    int lineHeight = 0, lineSkip = 0;
    int w = 0, h = 0; // pixels, margins included
    int pad = 0;
    int rim = 0; // outline width in pixels
};

Fonts& Fonts::instance() {
    static Fonts fonts;
    return fonts;
}

void Fonts::installTextMeasurer(float pixelScale) {
    float scale = pixelScale > 0 ? pixelScale : 1;
    setTextMeasurer([scale](const Text& t) { return Fonts::instance().measure(t, scale); });
}

Fonts::Fonts() {
    if (!TTF_WasInit() && TTF_Init() != 0) {
        warnOnce("ttf", std::string("text disabled, SDL_ttf: ") + TTF_GetError());
        return;
    }
#ifndef __EMSCRIPTEN__
    if (!FcInit()) warnOnce("fc", "fontconfig did not initialise; font names will not resolve");
#endif
    ready_ = true;
}

Fonts::~Fonts() {
    for (auto& [key, f] : fonts_)
        if (f) TTF_CloseFont(f);
    fonts_.clear();
    if (ready_) TTF_Quit();
        // Without it fontconfig keeps a few blocks to the end, which the sanitizer build reports as leaks.
#ifndef __EMSCRIPTEN__
    if (ready_) FcFini();
#endif
}

const Fonts::Face& Fonts::face(const std::string& nameIn) {
    const std::string name = nameIn.empty() ? DEFAULT_FACE : nameIn;
    auto it = faces_.find(name);
    if (it != faces_.end()) return it->second;
    Face f;
    std::error_code ec;
    if (name.find('/') != std::string::npos && std::filesystem::is_regular_file(name, ec)) {
        // A font file shipped with the game, named by its path.
        f.file = name;
        f.thai = true;
    } else if (name.find(':') == std::string::npos && !isGeneric(name) && !familyInstalled(name)) {
        // Left to fontconfig, a family we do not have comes out in whatever regular face is
        // closest; the game's own face is bold, so its stand-in is chosen here, once.
        warnOnce("missing:" + name, "face \"" + name + "\" is not installed; drawn in " + MISSING_FACE);
        f = face(MISSING_FACE);
    } else {
        // A bare family name may hold '-' ("Helvetica-Bold") that fontconfig would read as a size;
        // a name with ':' is already a fontconfig pattern.
        std::string pattern;
        if (name.find(':') != std::string::npos) {
            pattern = name;
        } else {
            for (char c : name) {
                if (c == '-' || c == ',' || c == '\\') pattern += '\\';
                pattern += c;
            }
        }
#ifdef __EMSCRIPTEN__
        f.file = tableFile(name);
        f.thai = true;
#else
        if (FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()))) {
            FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("th"));
            FcConfigSubstitute(nullptr, pat, FcMatchPattern);
            FcDefaultSubstitute(pat);
            FcResult result = FcResultNoMatch;
            if (FcPattern* match = FcFontMatch(nullptr, pat, &result)) {
                FcChar8* file = nullptr;
                if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                    f.file = reinterpret_cast<const char*>(file);
                FcPatternGetInteger(match, FC_INDEX, 0, &f.index);
                FcCharSet* cs = nullptr;
                if (FcPatternGetCharSet(match, FC_CHARSET, 0, &cs) == FcResultMatch && cs)
                    f.thai = FcCharSetHasChar(cs, 0x0E01) && FcCharSetHasChar(cs, 0x0E48);
                FcPatternDestroy(match);
            }
            FcPatternDestroy(pat);
        }
#endif
    }
    if (f.file.empty()) warnOnce("face:" + name, "no font file for face \"" + name + "\"");
    return faces_.emplace(name, std::move(f)).first->second;
}

std::string Fonts::resolveFace(const std::string& name) {
    return face(name).file;
}

bool Fonts::shaping() {
    if (!shapingKnown_) font(DEFAULT_FACE, 12); // the answer comes with the first font opened
    return shaping_;
}

TTF_Font* Fonts::font(const std::string& faceName, int pixelSize) {
    if (!ready_) return nullptr;
    const Face& f = face(faceName);
    if (f.file.empty()) return nullptr;
    auto key = std::make_pair(f.file + "#" + std::to_string(f.index), pixelSize);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    TTF_Font* font = TTF_OpenFontIndex(f.file.c_str(), pixelSize, f.index);
    if (!font) {
        warnOnce("open:" + f.file, "cannot open font " + f.file + ": " + TTF_GetError());
    } else {
        // HarfBuzz shaping is what stacks Thai vowels and tone marks on their consonant.
        bool scripted = TTF_SetFontScriptName(font, "Thai") == 0;
        bool directed = TTF_SetFontDirection(font, TTF_DIRECTION_LTR) == 0;
        shaping_ = scripted && directed;
        shapingKnown_ = true;
        if (!shaping_) warnOnce("shaping", "SDL_ttf has no HarfBuzz: Thai marks will not stack");
    }
    fonts_.emplace(key, font);
    return font;
}

TTF_Font* Fonts::fontFor(const std::string& faceName, int pixelSize, const std::string& utf8) {
    if (!ready_) return nullptr;
    TTF_Font* f = nullptr;
    if (hasThai(utf8) && !face(faceName).thai && face(THAI_FACE).thai)
        f = font(THAI_FACE, pixelSize);
    else
        f = font(faceName, pixelSize);
    if (f) setScriptFor(f, utf8);
    return f;
}

bool Fonts::layout(const Text& text, float pixelScale, Layout& out) {
    if (pixelScale <= 0) pixelScale = 1;
    out.font = fontFor(text.font(), pixelSizeOf(text.fontSize(), pixelScale), text.text());
    if (!out.font) return false;
    out.lineHeight = TTF_FontHeight(out.font);
    out.lineSkip = std::max(TTF_FontLineSkip(out.font), out.lineHeight);
    const std::string& s = text.text();
    if (s.empty()) {
        out.h = out.lineHeight;
        return true;
    }
    const int wrapPx =
        text.wrapWidth > 0 ? std::max(1, static_cast<int>(std::lround(text.wrapWidth * pixelScale))) : 0;
    for (size_t start = 0;;) {
        size_t nl = s.find('\n', start);
        std::string para = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        if (wrapPx > 0 && !para.empty())
            wrapParagraph(out.font, para, wrapPx, out.lines);
        else
            out.lines.push_back(para);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    int widest = 0;
    for (const std::string& l : out.lines) {
        out.widths.push_back(lineWidth(out.font, l));
        widest = std::max(widest, out.widths.back());
    }
    out.rim =
        text.outline() > 0 ? std::max(1, static_cast<int>(std::lround(text.outline() * pixelScale))) : 0;
    out.pad = std::max(text.embossed ? EMBOSS_PAD : 0, out.rim);
    // A wrapped text is a box of the wrap width, so centred and right-aligned lines have room.
    out.w = (wrapPx > 0 ? wrapPx : widest) + 2 * out.pad;
    out.h = out.lineHeight + static_cast<int>(out.lines.size() - 1) * out.lineSkip + 2 * out.pad;
    return true;
}

Vec2 Fonts::measure(const Text& text, float pixelScale) {
    if (pixelScale <= 0) pixelScale = 1;
    Layout l;
    if (!layout(text, pixelScale, l)) return {0, 0};
    if (text.text().empty()) return {0, static_cast<float>(l.h) / pixelScale};
    return {static_cast<float>(l.w) / pixelScale, static_cast<float>(l.h) / pixelScale};
}

SDL_Surface* Fonts::render(const Text& text, float pixelScale) {
    if (text.text().empty()) return nullptr;
    Layout l;
    if (!layout(text, pixelScale, l) || l.w <= 0 || l.h <= 0) return nullptr;
    SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, l.w, l.h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!canvas) return nullptr;
    SDL_FillRect(canvas, nullptr, 0); // transparent
    const int inner = l.w - 2 * l.pad;
    for (size_t i = 0; i < l.lines.size(); ++i) {
        if (l.lines[i].empty()) continue;
        SDL_Surface* glyphs = renderWhite(l.font, l.lines[i]);
        if (!glyphs) continue;
        int x = l.pad;
        if (text.align == TextAlign::Center) x += (inner - glyphs->w) / 2;
        if (text.align == TextAlign::Right) x += inner - glyphs->w;
        const int y = l.pad + static_cast<int>(i) * l.lineSkip;
        if (l.rim > 0) {
            if (SDL_Surface* rim = rimOf(glyphs, l.rim)) {
                composite(canvas, rim, x - l.rim, y - l.rim, SDL_Color{0, 0, 0, 255}, OUTLINE_OPACITY);
                SDL_FreeSurface(rim);
            }
        }
        if (text.embossed) {
            composite(canvas, glyphs, x - 1, y - 1, SDL_Color{255, 255, 255, 255}, 0.6f);
            composite(canvas, glyphs, x + 1, y + 1, SDL_Color{0, 0, 0, 255}, 0.6f);
        }
        composite(canvas, glyphs, x, y, SDL_Color{255, 255, 255, 255}, 1.f);
        SDL_FreeSurface(glyphs);
    }
    return canvas;
}

std::vector<uint32_t> Fonts::missingGlyphs(const Text& text, float pixelScale) {
    if (pixelScale <= 0) pixelScale = 1;
    const std::string& s = text.text();
    TTF_Font* f = fontFor(text.font(), pixelSizeOf(text.fontSize(), pixelScale), s);
    std::vector<uint32_t> missing;
    for (size_t i = 0; i < s.size();) {
        const uint32_t cp = nextCodepoint(s, i);
        if (cp == '\n' || cp == '\r' || cp == '\t') continue;
        if (!f || !TTF_GlyphIsProvided32(f, cp)) missing.push_back(cp);
    }
    return missing;
}

SDL_Surface* Fonts::renderLine(const std::string& utf8, const std::string& faceName, float size,
                               float pixelScale) {
    if (utf8.empty()) return nullptr;
    if (pixelScale <= 0) pixelScale = 1;
    TTF_Font* f = fontFor(faceName, pixelSizeOf(size, pixelScale), utf8);
    return f ? renderWhite(f, utf8) : nullptr;
}

} // namespace platform
