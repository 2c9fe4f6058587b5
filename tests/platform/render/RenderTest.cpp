// Rendering the display tree, checked through the pixels it produces.
#include "platform/render/RenderFixture.h"

using namespace platform;
using namespace render_testing;

// The campaign's face is a bold display face; where it is not installed its stand-in is chosen,
// not left to whatever regular face fontconfig finds closest. Families we have and generic names
// keep their own fonts.
// White HUD figures over a white patch of the table: only the outline keeps them readable.
TEST(Render, ContentLandsInsideTheLetterboxAndTheBandsStayBlack) {
    struct Case {
        int pw, ph;
        float cw, ch;
    } cases[] = {
        {640, 960, 320, 570},  // bands left and right
        {640, 1136, 320, 480}, // bands top and bottom
        {720, 1280, 320, 570}, // nearly exact fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph));
        Screen s(c.pw, c.ph, c.cw, c.ch);
        s.rt->stage().background = {0, 0, 1, 1};
        auto r = newRect(s.layer(), 100, 200, 40, 20);
        r->setFillColor(1, 0, 0);
        SDL_Surface* px = s.draw();
        Letterbox f = s.rt->screenFit();

        EXPECT_TRUE(near(s.at(100, 200), RED));
        // Just outside each edge of the rect: the background, so the rect has its size and place.
        for (Vec2 out : {Vec2{100 - 22, 200}, Vec2{100 + 22, 200}, Vec2{100, 200 - 12}, Vec2{100, 200 + 12}})
            EXPECT_TRUE(near(s.at(out.x, out.y), BLUE)) << out.x << "," << out.y;
        EXPECT_TRUE(near(s.at(1, 1), BLUE));
        EXPECT_TRUE(near(s.at(c.cw - 1, c.ch - 1), BLUE));
        if (f.offsetX >= 2) {
            EXPECT_TRUE(near(pixelAt(px, 0, c.ph / 2), BLACK));
            EXPECT_TRUE(near(pixelAt(px, int(f.offsetX) - 1, c.ph / 2), BLACK));
            EXPECT_TRUE(near(pixelAt(px, c.pw - int(f.offsetX), c.ph / 2), BLACK));
        }
        if (f.offsetY >= 2) {
            EXPECT_TRUE(near(pixelAt(px, c.pw / 2, int(f.offsetY) - 1), BLACK));
            EXPECT_TRUE(near(pixelAt(px, c.pw / 2, c.ph - int(f.offsetY)), BLACK));
        }
    }
}

