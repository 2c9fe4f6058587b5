// The big messages of a stage: the countdown, GO, time up, next stage, game over and the goal.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Motifs.h"
#include "Text.h"

#include <cmath>
#include <string>

namespace {

// Every measure grows with size, so the look holds at all the scales used here: size 200 gives a
// stroke of 24, a glow radius of 12 and a shadow 10 down with a blur of 6. The style is returned
// by value, so callers change fill, glow or maxWidth on their own copy.
TextStyle hugeStyle(double size) {
    TextStyle t;
    t.font = DISPLAY_ITALIC;
    t.size = size;
    t.fill = Fill::Gold;
    t.stroke = pal::INK;
    t.strokeWidth = size * 0.12;
    t.glow = pal::CYAN.withAlpha(0.7);
    t.glowRadius = size * 0.06;
    t.shadow = pal::BLACK.withAlpha(0.6);
    t.shadowDy = size * 0.05;
    t.shadowBlur = size * 0.03;
    return t;
}

// Draws in a 320 x 320 square centred on 160. The outer ring reaches 118 + 9 = 127 from the
// centre, which leaves the rest of the square to the burst.
void countdown(cairo_t* cr, int n) {
    const double c = 160;
    burst(cr, c, c, 158, 16, pal::CYAN.withAlpha(0.35), n * 0.2);
    cairo_arc(cr, c, c, 118, 0, 2 * M_PI);
    setColour(cr, pal::NAVY.withAlpha(0.85));
    cairo_fill(cr);
    // The dial: a gold ring with one lit segment per second left.
    cairo_set_line_width(cr, 18);
    // cairo_fill has used up the disc's path, so the circle is laid again. This ink ring is 18
    // wide and the segments over it 12, which leaves 3 of ink showing on either side.
    cairo_arc(cr, c, c, 118, 0, 2 * M_PI);
    setColour(cr, pal::INK);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 12);
    for (int i = 0; i < 3; ++i) {
        // Segments start at the top and run clockwise, a third of a turn each. Trimming 0.08
        // radians off both ends leaves gaps of 0.16, about 19 pixels at radius 118.
        const double a0 = -M_PI / 2 + i * 2 * M_PI / 3 + 0.08, a1 = a0 + 2 * M_PI / 3 - 0.16;
        // cairo_arc draws a line from the current point if there is one, so each segment must
        // begin with an empty path.
        cairo_new_path(cr);
        cairo_arc(cr, c, c, 118, a0, a1);
        // For n = 2 the first two segments are gold and the last is royal; for n = 3 the whole
        // dial is lit.
        setColour(cr, i < n ? pal::GOLD : pal::ROYAL);
        cairo_stroke(cr);
    }
    drawText(cr, std::to_string(n), c - 4, c + 2, hugeStyle(200));
}

void go(cairo_t* cr) {
    burst(cr, 240, 150, 240, 20, pal::GOLD.withAlpha(0.4), 0.1);
    glow(cr, 240, 150, 200, pal::CYAN.withAlpha(0.35));
    TextStyle t = hugeStyle(190);
    // Centred on 240 in a picture 480 wide, 430 leaves 25 free at each side.
    t.maxWidth = 430;
    drawText(cr, "GO!", 240, 150, t);
}

