// Screen chrome: the night-stadium background, the footer badges, the profile bar and the loading
// overlay's picture.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Motifs.h"
#include "Text.h"

#include <cmath>

namespace {

// addChrome repeats these as plain 720 and 1140, so a change here has to be made there too.
constexpr double BG_W = 720, BG_H = 1140;
constexpr double HORIZON = 700; // where the stands meet the grass

// The lamps centre on (x, y). A side of 1 suits the left tower and -1 the right one: it mirrors
// the lean of the mast and the way the beams spread. With x 80 and side 1 the feet stand at 64 and
// 76, so the mast leans outwards going down.
void floodlight(cairo_t* cr, double x, double y, double towerFoot, double side) {
    // Lattice mast down to the roof of the stand.
    cairo_save(cr);
    setColour(cr, hex(0x0B1640));
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, x - 14, y + 30);
    cairo_line_to(cr, x - 6 - side * 10, towerFoot);
    cairo_move_to(cr, x + 14, y + 30);
    cairo_line_to(cr, x + 6 - side * 10, towerFoot);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.5);
    // Each step adds two crossing braces. Their half width narrows from 14 at the top to 6 at the
    // foot and their centre shifts by the same 10 px as the legs, so the ends of the braces stay
    // on the legs.
    for (double t = 0; t < 1; t += 0.08) {
        double ya = y + 30 + (towerFoot - y - 30) * t, yb = y + 30 + (towerFoot - y - 30) * (t + 0.08);
        double wa = 14 - 8 * t, wb = 14 - 8 * (t + 0.08), oa = -side * 10 * t, ob = -side * 10 * (t + 0.08);
        cairo_move_to(cr, x - wa + oa, ya);
        cairo_line_to(cr, x + wb + ob, yb);
        cairo_move_to(cr, x + wa + oa, ya);
        cairo_line_to(cr, x - wb + ob, yb);
    }
    cairo_stroke(cr);
    // Beams fanning down onto the pitch.
    for (int k = 0; k < 3; ++k) {
        // The narrowest beam lands nearest the middle and wider ones nearer the tower's own side.
        // For side 1 the targets are 320, 250 and 180, with half widths 90, 150 and 210.
        const double spread = 90 + 60 * k, target = BG_W / 2 - side * (40 + 70 * k);
        cairo_move_to(cr, x - 30, y);
        cairo_line_to(cr, x + 30, y);
        cairo_line_to(cr, target + spread, BG_H * 0.92);
        cairo_line_to(cr, target - spread, BG_H * 0.92);
        cairo_close_path(cr);
        // The gradient runs out at 0.9 of the height, about 1026, just short of the beam's lower
        // edge near 1049, so no hard edge shows on the grass.
        setLinear(
            cr, x, y, target, BG_H * 0.9,
            {{0, pal::ICE.withAlpha(0.13)}, {0.6, pal::CYAN.withAlpha(0.04)}, {1, pal::CYAN.withAlpha(0)}});
        cairo_fill(cr);
    }
    // A wide faint glow and a tighter bright one go behind the frame. The white glow after the
    // lamps lies over the frame, so the light seems to spill across it.
    glow(cr, x, y, 210, pal::CYAN.withAlpha(0.28));
    glow(cr, x, y, 90, pal::ICE.withAlpha(0.7));
    // The lamp bank: four by three lamps on a dark frame.
    roundedRect(cr, {x - 44, y - 30, 88, 62}, 6);
    setColour(cr, hex(0x0A1440));
    cairo_fill(cr);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // Lamps of 16 by 14 at steps of 20 and 19 fill the 88 by 62 frame with even margins: 6
            // px left and right, 5 px above and below.
            const double lx = x - 38 + c * 20, ly = y - 25 + r * 19;
            roundedRect(cr, {lx, ly, 16, 14}, 3);
            setRadial(cr, lx + 8, ly + 7, 0, 11, {{0, pal::WHITE}, {0.7, pal::ICE}, {1, pal::CYAN}});
            cairo_fill(cr);
        }
    glow(cr, x, y, 55, pal::WHITE.withAlpha(0.55));
    cairo_restore(cr);
}

