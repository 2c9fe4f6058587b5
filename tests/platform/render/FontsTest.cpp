// Thai text: faces, shaping, measuring and drawing.
#include "platform/render/RenderFixture.h"

using namespace platform;
using namespace render_testing;

// Checks Thai and Latin text by playing the answers of one shared Fonts object against each other.
// A Text carries the string, face and layout. resolveFace turns a face into a font file, measure
// gives the size in content units, and render makes a 32-bit surface whose pixels are those units
// times the scale passed in. The tests then read the surface itself, through inkOf or their own
// pixel loop, so the checks rest on what is drawn. Surfaces from render belong to the caller,
// hence the SurfacePtr around them.
TEST(Fonts, ThaiMarksStackOnTheirConsonantWithoutTakingWidth) {
    Fonts& fonts = Fonts::instance();
    EXPECT_TRUE(fonts.shaping()) << "SDL_ttf without HarfBuzz";
    // Scale 1 makes one unit one pixel, so the ink rows below compare directly between pictures.
    auto render = [&](const char* s) {
        Text t;
        t.setText(s);
        t.setFont("DB HelvethaicaMon X 65 Med", 40);
        return SurfacePtr(fonts.render(t, 1));
    };
    SurfacePtr base = render("ท"), vowel = render("ที"), tone = render("ท่"), stacked = render("ที่");
    ASSERT_TRUE(base && vowel && tone && stacked);
    EXPECT_EQ(stacked->w, base->w) << "the vowel and the tone mark add no advance";
    // Rows count downwards, so a smaller top means higher ink. The expected order from the top is
    // stacked, vowel, base.
    Ink b = inkOf(base.get()), v = inkOf(vowel.get()), t = inkOf(tone.get()), st = inkOf(stacked.get());
    EXPECT_LT(v.top, b.top) << "the vowel sits above the consonant";
    EXPECT_LT(st.top, v.top) << "the tone mark goes above the vowel";
    EXPECT_GT(t.top, st.top) << "without a vowel the tone mark sits lower";
    EXPECT_LE(st.right, b.right + 1) << "the marks stay over their consonant";
}

TEST(Fonts, AFaceWeDoNotHaveFallsBackToAThaiFont) {
    Fonts& fonts = Fonts::instance();
    // Unknown faces, an alias for a font without Thai, and no face at all.
    for (const char* face : {"DB HelvethaicaMon X 65 Med", "HelveticaNeue-Bold", "Helvetica", ""}) {
        SCOPED_TRACE(face);
        Text t;
        t.setText("สวัสดีครับ ผู้เล่น");
        t.setFont(face, 20);
        Vec2 m = fonts.measure(t, 2);
        EXPECT_GT(m.x, 50);
        EXPECT_GT(m.y, 10);
        SurfacePtr s(fonts.render(t, 2));
        ASSERT_TRUE(s);
        // The measure is in units and the surface in pixels: 50.5 units at scale 2 must give 101
        // pixels.
        EXPECT_EQ(s->w, std::lround(m.x * 2));
        EXPECT_EQ(s->h, std::lround(m.y * 2));
        Ink ink = inkOf(s.get());
        // A picture without ink fails too: inkOf then leaves right at -1 and left at 1 << 20, a
        // negative span.
        EXPECT_GT(ink.right - ink.left, s->w / 2) << "glyphs, not empty boxes or nothing";
    }
    // A face we do not have resolves to a Thai font itself, so its Latin and digits match its Thai.
    for (const char* face : {"DB HelvethaicaMon X 65 Med", "HelveticaNeue-Bold", ""}) {
        SCOPED_TRACE(face);
        // Helvetica is left out of this loop because its own file need not hold Thai; only its
        // drawn text is checked above.
        std::string file = fonts.resolveFace(face);
        ASSERT_FALSE(file.empty());
        TTF_Font* f = TTF_OpenFont(file.c_str(), 12);
        ASSERT_NE(f, nullptr) << file;
        // U+0E01 is the first letter of the Thai block. A failed EXPECT carries on, so the font is
        // still closed.
        EXPECT_TRUE(TTF_GlyphIsProvided32(f, 0x0E01)) << file << " has no Thai";
        TTF_CloseFont(f);
    }
}

