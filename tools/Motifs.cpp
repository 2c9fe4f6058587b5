/*
 * Draws the recurring motifs with Cairo, layer over layer, so the order of painting is part of
 * each picture. The football is a small 3D model: pentagons gives corners on a unit sphere, rotate
 * turns them towards the viewer and project flattens them to pixels. The other motifs stack
 * gradients, glows and text, and glassPanel calls tideRibbons for its lower edge. football,
 * waveMark and tideRibbons restore the graphics state, while glassPanel and ribbonHeader can leave
 * their own colour and line settings on the context.
 */
#include "Motifs.h"

#include "Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// A model-space vector with y up and z towards the viewer; project relies on both.
struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 unit(V3 a) {
    return a * (1 / std::sqrt(dot(a, a)));
}

// Turns about x, then y, then z. Spin comes last and about the viewing axis, so it turns the
// pattern within the picture, anticlockwise for positive values, without changing which pentagons
// face the viewer.
V3 rotate(V3 p, double spin) {
    // A fixed tilt shows a pentagon a little off centre, as a ball rarely faces the camera square on.
    const double ax = 0.42, ay = 0.31;
    V3 q{p.x, p.y * std::cos(ax) - p.z * std::sin(ax), p.y * std::sin(ax) + p.z * std::cos(ax)};
    q = {q.x * std::cos(ay) + q.z * std::sin(ay), q.y, -q.x * std::sin(ay) + q.z * std::cos(ay)};
    return {q.x * std::cos(spin) - q.y * std::sin(spin), q.x * std::sin(spin) + q.y * std::cos(spin), q.z};
}

// The twelve pentagons of a truncated icosahedron, each as its five corners on the unit sphere.
std::vector<std::array<V3, 5>> pentagons() {
    const double phi = (1 + std::sqrt(5.0)) / 2;
    std::vector<V3> v;
    for (double a : {-1.0, 1.0})
        for (double b : {-phi, phi}) {
            v.push_back({0, a, b});
            v.push_back({a, b, 0});
            v.push_back({b, 0, a});
        }
    std::vector<std::array<V3, 5>> out;
    for (const V3& c : v) {
        std::vector<V3> near;
        for (const V3& o : v) {
            double d = dot(o - c, o - c);
            // Edges of this icosahedron are 2 long, so each corner finds exactly five neighbours
            // at squared distance 4; near[0] and the loop over five depend on that.
            if (std::fabs(d - 4) < 1e-6) near.push_back(o);
        }
        // n, u and w form a frame around the corner, with u and w in the tangent plane. Sorting by
        // angle in that plane puts the neighbours in ring order; unsorted, the pentagon's outline
        // could cross itself.
        V3 n = unit(c);
        V3 u = unit((near[0] - c) - n * dot(near[0] - c, n));
        V3 w = cross(n, u);
        std::sort(near.begin(), near.end(), [&](V3 a, V3 b) {
            return std::atan2(dot(a - c, w), dot(a - c, u)) < std::atan2(dot(b - c, w), dot(b - c, u));
        });
        std::array<V3, 5> p;
        // c * 2 + near[k] points at the spot a third of the way along the edge, (2c + o) / 3,
        // where truncation cuts; unit lifts it onto the sphere and makes the division needless.
        for (int k = 0; k < 5; ++k)
            p[k] = unit(c * 2 + near[k]);
        out.push_back(p);
    }
    return out;
}

// Screen point of a sphere point; the far side is pushed onto the outline, where the clip hides it.
void project(V3 p, double cx, double cy, double r, double& x, double& y) {
    double px = p.x, py = p.y;
    // With r = 100, (0.3, 0.4, -0.87) has planar length 0.5 and becomes (0.648, 0.864), 108 px
    // from the centre and outside the clip. The 1e-9 floor avoids dividing by zero for a point
    // straight behind.
    if (p.z < 0) {
        double len = std::max(1e-9, std::hypot(px, py));
        px = px / len * 1.08;
        py = py / len * 1.08;
    }
    x = cx + r * px;
    y = cy - r * py;
}

} // namespace