TEST(Render, FlipsTurnsAnchorsAndParentsMoveThePictureCorners) {
    const std::string dir = fixtureDir("corners");
    writeQuadrants(dir + "/assets/q.png", 40, 40);
    struct Case {
        const char* name;
        float rotation, xScale, yScale;
        float anchorX, anchorY, x, y; // the image's own placement
        float groupRotation;          // of a parent group at (160, 240)
        float probe;                  // content offset of the probes from the centre
        Rgb tl, tr, bl, br;           // what shows at the four probes
    } cases[] = {
        {"plain", 0, 1, 1, 0.5f, 0.5f, 0, 0, 0, 10, RED, GREEN, BLUE, WHITE},
        {"mirrored", 0, -1, 1, 0.5f, 0.5f, 0, 0, 0, 10, GREEN, RED, WHITE, BLUE},
        {"upside down", 0, 1, -1, 0.5f, 0.5f, 0, 0, 0, 10, BLUE, WHITE, RED, GREEN},
        {"quarter turn", 90, 1, 1, 0.5f, 0.5f, 0, 0, 0, 10, BLUE, RED, WHITE, GREEN},
        {"half turn", 180, 1, 1, 0.5f, 0.5f, 0, 0, 0, 10, WHITE, BLUE, GREEN, RED},
        {"back quarter", -90, 1, 1, 0.5f, 0.5f, 0, 0, 0, 10, GREEN, WHITE, RED, BLUE},
        {"mirrored quarter", 90, -1, 1, 0.5f, 0.5f, 0, 0, 0, 10, WHITE, GREEN, BLUE, RED},
        {"doubled", 0, 2, 2, 0.5f, 0.5f, 0, 0, 0, 30, RED, GREEN, BLUE, WHITE},
        {"top-left anchor", 0, 1, 1, 0, 0, -20, -20, 0, 10, RED, GREEN, BLUE, WHITE},
        {"turned parent", 0, 1, 1, 0.5f, 0.5f, 0, 0, 180, 10, WHITE, BLUE, GREEN, RED},
        {"turn about the anchor", 90, 1, 1, 0, 0, 20, -20, 0, 10, BLUE, RED, WHITE, GREEN},
        // Far bigger than the screen: drawn by SDL itself rather than prepared.
        {"zoomed past the screen", 0, 30, 30, 0.5f, 0.5f, 0, 0, 0, 150, RED, GREEN, BLUE, WHITE},
        {"zoomed and mirrored", 0, -30, 30, 0.5f, 0.5f, 0, 0, 0, 150, GREEN, RED, WHITE, BLUE},
        {"zoomed, turned and mirrored", 90, -30, 30, 0.5f, 0.5f, 0, 0, 0, 150, WHITE, GREEN, BLUE, RED},
        {"zoomed, turned about the anchor", 90, 30, 30, 0, 0, 600, -600, 0, 150, BLUE, RED, WHITE, GREEN},
    };
    for (Renderer::Drawing drawing : BOTH_DRAWINGS)
        for (const Case& c : cases) {
            // A turn and one mirror swap the picture's sides: SDL's software renderer takes our
            // two triangles for a flipped copy of a rectangle, which cannot, and only a graphics
            // card draws that directly.
            const bool transposed = std::fabs(std::fmod(c.rotation, 180.f)) == 90 && c.xScale * c.yScale < 0;
            if (drawing == Renderer::Drawing::Direct && transposed) continue;
            SCOPED_TRACE(std::string(nameOf(drawing)) + ": " + c.name);
            Screen s(640, 960, 320, 480, dir, {}, drawing);
            auto g = newGroup(s.layer());
            g->setPosition(160, 240);
            g->rotation = c.groupRotation;
            auto img = newImage(g, "assets/q.png");
            ASSERT_FALSE(img->filePath.empty());
            img->rotation = c.rotation;
            img->setScale(c.xScale, c.yScale);
            img->anchorX = c.anchorX, img->anchorY = c.anchorY;
            img->setPosition(c.x, c.y);
            s.draw();
            const float d = c.probe;
            EXPECT_TRUE(near(s.at(160 - d, 240 - d), c.tl)) << "top left";
            EXPECT_TRUE(near(s.at(160 + d, 240 - d), c.tr)) << "top right";
            EXPECT_TRUE(near(s.at(160 - d, 240 + d), c.bl)) << "bottom left";
            EXPECT_TRUE(near(s.at(160 + d, 240 + d), c.br)) << "bottom right";
            if (std::fabs(c.xScale) <= 2) {
                EXPECT_TRUE(near(s.at(160, 240 - 45), BLACK)) << "nothing beyond the picture";
            }
        }
}

TEST(Render, TintAndAlphaMultiplyDownTheTreeAndFollowChanges) {
    const std::string dir = fixtureDir("alpha");
    writeQuadrants(dir + "/assets/q.png", 40, 40);
    for (Renderer::Drawing drawing : BOTH_DRAWINGS) {
        SCOPED_TRACE(nameOf(drawing));
        Screen s(640, 960, 320, 480, dir, {}, drawing);
        auto g = newGroup(s.layer());
        auto img = newImage(g, "assets/q.png");
        img->setPosition(160, 240);
        img->setScale(1.5f, 1.5f); // a prepared (scaled) picture, not a plain copy
        auto rect = newRect(g, 60, 60, 40, 40);
        rect->setFillColor(1, 0, 0);
        struct Case {
            float groupAlpha, alpha;
            Color tint;
            Rgb whiteQuadrant, redRect;
        } cases[] = {
            {1, 1, {1, 1, 1, 1}, WHITE, RED},
            {0.5f, 1, {1, 1, 1, 1}, {128, 128, 128}, {128, 0, 0}},
            {0.5f, 0.5f, {1, 1, 1, 1}, {64, 64, 64}, {64, 0, 0}},
            {1, 1, {1, 0.5f, 0, 1}, {255, 128, 0}, RED},
            {1, 1, {1, 1, 1, 0.5f}, {128, 128, 128}, {128, 0, 0}}, // the fill's own alpha
            {1, 1, {1, 1, 1, 1}, WHITE, RED},                      // and back, from the cached copy
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.groupAlpha) + " " + std::to_string(c.alpha) + " " +
                         std::to_string(c.tint.g));
            g->alpha = c.groupAlpha;
            img->alpha = c.alpha;
            img->fill = c.tint;
            rect->alpha = c.alpha;
            rect->fill = {1, 0, 0, c.tint.a};
            s.draw();
            EXPECT_TRUE(near(s.at(170, 250), c.whiteQuadrant, 3));
            EXPECT_TRUE(near(s.at(60, 60), c.redRect, 3));
        }
    }
}