TEST(Fonts, AFamilyWeDoNotHaveIsDrawnInTheChosenBoldThaiFace) {
    Fonts& fonts = Fonts::instance();
    const std::string standIn = fonts.resolveFace(Fonts::MISSING_FACE);
    ASSERT_NE(standIn.find("Waree-Bold"), std::string::npos) << standIn;
    const struct {
        const char* face;
        bool standsIn;
    } cases[] = {
        {"DB HelvethaicaMon X 65 Med", true}, // the campaign's face on each platform
        {"PTF55SF", true},
        {"DBHelvethaicaMonX-65Med", true},
        {"Loma", false}, // installed: drawn in itself
        {"Garuda", false},
        {"sans-serif", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        const std::string file = fonts.resolveFace(c.face);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file == standIn, c.standsIn) << file;
    }
    EXPECT_NE(fonts.resolveFace("Loma").find("Loma"), std::string::npos);
}

TEST(Fonts, MissingGlyphsAreTheCharactersNoFontDrawingTheTextHas) {
    const struct {
        // The private-use text is split into two literals because a \x escape swallows every hex
        // digit after it, and B is one. The bytes ee 80 80 are U+E000 in UTF-8.
        const char* text;
        std::vector<uint32_t> missing;
    } cases[] = {
        {"คะแนน 1,250", {}},
        {"line\none\ttab", {}}, // line breaks and tabs are not drawn
        {"A\xee\x80\x80"
         "B",
         {0xE000}}, // a private-use character: no font here has it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Text t;
        t.setText(c.text);
        t.setFont(Fonts::MISSING_FACE, 20);
        // The whole list is compared, so a newline or tab reported as missing fails as well.
        EXPECT_EQ(Fonts::instance().missingGlyphs(t, 2), c.missing);
    }
}

TEST(Fonts, MeasureIsTheSizeOfWhatRenderMakes) {
    struct Case {
        const char* name;
        const char* text;
        // In content units; 0 leaves the text unwrapped.
        float wrapWidth;
        bool embossed;
        int lines; // at least this many when wrapped
    } cases[] = {
        {"one line", "Score 12,345", 0, false, 1},
        {"two lines", "Score\n12,345", 0, false, 2},
        {"blank line kept", "Score\n\n12,345", 0, false, 3},
        {"wrapped at spaces", "the quick brown fox jumps over the lazy dog", 60, false, 4},
        {"wrapped Thai without spaces", "ภาษาไทยไม่เว้นวรรคระหว่างคำเลย", 60, false, 3},
        {"embossed", "Score 12,345", 0, true, 1},
    };
    Fonts& fonts = Fonts::instance();
    Text one;
    one.setText("Score");
    one.setFont("sans-serif", 16);
    // The height of one line in the same face, size and scale is the yardstick for counting lines
    // below.
    const float lineH = fonts.measure(one, 2).y;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text t;
        t.setText(c.text);
        t.setFont("sans-serif", 16);
        t.wrapWidth = c.wrapWidth;
        t.embossed = c.embossed;
        Vec2 m = fonts.measure(t, 2);
        SurfacePtr s(fonts.render(t, 2));
        ASSERT_TRUE(s);
        EXPECT_FLOAT_EQ(m.x, s->w / 2.f);
        EXPECT_FLOAT_EQ(m.y, s->h / 2.f);
        // Line spacing need not equal the height of a single line, so the count is a range. Three
        // lines pass from 2.85 to 3.9, while a dropped blank line would come out near 2 and fail.
        const float lines = m.y / lineH;
        if (c.wrapWidth > 0) {
            // Wrapped text takes the full box width, not that of its longest line: 60 units make
            // 120 pixels.
            EXPECT_FLOAT_EQ(m.x, c.wrapWidth);
            EXPECT_GE(lines, float(c.lines) * 0.95f);
            // A line wider than the box would be cut at its edge, leaving ink in the last column.
            EXPECT_LT(inkOf(s.get()).right, s->w - 1);
        } else if (!c.embossed) {
            EXPECT_GE(lines, float(c.lines) * 0.95f);
            EXPECT_LT(lines, float(c.lines) * 1.3f);
        }
    }
    Text plain, embossed;
    for (Text* t : {&plain, &embossed}) {
        t->setText("Score");
        t->setFont("sans-serif", 16);
    }
    // Set after the shared setup, so embossing is the only difference between the two texts.
    embossed.embossed = true;
    EXPECT_FLOAT_EQ(fonts.measure(embossed, 2).x - fonts.measure(plain, 2).x, 1.f) << "1 px each side at 2x";

    // Empty text still takes up one line's height but has no width, and render gives null for it,
    // which callers must expect.
    Text empty;
    empty.setFont("sans-serif", 16);
    EXPECT_EQ(fonts.measure(empty, 2).x, 0);
    EXPECT_FLOAT_EQ(fonts.measure(empty, 2).y, lineH);
    EXPECT_EQ(fonts.render(empty, 2), nullptr);
}

