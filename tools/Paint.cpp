/*
 * Draws shapes, gradients, light and shadows through Cairo. The path helpers only extend the
 * current path and the source setters only replace the source, so callers combine them and fill.
 * The light effects restore the context's state once they have painted. Soft shadows pass through
 * an off-screen layer that is drawn in device pixels, blurred in memory and then painted back.
 */
#include "Paint.h"

#include <algorithm>
#include <cmath>
#include <vector>

void setColour(cairo_t* cr, const Colour& c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
    // Limits the radius so that opposite corners never overlap: a 40 by 10 rectangle asked for
    // radius 8 gets 5.
    radius = std::min({radius, r.w / 2, r.h / 2});
    // Without a new sub-path, cairo_arc would draw a line from the current point to the first
    // corner. Between the corners that same behaviour supplies the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.right() - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.right() - radius, r.bottom() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.bottom() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void pill(cairo_t* cr, const Rect& r) {
    roundedRect(cr, r, std::min(r.w, r.h) / 2);
}

namespace {
void addStops(cairo_pattern_t* p, std::initializer_list<Stop> stops) {
    for (const Stop& s : stops)
        cairo_pattern_add_color_stop_rgba(p, s.at, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
}

// Three box passes make a close enough Gaussian; premultiplied channels blur independently.
void boxBlur(unsigned char* data, int w, int h, int stride, int radius) {
    if (radius < 1) return;
    // Scratch copy of one row or column, sized for the longer side so that both directions can
    // share it.
    std::vector<unsigned char> line(static_cast<size_t>(std::max(w, h)) * 4);
    const int window = 2 * radius + 1;
    // Blurs one line in place. The copy is needed because results overwrite the pixels that the
    // sliding window still has to read. step is the byte distance between neighbours: 4 along a
    // row, stride down a column.
    auto pass = [&](unsigned char* base, int count, int step) {
        for (int i = 0; i < count; ++i)
            std::copy_n(base + static_cast<size_t>(i) * step, 4, &line[i * 4]);
        for (int c = 0; c < 4; ++c) {
            // The sum starts as the window around pixel 0, then drops one pixel and gains one per
            // step, so the cost does not depend on the radius. Pixels outside the image count as
            // zero while the divisor stays the same. With radius 1, a lone 255 becomes 85, 85, 85.
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                if (i >= 0 && i < count) sum += line[i * 4 + c];
            for (int i = 0; i < count; ++i) {
                base[static_cast<size_t>(i) * step + c] = static_cast<unsigned char>(sum / window);
                int out = i - radius, in = i + radius + 1;
                if (out >= 0) sum -= line[out * 4 + c];
                if (in < count) sum += line[in * 4 + c];
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y)
            pass(data + static_cast<size_t>(y) * stride, w, 4);
        for (int x = 0; x < w; ++x)
            pass(data + static_cast<size_t>(x) * 4, h, stride);
    }
}
} // namespace

void setLinear(cairo_t* cr, double x0, double y0, double x1, double y1, std::initializer_list<Stop> stops) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
    addStops(p, stops);
    cairo_set_source(cr, p);
    // The context holds its own reference to the pattern, so releasing ours here leaves the source
    // valid.
    cairo_pattern_destroy(p);
}

void setRadial(cairo_t* cr, double cx, double cy, double r0, double r1, std::initializer_list<Stop> stops) {
    cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, r0, cx, cy, r1);
    addStops(p, stops);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

void glow(cairo_t* cr, double cx, double cy, double radius, const Colour& c) {
    // Cairo's save and restore do not cover the path, so start with none open: it would be filled
    // together with the circle and then cleared.
    cairo_save(cr);
    setRadial(cr, cx, cy, 0, radius,
              {{0, c}, {0.25, c.withAlpha(c.a * 0.55)}, {0.6, c.withAlpha(c.a * 0.15)}, {1, c.withAlpha(0)}});
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_restore(cr);
}

void blurred(cairo_t* cr, const Rect& bounds, double radius, const std::function<void(cairo_t*)>& draw) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The square root of the determinant is the average scale of the transform, unaffected by
    // rotation. At scale 4 a radius of 6 gives r = 12 and a margin of 38.
    const double scale = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
    const int r = std::max(1, static_cast<int>(std::lround(radius * scale / 2)));
    // Each of the three blur rounds spreads the paint by r pixels, so 3 * r holds the full spread
    // and 2 pixels are spare.
    const int margin = 3 * r + 2;