void stands(cairo_t* cr) {
    // The far side of the bowl: roof edge, tiers, and the crowd as flecks of scarf colours.
    const double top = 520;
    cairo_move_to(cr, 0, top + 40);
    // The roof starts and ends at 560, and the control points at 510 lift its middle to about 522.
    // The light strip below repeats this curve because the fill consumes the path, so both must
    // change together.
    cairo_curve_to(cr, 200, top - 10, 520, top - 10, BG_W, top + 40);
    cairo_line_to(cr, BG_W, HORIZON);
    cairo_line_to(cr, 0, HORIZON);
    cairo_close_path(cr);
    setLinear(cr, 0, top, 0, HORIZON, {{0, hex(0x0A1748)}, {0.5, hex(0x0C1E5C)}, {1, hex(0x07113A)}});
    cairo_fill(cr);
    // Roof lip with a cyan light strip.
    cairo_move_to(cr, 0, top + 40);
    cairo_curve_to(cr, 200, top - 10, 520, top - 10, BG_W, top + 40);
    setColour(cr, pal::CYAN.withAlpha(0.75));
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    Rng rng(2024);
    const Colour flecks[] = {pal::CYAN, pal::GOLD, pal::WHITE, pal::BLUE, pal::CORAL};
    for (int tier = 0; tier < 7; ++tier) {
        const double y = top + 48 + tier * 19;
        setColour(cr, hex(0x15307A, 0.55));
        cairo_rectangle(cr, 0, y + 13, BG_W, 2);
        cairo_fill(cr);
        // A random start and uneven steps keep flecks in neighbouring tiers from lining up in
        // columns.
        for (double x = rng.range(0, 6); x < BG_W; x += rng.range(4, 8)) {
            const double curve = 26 * std::pow((x - BG_W / 2) / (BG_W / 2), 2);
            if (y - curve * (1 - tier / 8.0) < top + 10) continue;
            const Colour c = flecks[rng.below(5)];
            setColour(cr, c.withAlpha(rng.range(0.18, 0.55)));
            cairo_arc(cr, x, y + rng.range(-2, 4), rng.range(1.2, 2.4), 0, 2 * M_PI);
            cairo_fill(cr);
        }
    }
    for (int i = 0; i < 14; ++i) // camera flashes
        glow(cr, rng.range(20, BG_W - 20), rng.range(top + 50, HORIZON - 30), rng.range(5, 10),
             pal::WHITE.withAlpha(0.9));
    // Advertising ring between the stand and the grass.
    cairo_rectangle(cr, 0, HORIZON - 22, BG_W, 22);
    setLinear(cr, 0, HORIZON - 22, 0, HORIZON, {{0, hex(0x06103A)}, {1, hex(0x0B1E63)}});
    cairo_fill(cr);
    tideRibbons(cr, 0, HORIZON - 24, BG_W, 24, 0.5, 11);
    cairo_rectangle(cr, 0, HORIZON - 23, BG_W, 2);
    setColour(cr, pal::CYAN.withAlpha(0.8));
    cairo_fill(cr);
}