TEST(Fonts, EmbossedTextHasAShadowBelowRightAndWhiteGlyphs) {
    auto render = [](bool embossed) {
        Text t;
        t.setText("H");
        t.setFont("sans-serif", 40);
        t.embossed = embossed;
        return SurfacePtr(Fonts::instance().render(t, 1));
    };
    // Centres of the white and of the dark pixels that show.
    struct Spread {
        // Pixel counts and sums of coordinates; a sum divided by its count gives the centre.
        int white = 0, dark = 0;
        float wx = 0, wy = 0, dx = 0, dy = 0;
    };
    auto spread = [](SDL_Surface* s) {
        Spread r;
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) {
                // The pitch is in bytes and may include padding, so rows are stepped by pitch / 4
                // pixels and not by the width.
                Uint32 p = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
                // Nearly transparent pixels are skipped, since their colour hardly shows.
                if ((p >> 24) < 64) continue;
                if ((p & 0xFFFFFF) == 0xFFFFFF) ++r.white, r.wx += float(x), r.wy += float(y);
                // Green alone stands for brightness here; greys between the two limits count as
                // neither white nor dark.
                if (((p >> 8) & 0xFF) < 80) ++r.dark, r.dx += float(x), r.dy += float(y);
            }
        return r;
    };
    SurfacePtr plain = render(false), embossed = render(true);
    ASSERT_TRUE(plain && embossed);
    Spread p = spread(plain.get()), e = spread(embossed.get());
    EXPECT_EQ(p.dark, 0) << "plain text is white only, for the tint";
    EXPECT_GT(e.white, p.white / 2) << "the glyphs themselves stay white";
    // Stops the test without a shadow, as the averages below divide by this count.
    ASSERT_GT(e.dark, 10) << "a shadow";
    // The glyph covers much of its shadow, so the dark pixels left showing pull their centre
    // towards the side it falls on.
    EXPECT_GT(e.dx / float(e.dark), e.wx / float(e.white)) << "shadow to the right";
    EXPECT_GT(e.dy / float(e.dark), e.wy / float(e.white)) << "shadow below";
}

TEST(Fonts, LinesAreAlignedInTheirBox) {
    struct Case {
        TextAlign align;
        float inkCentre; // of the short line, as a fraction of the box width
    } cases[] = {{TextAlign::Left, 0.1f}, {TextAlign::Center, 0.5f}, {TextAlign::Right, 0.9f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.align));
        Text t;
        t.setText("ab");
        t.setFont("sans-serif", 20);
        // Gives a box far wider than the two letters, so there is room for the alignment to show.
        t.wrapWidth = 200;
        t.align = c.align;
        SurfacePtr s(Fonts::instance().render(t, 1));
        ASSERT_TRUE(s);
        Ink ink = inkOf(s.get());
        float centre = (ink.left + ink.right) / 2.f / float(s->w);
        // The accepted ranges do not overlap: 0 to 0.2, 0.4 to 0.6 and 0.8 to 1.
        EXPECT_NEAR(centre, c.inkCentre, 0.1f);
    }
}

TEST(Fonts, AFontThatCannotBeOpenedMeasuresNothingAndSaysSoOnce) {
    const std::string dir = fixtureDir("badfont");
    const std::string bad = dir + "/broken.ttf";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the font is opened.
    std::ofstream(bad) << "not a font";
    Text t;
    t.setText("Score");
    t.setFont(bad, 16);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Vec2 first = Fonts::instance().measure(t, 2);
    Vec2 second = Fonts::instance().measure(t, 3); // another size: another attempt to open it
    SDL_Surface* picture = Fonts::instance().render(t, 2);
    // Both captures end before a check can report, so failure messages reach the real output.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.y, 0);
    EXPECT_EQ(second.x, 0);
    EXPECT_EQ(picture, nullptr);
    // Needed before the next check: with no message at all, find and rfind would both give npos
    // and compare equal.
    EXPECT_NE(err.find(bad), std::string::npos);
    // The first and last places of the path coincide only if it appears once.
    EXPECT_EQ(err.find(bad), err.rfind(bad)) << "one message, not one per call: " << err;
}
