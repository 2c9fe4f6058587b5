/*
 * Builds pictograms mostly from Cairo paths whose coordinates are fractions of half the icon's
 * size, so a shape scales with the square it is given. drawIcon saves the context, sets the colour
 * and drops the current path, then one case lays out its shape and fills or strokes it, using
 * strokeRound for lines and bust for figures. Cases can change the operator, fill rule and line
 * settings because the closing restore undoes them. The caller's path is not part of that saved
 * state and is lost.
 */
#include "Icons.h"

#include "Text.h"

#include <cmath>

namespace {

// Strokes the current path and uses it up. The width is in user units, so a scaled context scales
// it too, and the round cap and join stay set until drawIcon restores the context.
void strokeRound(cairo_t* cr, double width) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

void bust(cairo_t* cr, double x, double y, double s) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y - s * 0.32, s * 0.2, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x - s * 0.38, y + s * 0.38);
    cairo_curve_to(cr, x - s * 0.38, y - s * 0.05, x - s * 0.2, y - s * 0.1, x, y - s * 0.1);
    cairo_curve_to(cr, x + s * 0.2, y - s * 0.1, x + s * 0.38, y - s * 0.05, x + s * 0.38, y + s * 0.38);
    cairo_close_path(cr);
}

} // namespace

void drawIcon(cairo_t* cr, Icon icon, double cx, double cy, double size, const Colour& c) {
    const double s = size / 2;
    cairo_save(cr);
    setColour(cr, c);
    // Starts empty, so shapes that open with cairo_line_to or an arc do not connect to a point the
    // caller left behind.
    cairo_new_path(cr);
    switch (icon) {
    case Icon::None:
        break;
    case Icon::Question: {
        TextStyle t;
        t.size = size * 1.05;
        t.colour = c;
        drawText(cr, "?", cx, cy, t);
        break;
    }
    case Icon::Gift: {
        const double w = s * 1.5, h = s * 1.05;
        cairo_rectangle(cr, cx - w / 2, cy - h * 0.2, w, h);
        cairo_rectangle(cr, cx - w * 0.58, cy - h * 0.55, w * 1.16, h * 0.32);
        cairo_fill(cr);
        // Ribbon cut out of the box, then the bow on top.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        // The upright cut runs from the lid's top to cy + 0.85h, just past the box's bottom at cy
        // + 0.8h. The flat cut widens the gap under the lid. CLEAR empties whatever the target
        // holds there, not just this icon.
        cairo_rectangle(cr, cx - s * 0.12, cy - h * 0.55, s * 0.24, h * 1.4);
        cairo_rectangle(cr, cx - w * 0.6, cy - h * 0.23, w * 1.2, h * 0.06);
        cairo_fill(cr);
        // Without this the bow would erase instead of paint.
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        setColour(cr, c);
        for (int side : {-1, 1}) {
            cairo_move_to(cr, cx, cy - h * 0.6);
            cairo_curve_to(cr, cx + side * s * 0.2, cy - s * 1.05, cx + side * s * 0.75, cy - s * 1.0,
                           cx + side * s * 0.3, cy - h * 0.6);
        }
        strokeRound(cr, s * 0.16);
        break;
    }
    case Icon::Podium: {
        const double w = s * 0.6, base = cy + s * 0.8;
        // Left, middle and right steps. The x formula adds 0.04s between them and keeps the middle
        // one, from cx - 0.3s to cx + 0.3s, centred.
        const double heights[3] = {s * 0.9, s * 1.35, s * 0.65};
        for (int i = 0; i < 3; ++i)
            cairo_rectangle(cr, cx + (i - 1.5) * w + i * s * 0.04 - s * 0.04, base - heights[i], w,
                            heights[i]);
        cairo_fill(cr);
        starPath(cr, cx, base - heights[1] - s * 0.42, s * 0.36, s * 0.15, 5, 0);
        cairo_fill(cr);
        break;
    }
    case Icon::Trophy: {
        cairo_move_to(cr, cx - s * 0.6, cy - s * 0.85);
        cairo_line_to(cr, cx + s * 0.6, cy - s * 0.85);
        cairo_curve_to(cr, cx + s * 0.6, cy + s * 0.05, cx + s * 0.3, cy + s * 0.2, cx + s * 0.12,
                       cy + s * 0.28);
        cairo_line_to(cr, cx + s * 0.12, cy + s * 0.55);
        cairo_line_to(cr, cx + s * 0.45, cy + s * 0.62);
        cairo_line_to(cr, cx + s * 0.45, cy + s * 0.85);
        cairo_line_to(cr, cx - s * 0.45, cy + s * 0.85);
        cairo_line_to(cr, cx - s * 0.45, cy + s * 0.62);
        cairo_line_to(cr, cx - s * 0.12, cy + s * 0.55);
        cairo_line_to(cr, cx - s * 0.12, cy + s * 0.28);
        cairo_curve_to(cr, cx - s * 0.3, cy + s * 0.2, cx - s * 0.6, cy + s * 0.05, cx - s * 0.6,
                       cy - s * 0.85);
        cairo_close_path(cr);
        cairo_fill(cr);
        for (int side : {-1, 1}) {
            cairo_new_path(cr);
            cairo_arc(cr, cx + side * s * 0.62, cy - s * 0.42, s * 0.26, side > 0 ? -M_PI / 2 : M_PI / 2,
                      side > 0 ? M_PI / 2 : 3 * M_PI / 2);
            strokeRound(cr, s * 0.13);
        }
        break;
    }
    case Icon::Gear: {
        const int teeth = 8;
        // Four points per tooth, 11.25 degrees apart: two on the outer radius, then two on the
        // inner one, beginning at the top.
        for (int i = 0; i < teeth * 4; ++i) {
            double a = i * 2 * M_PI / (teeth * 4) - M_PI / 2;
            double r = (i % 4 < 2) ? s * 0.95 : s * 0.7;
            cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
        }
        cairo_close_path(cr);
        cairo_new_sub_path(cr);
        // The outline runs with rising angles and the hole against them, so under Cairo's default
        // winding rule the middle counts 1 - 1 = 0 and stays empty.
        cairo_arc_negative(cr, cx, cy, s * 0.33, 0, -2 * M_PI);
        cairo_fill(cr);
        break;
    }
    case Icon::ChevronLeft:
    case Icon::ChevronRight: {
        // Mirror sign: the tip sits at cx - d * 0.34s, so left is 1 here, while the triangles
        // below take -1 for left.
        const double d = icon == Icon::ChevronLeft ? 1 : -1;
        cairo_move_to(cr, cx + d * s * 0.28, cy - s * 0.62);
        cairo_line_to(cr, cx - d * s * 0.34, cy);
        cairo_line_to(cr, cx + d * s * 0.28, cy + s * 0.62);
        strokeRound(cr, s * 0.34);
        break;
    }
    case Icon::TriangleLeft:
    case Icon::TriangleRight: {
        const double d = icon == Icon::TriangleLeft ? -1 : 1;
        cairo_move_to(cr, cx + d * s * 0.62, cy);
        cairo_line_to(cr, cx - d * s * 0.42, cy - s * 0.62);
        cairo_line_to(cr, cx - d * s * 0.42, cy + s * 0.62);
        cairo_close_path(cr);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_width(cr, s * 0.14);
        // The stroke rounds the corners and grows the shape by half its width, 0.07s; preserving
        // the path lets the fill close the middle.
        cairo_stroke_preserve(cr);
        cairo_fill(cr);
        break;
    }
    case Icon::People: {
        bust(cr, cx - s * 0.32, cy + s * 0.22, s * 1.1);
        cairo_fill(cr);
        bust(cr, cx + s * 0.25, cy + s * 0.3, s * 1.3);
        cairo_fill(cr);
        // A plus: one more friend.
        cairo_move_to(cr, cx + s * 0.78, cy - s * 0.9);
        cairo_line_to(cr, cx + s * 0.78, cy - s * 0.3);
        cairo_move_to(cr, cx + s * 0.48, cy - s * 0.6);
        cairo_line_to(cr, cx + s * 1.08, cy - s * 0.6);
        strokeRound(cr, s * 0.16);
        break;
    }
    case Icon::Person:
        bust(cr, cx, cy + s * 0.22, s * 1.6);
        cairo_fill(cr);
        break;
    case Icon::ThumbUp: {
        // Cuff, then the fist with its thumb up.
        cairo_rectangle(cr, cx - s * 0.85, cy - s * 0.1, s * 0.34, s * 0.9);
        cairo_fill(cr);
        cairo_move_to(cr, cx - s * 0.4, cy - s * 0.08);
        cairo_line_to(cr, cx - s * 0.05, cy - s * 0.5);
        cairo_curve_to(cr, cx + s * 0.02, cy - s * 0.75, cx - s * 0.05, cy - s * 0.95, cx + s * 0.12,
                       cy - s * 0.95);
        cairo_curve_to(cr, cx + s * 0.35, cy - s * 0.92, cx + s * 0.32, cy - s * 0.55, cx + s * 0.22,
                       cy - s * 0.22);
        cairo_line_to(cr, cx + s * 0.7, cy - s * 0.22);
        cairo_curve_to(cr, cx + s * 0.95, cy - s * 0.2, cx + s * 0.95, cy + s * 0.05, cx + s * 0.78,
                       cy + s * 0.1);
        cairo_curve_to(cr, cx + s * 0.92, cy + s * 0.2, cx + s * 0.88, cy + s * 0.42, cx + s * 0.7,
                       cy + s * 0.45);
        cairo_curve_to(cr, cx + s * 0.8, cy + s * 0.58, cx + s * 0.72, cy + s * 0.78, cx + s * 0.55,
                       cy + s * 0.8);
        cairo_line_to(cr, cx - s * 0.4, cy + s * 0.8);
        cairo_close_path(cr);
        cairo_fill(cr);
        break;
    }
    case Icon::Tick:
        cairo_move_to(cr, cx - s * 0.62, cy + s * 0.02);
        cairo_line_to(cr, cx - s * 0.18, cy + s * 0.5);
        cairo_line_to(cr, cx + s * 0.68, cy - s * 0.52);
        strokeRound(cr, s * 0.3);
        break;
    case Icon::Replay: {
        // Runs from -63 to 261 degrees, 324 in all, and leaves a 36 degree gap near the top.
        cairo_arc(cr, cx, cy, s * 0.62, -M_PI * 0.35, M_PI * 1.45);
        strokeRound(cr, s * 0.24);
        // The arrowhead hangs on the arc's starting point, so this angle and the 0.62s radius must
        // match the arc's.
        const double a = -M_PI * 0.35, ex = cx + s * 0.62 * std::cos(a), ey = cy + s * 0.62 * std::sin(a);
        cairo_move_to(cr, ex + s * 0.42, ey - s * 0.12);
        cairo_line_to(cr, ex - s * 0.12, ey - s * 0.4);
        cairo_line_to(cr, ex - s * 0.02, ey + s * 0.3);
        cairo_close_path(cr);
        cairo_fill(cr);
        break;
    }
    case Icon::Cross:
        cairo_move_to(cr, cx - s * 0.5, cy - s * 0.5);
        cairo_line_to(cr, cx + s * 0.5, cy + s * 0.5);
        cairo_move_to(cr, cx + s * 0.5, cy - s * 0.5);
        cairo_line_to(cr, cx - s * 0.5, cy + s * 0.5);
        strokeRound(cr, s * 0.3);
        break;
    case Icon::Download:
        cairo_move_to(cr, cx, cy - s * 0.85);
        cairo_line_to(cr, cx, cy + s * 0.15);
        // The round cap ends at cy + 0.15s + 0.13s = cy + 0.28s, short of the head's tip at cy +
        // 0.3s, so the shaft does not poke through.
        strokeRound(cr, s * 0.26);
        cairo_move_to(cr, cx - s * 0.45, cy - s * 0.2);
        cairo_line_to(cr, cx, cy + s * 0.3);
        cairo_line_to(cr, cx + s * 0.45, cy - s * 0.2);
        strokeRound(cr, s * 0.26);
        cairo_move_to(cr, cx - s * 0.8, cy + s * 0.3);
        cairo_line_to(cr, cx - s * 0.8, cy + s * 0.8);
        cairo_line_to(cr, cx + s * 0.8, cy + s * 0.8);
        cairo_line_to(cr, cx + s * 0.8, cy + s * 0.3);
        strokeRound(cr, s * 0.2);
        break;
    case Icon::Play:
        cairo_move_to(cr, cx + s * 0.75, cy);
        cairo_line_to(cr, cx - s * 0.5, cy - s * 0.75);
        cairo_line_to(cr, cx - s * 0.5, cy + s * 0.75);
        cairo_close_path(cr);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_width(cr, s * 0.18);
        cairo_stroke_preserve(cr);
        cairo_fill(cr);
        break;
    case Icon::Hand: {
        // A hand pointing up, the fingertip at the top of the square: index finger, the folded
        // fingers as knuckles beside it, the thumb across the palm, and the wrist.
        const double f = s * 0.34;
        roundedRect(cr, {cx - s * 0.42, cy - s * 1.0, f, s * 1.25}, f / 2);
        cairo_fill(cr);
        // Knuckles are 0.279s wide (0.82f) and 0.27s apart, so they overlap slightly and leave no
        // gaps; each sits 0.04s lower than the last.
        for (int k = 0; k < 3; ++k) {
            roundedRect(cr, {cx - s * 0.1 + k * s * 0.27, cy - s * 0.22 + k * s * 0.04, f * 0.82, s * 0.62},
                        f * 0.41);
            cairo_fill(cr);
        }
        roundedRect(cr, {cx - s * 0.5, cy - s * 0.05, s * 1.22, s * 0.85}, s * 0.32);
        cairo_fill(cr);
        cairo_save(cr);
        cairo_translate(cr, cx - s * 0.52, cy + s * 0.12);
        cairo_rotate(cr, -0.5);
        roundedRect(cr, {-f * 0.45, -s * 0.3, f * 0.9, s * 0.62}, f * 0.45);
        // The restore drops only the transform: Cairo keeps the path in device space, so the thumb
        // is still filled where it was rotated to.
        cairo_restore(cr);
        cairo_fill(cr);
        roundedRect(cr, {cx - s * 0.36, cy + s * 0.7, s * 0.92, s * 0.3}, s * 0.08);
        cairo_fill(cr);
        break;
    }
    case Icon::Ticket: {
        Rect t{cx - s * 0.95, cy - s * 0.55, s * 1.9, s * 1.1};
        roundedRect(cr, t, s * 0.15);
        cairo_new_sub_path(cr);
        // Half discs reaching into the ticket from its left and right edges. Under the even-odd
        // rule their area is counted twice, once with the outline, and so stays empty as notches.
        cairo_arc_negative(cr, t.x, t.cy(), s * 0.2, M_PI / 2, -M_PI / 2);
        cairo_new_sub_path(cr);
        cairo_arc_negative(cr, t.right(), t.cy(), s * 0.2, 3 * M_PI / 2, M_PI / 2);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
        break;
    }
    }
    cairo_restore(cr);
}