    // The layer covers only the device box of the bounds, so a small shadow stays cheap at @4x.
    double xs[4] = {bounds.x, bounds.right(), bounds.x, bounds.right()};
    double ys[4] = {bounds.y, bounds.y, bounds.bottom(), bounds.bottom()};
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    // All four corners are transformed because under rotation any of them can be the extreme one.
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        x0 = std::min(x0, xs[i]), y0 = std::min(y0, ys[i]);
        x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
    }
    const int left = static_cast<int>(std::floor(x0)) - margin,
              top = static_cast<int>(std::floor(y0)) - margin;
    const int w = static_cast<int>(std::ceil(x1)) + margin - left,
              h = static_cast<int>(std::ceil(y1)) + margin - top;
    if (w <= 0 || h <= 0) return;

    cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* lcr = cairo_create(layer);
    // Same transform as the target, with the device origin moved to the layer's corner, so draw()
    // can use its usual coordinates.
    cairo_matrix_t shifted = m;
    shifted.x0 -= left;
    shifted.y0 -= top;
    cairo_set_matrix(lcr, &shifted);
    draw(lcr);
    cairo_destroy(lcr);
    // Cairo requires a flush before its pixels are accessed directly and a dirty mark after they
    // change.
    cairo_surface_flush(layer);
    boxBlur(cairo_image_surface_get_data(layer), w, h, cairo_image_surface_get_stride(layer), r);
    cairo_surface_mark_dirty(layer);

    cairo_save(cr);
    // The layer is already in device pixels; under the caller's transform it would be scaled a
    // second time.
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, layer, left, top);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(layer);
}

void softShadow(cairo_t* cr, const Rect& bounds, double radius, double dx, double dy, const Colour& c,
                const std::function<void(cairo_t*)>& path) {
    // bounds describes the path before the offset, so it moves along with the drawing. The
    // callback should only build the path, since the colour and fill are applied here.
    blurred(cr, bounds.moved(dx, dy), radius, [&](cairo_t* l) {
        cairo_translate(l, dx, dy);
        path(l);
        setColour(l, c);
        cairo_fill(l);
    });
}

void starPath(cairo_t* cr, double cx, double cy, double outer, double inner, int points, double rotation) {
    cairo_new_sub_path(cr);
    for (int i = 0; i < points * 2; ++i) {
        // The quarter turn back puts the first outer point at the top when rotation is 0. Five
        // points give ten vertices 36 degrees apart, with the odd ones on the inner radius.
        double a = rotation - M_PI / 2 + i * M_PI / points;
        double r = (i % 2) ? inner : outer;
        cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    cairo_close_path(cr);
}

void burst(cairo_t* cr, double cx, double cy, double radius, int rays, const Colour& c, double rotation) {
    cairo_save(cr);
    setRadial(cr, cx, cy, 0, radius, {{0, c}, {0.5, c.withAlpha(c.a * 0.5)}, {1, c.withAlpha(0)}});
    for (int i = 0; i < rays; ++i) {
        // Each ray fills half of its share of the circle: 12 rays start 30 degrees apart and are
        // 15 degrees wide. They go into one path, so a single fill paints them all.
        double a0 = rotation + i * 2 * M_PI / rays, a1 = a0 + M_PI / rays;
        cairo_move_to(cr, cx, cy);
        cairo_arc(cr, cx, cy, radius, a0, a1);
        cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_restore(cr);
}