void pitch(cairo_t* cr) {
    cairo_rectangle(cr, 0, HORIZON, BG_W, BG_H - HORIZON);
    setLinear(cr, 0, HORIZON, 0, BG_H, {{0, hex(0x0F5A2D)}, {0.35, hex(0x178A42)}, {1, hex(0x0B4A25)}});
    cairo_fill(cr);
    // Mowing stripes, converging on a point far above the pitch.
    const double vx = BG_W / 2, vy = -900;
    // Stepping by two paints every other 70 px band and leaves the base green between them. The
    // bands run well past both sides, so the stripes still fill the width at the narrower far end.
    for (int i = -12; i < 12; i += 2) {
        const double a = i * 70.0, b = (i + 1) * 70.0;
        // Here bx is an offset from the middle, measured along the bottom edge, and it shrinks
        // towards the vanishing point. At the horizon the factor is 1600 / 2040, about 0.78, so a
        // 70 px stripe is about 55 px wide there.
        auto atY = [&](double bx, double y) { return vx + (bx + BG_W / 2 - vx) * (y - vy) / (BG_H - vy); };
        cairo_move_to(cr, atY(a, HORIZON), HORIZON);
        cairo_line_to(cr, atY(b, HORIZON), HORIZON);
        cairo_line_to(cr, atY(b, BG_H), BG_H);
        cairo_line_to(cr, atY(a, BG_H), BG_H);
        cairo_close_path(cr);
        setColour(cr, hex(0x3BD16B, 0.13));
        cairo_fill(cr);
    }
    // The grass has its own generator, as do the crowd and the stars, so changing how many numbers
    // one of them draws leaves the others as they were.
    Rng grass(99);
    cairo_set_line_width(cr, 1.2);
    for (int i = 0; i < 2600; ++i) {
        // Blades grow towards the viewer, from about 2 px at the horizon to 7 px at the bottom.
        // The 440 is BG_H less HORIZON written out, and must follow if either changes.
        const double x = grass.range(0, BG_W), y = grass.range(HORIZON + 2, BG_H),
                     len = 2 + 5 * (y - HORIZON) / 440;
        setColour(cr, (i % 2 ? hex(0x0A4A22) : hex(0x5BE08A)).withAlpha(grass.range(0.08, 0.22)));
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + grass.range(-1, 1), y - len);
        cairo_stroke(cr);
    }
    // Halfway line and centre circle, seen from the stand.
    setColour(cr, pal::WHITE.withAlpha(0.42));
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, 0, 880);
    cairo_line_to(cr, BG_W, 880);
    cairo_stroke(cr);
    cairo_save(cr);
    cairo_translate(cr, BG_W / 2, 880);
    // The squash applies while the arc is added and is undone before stroking. The path survives
    // the restore, giving an ellipse 190 by 57 with a line of even thickness; stroking under the
    // scale would thin it at the near and far sides.
    cairo_scale(cr, 1, 0.3);
    cairo_arc(cr, 0, 0, 190, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_stroke(cr);
    cairo_save(cr);
    cairo_translate(cr, BG_W / 2, 880);
    cairo_scale(cr, 1, 0.3);
    cairo_arc(cr, 0, 0, 9, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_fill(cr);
    // The floodlights pool in the middle of the grass.
    glow(cr, BG_W / 2, 880, 420, hex(0x7CFFB0, 0.16));
}

// Painted strictly back to front: sky, stars, ribbons, stands, pitch, darkening, lamps. Each layer
// counts on covering or tinting the ones before it, so moving a call changes the picture.
void background(cairo_t* cr) {
    setLinear(cr, 0, 0, 0, HORIZON,
              {{0, pal::NIGHT}, {0.35, hex(0x081546)}, {0.7, hex(0x0F2A78)}, {1, hex(0x1B46A8)}});
    // Paints the entire surface. Below the horizon the gradient just holds its last colour, and
    // the pitch covers it later.
    cairo_paint(cr);
    Rng rng(77);
    for (int i = 0; i < 170; ++i) {
        const double x = rng.range(0, BG_W), y = rng.range(0, 500), r = rng.range(0.6, 1.9);
        // Stars dim towards the stands: the factor is 1 at the top and about 0.23 at y 500, the
        // lowest a star can be.
        setColour(cr, pal::ICE.withAlpha(rng.range(0.2, 0.85) * (1 - y / 650)));
        cairo_arc(cr, x, y, r, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    glow(cr, BG_W / 2, 560, 560, pal::CYAN.withAlpha(0.16));
    // Starts 40 px left of the picture and is 80 px wider, so the ends of the ribbons fall outside
    // it.
    tideRibbons(cr, -40, 300, BG_W + 80, 200, 0.16, 3);
    stands(cr);
    pitch(cr);
    // Vignette: the edges fall away so the screens on top stay the brightest thing; the lamps
    // come after it, as nothing dims a floodlight.
    setRadial(cr, BG_W / 2, BG_H * 0.48, BG_W * 0.4, BG_H * 0.72,
              {{0, pal::NIGHT.withAlpha(0)}, {1, pal::NIGHT.withAlpha(0.75)}});
    cairo_paint(cr);
    // A second darkening for the grass alone, starting from nothing at the horizon so that no seam
    // shows there.
    setLinear(
        cr, 0, HORIZON, 0, BG_H,
        {{0, pal::NIGHT.withAlpha(0)}, {0.6, pal::NIGHT.withAlpha(0.15)}, {1, pal::NIGHT.withAlpha(0.6)}});
    cairo_rectangle(cr, 0, HORIZON, BG_W, BG_H - HORIZON);
    cairo_fill(cr);
    floodlight(cr, 80, 190, 530, 1);
    floodlight(cr, BG_W - 80, 190, 530, -1);
}

void footerBrand(cairo_t* cr) {
    // The capsule keeps 3 px clear in the 200 by 56 picture. Its 2.5 px border reaches 1.25 px
    // outwards and is not cut off.
    const Rect r{3, 3, 194, 50};
    softShadow(cr, r, 4, 0, 3, pal::BLACK.withAlpha(0.5), [&](cairo_t* c) { pill(c, r); });
    pill(cr, r);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, pal::ROYAL}, {1, pal::NIGHT}});
    // Keeps the path so that the border can stroke the same capsule without building it again.
    cairo_fill_preserve(cr);
    setColour(cr, pal::GOLD);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    waveMark(cr, r.x + 26, r.cy(), 19);
    moravelWordmark(cr, r.x + 119, r.cy(), 18);
}

