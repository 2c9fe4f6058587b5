// The play screen's heads-up plates and the touch hints on both halves of the table.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Motifs.h"
#include "Text.h"

#include <cmath>

namespace {

void plate(cairo_t* cr, const Rect& r, double radius) {
    softShadow(cr, r, 5, 0, 4, pal::BLACK.withAlpha(0.55), [&](cairo_t* c) { roundedRect(c, r, radius); });
    roundedRect(cr, r, radius);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    const Rect inner = r.inset(4);
    roundedRect(cr, inner, radius - 3);
    setLinear(cr, 0, inner.y, 0, inner.bottom(), {{0, pal::ROYAL}, {0.5, pal::NAVY}, {1, pal::NIGHT}});
    cairo_fill(cr);
    cairo_save(cr);
    roundedRect(cr, inner, radius - 3);
    cairo_clip(cr);
    setLinear(cr, 0, inner.y, 0, inner.cy(), {{0, pal::WHITE.withAlpha(0.18)}, {1, pal::WHITE.withAlpha(0)}});
    cairo_rectangle(cr, inner.x, inner.y, inner.w, inner.h / 2);
    cairo_fill(cr);
    cairo_restore(cr);
}

// A recessed well for the digits the HUD writes over the plate.
void digitWell(cairo_t* cr, const Rect& r) {
    roundedRect(cr, r, r.h * 0.28);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, hex(0x01030F, 0.9)}, {1, hex(0x0A1A4F, 0.9)}});
    cairo_fill(cr);
    roundedRect(cr, r, r.h * 0.28);
    setColour(cr, pal::CYAN.withAlpha(0.55));
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
}

TextStyle plateLabel() {
    TextStyle t;
    t.size = 17;
    t.colour = pal::GOLD;
    t.spacing = 3;
    return t;
}

void lifeBar(cairo_t* cr) {
    const Rect r{4, 4, 212, 54};
    plate(cr, r, 27);
    // The plays text goes on the right part; the ticket marks what it counts.
    cairo_arc(cr, 34, r.cy(), 22, 0, 2 * M_PI);
    setLinear(cr, 0, r.y, 0, r.bottom(), {{0, pal::GOLD_LIGHT}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    drawIcon(cr, Icon::Ticket, 34, r.cy(), 28, pal::NAVY);
    digitWell(cr, {64, r.y + 9, 140, r.h - 18});
}

void scorePlate(cairo_t* cr) {
    const Rect r{6, 4, 228, 94};
    plate(cr, r, 22);
    drawText(cr, "SCORE · คะแนน", r.cx(), 22, plateLabel());
    digitWell(cr, {r.x + 14, 33, r.w - 28, 56});
}

void timePlate(cairo_t* cr) {
    // Anchored by its bottom centre: the time digits sit 72 px above the bottom edge.
    const Rect r{8, 12, 164, 160};
    // The stopwatch button on top.
    roundedRect(cr, {r.cx() - 14, 2, 28, 16}, 4);
    setLinear(cr, 0, 2, 0, 18, {{0, pal::GOLD_LIGHT}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    plate(cr, r, 30);
    drawText(cr, "TIME · เวลา", r.cx(), 36, plateLabel());
    digitWell(cr, {r.x + 14, 50, r.w - 28, 108});
}

void touchHint(cairo_t* cr, bool left) {
    const double W = 130, H = 150;
    cairo_save(cr);
    if (!left) { // the right hint is the left one seen in a mirror
        cairo_translate(cr, W, 0);
        cairo_scale(cr, -1, 1);
    }
    auto tab = [&](cairo_t* c) {
        cairo_new_path(c);
        cairo_move_to(c, 0, 8);
        cairo_line_to(c, W - 40, 8);
        cairo_arc(c, W - 40, 40, 32, -M_PI / 2, 0);
        cairo_line_to(c, W - 8, H - 40);
        cairo_arc(c, W - 40, H - 40, 32, 0, M_PI / 2);
        cairo_line_to(c, 0, H - 8);
        cairo_close_path(c);
    };
    tab(cr);
    setLinear(cr, 0, 0, W, 0, {{0, pal::NAVY.withAlpha(0.75)}, {1, pal::ROYAL.withAlpha(0.55)}});
    cairo_fill(cr);
    tab(cr);
    setColour(cr, pal::CYAN.withAlpha(0.8));
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    // Ripples where the finger lands, the finger, and the flip it makes.
    for (int i = 0; i < 3; ++i) {
        cairo_arc(cr, 58, 70, 16 + i * 10, 0, 2 * M_PI);
        setColour(cr, pal::CYAN.withAlpha(0.5 - i * 0.14));
        cairo_set_line_width(cr, 3);
        cairo_stroke(cr);
    }
    drawIcon(cr, Icon::Hand, 62, 96, 62, pal::WHITE);
    cairo_new_path(cr);
    cairo_arc_negative(cr, 58, 70, 46, M_PI * 0.95, M_PI * 0.55);
    cairo_restore(cr);
    TextStyle t;
    t.size = 20;
    t.fill = Fill::Gold;
    t.stroke = pal::INK;
    t.strokeWidth = 4;
    drawText(cr, left ? "แตะซ้าย" : "แตะขวา", left ? 56 : W - 56, 26, t);
}

} // namespace

void addHud(Catalog& c) {
    c.pictures.push_back({"assets/interfacegame/bar_life.png", 220, 64, lifeBar});
    c.pictures.push_back({"assets/interfacegame/bgscore.png", 240, 104, scorePlate});
    c.pictures.push_back({"assets/interfacegame/bgtime.png", 180, 176, timePlate});
    c.pictures.push_back(
        {"assets/interfacegame/touch-l.png", 130, 150, [](cairo_t* cr) { touchHint(cr, true); }});
    c.pictures.push_back(
        {"assets/interfacegame/touch-r.png", 130, 150, [](cairo_t* cr) { touchHint(cr, false); }});
}
