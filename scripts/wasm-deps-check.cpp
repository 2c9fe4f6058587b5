// Links every library of the browser build's prefix and runs each one once under node, with SDL's
// dummy video driver and its browser audio driver (on a stand-in for Web Audio): a library that
// built but does not work (a codec left out, HarfBuzz missing from SDL_ttf, FreeType on a zlib of its
// own) fails here instead of in the browser.
// Argument: a Thai font. Prints one line per library and exits 0 when all of them pass.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <box2d/box2d.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Running total kept by report(); main turns any non-zero value into exit status 1.
int failures = 0;

// Counts a failure but does not stop the run, so one broken library does not hide the state of the
// others. It returns void, which lets a check write "return report(...)" to log a failure and
// leave in one statement.
void report(const char* library, bool ok, const std::string& detail) {
    std::printf("%-10s %s  %s\n", library, ok ? "ok  " : "FAIL", detail.c_str());
    if (!ok) ++failures;
}

// Packs 1800 bytes of repeated text, unpacks them and compares the result byte for byte.
void checkZlib() {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "tidewell ";
    // compressBound gives the worst-case packed size, so compress cannot run out of room.
    // packedSize goes in as the buffer's capacity and comes out as the bytes used, which
    // uncompress then needs as its input length.
    std::vector<Bytef> packed(compressBound(text.size()));
    uLongf packedSize = packed.size();
    std::vector<Bytef> back(text.size());
    uLongf backSize = back.size();
    bool ok = compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()),
                       text.size()) == Z_OK &&
              uncompress(back.data(), &backSize, packed.data(), packedSize) == Z_OK &&
              backSize == text.size() && std::memcmp(back.data(), text.data(), text.size()) == 0;
    report("zlib", ok, std::string(zlibVersion()) + ", " + std::to_string(packedSize) + " bytes packed");
}

// A picture with a different colour in each quarter, written and read back through one format.
bool roundTrip(const char* format, int (*save)(SDL_Surface*, SDL_RWops*), int tolerance,
               std::string& detail) {
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_RGBA32);
    // The comma expression stores the reason in detail and then yields false, so the caller gets
    // both from one statement.
    if (!picture) return detail = SDL_GetError(), false;
    const SDL_Color colours[4] = {
        {220, 30, 30, 255}, {30, 200, 40, 255}, {20, 40, 210, 255}, {240, 240, 240, 255}};
    // q % 2 picks the column and q / 2 the row: q = 2 fills the square at x 0, y 16, the lower
    // left.
    for (int q = 0; q < 4; ++q) {
        SDL_Rect rect{(q % 2) * 16, (q / 2) * 16, 16, 16};
        SDL_FillRect(picture, &rect,
                     SDL_MapRGBA(picture->format, colours[q].r, colours[q].g, colours[q].b, 255));
    }
    // The memory stream cannot grow, so the buffer is far larger than the 4096 bytes (32 * 32 * 4)
    // of raw pixels.
    std::vector<char> file(1 << 16);
    SDL_RWops* out = SDL_RWFromMem(file.data(), static_cast<int>(file.size()));
    int saved = save(picture, out);
    // The write position is the encoded length. It has to be read before the stream is closed,
    // which is why the save callbacks pass 0 and leave the stream open.
    Sint64 size = SDL_RWtell(out);
    SDL_RWclose(out);
    SDL_FreeSurface(picture);
    if (saved != 0 || size <= 0) return detail = std::string("save: ") + IMG_GetError(), false;

    // Only the bytes written are offered to the loader, not the whole buffer; the 1 makes the
    // loader close the stream.
    SDL_Surface* loaded =
        IMG_LoadTyped_RW(SDL_RWFromConstMem(file.data(), static_cast<int>(size)), 1, format);
    if (!loaded) return detail = std::string("load: ") + IMG_GetError(), false;
    // A decoder may return another layout, such as three bytes per pixel for a JPEG. Converting to
    // RGBA32 puts red, green, blue and alpha in that byte order, which the indexing below relies
    // on.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!rgba || rgba->w != 32 || rgba->h != 32) return detail = "wrong size", false;
    int worst = 0;
    for (int q = 0; q < 4; ++q) {
        // Samples the middle of each quarter, away from the borders where JPEG blends colours: q =
        // 3 reads row 24, column 24. Rows are stepped by pitch because they may be padded.
        const auto* row = static_cast<const Uint8*>(rgba->pixels) + ((q / 2) * 16 + 8) * rgba->pitch;
        const Uint8* pixel = row + ((q % 2) * 16 + 8) * 4;
        worst = std::max({worst, std::abs(pixel[0] - colours[q].r), std::abs(pixel[1] - colours[q].g),
                          std::abs(pixel[2] - colours[q].b)});
    }
    SDL_FreeSurface(rgba);
    detail = std::to_string(size) + " bytes, largest error " + std::to_string(worst);
    // The caller sets the limit: 0 for PNG, which is lossless, and 12 per channel for JPEG at
    // quality 90.
    return worst <= tolerance;
}