// Uses the same capsule, shadow and gradient as footerBrand so that the two badges match; a change
// of shape belongs in both.
void footerCampaign(cairo_t* cr) {
    const Rect r{3, 3, 194, 50};
    softShadow(cr, r, 4, 0, 3, pal::BLACK.withAlpha(0.5), [&](cairo_t* c) { pill(c, r); });
    pill(cr, r);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, pal::ROYAL}, {1, pal::NIGHT}});
    cairo_fill_preserve(cr);
    setColour(cr, pal::CYAN);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    football(cr, r.right() - 26, r.cy(), 18, 0.7);
    TextStyle t;
    t.size = 22;
    t.fill = Fill::Ice;
    t.spacing = 1.5;
    drawText(cr, "TIDEWELL", r.x + 78, r.cy() - 8, t);
    // The style is reused for the second line, so whatever the first line set must be undone. Fill
    // in particular has to return to Plain, since the colour is ignored under a gradient fill.
    t.font = BODY_BOLD;
    t.size = 14;
    t.fill = Fill::Plain;
    t.colour = pal::GOLD;
    t.spacing = 0;
    drawText(cr, "พินบอลแฟนบอล", r.x + 78, r.cy() + 12, t);
}

void profileBar(cairo_t* cr) {
    // Only the lower half shows below the top edge of the screen; the upper half carries on the
    // gradient in case a tall screen ever shows more.
    const double W = 720, body = 160;
    // The tab is centred on the bar, from 280 to 440 around 360, and hangs to 180, which is 20 px
    // below the body. That leaves 4 px of the 184 px picture under it.
    const Rect tab{280, 96, 160, 84};
    // Adds just lines and curves, running from right to left, so the caller must set the starting
    // point first. This lets the same edge close the filled shape and also serve as an open line
    // for the trims.
    auto bottomEdge = [&](cairo_t* c) {
        cairo_line_to(c, W, body);
        cairo_line_to(c, tab.right() + 26, body);
        cairo_curve_to(c, tab.right() + 6, body, tab.right(), tab.bottom() - 2, tab.right() - 26,
                       tab.bottom());
        cairo_line_to(c, tab.x + 26, tab.bottom());
        cairo_curve_to(c, tab.x, tab.bottom() - 2, tab.x - 6, body, tab.x - 26, body);
        cairo_line_to(c, 0, body);
    };
    auto shape = [&](cairo_t* c) {
        cairo_move_to(c, 0, 0);
        cairo_line_to(c, W, 0);
        bottomEdge(c);
        cairo_close_path(c);
    };
    softShadow(cr, {0, 0, W, 184}, 6, 0, 4, pal::BLACK.withAlpha(0.6), shape);
    shape(cr);
    setLinear(cr, 0, 0, 0, 184, {{0, pal::NIGHT}, {0.5, pal::NAVY}, {0.85, hex(0x123A96)}, {1, pal::ROYAL}});
    cairo_fill(cr);
    // The clip holds the ribbons, the glow and the sheen inside the bar's curved outline. It is
    // lifted before the trims, or the lower half of the gold line would be lost.
    cairo_save(cr);
    shape(cr);
    cairo_clip(cr);
    tideRibbons(cr, 0, 100, W, 66, 0.22, 5);
    glow(cr, W / 2, 150, 300, pal::CYAN.withAlpha(0.16));
    setLinear(cr, 0, 92, 0, 128, {{0, pal::WHITE.withAlpha(0.1)}, {1, pal::WHITE.withAlpha(0)}});
    cairo_rectangle(cr, 0, 92, W, 36);
    cairo_fill(cr);
    cairo_restore(cr);
    // A cyan light line just inside the gold edge.
    cairo_save(cr);
    // Shifts just the path; the stroke comes after the restore. The cyan line covers 152 to 154
    // along the body and the gold one 157.5 to 162.5, which leaves a gap of 3.5 px between them.
    cairo_translate(cr, 0, -7);
    cairo_move_to(cr, W, body);
    bottomEdge(cr);
    cairo_restore(cr);
    cairo_set_line_width(cr, 2);
    setColour(cr, pal::CYAN.withAlpha(0.7));
    cairo_stroke(cr);
    // Starting at the right end and leaving the path open keeps gold off the top and sides of the
    // bar.
    cairo_move_to(cr, W, body);
    bottomEdge(cr);
    cairo_set_line_width(cr, 5);
    setColour(cr, pal::GOLD);
    cairo_stroke(cr);
}

