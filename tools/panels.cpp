// Panels, cards, bars and headers: the surfaces the screens lay their texts and buttons on.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Motifs.h"
#include "Text.h"

#include <cmath>

namespace {

// Used both as the catalogued picture size and as the size passed to ribbonHeader, so the two
// cannot drift apart.
constexpr int HEADER_W = 600, HEADER_H = 110;

// Coordinates here are pixels of the 600 x 380 base picture. render scales the context for larger
// files, so the same numbers serve every size. The panel ends at 592 and 372, leaving a margin of
// 8 at the right and below.
void popupPanel(cairo_t* cr) {
    glassPanel(cr, {8, 6, 584, 366}, 28);
}

// Built from the back forwards: shadow, gold plate, grass, pitch markings, then the band for the
// name. The plate stays visible only as a rim of 6, because the grass is painted over it on an
// inset rectangle.
void teamPanel(cairo_t* cr) {
    const Rect r{6, 6, 508, 186};
    softShadow(cr, r, 8, 0, 6, pal::BLACK.withAlpha(0.55), [&](cairo_t* c) { roundedRect(c, r, 24); });
    roundedRect(cr, r, 24);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    const Rect field = r.inset(6);
    cairo_save(cr);
    roundedRect(cr, field, 19);
    // Everything up to the restore is cut to the rounded field, so stripes, markings and glow may
    // run past its edges without touching the gold rim.
    cairo_clip(cr);
    setLinear(cr, 0, field.y, 0, field.bottom(), {{0, hex(0x1DA050)}, {1, hex(0x0C5A2C)}});
    cairo_paint(cr);
    // The field is split into ten strips of 49.6, and only the even ones are lightened; the odd
    // ones keep the plain grass gradient.
    for (int i = 0; i < 10; i += 2) {
        cairo_rectangle(cr, field.x + i * field.w / 10, field.y, field.w / 10, field.h);
        setColour(cr, pal::WHITE.withAlpha(0.06));
        cairo_fill(cr);
    }
    setColour(cr, pal::WHITE.withAlpha(0.45));
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, field.cx(), field.y);
    cairo_line_to(cr, field.cx(), field.bottom());
    cairo_stroke(cr);
    cairo_arc(cr, field.cx(), field.cy(), 52, 0, 2 * M_PI);
    cairo_stroke(cr);
    // The penalty boxes start 3 outside the field on purpose. Their outer lines, 3 wide, fall
    // wholly beyond the clip, so only the three inner sides show, reaching 59 into the pitch.
    // Their height of 104 matches the centre circle's diameter.
    cairo_rectangle(cr, field.x - 3, field.cy() - 52, 62, 104);
    cairo_rectangle(cr, field.right() - 59, field.cy() - 52, 62, 104);
    cairo_stroke(cr);
    glow(cr, field.cx(), field.y, 300, pal::ICE.withAlpha(0.25));
    // A dark band across the middle keeps the club's name readable over the grass.
    const Rect band{field.x, field.cy() - 34, field.w, 68};
    // The gradient runs across, not down: full strength over the middle 60% of the width, fading
    // to 0.35 at both ends so the grass still shows there.
    setLinear(cr, band.x, 0, band.right(), 0,
              {{0, pal::NAVY.withAlpha(0.35)},
               {0.2, pal::NAVY.withAlpha(0.85)},
               {0.8, pal::NAVY.withAlpha(0.85)},
               {1, pal::NAVY.withAlpha(0.35)}});
    cairo_rectangle(cr, band.x, band.y, band.w, band.h);
    cairo_fill(cr);
    setColour(cr, pal::CYAN.withAlpha(0.8));
    // Both rules go into one path and are filled together. They lie inside the band's 68, along
    // its top and bottom edges.
    cairo_rectangle(cr, band.x, band.y, band.w, 2);
    cairo_rectangle(cr, band.x, band.bottom() - 2, band.w, 2);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Rows of the score card, in pixels of the card: the screens put their labels and values on them.
constexpr double CARD_ROW_TOP = 34, CARD_ROW_PITCH = 62, CARD_ROW_H = 54, CARD_TOTAL_TOP = 288;

// Layout is in pixels of the 600 x 420 card. Texts placed over the card depend on the same row
// constants, so moving a row here means moving its label and value too.
void resultCard(cairo_t* cr) {
    glassPanel(cr, {6, 6, 588, 408}, 26);
    // Tops fall at 34, 96, 158 and 220, with 62 - 54 = 8 between rows. The last row ends at 274,
    // 14 above the total box; a fifth row would run into it.
    for (int i = 0; i < 4; ++i) {
        const Rect row{30, CARD_ROW_TOP + i * CARD_ROW_PITCH, 540, CARD_ROW_H};
        roundedRect(cr, row, 12);
        setColour(cr, (i % 2 ? pal::CYAN : pal::WHITE).withAlpha(0.07));
        cairo_fill(cr);
        roundedRect(cr, row, 12);
        setColour(cr, pal::CYAN.withAlpha(0.25));
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
    }
    const Rect total{30, CARD_TOTAL_TOP, 540, 104};
    roundedRect(cr, total, 16);
    setLinear(cr, 0, total.y, 0, total.bottom(), {{0, hex(0x030824, 0.9)}, {1, hex(0x0A1A4F, 0.9)}});
    cairo_fill(cr);
    roundedRect(cr, total, 16);
    setColour(cr, pal::GOLD);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    TextStyle t;
    t.size = 18;
    t.colour = pal::CYAN;
    t.spacing = 2;
    // The caption sits 16 below the top of the box, and the glow is centred 48 lower, leaving the
    // lower part of the box clear of text.
    drawText(cr, "คะแนนรวม  ·  TOTAL", total.cx(), total.y + 16, t);
    glow(cr, total.cx(), total.y + 64, 200, pal::GOLD.withAlpha(0.12));
}

// Two nested pills make the bar: a gold one, and a navy one inset by 4 that leaves the gold as a
// rim. The wells and gloss are then drawn inside the navy pill.
void weekBar(cairo_t* cr) {
    const Rect r{4, 4, 592, 56};
    softShadow(cr, r, 5, 0, 4, pal::BLACK.withAlpha(0.55), [&](cairo_t* c) { pill(c, r); });
    pill(cr, r);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    const Rect inner = r.inset(4);
    pill(cr, inner);
    setLinear(cr, 0, inner.y, 0, inner.bottom(), {{0, pal::ROYAL}, {0.55, pal::NAVY}, {1, pal::NIGHT}});
    cairo_fill(cr);
    cairo_save(cr);
    pill(cr, inner);
    // Needed because the wells are slightly larger than the pill's round ends and the gloss is a
    // plain rectangle; without it both would spill on to the gold.
    cairo_clip(cr);
    glow(cr, inner.cx(), inner.y, 220, pal::CYAN.withAlpha(0.3));
    // Darker wells at both ends, where the week arrows sit.
    for (double x : {inner.x + inner.h / 2, inner.right() - inner.h / 2}) {
        // The wells share their centres with the pill's round ends, at x 32 and 568. Their radius
        // is 24 + 2 = 26, so they reach the edge with no sliver left between.
        cairo_arc(cr, x, inner.cy(), inner.h / 2 + 2, 0, 2 * M_PI);
        setColour(cr, pal::NIGHT.withAlpha(0.6));
        cairo_fill(cr);
    }
    setLinear(cr, 0, inner.y, 0, inner.cy(), {{0, pal::WHITE.withAlpha(0.16)}, {1, pal::WHITE.withAlpha(0)}});
    cairo_rectangle(cr, inner.x, inner.y, inner.w, inner.h / 2);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The fill is slightly translucent at 0.92, so whatever lies behind the row shows through faintly.
void rankRow(cairo_t* cr) {
    const Rect r{3, 3, 594, 50};
    roundedRect(cr, r, 14);
    setLinear(cr, r.x, 0, r.right(), 0,
              {{0, hex(0x123A96, 0.92)}, {0.7, hex(0x0A1A4F, 0.92)}, {1, hex(0x0E2A78, 0.92)}});
    cairo_fill(cr);
    cairo_save(cr);
    roundedRect(cr, r, 14);
    // The clip rounds the corners of the gloss and of the tab, which are both drawn as square
    // rectangles.
    cairo_clip(cr);
    setLinear(cr, 0, r.y, 0, r.cy(), {{0, pal::WHITE.withAlpha(0.14)}, {1, pal::WHITE.withAlpha(0)}});
    cairo_rectangle(cr, r.x, r.y, r.w, r.h / 2);
    cairo_fill(cr);
    cairo_rectangle(cr, r.x, r.y, 8, r.h); // the cyan tab that marks the row as tappable
    setColour(cr, pal::CYAN);
    cairo_fill(cr);
    cairo_restore(cr);
    // Stroked after the restore so that the line keeps its full width of 2, and last so that it
    // also runs over the tab's outer edge.
    roundedRect(cr, r, 14);
    setColour(cr, pal::CYAN.withAlpha(0.55));
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
}

// The scroll view's mask: white shows, black hides, with a black frame, as masks are made.
void scrollMask(cairo_t* cr) {
    // Paint covers the whole 608 x 528 canvas. The rectangle inside is 4 smaller on every side,
    // and what remains around it is the black frame.
    setColour(cr, pal::BLACK);
    cairo_paint(cr);
    const Rect inside{4, 4, 600, 520};
    constexpr double FEATHER = 14; // soft top and bottom edges, so text scrolls out rather than being cut
    // Stops are fractions of the height, so the feather is divided by it: 14 / 520 is about 0.027.
    // The mask goes from black at y 4 to white at 18, stays white to 510 and is black again at
    // 524. The left and right edges stay hard.
    setLinear(cr, 0, inside.y, 0, inside.bottom(),
              {{0, pal::BLACK},
               {FEATHER / inside.h, pal::WHITE},
               {1 - FEATHER / inside.h, pal::WHITE},
               {1, pal::BLACK}});
    cairo_rectangle(cr, inside.x, inside.y, inside.w, inside.h);
    cairo_fill(cr);
}

} // namespace

void addPanels(Catalog& c) {
    struct Header {
        const char* path;
        const char* thai;
        const char* english;
    };
    // This list is gone by the time the pictures are drawn, so each lambda copies its h. The
    // copied pointers stay valid because they point at string literals.
    for (const Header& h : {Header{"assets/winner/header-winner.png", "ประกาศรายชื่อผู้โชคดี", "WINNERS"},
                            Header{"assets/team/head-teamselect.png", "เลือกทีมโปรดของคุณ", "SELECT YOUR TEAM"},
                            Header{"assets/setting/head-setting.png", "ตั้งค่า", "SETTINGS"},
                            Header{"assets/result/head-resultscore.png", "สรุปคะแนน", "YOUR SCORE"},
                            Header{"assets/ranking/head-ranking.png", "อันดับคะแนน", "RANKING"},
                            Header{"assets/ruleprize/head-prize-rule.png", "รางวัลและกติกา", "PRIZES & RULES"},
                            Header{"assets/howtoplay/head-howtoplay.png", "วิธีเล่น", "HOW TO PLAY"}})
        c.pictures.push_back({h.path, HEADER_W, HEADER_H,
                              [h](cairo_t* cr) { ribbonHeader(cr, HEADER_W, HEADER_H, h.thai, h.english); }});
    // Each size must hold the rectangles written into its drawing function, shadow and stroke
    // included; changing one without the other crops the art or leaves it off centre.
    c.pictures.push_back({"assets/bgpopup.png", 600, 380, popupPanel});
    c.pictures.push_back({"assets/team/bg-team.png", 520, 200, teamPanel});
    c.pictures.push_back({"assets/result/bg-resultscore.png", 600, 420, resultCard});
    c.pictures.push_back({"assets/ranking/bg-week.png", 600, 64, weekBar});
    c.pictures.push_back({"assets/ranking/bg-rank.png", 600, 56, rankRow});
    c.pictures.push_back({"assets/scrollViewMask-260.png", 608, 528, scrollMask});
}
