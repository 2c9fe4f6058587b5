// The home screen's artwork and buttons, and the maintenance notice drawn over the same artwork.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Motifs.h"
#include "Text.h"

#include <cmath>

namespace {

// Drawn straight onto a 420 by 132 picture. The shield spans x 14 to 110 and y 8 to 124, and both
// lines of lettering start to its right, so a wider shield would run into the text.
void leagueCrest(cairo_t* cr) {
    // A shield with a crown and a ball, then the league's name beside it.
    const double cx = 62, top = 8, w = 96, h = 116;
    // Only builds a path, on the context it is handed. Filling or clipping uses the path up, so
    // the shield is built again before each paint. The inset moves the top, the sides and the tip,
    // but leaves the heights where the sides start to curve.
    auto shield = [&](cairo_t* c, double inset) {
        cairo_new_path(c);
        cairo_move_to(c, cx - w / 2 + inset, top + inset);
        cairo_line_to(c, cx + w / 2 - inset, top + inset);
        cairo_line_to(c, cx + w / 2 - inset, top + h * 0.5);
        cairo_curve_to(c, cx + w / 2 - inset, top + h * 0.8, cx + w * 0.15, top + h * 0.9, cx,
                       top + h - inset);
        cairo_curve_to(c, cx - w * 0.15, top + h * 0.9, cx - w / 2 + inset, top + h * 0.8, cx - w / 2 + inset,
                       top + h * 0.5);
        cairo_close_path(c);
    };
    softShadow(cr, {cx - w / 2, top, w, h}, 5, 0, 4, pal::BLACK.withAlpha(0.55),
               [&](cairo_t* c) { shield(c, 0); });
    shield(cr, 0);
    setLinear(cr, 0, top, 0, top + h, {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    // The second, smaller shield goes over the gold one and leaves a 6 unit gold rim along the top
    // and the straight sides.
    shield(cr, 6);
    setLinear(cr, 0, top, 0, top + h, {{0, pal::ROYAL}, {1, pal::NIGHT}});
    cairo_fill(cr);
    // The save and restore pair confines the clip to the stripes. Without it the crown, ball and
    // lettering would be cut to the shield as well.
    cairo_save(cr);
    shield(cr, 6);
    cairo_clip(cr);
    for (int i = 0; i < 5; ++i) { // vertical stripes, a nod to a club shirt
        // Half of each 19 unit step is painted. The stripes start at x 20, 39, 58, 77 and 96; the
        // last would end at 105.5, and the clip trims it at the inner edge, x 104.
        cairo_rectangle(cr, cx - w / 2 + 6 + i * 19, top, 9.5, h);
        setColour(cr, pal::CYAN.withAlpha(0.12));
        cairo_fill(cr);
    }
    cairo_restore(cr);
    // Crown.
    cairo_move_to(cr, cx - 26, top + 40);
    cairo_line_to(cr, cx - 30, top + 18);
    cairo_line_to(cr, cx - 14, top + 30);
    cairo_line_to(cr, cx, top + 12);
    cairo_line_to(cr, cx + 14, top + 30);
    cairo_line_to(cr, cx + 30, top + 18);
    cairo_line_to(cr, cx + 26, top + 40);
    cairo_close_path(cr);
    // The gradient runs from y 20 to 48, the crown's own height, so the full change from light to
    // deep gold shows on it.
    setLinear(cr, 0, top + 12, 0, top + 40, {{0, pal::GOLD_LIGHT}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    football(cr, cx, top + 70, 24, 1.1);

    TextStyle big;
    big.size = 50;
    big.fill = Fill::Gold;
    big.stroke = pal::INK;
    big.strokeWidth = 8;
    big.shadow = pal::BLACK.withAlpha(0.6);
    big.shadowDy = 3;
    big.shadowBlur = 3;
    big.spacing = 2;
    big.maxWidth = 286;
    drawTextLeft(cr, "FAN LEAGUE", 124, 50, big);
    // The copy carries over the ink outline, the shadow and the 286 width limit. From x 126 that
    // limit ends at 412, still inside the 420 wide picture.
    TextStyle small = big;
    small.size = 30;
    small.fill = Fill::Ice;
    small.strokeWidth = 6;
    small.spacing = 0;
    drawTextLeft(cr, "ศึกลีกแฟนบอล", 126, 98, small);
}

// Painted from back to front: wall, seat rows, board, then the two edge strips. Later layers hide
// the overhang of earlier ones, so the order matters.
void stand(cairo_t* cr) {
    const double W = 720, H = 177, board = 128;
    // Back wall of the stand, then tiers of seats from the top row down.
    cairo_rectangle(cr, 0, 6, W, board - 6);
    setLinear(cr, 0, 6, 0, board, {{0, hex(0x06103A)}, {1, hex(0x0C1E5C)}});
    cairo_fill(cr);
    setColour(cr, pal::CYAN);
    cairo_rectangle(cr, 0, 4, W, 3);
    cairo_fill(cr);
    glow(cr, W / 2, 6, 300, pal::CYAN.withAlpha(0.12));
    const int rows = 5;
    Rng rng(31);
    for (int r = 0; r < rows; ++r) {
        // Rows grow towards the front. Seat width and pitch gain the same 1.2 per row, so the gap
        // between seats stays 7: 26 less 19 at the back, 30.8 less 23.8 at the front.
        const double y = 14 + r * 23, seatW = 19 + r * 1.2, pitch = 26 + r * 1.2;
        // Riser under the row.
        cairo_rectangle(cr, 0, y + 15, W, 8);
        // The front row's riser covers y 121 to 129, one unit past the top of the board at 128.
        // The board is painted later and covers that unit.
        setColour(cr, hex(0x050C30, 0.9));
        cairo_fill(cr);
        // Odd rows shift by half a pitch so that seats sit between those of the row behind; row 1
        // moves 13.6.
        const double offset = (r % 2) * pitch / 2;
        // Starting a pitch early and ending a pitch late leaves cut-off seats at both edges
        // instead of bare wall.
        for (double x = -pitch + offset; x < W + pitch; x += pitch) {
            // Gold seats spell the brand's tide across the stand.
            const double wave = 2 + 2.2 * std::sin((x / W) * 2 * M_PI * 1.2 + 0.8);
            // The wave runs from -0.2 to 4.2, which rounds to 0 to 4, the five row numbers. At x 0
            // it is about 3.58, so row 4 is gold; at x 360 it is about -0.18, so row 0 is. A
            // different row count needs a new middle and swing.
            const bool gold = std::lround(wave) == r;
            const Colour face = gold ? pal::GOLD : pal::ROYAL.mix(pal::BLUE, 0.35);
            const Rect seat{x, y, seatW, 15};
            roundedRect(cr, seat, 4);
            setLinear(cr, 0, seat.y, 0, seat.bottom(),
                      {{0, face.mix(pal::WHITE, 0.35)}, {1, face.mix(pal::NIGHT, 0.35)}});
            cairo_fill(cr);
            roundedRect(cr, {seat.x, seat.bottom() - 3, seatW, 4}, 2);
            setColour(cr, face.mix(pal::NIGHT, 0.6));
            cairo_fill(cr);
            // Here and there a fan with a scarf held up.
            if (!gold && r > 0 && rng.uniform() < 0.2) {
                const double fx = seat.cx(), fy = seat.y - 1;
                setColour(cr, hex(0x030820));
                cairo_arc(cr, fx, fy - 4, 5.2, 0, 2 * M_PI);
                cairo_fill(cr);
                roundedRect(cr, {fx - 8, fy, 16, 13}, 5);
                cairo_fill(cr);
            }
        }
    }
    // LED advertising board along the front of the stand.
    const Rect led{0, board, W, H - board - 4};
    // The board fills y 128 to 173, which leaves the last 4 units of the picture for the cyan
    // strip at the bottom.
    cairo_rectangle(cr, led.x, led.y, led.w, led.h);
    setLinear(cr, 0, led.y, 0, led.bottom(), {{0, hex(0x02061A)}, {1, hex(0x06103A)}});
    cairo_fill(cr);
    cairo_save(cr);
    cairo_rectangle(cr, led.x, led.y, led.w, led.h);
    cairo_clip(cr);
    for (int i = 0; i < 3; ++i) {
        // Three equal panels of 240 have their centres at 120, 360 and 600. The middle one has a
        // word alone; the outer two pair a mark with a word, which moves 14 right to make room.
        const double cx = 120 + i * 240;
        if (i == 1) {
            TextStyle t;
            t.size = 28;
            t.colour = pal::CYAN;
            t.glow = pal::CYAN.withAlpha(0.8);
            t.glowRadius = 5;
            t.spacing = 4;
            drawText(cr, "TIDEWELL", cx, led.cy(), t);
        } else {
            waveMark(cr, cx - 78, led.cy(), 15);
            TextStyle t;
            t.size = 26;
            t.colour = pal::GOLD;
            t.glow = pal::GOLD.withAlpha(0.7);
            t.glowRadius = 5;
            t.spacing = 3;
            drawText(cr, "MORAVEL", cx + 14, led.cy(), t);
        }
    }
    // The dot grid that makes it read as an LED board.
    setColour(cr, pal::BLACK.withAlpha(0.35));
    for (double y = led.y + 2; y < led.bottom(); y += 4)
        cairo_rectangle(cr, 0, y, W, 1.3);
    cairo_fill(cr);
    cairo_restore(cr);
    // This rail begins at y 127, one unit above the board, so it has to wait until the board's
    // clip is gone.
    cairo_rectangle(cr, 0, board - 1, W, 3);
    setColour(cr, pal::GOLD);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, H - 4, W, 4);
    setColour(cr, pal::CYAN.withAlpha(0.9));
    cairo_fill(cr);
}

// Everything is centred on half of W, which must match the 560 width given in addHome. The glow
// goes first so that it stays behind the lettering.
void campaignLogo(cairo_t* cr) {
    const double W = 560;
    glow(cr, W / 2, 100, 260, pal::CYAN.withAlpha(0.25));
    TextStyle pre;
    pre.size = 24;
    pre.fill = Fill::Gold;
    pre.spacing = 6;
    pre.stroke = pal::INK;
    pre.strokeWidth = 4;
    drawText(cr, "MORAVEL PRESENTS", W / 2, 24, pre);
    TextStyle title;
    title.font = DISPLAY_ITALIC;
    title.size = 118;
    title.fill = Fill::Gold;
    title.stroke = pal::INK;
    title.strokeWidth = 16;
    title.glow = pal::CYAN.withAlpha(0.75);
    title.glowRadius = 14;
    title.shadow = pal::BLACK.withAlpha(0.6);
    title.shadowDy = 8;
    title.shadowBlur = 4;
    title.spacing = 2;
    title.maxWidth = W - 40;
    drawText(cr, "TIDEWELL", W / 2, 100, title);
    // Tagline on a cyan ribbon.
    const Rect ribbon{40, 160, W - 80, 50};
    softShadow(cr, ribbon, 4, 0, 4, pal::BLACK.withAlpha(0.5),
               [&](cairo_t* c) { roundedRect(c, ribbon, 12); });
    roundedRect(cr, ribbon, 12);
    setLinear(cr, 0, ribbon.y, 0, ribbon.bottom(),
              {{0, hex(0x5CEBFF)}, {0.5, pal::CYAN_DEEP}, {1, hex(0x005A8A)}});
    // Keeping the path lets the same outline be stroked. The 2 unit line straddles the edge, one
    // unit inside and one outside.
    cairo_fill_preserve(cr);
    setColour(cr, pal::ICE);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    TextStyle tag;
    tag.size = 30;
    tag.colour = pal::WHITE;
    tag.stroke = pal::NAVY;
    tag.strokeWidth = 5;
    // The ribbon is 480 wide, so the limit of 450 leaves 15 units free at each end.
    tag.maxWidth = ribbon.w - 30;
    drawText(cr, "พินบอลลุ้นบินไปดูบอลติดขอบสนาม!", W / 2, ribbon.cy(), tag);
}

// The shadow is painted first, so the ball lies over it where they meet.
void homeBall(cairo_t* cr) {
    blurred(cr, {24, 136, 112, 20}, 7, [](cairo_t* l) {
        cairo_save(l);
        cairo_translate(l, 80, 149);
        // The squash turns a circle of radius 53 into an ellipse about 9.5 high each way from its
        // centre. The path keeps that shape after the restore, so the fill can follow in normal
        // coordinates.
        cairo_scale(l, 1, 0.18);
        cairo_arc(l, 0, 0, 53, 0, 2 * M_PI);
        cairo_restore(l);
        setColour(l, pal::BLACK.withAlpha(0.55));
        cairo_fill(l);
    });
    football(cr, 80, 74, 69, 0.25);
}

void bottle(cairo_t* cr) {
    // Designed on a 150 x 380 grid and drawn at 0.8: the home group keeps it beside the logo.
    cairo_save(cr);
    // 150 by 380 at 0.8 gives 120 by 304, the size in addHome. The scale holds until the last
    // restore, so all coordinates below, the cap's included, are on the larger grid.
    cairo_scale(cr, 0.8, 0.8);
    const double cx = 75;
    // Builds the glass from x 19 to 131 and y 44 to 374 on whichever context it is given, so the
    // shadow, the fill and the clip share one shape.
    auto outline = [&](cairo_t* c) {
        cairo_new_path(c);
        cairo_move_to(c, cx - 17, 44);
        cairo_line_to(c, cx - 17, 98);
        cairo_curve_to(c, cx - 17, 128, cx - 56, 140, cx - 56, 180);
        cairo_line_to(c, cx - 56, 352);
        cairo_curve_to(c, cx - 56, 368, cx - 46, 374, cx - 30, 374);
        cairo_line_to(c, cx + 30, 374);
        cairo_curve_to(c, cx + 46, 374, cx + 56, 368, cx + 56, 352);
        cairo_line_to(c, cx + 56, 180);
        cairo_curve_to(c, cx + 56, 140, cx + 17, 128, cx + 17, 98);
        cairo_line_to(c, cx + 17, 44);
        cairo_close_path(c);
    };
    softShadow(cr, {cx - 56, 44, 112, 330}, 8, 4, 4, pal::BLACK.withAlpha(0.5), outline);
    // Glass with the cyan drink inside it.
    outline(cr);
    setLinear(cr, cx - 56, 0, cx + 56, 0,
              {{0, hex(0x0474A8)}, {0.35, hex(0x2BD8F5)}, {0.7, hex(0x0FA2D2)}, {1, hex(0x034A78)}});
    cairo_fill(cr);
    // From here to the matching restore everything is cut to the glass. That is why the air, the
    // label and the highlights can be plain rectangles, some as wide as the whole grid.
    cairo_save(cr);
    outline(cr);
    cairo_clip(cr);
    cairo_rectangle(cr, 0, 0, 150, 120); // air above the drink
    setLinear(cr, cx - 56, 0, cx + 56, 0,
              {{0, hex(0x7FB5D8, 0.9)}, {0.4, hex(0xD8F6FF, 0.9)}, {1, hex(0x5A8CB5, 0.9)}});
    cairo_fill(cr);
    setColour(cr, pal::WHITE.withAlpha(0.5));
    // The light line covers y 118 to 121, hiding the hard edge at 120 where air meets drink.
    cairo_rectangle(cr, 0, 118, 150, 3);
    cairo_fill(cr);
    Rng rng(5);
    for (int i = 0; i < 26; ++i) { // bubbles rising in the drink
        // Separate declarations fix the order of the three draws, which function arguments would
        // not. The condensation below uses the same generator, so changing the number of bubbles
        // also moves the droplets.
        const double x = rng.range(cx - 44, cx + 44), y = rng.range(130, 360), r = rng.range(1.2, 3.5);
        cairo_arc(cr, x, y, r, 0, 2 * M_PI);
        setColour(cr, pal::WHITE.withAlpha(0.35));
        cairo_fill(cr);
    }
    // Label band with the brand.
    const Rect label{0, 196, 150, 110};
    // The label is painted after the bubbles, so it hides those that fall between y 196 and 306.
    cairo_rectangle(cr, label.x, label.y, label.w, label.h);
    setLinear(cr, 0, label.y, 0, label.bottom(), {{0, pal::ROYAL}, {1, pal::NAVY}});
    cairo_fill(cr);
    cairo_rectangle(cr, 0, label.y, 150, 5);
    cairo_rectangle(cr, 0, label.bottom() - 5, 150, 5);
    setColour(cr, pal::GOLD);
    cairo_fill(cr);
    waveMark(cr, cx, label.y + 34, 22);
    TextStyle t;
    t.size = 21;
    t.fill = Fill::Gold;
    t.spacing = 1;
    drawText(cr, "MORAVEL", cx, label.y + 76, t);
    t.size = 11;
    t.fill = Fill::Ice;
    t.spacing = 2;
    drawText(cr, "SPORT WATER", cx, label.y + 95, t);
    // Highlights: a long streak down the left, a cyan rim on the right.
    setLinear(
        cr, cx - 50, 0, cx - 30, 0,
        {{0, pal::WHITE.withAlpha(0)}, {0.5, pal::WHITE.withAlpha(0.55)}, {1, pal::WHITE.withAlpha(0)}});
    // The rectangle covers x 25 to 45, the same span as the gradient, which is clear at both ends,
    // so the streak shows no hard sides.
    cairo_rectangle(cr, cx - 50, 150, 20, 210);
    cairo_fill(cr);
    setLinear(cr, cx + 40, 0, cx + 56, 0, {{0, pal::CYAN.withAlpha(0)}, {1, pal::CYAN.withAlpha(0.8)}});
    cairo_rectangle(cr, cx + 40, 140, 16, 240);
    cairo_fill(cr);
    for (int i = 0; i < 14; ++i) { // condensation
        const double x = rng.range(cx - 50, cx + 48), y = rng.range(140, 365);
        // Keeps droplets off the label and a 4 unit margin, so y between 192 and 310 is passed
        // over. Fewer than 14 may appear, and a skipped one uses two random numbers instead of
        // three.
        if (y > label.y - 4 && y < label.bottom() + 4) continue;
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, 1, 1.3);
        cairo_arc(cr, 0, 0, rng.range(1.5, 3.2), 0, 2 * M_PI);
        cairo_restore(cr);
        setColour(cr, pal::WHITE.withAlpha(0.6));
        cairo_fill(cr);
    }
    // Ends the clip but not the 0.8 scale. The cap lies mostly above the glass and would be cut
    // away if it were drawn earlier.
    cairo_restore(cr);
    // Cap.
    const Rect cap{cx - 22, 8, 44, 40};
    // The cap reaches down to y 48 and so overlaps the neck, which starts at 44, leaving no gap
    // between them.
    roundedRect(cr, cap, 6);
    setLinear(cr, cap.x, 0, cap.right(), 0, {{0, pal::GOLD_DEEP}, {0.4, pal::GOLD_LIGHT}, {1, pal::BRONZE}});
    cairo_fill(cr);
    setColour(cr, pal::BRONZE.withAlpha(0.6));
    cairo_set_line_width(cr, 1.5);
    // Ridges stand at x 58 to 93 in steps of 5, eight in all, and share one stroke.
    for (double x = cap.x + 5; x < cap.right() - 2; x += 5) {
        cairo_move_to(cr, x, cap.y + 5);
        cairo_line_to(cr, x, cap.bottom() - 4);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

void arrow(cairo_t* cr) {
    // Drawn big and bold: the home screen shows it at 0.15.
    auto shape = [](cairo_t* c) {
        cairo_new_path(c);
        cairo_move_to(c, 62, 14);
        cairo_line_to(c, 138, 14);
        cairo_line_to(c, 138, 112);
        cairo_line_to(c, 184, 112);
        cairo_line_to(c, 100, 222);
        cairo_line_to(c, 16, 112);
        cairo_line_to(c, 62, 112);
        cairo_close_path(c);
    };
    // A wide blurred outline under the arrow makes its cyan halo, so it has to be painted before
    // the arrow itself.
    blurred(cr, {0, 0, 200, 240}, 10, [&](cairo_t* l) {
        shape(l);
        setColour(l, pal::CYAN.withAlpha(0.9));
        cairo_set_line_width(l, 26);
        cairo_set_line_join(l, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(l);
    });
    shape(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 14);
    setColour(cr, pal::INK);
    // The stroke is 14 wide and centred on the edge. The gold fill then covers its inner half and
    // leaves 7 units of ink outside.
    cairo_stroke_preserve(cr);
    setLinear(cr, 0, 14, 0, 222, {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
}

// 68 pixels: shown at 0.4 and centred 14 units from the top, it stays inside the top edge.
void optionButton(cairo_t* cr) {
    // Body and gear share the centre 34, 31, three units above the middle of the picture. Move
    // them together.
    roundButtonBody(cr, 34, 31, 28, Look::Blue);
    drawIcon(cr, Icon::Gear, 34, 31, 34, pal::WHITE);
}

// The striped panel is painted in full and then mostly covered by the inner plate, so the stripes
// remain only as a border.
void underConstruction(cairo_t* cr) {
    const Rect r{6, 6, 428, 134};
    softShadow(cr, r, 6, 0, 5, pal::BLACK.withAlpha(0.55), [&](cairo_t* c) { roundedRect(c, r, 16); });
    // Hazard stripes round the edge.
    cairo_save(cr);
    roundedRect(cr, r, 16);
    cairo_clip(cr);
    setColour(cr, pal::GOLD);
    cairo_paint(cr);
    setColour(cr, pal::NAVY);
    // Each stripe is 18 wide in a step of 36, so navy and gold bands are equal, and it shifts 150
    // right over 150 down, a 45 degree slant. Starting at -140 brings the first one to x 10 at the
    // bottom, which fills the lower left.
    for (double x = -140; x < 460; x += 36) {
        cairo_move_to(cr, x, 0);
        cairo_line_to(cr, x + 18, 0);
        cairo_line_to(cr, x + 18 + 150, 150);
        cairo_line_to(cr, x + 150, 150);
        cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_restore(cr);
    const Rect inner = r.inset(14);
    roundedRect(cr, inner, 8);
    setLinear(cr, 0, inner.y, 0, inner.bottom(), {{0, pal::ROYAL}, {1, pal::NIGHT}});
    cairo_fill(cr);
    TextStyle t;
    t.size = 40;
    t.fill = Fill::Gold;
    t.stroke = pal::INK;
    t.strokeWidth = 6;
    t.maxWidth = inner.w - 30;
    drawText(cr, "ปิดปรับปรุงชั่วคราว", inner.cx(), inner.y + 38, t);
    // The second line reuses the style, so the ink outline colour and the width limit still apply.
    t.size = 24;
    t.fill = Fill::Ice;
    t.strokeWidth = 4;
    t.spacing = 3;
    drawText(cr, "UNDER CONSTRUCTION", inner.cx(), inner.y + 82, t);
}

} // namespace

// Pairs each output path and pixel size with the function that paints it. The painters use fixed
// coordinates, so a size changed here must be changed in its painter as well.
void addHome(Catalog& c) {
    c.pictures.push_back({"assets/home/bpl-logo.png", 420, 132, leagueCrest});
    c.pictures.push_back({"assets/home/chair.png", 720, 177, stand, {2, 4}});
    c.pictures.push_back({"assets/home/cam-logo.png", 560, 220, campaignLogo});
    c.pictures.push_back({"assets/home/ball.png", 160, 160, homeBall});
    c.pictures.push_back({"assets/home/bottle.png", 120, 304, bottle});
    c.pictures.push_back({"assets/home/arrow.png", 200, 240, arrow});
    c.pictures.push_back({"assets/home/option-button.png", 68, 68, optionButton});
    c.pictures.push_back({"assets/home/under-con.png", 440, 150, underConstruction});
    c.pictures.push_back({"assets/home/bt-play.png", 440, 180, [](cairo_t* cr) {
                              labelledButton(cr, 440, 180, Look::Gold, "เล่นเกม", "PLAY NOW", Icon::Play);
                          }});
    struct Menu {
        const char* path;
        const char* thai;
        const char* english;
        Icon icon;
    };
    // The list lasts only as long as the loop, while the painters stay in the catalogue. Each one
    // therefore captures its own copy of the entry; a reference would dangle. The copied pointers
    // stay valid because they point to string literals.
    for (const Menu& m : {Menu{"assets/home/bt-howto.png", "วิธีเล่น", "HOW TO PLAY", Icon::Question},
                          Menu{"assets/home/bt-rule.png", "รางวัล & กติกา", "PRIZES & RULES", Icon::Gift},
                          Menu{"assets/home/bt-ranking.png", "อันดับ", "RANKING", Icon::Podium},
                          Menu{"assets/home/bt-winner.png", "ผู้โชคดี", "WINNERS", Icon::Trophy}})
        c.pictures.push_back({m.path, 296, 104, [m](cairo_t* cr) {
                                  labelledButton(cr, 296, 104, Look::Blue, m.thai, m.english, m.icon);
                              }});
}