void checkImage() {
    int wanted = IMG_INIT_PNG | IMG_INIT_JPG;
    // IMG_Init returns the formats that are ready, so both bits must be present; one alone is a
    // failure.
    if ((IMG_Init(wanted) & wanted) != wanted) return report("SDL_image", false, IMG_GetError());
    std::string detail;
    // report takes detail by reference and reads it only once roundTrip has returned, so it sees
    // the text written there whatever order the arguments are evaluated in.
    report("png",
           roundTrip(
               "PNG", [](SDL_Surface* s, SDL_RWops* o) { return IMG_SavePNG_RW(s, o, 0); }, 0, detail),
           detail);
    report("jpeg",
           roundTrip(
               "JPG", [](SDL_Surface* s, SDL_RWops* o) { return IMG_SaveJPG_RW(s, o, 0, 90); }, 12, detail),
           detail);
}

void checkFonts(const char* fontPath) {
    // HarfBuzz over FreeType: the Thai shaper splits SARA AM into NIKHAHIT and SARA AA, so "water"
    // (three characters) comes out as four glyphs, none of them missing.
    FT_Library freetype;
    FT_Face face;
    if (FT_Init_FreeType(&freetype) || FT_New_Face(freetype, fontPath, 0, &face))
        return report("freetype", false, std::string("cannot open ") + fontPath);
    // Sizes are in 64ths of a point, and at 72 dpi a point is one pixel, so this asks for 24
    // pixels.
    FT_Set_Char_Size(face, 0, 24 * 64, 72, 72);
    FT_Int major, minor, patch;
    FT_Library_Version(freetype, &major, &minor, &patch);
    report("freetype", face->num_glyphs > 0,
           std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + ", " +
               std::to_string(face->num_glyphs) + " glyphs in " + face->family_name);

    // The HarfBuzz font holds its own reference to the face, so it is destroyed before
    // FT_Done_FreeType closes the library and the face with it.
    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_buffer_t* buffer = hb_buffer_create();
    const char* water = "\u0e19\u0e49\u0e33";
    hb_buffer_add_utf8(buffer, water, -1, 0, -1);
    // Fills in script, direction and language from the characters; shaping needs them, and the
    // script picks the Thai shaper.
    hb_buffer_guess_segment_properties(buffer);
    hb_script_t script = hb_buffer_get_script(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    // After shaping, codepoint holds a glyph index in the font rather than a Unicode value, and
    // index 0 is the missing glyph.
    hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &count);
    bool none_missing = true;
    for (unsigned i = 0; i < count; ++i)
        none_missing = none_missing && glyphs[i].codepoint != 0;
    report("harfbuzz", script == HB_SCRIPT_THAI && count == 4 && none_missing,
           std::string(hb_version_string()) + ", 3 Thai characters shaped into " + std::to_string(count) +
               " glyphs" + (none_missing ? "" : " (some missing)"));
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    FT_Done_FreeType(freetype);

    // SDL_ttf itself: built with HarfBuzz (the script name is refused otherwise), and it draws.
    if (TTF_Init() != 0) return report("SDL_ttf", false, TTF_GetError());
    TTF_Font* ttf = TTF_OpenFont(fontPath, 24);
    if (!ttf) return report("SDL_ttf", false, TTF_GetError());
    bool shaped =
        TTF_SetFontScriptName(ttf, "Thai") == 0 && TTF_SetFontDirection(ttf, TTF_DIRECTION_LTR) == 0;
    SDL_Surface* text = TTF_RenderUTF8_Blended(ttf, "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", {0, 0, 0, 255});
    long ink = 0;
    if (text) {
        SDL_LockSurface(text);
        for (int y = 0; y < text->h; ++y)
            for (int x = 0; x < text->w; ++x) {
                // pitch is in bytes and a blended surface has four per pixel, so pitch / 4 is the
                // row length in pixels.
                Uint32 pixel = static_cast<const Uint32*>(text->pixels)[y * text->pitch / 4 + x];
                // The text colour is the same across the surface and only alpha carries the glyph
                // shapes, so a pixel counts as inked when its alpha is above 128 of 255.
                ink += ((pixel & text->format->Amask) >> text->format->Ashift) > 128;
            }
        SDL_UnlockSurface(text);
    }
    report("SDL_ttf", shaped && text && ink > 20,
           std::string(shaped ? "HarfBuzz layout" : "no HarfBuzz") +
               (text ? ", a greeting " + std::to_string(text->w) + "x" + std::to_string(text->h) +
                           " px with " + std::to_string(ink) + " inked"
                     : std::string(", nothing drawn: ") + TTF_GetError()));
    if (text) SDL_FreeSurface(text);
    TTF_CloseFont(ttf);
    TTF_Quit();
}