void football(cairo_t* cr, double cx, double cy, double r, double spin) {
    cairo_save(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_clip(cr);
    setRadial(cr, cx - 0.35 * r, cy - 0.4 * r, 0, 1.45 * r,
              {{0, pal::WHITE}, {0.45, pal::ICE}, {0.8, hex(0xB9C8DE)}, {1, hex(0x7E90B5)}});
    cairo_paint(cr);

    const auto pents = pentagons();
    constexpr int STEPS = 8;
    // Seams between the white panels first, then the black pentagons over their ends.
    cairo_set_line_width(cr, std::max(0.6, r * 0.022));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    setColour(cr, hex(0x4A5A7A, 0.8));
    // Each pair of pentagons is tried once. A linking edge has a squared length near 0.163 and the
    // next closest corners of two pentagons lie near 0.489 apart, so 0.2 tells them apart.
    for (size_t i = 0; i < pents.size(); ++i)
        for (size_t j = i + 1; j < pents.size(); ++j)
            for (const V3& a : pents[i])
                for (const V3& b : pents[j]) {
                    if (dot(a - b, a - b) > 0.2) continue; // only the short hexagon edges link two pentagons
                    V3 ra = rotate(a, spin), rb = rotate(b, spin);
                    if (ra.z < 0 && rb.z < 0) continue;
                    for (int s = 0; s <= STEPS; ++s) {
                        V3 q = unit(ra + (rb - ra) * (s / double(STEPS)));
                        double x, y;
                        project(q, cx, cy, r, x, y);
                        if (s == 0)
                            cairo_move_to(cr, x, y);
                        else
                            cairo_line_to(cr, x, y);
                    }
                    cairo_stroke(cr);
                }
    setColour(cr, hex(0x0E1430));
    for (const auto& p : pents) {
        V3 centre = rotate(unit(p[0] + p[1] + p[2] + p[3] + p[4]), spin);
        // A pentagon reaches about 20 degrees from its centre, sine 0.34, so one whose centre lies
        // below z = -0.45 has no corner in front.
        if (centre.z < -0.45) continue;
        cairo_new_path(cr);
        for (int k = 0; k < 5; ++k) {
            V3 a = rotate(p[k], spin), b = rotate(p[(k + 1) % 5], spin);
            // Stops short of STEPS because the next edge starts at that same corner.
            for (int s = 0; s < STEPS; ++s) {
                double x, y;
                project(unit(a + (b - a) * (s / double(STEPS))), cx, cy, r, x, y);
                cairo_line_to(cr, x, y);
            }
        }
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    // Night light: darker towards the edge, a white highlight up left, cyan floodlight down right.
    setRadial(cr, cx - 0.2 * r, cy - 0.25 * r, 0, 1.2 * r,
              {{0, hex(0x0A1A4F, 0)}, {0.6, hex(0x0A1A4F, 0.1)}, {1, hex(0x0A1A4F, 0.6)}});
    cairo_paint(cr);
    glow(cr, cx - 0.38 * r, cy - 0.42 * r, 0.5 * r, pal::WHITE.withAlpha(0.75));
    // The stroke is centred on the outline and the clip hides its outer half, leaving a rim 0.07r
    // wide. The gradient is clear up to 0.45 of the diagonal, so the upper left stays unlit.
    setLinear(cr, cx - r, cy - r, cx + r, cy + r,
              {{0.45, pal::CYAN.withAlpha(0)}, {1, pal::CYAN.withAlpha(0.95)}});
    cairo_set_line_width(cr, r * 0.14);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void waveMark(cairo_t* cr, double cx, double cy, double r) {
    cairo_save(cr);
    // Gold ring, navy disc.
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    setLinear(cr, cx, cy - r, cx, cy + r, {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, r * 0.84, 0, 2 * M_PI);
    setLinear(cr, cx, cy - r, cx, cy + r, {{0, pal::ROYAL}, {1, pal::NIGHT}});
    cairo_fill_preserve(cr);
    cairo_clip(cr);
    // Two crests, the upper one cyan, the lower one gold.
    auto wave = [&](double baseY, double amp, const Colour& top, const Colour& bottom) {
        cairo_new_path(cr);
        cairo_move_to(cr, cx - r, cy + r);
        for (int i = 0; i <= 40; ++i) {
            double t = i / 40.0;
            double x = cx - r + 2 * r * t;
            // The sine makes 1.25 waves across and the cubic term lifts the right end by up to
            // half of amp. Together they rise at most 1.5 amp above baseY, which is where the
            // gradient starts.
            double y = baseY - amp * std::sin(t * 2 * M_PI * 1.25 + 0.6) - amp * 0.5 * std::pow(t, 3);
            cairo_line_to(cr, x, y);
        }
        cairo_line_to(cr, cx + r, cy + r);
        cairo_close_path(cr);
        setLinear(cr, cx, baseY - amp * 1.5, cx, cy + r, {{0, top}, {1, bottom}});
        cairo_fill(cr);
    };
    // Each wave is filled down to the bottom, so the lower gold one has to come second or cyan
    // would cover it.
    wave(cy + r * 0.05, r * 0.22, pal::CYAN, pal::CYAN_DEEP);
    wave(cy + r * 0.38, r * 0.16, pal::GOLD_LIGHT, pal::GOLD_DEEP);
    glow(cr, cx - r * 0.3, cy - r * 0.45, r * 0.45, pal::WHITE.withAlpha(0.35));
    cairo_restore(cr);
}

void moravelWordmark(cairo_t* cr, double cx, double cy, double size) {
    TextStyle s;
    s.font = DISPLAY_FONT;
    s.size = size * 1.36; // capitals are about 0.73 of the em
    s.fill = Fill::Gold;
    s.stroke = pal::INK;
    s.strokeWidth = size * 0.16;
    s.spacing = size * 0.12;
    s.shadow = pal::BLACK.withAlpha(0.5);
    s.shadowDy = size * 0.08;
    s.shadowBlur = size * 0.08;
    drawText(cr, "MORAVEL", cx, cy, s);
}

// Expects a radius above 6, since the inner rim uses radius - 6.
void glassPanel(cairo_t* cr, const Rect& r, double radius) {
    softShadow(cr, r, 10, 0, 8, pal::BLACK.withAlpha(0.55), [&](cairo_t* c) { roundedRect(c, r, radius); });
    // Gold frame, then the glass.
    roundedRect(cr, r, radius);
    setLinear(cr, r.x, r.y, r.x, r.bottom(), {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    const Rect glass = r.inset(4);
    roundedRect(cr, glass, radius - 3);
    setLinear(cr, 0, glass.y, 0, glass.bottom(), {{0, hex(0x143A8C)}, {0.35, pal::NAVY}, {1, hex(0x060F33)}});
    cairo_fill(cr);
    cairo_save(cr);
    roundedRect(cr, glass, radius - 3);
    cairo_clip(cr);
    glow(cr, glass.cx(), glass.y, glass.w * 0.6, pal::CYAN.withAlpha(0.22));
    // The band takes 30% of the glass, 60 px of 200, but no more than 70 px; the fixed seed gives
    // panels the same wave pattern.
    tideRibbons(cr, glass.x, glass.bottom() - std::min(70.0, glass.h * 0.3), glass.w,
                std::min(70.0, glass.h * 0.3), 0.22, 7);
    // Sheen across the upper part of the glass.
    cairo_move_to(cr, glass.x, glass.y);
    cairo_line_to(cr, glass.right(), glass.y);
    cairo_line_to(cr, glass.right(), glass.y + glass.h * 0.18);
    cairo_curve_to(cr, glass.cx() + glass.w * 0.2, glass.y + glass.h * 0.26, glass.cx() - glass.w * 0.2,
                   glass.y + glass.h * 0.12, glass.x, glass.y + glass.h * 0.24);
    cairo_close_path(cr);
    setLinear(cr, 0, glass.y, 0, glass.y + glass.h * 0.26,
              {{0, pal::WHITE.withAlpha(0.14)}, {1, pal::WHITE.withAlpha(0.02)}});
    cairo_fill(cr);
    cairo_restore(cr);
    // Cyan inner rim.
    roundedRect(cr, glass.inset(3), radius - 6);
    cairo_set_line_width(cr, 2);
    setColour(cr, pal::CYAN.withAlpha(0.7));
    cairo_stroke(cr);
    // Gold corner brackets.
    const double arm = std::min(r.w, r.h) * 0.12;
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    setColour(cr, pal::GOLD_LIGHT);
    const double m = 12;
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of i picks right, bit 1 bottom, and sx and sy point inwards: i = 1 is the top
        // right corner, its arms running left and down.
        double x = (i % 2) ? r.right() - m : r.x + m, y = (i / 2) ? r.bottom() - m : r.y + m;
        double sx = (i % 2) ? -1 : 1, sy = (i / 2) ? -1 : 1;
        cairo_move_to(cr, x, y + sy * arm);
        cairo_line_to(cr, x, y);
        cairo_line_to(cr, x + sx * arm, y);
        cairo_stroke(cr);
    }
}

void ribbonHeader(cairo_t* cr, double w, double h, const std::string& thai, const std::string& english) {
    const double fold = h * 0.14, tail = w * 0.08;
    // At 500 x 100 the band spans x 32 to 468 and y 6 to 82, while the tails drop 14 px lower to y
    // 96. The left one reaches inwards to x 76, so its inner end lies partly under the band.
    const Rect band{tail * 0.8, h * 0.06, w - tail * 1.6, h * 0.76};
    // Tails behind the band, with their fold.
    for (int side = 0; side < 2; ++side) {
        const double s = side ? -1 : 1, edge = side ? w : 0;
        const double inner = edge + s * (tail + tail * 0.9);
        cairo_move_to(cr, edge + s * 2, band.y + fold);
        cairo_line_to(cr, inner, band.y + fold);
        cairo_line_to(cr, inner, band.bottom() + fold);
        cairo_line_to(cr, edge + s * 2, band.bottom() + fold);
        cairo_line_to(cr, edge + s * tail * 0.55, band.cy() + fold);
        cairo_close_path(cr);
        setLinear(cr, 0, band.y, 0, band.bottom() + fold, {{0, hex(0x1E4FB8)}, {1, hex(0x0A1A4F)}});
        cairo_fill_preserve(cr);
        setColour(cr, pal::GOLD_DEEP);
        cairo_set_line_width(cr, 2.5);
        cairo_stroke(cr);
    }
    softShadow(cr, band, 6, 0, 5, pal::BLACK.withAlpha(0.5), [&](cairo_t* c) { roundedRect(c, band, 10); });
    roundedRect(cr, band, 10);
    setLinear(cr, 0, band.y, 0, band.bottom(), {{0, pal::GOLD_LIGHT}, {0.5, pal::GOLD}, {1, pal::GOLD_DEEP}});
    cairo_fill(cr);
    const Rect face = band.inset(4);
    roundedRect(cr, face, 7);
    setLinear(cr, 0, face.y, 0, face.bottom(), {{0, pal::BLUE}, {0.5, pal::ROYAL}, {1, pal::NAVY}});
    cairo_fill(cr);
    cairo_save(cr);
    roundedRect(cr, face, 7);
    cairo_clip(cr);
    glow(cr, face.cx(), face.y, face.w * 0.45, pal::CYAN.withAlpha(0.35));
    setLinear(cr, 0, face.y, 0, face.cy(), {{0, pal::WHITE.withAlpha(0.22)}, {1, pal::WHITE.withAlpha(0)}});
    cairo_rectangle(cr, face.x, face.y, face.w, face.h / 2);
    cairo_fill(cr);
    cairo_restore(cr);
    // Title: Thai in gold, English under it in cyan-white capitals.
    TextStyle t;
    t.size = face.h * (english.empty() ? 0.62 : 0.5);
    t.fill = Fill::Gold;
    t.stroke = pal::INK;
    t.strokeWidth = t.size * 0.16;
    t.shadow = pal::BLACK.withAlpha(0.6);
    t.shadowDy = 2;
    t.shadowBlur = 2;
    t.maxWidth = face.w - 30;
    TextStyle e = t;
    e.size = face.h * 0.22;
    e.fill = Fill::Ice;
    e.strokeWidth = e.size * 0.18;
    e.spacing = e.size * 0.18;
    if (english.empty()) {
        drawText(cr, thai, face.cx(), face.cy(), t);
    } else {
        const double th = measureText(thai, t).height, eh = measureText(english, e).height,
                     gap = face.h * 0.08;
        // Centres the two lines as one block. With heights 30 and 14 and a gap of 6 the block is
        // 50 high, so the Thai centre falls at cy - 10 and the English one at cy + 18.
        const double top = face.cy() - (th + gap + eh) / 2;
        drawText(cr, thai, face.cx(), top + th / 2, t);
        drawText(cr, english, face.cx(), top + th + gap + eh / 2, e);
    }
}

void tideRibbons(cairo_t* cr, double x, double y, double w, double h, double alpha, unsigned seed) {
    Rng rng(seed);
    cairo_save(cr);
    for (int i = 0; i < 5; ++i) {
        const Colour c = (i % 2) ? pal::GOLD : pal::CYAN;
        // The draws come in a fixed order (phase, amplitude, thickness per ribbon), so adding or
        // moving one changes the ribbons a given seed produces.
        const double phase = rng.range(0, 2 * M_PI), amp = h * rng.range(0.12, 0.25);
        // Base lines run from 0.3h to 0.86h, so low waves can swing past y + h; glassPanel clips
        // them.
        const double base = y + h * (0.3 + 0.14 * i), thick = h * rng.range(0.05, 0.12);
        cairo_new_path(cr);
        for (int k = 0; k <= 48; ++k) {
            double t = k / 48.0;
            cairo_line_to(cr, x + w * t, base + amp * std::sin(phase + t * 2 * M_PI * 0.9));
        }
        // Walks back along the lower edge to close the outline. The taper is 0 at both ends and 1
        // in the middle, and the 0.15 phase shift that still parts the ends is hidden by the
        // gradient's zero alpha there.
        for (int k = 48; k >= 0; --k) {
            double t = k / 48.0;
            double taper = std::sin(t * M_PI);
            cairo_line_to(cr, x + w * t,
                          base + amp * std::sin(phase + t * 2 * M_PI * 0.9 + 0.15) + thick * taper);
        }
        cairo_close_path(cr);
        setLinear(
            cr, x, 0, x + w, 0,
            {{0, c.withAlpha(0)}, {0.3, c.withAlpha(alpha)}, {0.7, c.withAlpha(alpha)}, {1, c.withAlpha(0)}});
        cairo_fill(cr);
    }
    cairo_restore(cr);
}
