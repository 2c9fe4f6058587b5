// The shared buttons of the information and popup screens, and the small navigation arrows.
#include "ButtonArt.h"
#include "Catalog.h"
#include "Text.h"

#include <cmath>

namespace {

void arrowButton(cairo_t* cr, Icon icon, Look look) {
    roundButtonBody(cr, 38, 35, 32, look);
    const double nudge =
        icon == Icon::ChevronLeft ? -2 : 2; // chevrons look centred a little towards their point
    drawIcon(cr, icon, 38 + nudge, 35, 34, look == Look::Gold ? pal::NAVY : pal::WHITE);
}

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
}
