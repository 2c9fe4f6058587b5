// The shared buttons of the information and popup screens, and the small navigation arrows.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Text.h"

#include <cmath>

namespace {

// Made for a 76 px square: 38 is the middle across, while 35 sits 3 px above the middle and leaves
// more room below. The icon lands at x 36 for the left chevron and at 40 for anything else.
void arrowButton(cairo_t* cr, Icon icon, Look look) {
    roundButtonBody(cr, 38, 35, 32, look);
    const double nudge =
        icon == Icon::ChevronLeft ? -2 : 2; // chevrons look centred a little towards their point
    drawIcon(cr, icon, 38 + nudge, 35, 34, look == Look::Gold ? pal::NAVY : pal::WHITE);
}

// The 60 by 60 here must match the size in addButtons. The icon is sized from the face height, so
// it follows if the face changes.
void pageButton(cairo_t* cr, Icon icon) {
    const Rect face = buttonFace(60, 60);
    buttonBody(cr, face, 12, Look::Cyan);
    drawIcon(cr, icon, face.cx(), face.cy(), face.h * 0.55, pal::NAVY);
}

void checkbox(cairo_t* cr) {
    const Rect face = buttonFace(72, 72);
    buttonBody(cr, {face.x, face.y, face.w, face.h}, 12, Look::Green);
    drawIcon(cr, Icon::Tick, face.cx(), face.cy() + 1, face.h * 0.72, pal::WHITE);
}

// The sound switch: a capsule track, lit green with ON when on, dark with OFF when off, and a
// round knob the game slides between the track's ends (the centres of its end caps).
constexpr int SWITCH_W = 116, SWITCH_H = 64, KNOB = 64;
// In the 64 px knob picture the disc reaches from 8 to 56, leaving 8 px each side for its shadow.
// That picture is as tall as the track, so both share a vertical centre at 32.
constexpr double KNOB_R = 24;

void switchTrack(cairo_t* cr, bool on) {
    const Rect r{2, 2, SWITCH_W - 4.0, SWITCH_H - 4.0};
    pill(cr, r);
    if (on)
        setLinear(cr, 0, r.y, 0, r.bottom(), {{0, hex(0x2DB85A)}, {0.55, pal::PITCH}, {1, pal::PITCH_DARK}});
    else
        setLinear(cr, 0, r.y, 0, r.bottom(),
                  {{0, pal::NIGHT}, {0.5, pal::NAVY}, {1, pal::ROYAL.mix(pal::NAVY, 0.5)}});
    cairo_fill(cr);
    // Sunk into the panel: a shade along the top inside edge.
    cairo_save(cr);
    // The fill above consumed the capsule path, so it is laid again for the clip. Save and restore
    // keep that clip from cutting the border drawn afterwards.
    pill(cr, r);
    cairo_clip(cr);
    setLinear(cr, 0, r.y, 0, r.y + 14, {{0, pal::BLACK.withAlpha(0.35)}, {1, pal::BLACK.withAlpha(0)}});
    cairo_paint(cr);
    cairo_restore(cr);
    // A 3 px line centred 1.5 px inside the capsule has its outer edge exactly on the capsule's
    // edge.
    pill(cr, r.inset(1.5));
    setColour(cr, on ? hex(0xD8FFE0).withAlpha(0.8) : pal::CYAN.withAlpha(0.55));
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    // The word sits in the room the knob leaves.
    TextStyle t;
    t.size = 18;
    t.spacing = 1;
    t.colour = on ? pal::WHITE : pal::ICE.withAlpha(0.7);
    // Distance from the track's end to the knob's inner edge: 32 + 24 = 56. With the knob at the
    // right, ON is centred between 2 and 60, at 31; with it at the left, OFF is centred between 56
    // and 114, at 85.
    const double knobEdge = SWITCH_H / 2.0 + KNOB_R;
    drawText(cr, on ? "ON" : "OFF", on ? (r.x + SWITCH_W - knobEdge) / 2 : (knobEdge + r.right()) / 2,
             SWITCH_H / 2.0, t);
}

void switchKnob(cairo_t* cr) {
    const double c = KNOB / 2.0, r = KNOB_R;
    // The shadow goes down first, from the same circle as the disc, so the disc hides all but its
    // spill.
    softShadow(cr, {c - r, c - r, 2 * r, 2 * r}, 3, 0, 2, pal::BLACK.withAlpha(0.5),
               [&](cairo_t* k) { cairo_arc(k, c, c, r, 0, 2 * M_PI); });
    cairo_arc(cr, c, c, r, 0, 2 * M_PI);
    setLinear(cr, 0, c - r, 0, c + r, {{0, pal::WHITE}, {0.6, pal::ICE}, {1, hex(0xB8C6D9)}});
    cairo_fill(cr);
    // At radius 23 a 2 px line covers 22 to 24, so the rim ends flush with the disc.
    cairo_arc(cr, c, c, r - 1, 0, 2 * M_PI);
    setColour(cr, pal::WHITE.withAlpha(0.9));
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
}

} // namespace

