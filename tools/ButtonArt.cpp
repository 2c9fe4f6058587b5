/*
 * Paints raised buttons with cairo, back to front: shadow, underside, shaded face, bevel, gloss
 * and outline. A Look picks one set of shades and decides between dark and light lettering, so
 * body, icon and label agree. labelledButton gets the face rectangle from buttonFace, paints it,
 * takes room for an icon off the left and gives the rest to stackedLabel, which styles the text
 * through labelStyle. roundButtonBody builds the same layers on a circle, without a label. Nothing
 * is kept between calls.
 */
#include "ButtonArt.h"

#include <algorithm>
#include <cmath>

namespace {

struct Shades {
    Colour top, mid, bottom, underside, rim, line;
};

Shades shadesOf(Look look) {
    switch (look) {
    case Look::Gold:
        return {pal::GOLD_LIGHT, pal::GOLD, pal::GOLD_DEEP, pal::BRONZE, hex(0xFFF7D6), hex(0x6B3A02)};
    case Look::Blue:
        return {hex(0x4A8DFF), pal::ROYAL.mix(pal::BLUE, 0.4), hex(0x0F2C7A), hex(0x071440), pal::CYAN,
                pal::INK};
    case Look::Coral:
        return {hex(0xFF8A95), pal::CORAL, pal::CORAL_DEEP, hex(0x5E0614), hex(0xFFD9DD), hex(0x3D0410)};
    case Look::Cyan:
        return {hex(0x9AF6FF), pal::CYAN, pal::CYAN_DEEP, hex(0x00475E), pal::WHITE, hex(0x002A3A)};
    case Look::Green:
        return {hex(0x7BE08F), hex(0x2DB85A), hex(0x12753A), hex(0x063A1B), hex(0xD8FFE0), hex(0x042912)};
    }
    return {};
}

bool darkLabel(Look look) {
    return look == Look::Gold || look == Look::Cyan;
}

// The underside shows this far below the face.
double depthOf(double faceH) {
    // The 4 pixel floor applies to faces lower than 50. buttonFace divides by 1.08 to match the
    // 0.08 here, so change both together.
    return std::max(4.0, faceH * 0.08);
}

} // namespace

// Solves 4 above + face + 8% underside + 9 below = h for the face height. With h = 121 the face is
// 100 high, its underside 8, and 9 pixels remain for the shadow. h has to exceed 13 and w 12, or
// the face has no size.
Rect buttonFace(double w, double h) {
    const double faceH = (h - 13) / 1.08;
    return {6, 4, w - 12, faceH};
}

