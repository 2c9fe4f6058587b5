// Stand-in pictures for the pinball table and its objects. They are sized to the objects' outlines
// so the stages can be played with them; the finished table art will be drawn from the table's own
// shape data and replace this file.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Motifs.h"
#include "Text.h"

#include <cmath>
#include <string>

namespace {

// The five outer walls, in pixels from the table's centre, as the physics outline has them.
constexpr double WALLS[5][8] = {{-355, 193.5, -220, -348.5, -209, -348.5, -341, 201.5},
                                {213, -327.5, -214, -328.5, -220, -347.5, 220, -347.5},
                                {339, 194.5, 207, -343.5, 219, -348.5, 353, 193.5},
                                {-354, 233.5, -354, 180.5, -55, 299.5, -56, 357.5},
                                {353, 234.5, 49, 357.5, 49, 302.5, 352, 179.5}};

void tableBackground(cairo_t* cr, int stage) {
    const double c = 360;
    const Colour tint = stage == 1 ? pal::PITCH : stage == 2 ? hex(0x1A8A7A) : hex(0x3A5FC0);
    // The playfield inside the walls.
    cairo_move_to(cr, c - 209, c - 330);
    cairo_line_to(cr, c + 209, c - 330);
    cairo_line_to(cr, c + 345, c + 195);
    cairo_line_to(cr, c + 49, c + 315);
    cairo_line_to(cr, c - 55, c + 315);
    cairo_line_to(cr, c - 345, c + 195);
    cairo_close_path(cr);
    setLinear(cr, 0, 30, 0, 690,
              {{0, tint.mix(pal::NIGHT, 0.45)}, {0.5, tint}, {1, tint.mix(pal::NIGHT, 0.5)}});
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip(cr);
    for (int i = 0; i < 8; i += 2) {
        cairo_rectangle(cr, 0, 30 + i * 82, 720, 82);
        setColour(cr, pal::WHITE.withAlpha(0.05));
        cairo_fill(cr);
    }
    setColour(cr, pal::WHITE.withAlpha(0.3));
    cairo_set_line_width(cr, 3);
    cairo_arc(cr, c, c - 10, 70, 0, 2 * M_PI);
    cairo_stroke(cr);
    glow(cr, c, c - 100, 300, pal::ICE.withAlpha(0.12));
    TextStyle t;
    t.size = 40;
    t.colour = pal::WHITE.withAlpha(0.18);
    t.spacing = 8;
    drawText(cr, "STAGE " + std::to_string(stage), c, c + 230, t);
    cairo_restore(cr);
    for (const auto& w : WALLS) {
        cairo_move_to(cr, c + w[0], c + w[1]);
        for (int k = 2; k < 8; k += 2)
            cairo_line_to(cr, c + w[k], c + w[k + 1]);
        cairo_close_path(cr);
        setColour(cr, pal::NAVY);
        cairo_fill_preserve(cr);
        setColour(cr, pal::CYAN);
        cairo_set_line_width(cr, 3);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
    }
}

// The hull of two circles: a flipper, thick at its pivot end.
void flipperShape(cairo_t* cr, double x1, double y1, double r1, double x2, double y2, double r2) {
    const double dx = x2 - x1, dy = y2 - y1, d = std::hypot(dx, dy);
    const double a = std::atan2(dy, dx), off = std::acos((r1 - r2) / d);
    cairo_new_path(cr);
    cairo_arc(cr, x1, y1, r1, a + off, a - off + 2 * M_PI);
    cairo_arc(cr, x2, y2, r2, a - off, a + off);
    cairo_close_path(cr);
}

void flipper(cairo_t* cr, double w, double h, bool left, double thick, double tip) {
    cairo_save(cr);
    if (!left) {
        cairo_translate(cr, w, 0);
        cairo_scale(cr, -1, 1);
    }
    const double px = thick + 3, py = h / 2 - 1;
    const double tx = w - tip - 3, ty = h / 2 - h * 0.2;
    flipperShape(cr, px, py, thick, tx, ty, tip);
    setLinear(cr, 0, 0, 0, h, {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill_preserve(cr);
    setColour(cr, pal::INK);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    cairo_arc(cr, px, py, thick * 0.4, 0, 2 * M_PI);
    setColour(cr, pal::NAVY);
    cairo_fill(cr);
    cairo_restore(cr);
}

void roundBumper(cairo_t* cr, double cx, double cy, double r, const Colour& c, bool lit) {
    if (lit) glow(cr, cx, cy, r * 1.6, c.withAlpha(0.8));
    cairo_arc(cr, cx, cy + 3, r, 0, 2 * M_PI);
    setColour(cr, pal::INK);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    setLinear(cr, 0, cy - r, 0, cy + r,
              {{0, lit ? pal::WHITE : c.mix(pal::WHITE, 0.3)}, {1, c.mix(pal::NIGHT, 0.4)}});
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, r * 0.62, 0, 2 * M_PI);
    setColour(cr, lit ? pal::GOLD_LIGHT : pal::NAVY);
    cairo_fill(cr);
    starPath(cr, cx, cy, r * 0.45, r * 0.2, 5, 0);
    setColour(cr, lit ? pal::NAVY : pal::GOLD);
    cairo_fill(cr);
}

void scorePop(cairo_t* cr, double cx, double cy, int points) {
    TextStyle t;
    t.font = DISPLAY_ITALIC;
    t.size = 22;
    t.fill = Fill::Gold;
    t.stroke = pal::INK;
    t.strokeWidth = 4;
    drawText(cr, "+" + std::to_string(points), cx, cy, t);
}

void figure(cairo_t* cr, int state) { // 0 standing, 1 hit, 2 out
    const double cx = 15;
    cairo_save(cr);
    if (state == 2) cairo_push_group(cr);
    const Colour shirt = state == 1 ? pal::GOLD : pal::CORAL;
    if (state == 1) glow(cr, cx, 62, 40, pal::GOLD.withAlpha(0.7));
    setColour(cr, hex(0xE0B48A));
    cairo_arc(cr, cx, 22, 8, 0, 2 * M_PI); // head
    cairo_fill(cr);
    roundedRect(cr, {cx - 11, 31, 22, 34}, 6); // shirt
    setColour(cr, shirt);
    cairo_fill(cr);
    roundedRect(cr, {cx - 10, 63, 20, 16}, 3); // shorts
    setColour(cr, pal::WHITE);
    cairo_fill(cr);
    setColour(cr, pal::NAVY);
    cairo_rectangle(cr, cx - 8, 79, 6, 26); // legs
    cairo_rectangle(cr, cx + 2, 79, 6, 26);
    cairo_fill(cr);
    setColour(cr, pal::INK);
    cairo_rectangle(cr, cx - 10, 104, 9, 6); // boots
    cairo_rectangle(cr, cx + 1, 104, 9, 6);
    cairo_fill(cr);
    if (state == 2) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, 0.3);
    }
    cairo_restore(cr);
}

