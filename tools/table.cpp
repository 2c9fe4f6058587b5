// The pinball table and its objects, drawn from the same shape data the physics uses: every wall,
// guide, flipper and target is filled along its own outline, so what the ball hits is exactly what
// the player sees. Only light, shadows and markings on the pitch lie outside the outlines.
#include "Catalog.h"
#include "Icons.h"
#include "Motifs.h"
#include "Outline.h"
#include "Text.h"

#include "play/shapes/flipperPlacement.h"
#include "play/shapes/objectPictures.h"
#include "play/shapes/shapes.h"

#include <cmath>
#include <string>

namespace {

// Turns the play code's units into pixels, for the flippers' pivots and the offsets of lit
// pictures.
constexpr double UNIT = play::PICTURE_PIXELS_PER_UNIT;
constexpr int TABLE_SIZE = 720;
// How many pieces at the start of the table's outline count as outer walls. The pitch is the hull
// of these alone, so the order of the pieces in the shape data matters.
constexpr int OUTER_WALLS = 5;

SetSource solid(const Colour& c) {
    // The colour is copied into the function, because the function can be called after the
    // argument is gone.
    return [c](cairo_t* cr) { setColour(cr, c); };
}

SetSource vertical(double y0, double y1, Colour top, Colour bottom) {
    // y0 and y1 are positions in the picture, not in the object, so a shape shows the part of the
    // gradient at its own height.
    return [=](cairo_t* cr) { setLinear(cr, 0, y0, 0, y1, {{0, top}, {1, bottom}}); };
}

Outline objectOutline(const char* module) {
    return outlineOf(play::objectShapes(module, 1), module);
}

// Pitch colours of each stage: the same floodlit night, a different turf.
Colour turf(int stage) {
    // Stages 1 and 2 are named and any other number gets the third colour; guideRim chooses the
    // same way.
    return stage == 1 ? pal::PITCH : stage == 2 ? hex(0x168F6E) : hex(0x2F7F3A);
}
Colour guideRim(int stage) {
    return stage == 1 ? pal::CYAN : stage == 2 ? pal::GOLD : hex(0x7DF2A8);
}

// c is the table's centre on both axes, 360 for a 720 picture. The caller must have clipped to the
// pitch, since the halfway line runs from -40 to 760, past both edges.
void pitchMarkings(cairo_t* cr, double c) {
    setColour(cr, pal::WHITE.withAlpha(0.22));
    cairo_set_line_width(cr, 3);
    // The penalty area under the goal, its arc, and the centre circle.
    cairo_rectangle(cr, c - 130, c - 332, 260, 118);
    cairo_stroke(cr);
    // Centred on the penalty area's lower edge, as c - 332 + 118 is c - 214. With y growing
    // downwards, the angles 0 to pi sweep the half below that edge.
    cairo_arc(cr, c, c - 214, 56, 0, M_PI);
    cairo_stroke(cr);
    cairo_arc(cr, c, c + 20, 86, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_arc(cr, c, c + 20, 5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, c - 400, c + 20);
    cairo_line_to(cr, c + 400, c + 20);
    cairo_stroke(cr);
}

// Paints from the bottom up: turf, markings, light, stage label and wall shadow inside the pitch's
// clip, then the walls over them without it.
void tableBackground(cairo_t* cr, int stage) {
    const double c = TABLE_SIZE / 2.0;
    const Outline pieces = outlineOf(play::tableShapes(stage, 1), "pinballMachinePhysics");
    // With fewer than five pieces the minimum takes them all instead of reading past the end.
    const Outline walls(pieces.begin(), pieces.begin() + std::min<size_t>(OUTER_WALLS, pieces.size()));
    const Polygon field = convexHull(walls);

    // The pitch fills the walls' hull; outside it the screen's own background shows.
    cairo_save(cr);
    // The outline's points are relative to the table's centre, so c, c moves them into the
    // picture. The clip holds until the restore after the wall shadow.
    outlinePath(cr, {field}, c, c);
    cairo_clip(cr);
    const Colour grass = turf(stage);
    setLinear(cr, 0, 0, 0, TABLE_SIZE,
              {{0, grass.mix(pal::NIGHT, 0.55)}, {0.45, grass}, {1, grass.mix(pal::NIGHT, 0.6)}});
    cairo_paint(cr);
    // Every second band is lightened: of 12 bands of 60 pixels, the six starting at 0, 120 and so
    // on to 600.
    for (int i = 0; i < TABLE_SIZE / 60; i += 2) {
        cairo_rectangle(cr, 0, i * 60, TABLE_SIZE, 60);
        setColour(cr, pal::WHITE.withAlpha(0.045));
        cairo_fill(cr);
    }
    pitchMarkings(cr, c);
    // Floodlight from above the goal, and the outlet falling away into the dark.
    glow(cr, c, c - 300, 320, pal::ICE.withAlpha(0.16));
    // Darkens only from y 610 to the bottom. Above that the first stop's zero alpha applies, so
    // painting the whole clip leaves the rest of the pitch as it was.
    setLinear(cr, 0, c + 250, 0, TABLE_SIZE, {{0, pal::NIGHT.withAlpha(0)}, {1, pal::NIGHT.withAlpha(0.85)}});
    cairo_paint(cr);
    TextStyle label;
    label.size = 34;
    label.colour = pal::WHITE.withAlpha(0.16);
    label.spacing = 8;
    drawText(cr, "STAGE " + std::to_string(stage), c, c + 180, label);
    // Drawn while the pitch's clip holds, so no shadow falls outside the table, and before the
    // walls, which then cover the part beneath them.
    softShadow(cr, {0, 0, double(TABLE_SIZE), double(TABLE_SIZE)}, 6, 5, 8, pal::BLACK.withAlpha(0.55),
               [&](cairo_t* s) { outlinePath(s, pieces, c, c); });
    cairo_restore(cr);

    // Walls and guides as one solid: one rim along the whole edge, none along the seams.
    rimmedFill(cr, pieces, c, c, 3.5, solid(guideRim(stage)),
               vertical(0, TABLE_SIZE, pal::ROYAL.mix(pal::NAVY, 0.3), pal::NAVY.mix(pal::NIGHT, 0.4)));
    // A fine highlight inside the rim.
    cairo_save(cr);
    outlinePath(cr, pieces, c, c);
    cairo_clip(cr);
    setLinear(
        cr, 0, 0, TABLE_SIZE, TABLE_SIZE,
        {{0, pal::WHITE.withAlpha(0.12)}, {0.5, pal::WHITE.withAlpha(0)}, {1, pal::WHITE.withAlpha(0.06)}});
    cairo_paint(cr);
    cairo_restore(cr);
}

// The index picks both the outline and the pivot, so the two belong to the same flipper. w and h
// must be the picture's size, because the outline is centred on their halves.
void flipper(cairo_t* cr, int index, double w, double h) {
    const char* name = play::flipperPlacement(index).name;
    const Outline shape = outlineOf(play::objectShapes(name, 1), name);
    const double cx = w / 2, cy = h / 2;
    rimmedFill(cr, shape, cx, cy, 2.5, vertical(0, h, pal::GOLD_DEEP, pal::BRONZE),
               vertical(0, h, pal::GOLD_LIGHT, pal::GOLD_DEEP));
    // Everything else stays inside the outline, so the picture ends where the flipper does.
    cairo_save(cr);
    outlinePath(cr, shape, cx, cy);
    cairo_clip(cr);
    // A shine that fades out at 35 per cent of the height, about 17 pixels down on a 48 pixel
    // picture.
    setLinear(cr, 0, 0, 0, h, {{0, pal::WHITE.withAlpha(0.5)}, {0.35, pal::WHITE.withAlpha(0)}});
    cairo_paint(cr);
    const platform::Vec2 p = play::pivotInPicture(index);
    // The pivot is given in units from the picture's centre. The first two flippers have larger
    // pictures in addTable and so get the larger pin.
    const double px = cx + p.x * UNIT, py = cy + p.y * UNIT, r = index < 2 ? 8 : 6;
    cairo_arc(cr, px, py, r, 0, 2 * M_PI);
    setColour(cr, pal::NAVY);
    cairo_fill(cr);
    cairo_arc(cr, px, py, r, 0, 2 * M_PI);
    setColour(cr, pal::GOLD_LIGHT);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_arc(cr, px - r * 0.3, py - r * 0.3, r * 0.3, 0, 2 * M_PI);
    setColour(cr, pal::WHITE.withAlpha(0.7));
    cairo_fill(cr);
    cairo_restore(cr);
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

// The centre of an outline's bounding box.
std::pair<double, double> middle(const Outline& o) {
    // Points are stored as x, y, x, y, and a trailing single number is skipped. The result is
    // relative to the outline's origin, so callers add their own cx, cy. An empty outline gives 0,
    // 0, as the two start values cancel out.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const Polygon& p : o)
        for (size_t i = 0; i + 1 < p.size(); i += 2)
            x0 = std::min(x0, p[i]), x1 = std::max(x1, p[i]), y0 = std::min(y0, p[i + 1]),
            y1 = std::max(y1, p[i + 1]);
    return {(x0 + x1) / 2, (y0 + y1) / 2};
}

// A solid kicker: the outline as a raised, rimmed plate with a star at its heart.
void kicker(cairo_t* cr, const Outline& shape, double cx, double cy, const Colour& face, const Colour& rim,
            bool lit) {
    // The outline's origin need not be its middle, so the glow, shading and star are placed by the
    // measured middle.
    const auto [mx, my] = middle(shape);
    // The glow goes under the plate, so only the part that spills past the outline stays visible.
    if (lit) glow(cr, cx + mx, cy + my, 44, rim.withAlpha(0.9));
    rimmedFill(cr, shape, cx, cy, 3, solid(lit ? pal::WHITE : rim), [=](cairo_t* c) {
        setRadial(c, cx + mx - 6, cy + my - 6, 2, 34,
                  {{0, lit ? pal::WHITE : face.mix(pal::WHITE, 0.35)}, {1, face.mix(pal::NIGHT, 0.45)}});
    });
    cairo_save(cr);
    outlinePath(cr, shape, cx, cy);
    cairo_clip(cr);
    starPath(cr, cx + mx, cy + my, 9, 4, 5, 0);
    setColour(cr, lit ? pal::NAVY : pal::GOLD);
    cairo_fill(cr);
    cairo_restore(cr);
}

// A sensor: a see-through pad along its outline that the ball rolls across.
void pad(cairo_t* cr, const Outline& shape, double cx, double cy, const Colour& c, bool lit) {
    rimmedFill(cr, shape, cx, cy, 2.5, solid(lit ? pal::WHITE : c.mix(pal::WHITE, 0.35)),
               solid(c.withAlpha(lit ? 0.85 : 0.6)));
}

// The lit picture of an object shows the object where the stage puts it: offset from the lit
// picture's own centre by minus the lit picture's offset.
std::pair<double, double> objectInLit(const play::ObjectPictures& pics, double w, double h) {
    // For example, in a picture 112 high, an onOffset.y worth -24 pixels puts the object at y 56 +
    // 24 = 80, leaving more room above it.
    return {w / 2 - pics.onOffset.x * UNIT, h / 2 - pics.onOffset.y * UNIT};
}

// lit takes a pointer to a function with exactly these parameters, so this, greenKicker, rollover
// and bonusStar must keep the same signature.
void popBumper(cairo_t* cr, double cx, double cy, bool lit) {
    const Outline shape = objectOutline("bumperOne");
    // The upper half of the picture is the bumper's light, above the diamond the ball strikes.
    glow(cr, cx + 1, cy + 2, 24, (lit ? pal::ICE : pal::CYAN).withAlpha(lit ? 0.8 : 0.3));
    kicker(cr, shape, cx, cy, lit ? pal::CYAN : pal::BLUE, pal::CYAN, lit);
}

void greenKicker(cairo_t* cr, double cx, double cy, bool lit) {
    const Outline shape = objectOutline("bumperTwo");
    kicker(cr, shape, cx, cy, lit ? hex(0x5FE08A) : pal::PITCH, hex(0x9BFFB8), lit);
}

void rollover(cairo_t* cr, double cx, double cy, bool lit) {
    const Outline shape = objectOutline("bumperThree");
    if (lit) glow(cr, cx, cy + 25, 46, pal::CYAN.withAlpha(0.8));
    pad(cr, shape, cx, cy, pal::CYAN_DEEP, lit);
    cairo_save(cr);
    outlinePath(cr, shape, cx, cy);
    cairo_clip(cr);
    for (int k = 0; k < 2; ++k) {
        // Two chevrons pointing up, 13 pixels apart: the first has its base at cy + 36 and its tip
        // at cy + 24, the second at cy + 23 and cy + 11. The clip trims their ends to the pad.
        const double base = cy + 36 - k * 13;
        cairo_move_to(cr, cx - 22, base);
        cairo_line_to(cr, cx, base - 12);
        cairo_line_to(cr, cx + 22, base);
        setColour(cr, lit ? pal::NAVY : pal::ICE);
        cairo_set_line_width(cr, 5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    // The lit pad shows its own score where the trophy was. That is why addTable passes 0 points
    // to lit for it; any other number would add a second score.
    if (lit)
        scorePop(cr, cx, cy - 22, 200);
    else
        drawIcon(cr, Icon::Trophy, cx, cy - 20, 26, pal::GOLD);
}

void figure(cairo_t* cr, double cx, double cy, int state) { // 0 standing, 1 hit, 2 out
    const Outline base = objectOutline("bumperFour");
    cairo_save(cr);
    // The faded figure is drawn into a group first and laid down once at 0.3. Fading each part
    // separately would let the footing and legs show through one another. The pop below has the
    // same condition, since each push needs its pop.
    if (state == 2) cairo_push_group(cr);
    if (state == 1) glow(cr, cx, cy, 40, pal::GOLD.withAlpha(0.7));
    // The footing the ball strikes, with the player standing on it.
    rimmedFill(cr, base, cx, cy, 3, solid(state == 1 ? pal::GOLD_LIGHT : pal::ICE),
               solid(state == 1 ? pal::GOLD : pal::NAVY));
    const Colour shirt = state == 1 ? pal::GOLD : pal::CORAL;
    setColour(cr, hex(0xE0B48A));
    cairo_arc(cr, cx, cy - 40, 8, 0, 2 * M_PI); // head
    cairo_fill(cr);
    roundedRect(cr, {cx - 11, cy - 31, 22, 34}, 6); // shirt
    setColour(cr, shirt);
    cairo_fill(cr);
    roundedRect(cr, {cx - 10, cy + 1, 20, 14}, 3); // shorts
    setColour(cr, pal::WHITE);
    cairo_fill(cr);
    setColour(cr, pal::NAVY);
    cairo_rectangle(cr, cx - 8, cy + 15, 6, 24); // legs
    cairo_rectangle(cr, cx + 2, cy + 15, 6, 24);
    cairo_fill(cr);
    setColour(cr, pal::INK);
    cairo_rectangle(cr, cx - 10, cy + 38, 9, 5); // boots, standing on the footing
    cairo_rectangle(cr, cx + 1, cy + 38, 9, 5);
    cairo_fill(cr);
    if (state == 2) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, 0.3);
    }
    cairo_restore(cr);
}

void bonusStar(cairo_t* cr, double cx, double cy, bool lit) {
    const Outline shape = objectOutline("purpleBumper");
    if (lit) glow(cr, cx, cy, 70, hex(0xB46CFF, 0.8));
    pad(cr, shape, cx, cy, lit ? hex(0xB46CFF) : hex(0x6A2BB0), lit);
    TextStyle t;
    t.size = 24;
    t.colour = pal::WHITE;
    t.stroke = pal::INK;
    t.strokeWidth = 4;
    drawText(cr, "100", cx - 2, cy, t);
}

void goalMouth(cairo_t* cr) {
    const Outline shape = objectOutline("goal");
    // The centre is half of the 100 by 70 size in the goal's entry, and the net's limits use that
    // size too; change them together.
    const double cx = 50, cy = 35;
    rimmedFill(cr, shape, cx, cy, 4, solid(pal::WHITE), solid(pal::NAVY.withAlpha(0.75)));
    cairo_save(cr);
    outlinePath(cr, shape, cx, cy);
    cairo_clip(cr);
    setColour(cr, pal::WHITE.withAlpha(0.35));
    cairo_set_line_width(cr, 1);
    for (double x = 0; x <= 100; x += 7) {
        cairo_move_to(cr, x, 0);
        cairo_line_to(cr, x, 70);
    }
    for (double y = 0; y <= 70; y += 7) {
        cairo_move_to(cr, 0, y);
        cairo_line_to(cr, 100, y);
    }
    // The whole net is one path stroked once, so the see-through lines are no brighter where they
    // cross.
    cairo_stroke(cr);
    glow(cr, cx, cy - 8, 50, pal::CYAN.withAlpha(0.25));
    cairo_restore(cr);
}

void hole(cairo_t* cr) {
    const Outline shape = objectOutline("hold");
    // Half of the 60 by 40 size given in this picture's entry.
    const double cx = 30, cy = 20;
    rimmedFill(cr, shape, cx, cy, 3, solid(pal::CORAL), [=](cairo_t* c) {
        setRadial(c, cx, cy + 2, 0, 26, {{0, pal::BLACK}, {0.7, pal::NIGHT}, {1, pal::CORAL_DEEP}});
    });
}

Picture lit(const play::ObjectPictures& pics, int w, int h, void (*draw)(cairo_t*, double, double, bool),
            int points) {
    // pics is held by reference and read when the picture is drawn, so it must outlive the
    // catalogue entry; the sizes, function and points are copied. The score is centred on the
    // picture, not on the object, and 0 points means none is drawn.
    return {pics.onImage, w, h, [&pics, w, h, draw, points](cairo_t* cr) {
                const auto [ox, oy] = objectInLit(pics, w, h);
                draw(cr, ox, oy, true);
                if (points) scorePop(cr, w / 2.0, 24, points);
            }};
}

} // namespace

void addTable(Catalog& c) {
    for (int stage = 1; stage <= 3; ++stage)
        c.pictures.push_back({"assets/game/background" + std::to_string(stage) + ".png", TABLE_SIZE,
                              TABLE_SIZE, [stage](cairo_t* cr) { tableBackground(cr, stage); }});
    // Listed in the order of flipperPlacement's index, the larger pair first, which is also where
    // flipper switches its pin size.
    const int flipperSize[4][2] = {{120, 48}, {120, 48}, {88, 34}, {88, 34}};
    for (int i = 0; i < 4; ++i) {
        const int w = flipperSize[i][0], h = flipperSize[i][1];
        // The loop's values are captured by copy because drawing happens after the loop has ended.
        c.pictures.push_back({std::string("assets/game/") + play::flipperPlacement(i).name + ".png", w, h,
                              [i, w, h](cairo_t* cr) { flipper(cr, i, w, h); }});
    }
    using namespace play;
    // In the entries that give a centre, it is half the picture's size, here 32, 32 for 64 by 64.
    // A new size needs a new centre.
    c.pictures.push_back(
        {BUMPER_ONE_PICTURES.image, 64, 64, [](cairo_t* cr) { popBumper(cr, 32, 32, false); }});
    // Larger than the unlit picture to hold the glow and the score; lit works out the object's
    // place from the offset, so no centre is given.
    c.pictures.push_back(lit(BUMPER_ONE_PICTURES, 72, 112, popBumper, 10));
    c.pictures.push_back(
        {BUMPER_TWO_PICTURES.image, 72, 64, [](cairo_t* cr) { greenKicker(cr, 36, 32, false); }});
    c.pictures.push_back(lit(BUMPER_TWO_PICTURES, 80, 110, greenKicker, 20));
    c.pictures.push_back(
        {BUMPER_THREE_PICTURES.image, 80, 96, [](cairo_t* cr) { rollover(cr, 40, 48, false); }});
    c.pictures.push_back(lit(BUMPER_THREE_PICTURES, 80, 96, rollover, 0));
    // The three states share one size and centre, so the figure stays in place within its picture
    // from one state to the next.
    c.pictures.push_back({BUMPER_FOUR_PICTURES.image, 30, 124, [](cairo_t* cr) { figure(cr, 15, 62, 0); }});
    c.pictures.push_back({BUMPER_FOUR_PICTURES.onImage, 30, 124, [](cairo_t* cr) { figure(cr, 15, 62, 1); }});
    c.pictures.push_back(
        {BUMPER_FOUR_PICTURES.outImage, 30, 124, [](cairo_t* cr) { figure(cr, 15, 62, 2); }});
    c.pictures.push_back(
        {PURPLE_BUMPER_PICTURES.image, 112, 104, [](cairo_t* cr) { bonusStar(cr, 56, 52, false); }});
    c.pictures.push_back(lit(PURPLE_BUMPER_PICTURES, 140, 180, bonusStar, 100));
    c.pictures.push_back({GOAL_PICTURES.image, 100, 70, goalMouth});
    c.pictures.push_back({HOLD_PICTURES.image, 60, 40, hole});
    // A radius of 19 in a 40 pixel picture leaves one pixel free around the ball.
    c.pictures.push_back(
        {"assets/game/ball.png", 40, 40, [](cairo_t* cr) { football(cr, 20, 20, 19, 0.4); }});
}