void backButton(cairo_t* cr) {
    roundButtonBody(cr, 40, 37, 32, Look::Blue);
    // The chevron sits 3 px left of the disc's centre, towards its point, to look centred. Both
    // are placed 3 px above the middle of the 80 px picture.
    drawIcon(cr, Icon::ChevronLeft, 37, 37, 34, pal::WHITE);
}

void thumbPlaceholder(cairo_t* cr) {
    // With a 3 px border centred on this edge, the line covers exactly from 0 to 60 and fills the
    // picture without being cut.
    const Rect r{1.5, 1.5, 57, 57};
    roundedRect(cr, r, 10);
    setLinear(cr, 0, 0, 0, 60, {{0, hex(0x23408F)}, {1, pal::NAVY}});
    cairo_fill(cr);
    cairo_save(cr);
    // Clips the figure to the rounded corners. The restore must come before the border, since the
    // clip would otherwise remove its outer half.
    roundedRect(cr, r, 10);
    cairo_clip(cr);
    drawIcon(cr, Icon::Person, 30, 34, 44, hex(0x8FA9DD));
    cairo_restore(cr);
    roundedRect(cr, r, 10);
    setColour(cr, pal::CYAN);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
}

// The brand's badge: small enough to sit beside a name in a ranking row as well as on the bar.
void logo(cairo_t* cr) {
    softShadow(cr, {4, 4, 56, 56}, 3, 0, 2, pal::BLACK.withAlpha(0.5),
               [](cairo_t* c) { cairo_arc(c, 32, 32, 28, 0, 2 * M_PI); });
    waveMark(cr, 32, 31, 28);
}

// The panel stops 10 px short of each side of the 240 by 200 picture, which gives its blurred
// shadow room to fade.
void loadingPicture(cairo_t* cr) {
    const Rect r{10, 10, 220, 180};
    softShadow(cr, r, 8, 0, 5, pal::BLACK.withAlpha(0.6), [&](cairo_t* c) { roundedRect(c, r, 28); });
    roundedRect(cr, r, 28);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, hex(0x12307A, 0.95)}, {1, hex(0x050B28, 0.95)}});
    cairo_fill_preserve(cr);
    setColour(cr, pal::CYAN.withAlpha(0.8));
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    // A ring of dots fading round, like a spinner caught mid-turn, around a ball.
    const double cx = 120, cy = 82;
    for (int i = 0; i < 12; ++i) {
        // Starts at the top and goes clockwise in steps of 30 degrees, as y grows downwards in
        // cairo.
        const double a = -M_PI / 2 + i * M_PI / 6;
        // The dots gain strength as they go round: the first has alpha 0.15 and radius 5, the last
        // alpha 1 and radius 7.5. The final three, 9 to 11, are gold and form the bright head.
        const double alpha = 0.15 + 0.85 * i / 11.0;
        setColour(cr, (i > 8 ? pal::GOLD : pal::CYAN).withAlpha(alpha));
        cairo_arc(cr, cx + 52 * std::cos(a), cy + 52 * std::sin(a), 5 + 2.5 * i / 11.0, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    football(cr, cx, cy, 30, 0.3);
    TextStyle t;
    t.size = 22;
    t.fill = Fill::Ice;
    t.stroke = pal::INK;
    t.strokeWidth = 3;
    drawText(cr, "กำลังโหลด...", cx, 160, t);
}

} // namespace

// The sizes here repeat the fixed coordinates inside the drawing functions, which do not receive
// them. Enlarging a picture here alone would leave its drawing in the top left corner.
void addChrome(Catalog& c) {
    c.pictures.push_back({"assets/BG.jpg", 720, 1140, background, {2, 4}});
    c.pictures.push_back({"assets/footer/footer1.png", 200, 56, footerBrand});
    c.pictures.push_back({"assets/footer/footer2.png", 200, 56, footerCampaign});
    c.pictures.push_back({"assets/profile/bar.png", 720, 184, profileBar, {2, 4}});
    c.pictures.push_back({"assets/profile/back.png", 80, 80, backButton});
    c.pictures.push_back({"assets/profile/thump.png", 60, 60, thumbPlaceholder});
    c.pictures.push_back({"assets/profile/logo.png", 64, 64, logo});
    c.pictures.push_back({"assets/loading.png", 240, 200, loadingPicture});
}