TEST(Render, HiddenFadedAndRemovedObjectsDrawNothing) {
    struct Case {
        const char* name;
        void (*change)(Group& parent, RectShape& r);
    } cases[] = {
        {"invisible", [](Group&, RectShape& r) { r.isVisible = false; }},
        {"invisible parent", [](Group& g, RectShape&) { g.isVisible = false; }},
        {"alpha zero", [](Group&, RectShape& r) { r.alpha = 0; }},
        {"parent alpha zero", [](Group& g, RectShape&) { g.alpha = 0; }},
        {"transparent fill", [](Group&, RectShape& r) { r.fill.a = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(640, 960, 320, 480);
        auto g = newGroup(s.layer());
        auto r = newRect(g, 160, 240, 100, 100);
        r->setFillColor(1, 1, 1);
        s.draw();
        ASSERT_TRUE(near(s.at(160, 240), WHITE));
        c.change(*g, *r);
        s.draw();
        EXPECT_TRUE(near(s.at(160, 240), BLACK));
    }
    Screen s(640, 960, 320, 480);
    auto r = newRect(s.layer(), 160, 240, 100, 100);
    r->setFillColor(1, 1, 1);
    remove(r);
    s.draw(); // removed but not yet freed, then freed by the settle in draw()
    EXPECT_TRUE(near(s.at(160, 240), BLACK));
}

TEST(Render, StrokeIsDrawnInsideTheEdge) {
    Screen s(640, 960, 320, 480);
    auto r = newRect(s.layer(), 160, 240, 100, 60);
    r->setFillColor(0, 0, 1);
    r->stroke = {1, 1, 1, 1};
    r->strokeWidth = 4;
    s.draw();
    EXPECT_TRUE(near(s.at(160 - 48, 240), WHITE)); // left band
    EXPECT_TRUE(near(s.at(160 + 48, 240), WHITE)); // right band
    EXPECT_TRUE(near(s.at(160, 240 - 28), WHITE)); // top band
    EXPECT_TRUE(near(s.at(160, 240 + 28), WHITE)); // bottom band
    EXPECT_TRUE(near(s.at(160, 240), BLUE));
    EXPECT_TRUE(near(s.at(160 - 53, 240), BLACK)); // nothing outside the box
}

TEST(Render, ATurnedRectIsDrawnTurned) {
    Screen s(640, 960, 320, 480);
    auto r = newRect(s.layer(), 160, 240, 40, 40);
    r->rotation = 45; // a diamond reaching 28 units along each axis
    r->setFillColor(0, 1, 0);
    s.draw();
    for (Vec2 d : {Vec2{25, 0}, Vec2{-25, 0}, Vec2{0, 25}, Vec2{0, -25}})
        EXPECT_TRUE(near(s.at(160 + d.x, 240 + d.y), GREEN)) << "tip " << d.x << "," << d.y;
    for (Vec2 d : {Vec2{18, 18}, Vec2{-18, 18}, Vec2{18, -18}, Vec2{-18, -18}})
        EXPECT_TRUE(near(s.at(160 + d.x, 240 + d.y), BLACK)) << "unturned corner " << d.x << "," << d.y;
}

TEST(Render, ClipsHideWhatLiesOutsideAndNestedClipsIntersect) {
    Screen s(640, 960, 320, 480);
    // A scroll view 100x100 at (50, 50); its content holds a rect reaching past the right edge.
    auto view = newScrollView(s.layer(), 50, 50, 100, 100);
    auto wide = newRect(view->content(), 100, 50, 160, 20); // spans x 20..180 in the view
    wide->setFillColor(1, 0, 0);
    auto turned = newRect(view->content(), 50, 90, 30, 30); // turned: drawn as triangles
    turned->rotation = 45;
    turned->setFillColor(0, 1, 0);
    // An inner clip reaching beyond the outer one: the outer still wins.
    auto inner = newGroup(view->content());
    inner->setPosition(0, 0);
    inner->clip = Rect2{-50, -50, 200, 70}; // y -50..20 inside the view, x -50..150
    auto tall = newRect(inner, 10, 0, 10, 200);
    tall->setFillColor(1, 1, 1);
    auto spacer = newRect(view->content(), 50, 300, 10, 10); // makes the content long enough to scroll
    spacer->alpha = 0;
    auto above = newRect(s.layer(), 250, 250, 20, 20); // drawn after the view, outside its clip
    above->setFillColor(0, 0, 1);
    s.draw();
    EXPECT_TRUE(near(s.at(250, 250), BLUE)) << "the clip ends with the view";

    EXPECT_TRUE(near(s.at(50 + 90, 50 + 50), RED));
    EXPECT_TRUE(near(s.at(50 + 110, 50 + 50), BLACK)) << "past the view's right edge";
    EXPECT_TRUE(near(s.at(50 + 50, 50 + 90), GREEN));
    EXPECT_TRUE(near(s.at(50 + 50, 50 + 105), BLACK)) << "the turned rect's tip below the view";
    EXPECT_TRUE(near(s.at(50 + 10, 50 + 10), WHITE));
    EXPECT_TRUE(near(s.at(50 + 10, 50 + 30), BLACK)) << "below the inner clip";
    EXPECT_TRUE(near(s.at(50 + 10, 50 - 10), BLACK)) << "above the outer clip, inside the inner one";

    // Scrolling moves the content under the fixed clip.
    view->scrollToY(-40);
    s.draw();
    EXPECT_TRUE(near(s.at(50 + 50, 50 + 50), GREEN));
    EXPECT_TRUE(near(s.at(50 + 90, 50 + 10), RED));
    EXPECT_TRUE(near(s.at(50 + 90, 50 - 10 + 4), BLACK)) << "the red rect scrolled out the top";
}

// A scroll view's mask fades what it shows by the mask's brightness: the mask lies centred on the
// view at its scale and stays put while the content scrolls; without the mask picture the view
// only clips.
TEST(Render, AScrollViewMaskFadesItsContentByTheMasksBrightness) {
    const std::string dir = fixtureDir("mask");
    // 20 x 20 pixels shown at half scale over an 8 x 8 view: a black frame of 2 pixels, then rows
    // of a quarter, a half and three quarters brightness, white within, and the same upwards at
    // the bottom.
    const int FADE[3] = {64, 128, 192};
    SDL_Surface* m = SDL_CreateRGBSurfaceWithFormat(0, 20, 20, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const int edge = std::min(y, 19 - y) - 2;
            const int v = x < 2 || x > 17 || edge < 0 ? 0 : edge < 3 ? FADE[edge] : 255;
            static_cast<Uint32*>(m->pixels)[y * (m->pitch / 4) + x] = 0xFF000000u | Uint32(v) * 0x010101u;
        }
    ASSERT_EQ(IMG_SavePNG(m, (dir + "/assets/mask.png").c_str()), 0);
    SDL_FreeSurface(m);
    auto faded = [](int v) { return Rgb{255, v, v}; }; // white over red, v of 255 showing

    // Direct drawing on a renderer without its blend modes mixes on the processor instead.
    for (Renderer::Drawing drawing : BOTH_DRAWINGS)
        for (const char* maskFile : {"assets/mask.png", "assets/missing.png"}) {
            SCOPED_TRACE(std::string(nameOf(drawing)) + ": " + maskFile);
            const bool masked = std::string(maskFile) == "assets/mask.png";
            Screen s(640, 960, 320, 480, dir, {}, drawing); // 2 pixels a unit: the mask lands 1:1
            auto under = newRect(s.layer(), 54, 54, 20, 20);
            under->setFillColor(1, 0, 0);
            auto view = newScrollView(s.layer(), 50, 50, 8, 8, maskFile, 0.5f);
            auto white = newRect(view->content(), 4, 8, 8, 16); // twice the view's height: it scrolls
            white->setFillColor(1, 1, 1);
            s.draw();
            // Screen row 100 is the view's top pixel row, 115 its bottom one.
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                const Rgb top = pixelAt(s.screen->surface(), 108, 100 + k);
                const Rgb bottom = pixelAt(s.screen->surface(), 108, 115 - k);
                EXPECT_TRUE(near(top, masked ? faded(FADE[k]) : WHITE, 2));
                EXPECT_TRUE(near(bottom, masked ? faded(FADE[k]) : WHITE, 2));
            }
            EXPECT_TRUE(near(pixelAt(s.screen->surface(), 100, 108), WHITE, 2))
                << "the left column shows whole";
            EXPECT_TRUE(near(s.at(54, 54), WHITE, 2));
            EXPECT_TRUE(near(s.at(54, 49), RED)) << "outside the view";
            view->scrollToY(-4);
            s.draw();
            EXPECT_TRUE(near(pixelAt(s.screen->surface(), 108, 100), masked ? faded(FADE[0]) : WHITE, 2))
                << "the mask does not scroll";
            EXPECT_TRUE(near(s.at(54, 54), WHITE, 2));
        }
}

TEST(Render, AnOutlinedTextStaysVisibleOverItsOwnColour) {
    for (float outline : {0.f, 1.f}) {
        SCOPED_TRACE(outline);
        Screen s(640, 960, 320, 480);
        auto patch = newRect(s.layer(), 160, 240, 320, 480);
        patch->setFillColor(1, 1, 1);
        auto t = newText(s.layer(), "30", 160, 240, Fonts::MISSING_FACE, 40);
        t->setFillColor(1, 1, 1);
        t->setOutline(outline);
        s.draw();
        const Rect2 b = t->contentBounds();
        int dark = 0, white = 0;
        for (float y = b.y; y < b.y + b.h; y += 0.5f)
            for (float x = b.x; x < b.x + b.w; x += 0.5f) {
                const Rgb p = s.at(x, y);
                dark += p.r < 80 && p.g < 80 && p.b < 80;
                white += near(p, WHITE, 8) ? 1 : 0;
            }
        if (outline == 0) {
            EXPECT_EQ(dark, 0) << "white on white: nothing to see";
            continue;
        }
        EXPECT_GT(dark, 100) << "a rim round the figures";
        EXPECT_GT(white, dark) << "the figures and their surround stay white";
        // The rim hugs the figures: 2 pixels wide on this screen, so the picture grows by 2 each side.
        Text bare;
        bare.setText("30");
        bare.setFont(Fonts::MISSING_FACE, 40);
        EXPECT_NEAR(t->width() - bare.width(), 2 * outline, 0.01f);
    }
}

TEST(Render, TextIsDrawnAtItsMeasuredPlaceInItsColour) {
    Screen s(640, 960, 320, 480);
    auto t = newText(s.layer(), "HHHH", 160, 240, "sans-serif", 20);
    t->setFillColor(1, 1, 0);
    s.draw();
    Rect2 b = t->contentBounds();
    int yellow = 0, outside = 0;
    for (float y = b.y - 5; y < b.y + b.h + 5; y += 0.5f)
        for (float x = b.x - 5; x < b.x + b.w + 5; x += 0.5f) {
            Rgb p = s.at(x, y);
            bool lit = p.r > 128 || p.g > 128 || p.b > 128;
            if (!lit) continue;
            if (b.contains({x, y}))
                yellow += near(p, {255, 255, 0}, 40) ? 1 : 0;
            else
                ++outside;
        }
    EXPECT_GT(yellow, 100);
    EXPECT_EQ(outside, 0);
}

TEST(Render, TextIsRenderedAgainOnlyWhenItChanges) {
    Screen s(640, 960, 320, 480);
    auto t = newText(s.layer(), "Score 1", 160, 240, "sans-serif", 16);
    s.draw();
    const uint64_t first = s.renderer().textRenders();
    EXPECT_EQ(first, 1u);
    struct Step {
        const char* name;
        void (*change)(Text&);
        uint64_t renders; // more than before
    } steps[] = {
        {"nothing", [](Text&) {}, 0},
        {"moved, turned and faded", [](Text& x) { x.x += 7, x.rotation = 10, x.alpha = 0.5f; }, 0},
        {"recoloured", [](Text& x) { x.setFillColor(1, 0, 0); }, 0},
        {"same text again", [](Text& x) { x.setText("Score 1"); }, 0},
        {"new text", [](Text& x) { x.setText("Score 2"); }, 1},
        {"new size", [](Text& x) { x.setFont("sans-serif", 18); }, 1},
        {"wrapped", [](Text& x) { x.setText("Score 3 is a long line now"), x.wrapWidth = 50; }, 1},
    };
    uint64_t before = first;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        st.change(*t);
        s.draw();
        s.draw();
        EXPECT_EQ(s.renderer().textRenders() - before, st.renders);
        before = s.renderer().textRenders();
    }
}