// A slanted banner with a Thai headline over an English line.
void banner(cairo_t* cr, double w, double h, Look look, const std::string& thai, const std::string& english) {
    // At 600 x 260 the band runs from x 30 to 570 and y 41.6 to 218.4; the margin takes the
    // shadow, the outline and the burst.
    const Rect band{30, h * 0.16, w - 60, h * 0.68};
    const double slant = 26;
    // Fill, stroke and clip each consume the path, so it is rebuilt from here whenever it is
    // needed again. With the band above, the top edge runs from 56 to 570 and the bottom from 30
    // to 544.
    auto shape = [&](cairo_t* c) {
        cairo_new_path(c);
        cairo_move_to(c, band.x + slant, band.y);
        cairo_line_to(c, band.right(), band.y);
        cairo_line_to(c, band.right() - slant, band.bottom());
        cairo_line_to(c, band.x, band.bottom());
        cairo_close_path(c);
    };
    burst(cr, w / 2, h / 2, w * 0.5, 24, (look == Look::Coral ? pal::CORAL : pal::CYAN).withAlpha(0.3), 0.05);
    softShadow(cr, band, 8, 0, 8, pal::BLACK.withAlpha(0.6), shape);
    cairo_save(cr);
    cairo_translate(cr, 0, 0);
    shape(cr);
    cairo_set_line_width(cr, 12);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    setColour(cr, pal::INK);
    // The outline goes down before the fill, which then hides its inner half and leaves 6 of ink
    // outside the edge. The path is kept for that fill.
    cairo_stroke_preserve(cr);
    Colour top, bottom;
    switch (look) {
    case Look::Coral:
        top = hex(0xFF7A86), bottom = pal::CORAL_DEEP;
        break;
    case Look::Green:
        top = hex(0x5FE08A), bottom = hex(0x0C7A3A);
        break;
    default:
        top = pal::BLUE, bottom = pal::NAVY;
        break;
    }
    setLinear(cr, 0, band.y, 0, band.bottom(), {{0, top}, {1, bottom}});
    cairo_fill(cr);
    shape(cr);
    // The clip holds the gloss inside the band. It has to be gone before the gold edge is stroked,
    // or the outer half of that line would be cut off.
    cairo_clip(cr);
    setLinear(cr, 0, band.y, 0, band.cy(), {{0, pal::WHITE.withAlpha(0.3)}, {1, pal::WHITE.withAlpha(0)}});
    cairo_paint(cr);
    cairo_restore(cr);
    shape(cr);
    cairo_set_line_width(cr, 4);
    setColour(cr, pal::GOLD);
    cairo_stroke(cr);

    TextStyle t = hugeStyle(band.h * 0.5);
    t.fill = Fill::Ice;
    t.glow = pal::CLEAR;
    // 540 - 52 - 20 = 468, so centred text stays between the slanted sides.
    t.maxWidth = band.w - 2 * slant - 20;
    TextStyle e = hugeStyle(band.h * 0.26);
    e.glow = pal::CLEAR;
    e.spacing = e.size * 0.1;
    e.maxWidth = t.maxWidth;
    // Both lines and the gap are centred as one block. If they measured 90 and 40, the gap of 10.6
    // would make 140.6, and the block would start 70.3 above the band's middle.
    const double th = measureText(thai, t).height, eh = measureText(english, e).height, gap = band.h * 0.06;
    const double topY = band.cy() - (th + gap + eh) / 2;
    drawText(cr, thai, w / 2, topY + th / 2, t);
    drawText(cr, english, w / 2, topY + th + gap + eh / 2, e);
}

void goalMessage(cairo_t* cr) {
    const double w = 560, h = 260;
    burst(cr, w / 2, h / 2, 270, 28, pal::GOLD.withAlpha(0.45), 0);
    glow(cr, w / 2, h / 2, 220, pal::CYAN.withAlpha(0.35));
    TextStyle t = hugeStyle(150);
    t.maxWidth = w - 60;
    drawText(cr, "GOAL!", w / 2, 112, t);
    const Rect tag{w / 2 - 120, 190, 240, 54};
    softShadow(cr, tag, 4, 0, 4, pal::BLACK.withAlpha(0.5), [&](cairo_t* c) { pill(c, tag); });
    pill(cr, tag);
    setLinear(cr, 0, tag.y, 0, tag.bottom(), {{0, hex(0xFF7A86)}, {1, pal::CORAL_DEEP}});
    // The path is kept so that the gold outline follows the same pill.
    cairo_fill_preserve(cr);
    setColour(cr, pal::GOLD);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    TextStyle s = labelStyle(Look::Coral, 32);
    drawText(cr, "ประตู! +1000", tag.cx(), tag.cy(), s);
    football(cr, 70, 200, 30, 0.9);
    football(cr, w - 70, 60, 24, 2.1);
}

} // namespace

void addMessages(Catalog& c) {
    // The drawing runs long after this loop has ended, so n is captured by value.
    for (int n = 1; n <= 3; ++n)
        c.pictures.push_back({"assets/game/message" + std::to_string(n) + ".png", 320, 320,
                              [n](cairo_t* cr) { countdown(cr, n); }});
    c.pictures.push_back({"assets/game/messagego.png", 480, 300, go});
    // The size is given twice, to the catalogue and to banner, which lays itself out from its own
    // arguments; the two must agree or the art no longer fills the picture.
    c.pictures.push_back({"assets/game/messagetime.png", 600, 260,
                          [](cairo_t* cr) { banner(cr, 600, 260, Look::Coral, "หมดเวลา!", "TIME UP"); }});
    c.pictures.push_back({"assets/game/next.png", 600, 260,
                          [](cairo_t* cr) { banner(cr, 600, 260, Look::Green, "ผ่านด่าน!", "NEXT STAGE"); }});
    c.pictures.push_back({"assets/game/over.png", 600, 260,
                          [](cairo_t* cr) { banner(cr, 600, 260, Look::Blue, "จบเกม", "GAME OVER"); }});
    c.pictures.push_back({"assets/game/messagegoal.png", 560, 260, goalMessage});
}