void buttonBody(cairo_t* cr, const Rect& face, double radius, Look look) {
    const Shades s = shadesOf(look);
    const double depth = depthOf(face.h);
    softShadow(cr, face, 5, 0, depth + 3, pal::BLACK.withAlpha(0.55),
               [&](cairo_t* c) { roundedRect(c, face, radius); });
    roundedRect(cr, face.moved(0, depth), radius);
    setColour(cr, s.underside);
    cairo_fill(cr);
    roundedRect(cr, face, radius);
    setLinear(cr, 0, face.y, 0, face.bottom(), {{0, s.top}, {0.5, s.mid}, {1, s.bottom}});
    cairo_fill(cr);
    // Bevel: bright along the top, fading down the sides.
    roundedRect(cr, face.inset(2.5), std::max(1.0, radius - 2.5));
    setLinear(cr, 0, face.y, 0, face.bottom(),
              {{0, s.rim.withAlpha(0.95)}, {0.5, s.rim.withAlpha(0.25)}, {1, s.rim.withAlpha(0.05)}});
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    // Gloss on the upper half.
    const Rect gloss{face.x + 7, face.y + 5, face.w - 14, face.h * 0.42};
    roundedRect(cr, gloss, std::max(1.0, radius - 6));
    setLinear(cr, 0, gloss.y, 0, gloss.bottom(),
              {{0, pal::WHITE.withAlpha(0.55)}, {1, pal::WHITE.withAlpha(0.04)}});
    cairo_fill(cr);
    // cairo_fill and cairo_stroke clear the path, so the outline needs the shape again; it comes
    // last to cover the layers' edges.
    roundedRect(cr, face, radius);
    setColour(cr, s.line.withAlpha(0.9));
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

void roundButtonBody(cairo_t* cr, double cx, double cy, double r, Look look) {
    const Shades s = shadesOf(look);
    const double depth = std::max(3.0, r * 0.12);
    const Rect box{cx - r, cy - r, 2 * r, 2 * r};
    softShadow(cr, box, 4, 0, depth + 2, pal::BLACK.withAlpha(0.55),
               [&](cairo_t* c) { cairo_arc(c, cx, cy, r, 0, 2 * M_PI); });
    cairo_arc(cr, cx, cy + depth, r, 0, 2 * M_PI);
    setColour(cr, s.underside);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    setLinear(cr, 0, cy - r, 0, cy + r, {{0, s.top}, {0.5, s.mid}, {1, s.bottom}});
    cairo_fill(cr);
    // The 3 pixel stroke covers radii r - 4 to r - 1, which keeps it clear of the outline drawn
    // later from r - 0.75 outwards.
    cairo_arc(cr, cx, cy, r - 2.5, 0, 2 * M_PI);
    setLinear(cr, 0, cy - r, 0, cy + r,
              {{0, s.rim.withAlpha(0.95)}, {0.6, s.rim.withAlpha(0.15)}, {1, s.rim.withAlpha(0.05)}});
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    // The scale flattens the arc into an ellipse. Cairo keeps path points already transformed, so
    // the restore leaves the shape alone and puts the gradient back in plain coordinates. With r =
    // 50 the gloss reaches from 40.6 above cy to 2.6 below it.
    cairo_save(cr);
    cairo_translate(cr, cx, cy - r * 0.38);
    cairo_scale(cr, 1, 0.6);
    cairo_arc(cr, 0, 0, r * 0.72, 0, 2 * M_PI);
    cairo_restore(cr);
    setLinear(cr, 0, cy - r, 0, cy, {{0, pal::WHITE.withAlpha(0.6)}, {1, pal::WHITE.withAlpha(0.03)}});
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    setColour(cr, s.line.withAlpha(0.9));
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

TextStyle labelStyle(Look look, double size) {
    TextStyle t;
    t.size = size;
    if (darkLabel(look)) {
        t.colour = pal::NAVY;
        t.shadow = pal::WHITE.withAlpha(0.55); // a pressed-in look: light just under the letters
        t.shadowDy = std::max(1.0, size * 0.05);
        t.shadowBlur = 1;
    } else {
        t.fill = Fill::Ice;
        t.stroke = shadesOf(look).line;
        t.strokeWidth = std::max(2.0, size * 0.16);
        t.shadow = pal::BLACK.withAlpha(0.45);
        t.shadowDy = std::max(1.5, size * 0.07);
        t.shadowBlur = 2;
    }
    return t;
}

void stackedLabel(cairo_t* cr, const Rect& area, const std::string& thai, const std::string& english,
                  Look look) {
    if (thai.empty() || english.empty()) {
        TextStyle t = labelStyle(look, area.h * 0.5);
        if (!english.empty()) t.spacing = t.size * 0.06;
        t.maxWidth = area.w;
        drawText(cr, thai.empty() ? english : thai, area.cx(), area.cy(), t);
        return;
    }
    TextStyle t = labelStyle(look, area.h * 0.5);
    TextStyle e = labelStyle(look, area.h * 0.27);
    e.spacing = e.size * 0.12;
    t.maxWidth = e.maxWidth = area.w;
    // Measured only after spacing and maxWidth are set, so both calls see the styles used for
    // drawing. Heights of 50 and 27 in an area 100 high make a block of 85, with centres 17.5
    // above and 29 below the middle.
    const double th = measureText(thai, t).height, eh = measureText(english, e).height, gap = area.h * 0.08;
    const double top = area.cy() - (th + gap + eh) / 2;
    drawText(cr, thai, area.cx(), top + th / 2, t);
    drawText(cr, english, area.cx(), top + th + gap + eh / 2, e);
}

void labelledButton(cairo_t* cr, double w, double h, Look look, const std::string& thai,
                    const std::string& english, Icon icon) {
    const Rect face = buttonFace(w, h);
    const double radius = face.h * 0.32;
    buttonBody(cr, face, radius, look);
    Rect label = face.inset(face.h * 0.22, face.h * 0.08);
    if (icon != Icon::None) {
        // The icon sits in a darker round well at the left end.
        const double d = face.h * 0.7, icx = face.x + face.h * 0.55, icy = face.cy();
        cairo_arc(cr, icx, icy, d / 2, 0, 2 * M_PI);
        setColour(cr, darkLabel(look) ? pal::NAVY.withAlpha(0.85) : pal::INK.withAlpha(0.55));
        cairo_fill(cr);
        cairo_arc(cr, icx, icy, d / 2, 0, 2 * M_PI);
        setColour(cr, pal::WHITE.withAlpha(0.35));
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        drawIcon(cr, icon, icx, icy, d * 0.56, darkLabel(look) ? pal::GOLD_LIGHT : pal::GOLD);
        // The well ends 0.9 face heights from the left edge, so the text area starts at one height
        // and stops a quarter before the right edge. The face must be wider than 1.25 heights to
        // leave any width for it.
        label.x = icx + d / 2 + face.h * 0.1;
        label.w = face.right() - face.h * 0.25 - label.x;
    }
    stackedLabel(cr, label, thai, english, look);
}