void goalFrame(cairo_t* cr) {
    // The net, then the posts and bar.
    cairo_rectangle(cr, 8, 6, 84, 44);
    setColour(cr, pal::NAVY.withAlpha(0.7));
    cairo_fill(cr);
    setColour(cr, pal::WHITE.withAlpha(0.35));
    cairo_set_line_width(cr, 1);
    for (double x = 8; x <= 92; x += 7) {
        cairo_move_to(cr, x, 6);
        cairo_line_to(cr, x, 50);
    }
    for (double y = 6; y <= 50; y += 7) {
        cairo_move_to(cr, 8, y);
        cairo_line_to(cr, 92, y);
    }
    cairo_stroke(cr);
    setColour(cr, pal::WHITE);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 8, 52);
    cairo_line_to(cr, 8, 6);
    cairo_line_to(cr, 92, 6);
    cairo_line_to(cr, 92, 52);
    cairo_stroke(cr);
    glow(cr, 50, 30, 50, pal::CYAN.withAlpha(0.25));
}

void hole(cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, 30, 20);
    cairo_scale(cr, 1, 0.66);
    cairo_arc(cr, 0, 0, 27, 0, 2 * M_PI);
    cairo_restore(cr);
    setRadial(cr, 30, 22, 0, 28, {{0, pal::BLACK}, {0.7, pal::NIGHT}, {1, pal::CORAL_DEEP}});
    cairo_fill_preserve(cr);
    setColour(cr, pal::CORAL);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
}

void rollover(cairo_t* cr, double w, double h, bool lit) {
    // A chevron lane on the lower part, where its sensor lies, with its points above.
    const double cx = w / 2, base = h / 2 + 26;
    if (lit) glow(cr, cx, base - 6, 44, pal::CYAN.withAlpha(0.8));
    for (int k = 0; k < 2; ++k) {
        cairo_move_to(cr, cx - 30, base + 12 - k * 16);
        cairo_line_to(cr, cx, base - 6 - k * 16);
        cairo_line_to(cr, cx + 30, base + 12 - k * 16);
        setColour(cr, lit ? pal::WHITE : pal::CYAN);
        cairo_set_line_width(cr, 7);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
    }
    if (lit)
        scorePop(cr, cx, 24, 200);
    else
        drawIcon(cr, Icon::Trophy, cx, 26, 26, pal::GOLD);
}