TEST(Render, CachedPicturesDoNotPileUp) {
    const std::string dir = fixtureDir("cache");
    writeQuadrants(dir + "/assets/q.png", 40, 40);
    Screen s(640, 960, 320, 480, dir);
    auto spinner = newImage(s.layer(), "assets/q.png");
    spinner->setPosition(160, 240);
    s.draw();
    const size_t baseline = s.renderer().textureCount();
    std::vector<Handle<Text>> texts;
    for (int frame = 0; frame < 60; ++frame) { // a turning, fading picture and fresh texts every frame
        spinner->rotation = float(frame * 3);
        spinner->alpha = 1 - frame / 100.f;
        texts.push_back(newText(s.layer(), "frame " + std::to_string(frame), 100, 100, "sans-serif", 12));
        if (texts.size() > 2) {
            remove(texts.front());
            texts.erase(texts.begin());
        }
        s.draw();
    }
    EXPECT_LE(s.renderer().textureCount(), baseline + 2 * 2 + 1); // two live texts: pixels and copy
    for (auto& t : texts)
        remove(t);
    remove(spinner);
    s.draw();
    EXPECT_EQ(s.renderer().textureCount(), 0u);
}

TEST(Render, TextFieldIsAWhiteBoxWithItsTextClippedAndACaretWhenFocused) {
    Screen s(640, 960, 320, 480);
    auto f = newTextField(s.layer(), 160, 100, 200, 30); // x 60..260, y 85..115
    auto darkest = [&](float x0, float x1) {
        int best = 255;
        for (float x = x0; x < x1; x += 0.5f)
            for (float y = 90; y < 110; y += 0.5f)
                best = std::min(best, s.at(x, y).r);
        return best;
    };
    s.draw();
    EXPECT_TRUE(near(s.at(250, 100), WHITE));
    EXPECT_TRUE(near(s.at(160, 85.2f), {153, 153, 153}, 20)) << "grey border";
    EXPECT_GT(darkest(62, 255), 250) << "an empty field, not focused: nothing but white";

    f->placeholder = "Your name";
    s.draw();
    const int placeholderInk = darkest(64, 200);
    EXPECT_LT(placeholderInk, 200) << "the placeholder shows";
    EXPECT_GT(placeholderInk, 90) << "in grey";

    f->setText("Somchai ใจดี with a much longer name than the box");
    setKeyboardFocus(f.ref());
    s.draw();
    EXPECT_LT(darkest(64, 200), 90) << "the text in dark grey";
    for (float y = 86; y < 115; y += 1)
        EXPECT_TRUE(near(s.at(263, y), BLACK)) << "nothing past the box, y " << y;

    f->setText("");
    s.draw();
    EXPECT_LT(darkest(63.5f, 65.5f), 90) << "a caret at the start of an empty field";
}