void addButtons(Catalog& c) {
    struct Labelled {
        const char* path;
        int w, h;
        Look look;
        const char* thai;
        const char* english;
        Icon icon;
    };
    // The sizes given here serve twice, as the picture's size and as the button's layout size, so
    // the two cannot drift apart.
    for (const Labelled& b : {
             Labelled{"assets/bt-update.png", 360, 110, Look::Gold, "อัปเดตเกม", "UPDATE", Icon::Download},
             Labelled{"assets/bt-req.png", 380, 88, Look::Blue, "ชวนเพื่อน", "INVITE FRIENDS", Icon::People},
             Labelled{"assets/bt-close.png", 300, 80, Look::Coral, "ปิด", "CLOSE", Icon::Cross},
             Labelled{"assets/bt-next.png", 300, 88, Look::Gold, "ถัดไป", "NEXT", Icon::ChevronRight},
             Labelled{"assets/bt-replay.png", 380, 100, Look::Gold, "เล่นอีกครั้ง", "REPLAY", Icon::Replay},
             Labelled{"assets/setting/like-button.png", 240, 80, Look::Blue, "ถูกใจเพจ", "LIKE PAGE",
                      Icon::ThumbUp},
         })
        c.pictures.push_back({b.path, b.w, b.h, [b](cairo_t* cr) {
                                  // Captures a copy of the row, because the temporary list is gone
                                  // after the loop while the stored function is still to be
                                  // called. The copied text pointers stay valid, as they refer to
                                  // string literals.
                                  labelledButton(cr, b.w, b.h, b.look, b.thai, b.english, b.icon);
                              }});
    c.pictures.push_back(
        {"assets/next-bt.png", 76, 76, [](cairo_t* cr) { arrowButton(cr, Icon::ChevronRight, Look::Gold); }});
    c.pictures.push_back(
        {"assets/prev-bt.png", 76, 76, [](cairo_t* cr) { arrowButton(cr, Icon::ChevronLeft, Look::Gold); }});
    c.pictures.push_back(
        {"assets/ranking/next-bt2.png", 60, 60, [](cairo_t* cr) { pageButton(cr, Icon::TriangleRight); }});
    c.pictures.push_back(
        {"assets/ranking/prev-bt2.png", 60, 60, [](cairo_t* cr) { pageButton(cr, Icon::TriangleLeft); }});
    c.pictures.push_back({"assets/setting/checkbox.png", 72, 72, checkbox});
    c.pictures.push_back(
        {"assets/setting/switch-on.png", SWITCH_W, SWITCH_H, [](cairo_t* cr) { switchTrack(cr, true); }});
    c.pictures.push_back(
        {"assets/setting/switch-off.png", SWITCH_W, SWITCH_H, [](cairo_t* cr) { switchTrack(cr, false); }});
    // The knob is a picture of its own and is not painted into either track.
    c.pictures.push_back({"assets/setting/switch-knob.png", KNOB, KNOB, switchKnob});
}