void bonusStar(cairo_t* cr, double cx, double cy, bool lit) {
    if (lit) glow(cr, cx, cy, 70, hex(0xB46CFF, 0.8));
    starPath(cr, cx, cy, 52, 26, 6, 0);
    setLinear(cr, 0, cy - 52, 0, cy + 52, {{0, hex(0xD9A8FF)}, {1, hex(0x5A1E9A)}});
    cairo_fill_preserve(cr);
    setColour(cr, lit ? pal::WHITE : pal::GOLD);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    TextStyle t;
    t.size = 24;
    t.colour = pal::WHITE;
    t.stroke = pal::INK;
    t.strokeWidth = 4;
    drawText(cr, "100", cx, cy, t);
}

} // namespace

void addTable(Catalog& c) {
    for (int stage = 1; stage <= 3; ++stage)
        c.pictures.push_back({"assets/game/background" + std::to_string(stage) + ".png", 720, 720,
                              [stage](cairo_t* cr) { tableBackground(cr, stage); }});
    c.pictures.push_back(
        {"assets/game/flipperleft.png", 120, 48, [](cairo_t* cr) { flipper(cr, 120, 48, true, 19, 9); }});
    c.pictures.push_back(
        {"assets/game/flipperright.png", 120, 48, [](cairo_t* cr) { flipper(cr, 120, 48, false, 19, 9); }});
    c.pictures.push_back(
        {"assets/game/flipperleft2.png", 88, 34, [](cairo_t* cr) { flipper(cr, 88, 34, true, 13, 6); }});
    c.pictures.push_back(
        {"assets/game/flipperright2.png", 88, 34, [](cairo_t* cr) { flipper(cr, 88, 34, false, 13, 6); }});
    // Lit images are placed above their object (see the offsets of each kind), so each draws its
    // bumper that much lower in its own picture and the score it gave above it.
    c.pictures.push_back({"assets/game/bumperOne.png", 64, 64,
                          [](cairo_t* cr) { roundBumper(cr, 32, 38, 24, pal::BLUE, false); }});
    c.pictures.push_back({"assets/game/bumperOn.png", 72, 112, [](cairo_t* cr) {
                              roundBumper(cr, 34, 82, 26, pal::CYAN, true);
                              scorePop(cr, 34, 30, 10);
                          }});
    c.pictures.push_back({"assets/game/bumperTwo.png", 72, 64,
                          [](cairo_t* cr) { roundBumper(cr, 36, 28, 30, pal::PITCH, false); }});
    c.pictures.push_back({"assets/game/bumperTwoOn.png", 80, 110, [](cairo_t* cr) {
                              roundBumper(cr, 40, 73, 32, hex(0x5FE08A), true);
                              scorePop(cr, 40, 22, 20);
                          }});
    c.pictures.push_back(
        {"assets/game/bumperThree.png", 80, 96, [](cairo_t* cr) { rollover(cr, 80, 96, false); }});
    c.pictures.push_back(
        {"assets/game/bumperThreeOn.png", 80, 96, [](cairo_t* cr) { rollover(cr, 80, 96, true); }});
    c.pictures.push_back({"assets/game/bumperFour.png", 30, 124, [](cairo_t* cr) { figure(cr, 0); }});
    c.pictures.push_back({"assets/game/bumperFourOn.png", 30, 124, [](cairo_t* cr) { figure(cr, 1); }});
    c.pictures.push_back({"assets/game/bumperFourOut.png", 30, 124, [](cairo_t* cr) { figure(cr, 2); }});
    c.pictures.push_back(
        {"assets/game/purpleBumper.png", 112, 104, [](cairo_t* cr) { bonusStar(cr, 56, 52, false); }});
    c.pictures.push_back({"assets/game/purpleBumperOn.png", 140, 180, [](cairo_t* cr) {
                              bonusStar(cr, 70, 128, true);
                              scorePop(cr, 70, 30, 100);
                          }});
    c.pictures.push_back({"assets/game/goal.png", 100, 70, goalFrame});
    c.pictures.push_back({"assets/game/hold.png", 60, 40, hole});
    c.pictures.push_back(
        {"assets/game/ball.png", 40, 40, [](cairo_t* cr) { football(cr, 20, 20, 19, 0.4); }});
}