void checkMixer() {
    // Frames of MPEG-1 layer III silence (128 kbit/s, 44.1 kHz, stereo; side information all zero):
    // enough for the decoder to lock on, and each frame is 1152 samples.
    const int frames = 24, frameBytes = 417;
    // 144 * 128000 / 44100 is 417.96, and a frame without padding drops the fraction, hence 417
    // bytes per frame and 10008 in all.
    std::vector<Uint8> mp3(frames * frameBytes, 0);
    for (int i = 0; i < frames; ++i) {
        Uint8* header = &mp3[i * frameBytes];
        header[0] = 0xFF, header[1] = 0xFB, header[2] = 0x90, header[3] = 0x00;
    }
    if (Mix_Init(MIX_INIT_MP3) != MIX_INIT_MP3) return report("SDL_mixer", false, Mix_GetError());
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) return report("SDL_mixer", false, Mix_GetError());
    // Decodes the whole stream into the format of the opened device, so Mix_OpenAudio has to come
    // first. The 1 hands the stream over to be closed.
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(mp3.data(), static_cast<int>(mp3.size())), 1);
    // A stereo sample of two 16-bit values takes 4 bytes.
    Uint32 samples = chunk ? chunk->alen / 4 : 0;
    // Accepts 22 to 24 frames' worth, 25344 to 27648 samples, since a decoder may drop some at the
    // start.
    report("SDL_mixer", chunk && samples >= Uint32(frames - 2) * 1152 && samples <= Uint32(frames) * 1152,
           chunk ? "MP3 of " + std::to_string(frames) + " frames decoded to " + std::to_string(samples) +
                       " samples"
                 : std::string("MP3 not loaded: ") + Mix_GetError());
    if (chunk) Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    Mix_Quit();
}

void checkBox2d() {
    b2World world(b2Vec2(0.0f, -10.0f));
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.position.Set(0.0f, 10.0f);
    b2Body* ball = world.CreateBody(&def);
    b2CircleShape circle;
    circle.m_radius = 0.5f;
    ball->CreateFixture(&circle, 1.0f);
    for (int i = 0; i < 60; ++i)
        world.Step(1.0f / 60.0f, 8, 3);
    // Box2D updates velocity before position, so 60 steps fall 10 * (1 + ... + 60) / 3600 = 5.08 m
    // and leave the ball near 4.92; the range allows for this difference from the exact 5.
    float y = ball->GetPosition().y;
    // One second of free fall from 10 m under 10 m/s^2: about 5 m down.
    report("box2d", y > 4.0f && y < 6.0f, "a ball fell to " + std::to_string(y) + " m in a second");
}

void checkJson() {
    // The game's JSON needs exceptions in the browser too.
    bool parsed = nlohmann::json::parse(R"({"stage": [1, 2]})")["stage"][1] == 2;
    bool threw = false;
    try {
        (void)nlohmann::json::parse("{\"stage\":");
    } catch (const nlohmann::json::parse_error&) {
        // Reached only if a throw inside the library can be caught here; in a build without
        // exception catching the program would end instead.
        threw = true;
    }
    report("json", parsed && threw,
           std::string(parsed ? "parsed" : "not parsed") + ", bad input " +
               (threw ? "threw parse_error" : "did not throw"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s THAI_FONT\n", argv[0]);
        return 2;
    }
    // Has to precede SDL_Init, which chooses the video driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        report("SDL2", false, SDL_GetError());
        return 1;
    }
    SDL_version version;
    SDL_GetVersion(&version);
    report("SDL2", true,
           std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
               std::to_string(version.patch) + ", video " + SDL_GetCurrentVideoDriver() + ", audio " +
               SDL_GetCurrentAudioDriver());
    checkZlib();
    checkImage();
    checkFonts(argv[1]);
    checkMixer();
    checkBox2d();
    checkJson();
    SDL_Quit();
    std::printf("%s\n", failures ? "some libraries FAIL" : "all libraries ok");
    return failures ? 1 : 0;
}