// A field shows about twenty characters. While it is edited, a longer text slides left so its last
// characters and the caret after them stay in view, and never over the box's padding; left
// alone, it shows its start.
TEST(Render, AnEditedFieldScrollsItsTextToKeepTheCaretInView) {
    Screen s(640, 960, 320, 480);
    auto f = newTextField(s.layer(), 160, 100, 200, 30); // x 60..260, text from 64 to 256
    auto darkest = [&](float x0, float x1) {
        int best = 255;
        for (float x = x0; x < x1; x += 0.5f)
            for (float y = 90; y < 110; y += 0.5f)
                best = std::min(best, s.at(x, y).r);
        return best;
    };
    // The pixels of the box's inside for a text, focused or not.
    auto drawn = [&](const std::string& text, bool focused) {
        f->setText(text);
        setKeyboardFocus(focused ? f.ref() : Ref{});
        s.draw();
        std::vector<int> px;
        for (float x = 61; x < 259; x += 0.5f)
            for (float y = 87; y < 113; y += 0.5f)
                px.push_back(s.at(x, y).r);
        return px;
    };
    const std::string many(40, '0');
    struct Case {
        const char* what;
        std::string a, b; // differing only in their first or last character
        bool focused;
    } cases[] = {
        {"edited: the last character shows", many + "1", many + "7", true},
        {"left alone: the first character shows", "1" + many, "7" + many, false},
        {"a short text, edited: its end shows", "1234", "1237", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(drawn(c.a, c.focused), drawn(c.b, c.focused));
    }

    drawn(std::string(60, ' '), true);
    EXPECT_LT(darkest(250, 256), 90) << "the caret after sixty spaces";
    drawn(many + "1", true);
    EXPECT_GT(darkest(60.5f, 63.5f), 140) << "no text over the left padding";
    EXPECT_LT(darkest(200, 256), 90) << "the text runs up to the caret";
    drawn("12", true);
    EXPECT_GT(darkest(100, 256), 250) << "a short text stays at the left";
}
