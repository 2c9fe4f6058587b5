#include "Outline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

Outline outlineOf(const play::ShapeSet& set, const std::string& body) {
    Outline out;
    if (auto it = set.data.find(body); it != set.data.end())
        for (const play::FixtureRecord& r : it->second)
            if (r.shape.size() >= 6) out.push_back(r.shape);
    return out;
}

Outline joined(Outline a, const Outline& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void outlinePath(cairo_t* cr, const Outline& outline, double cx, double cy) {
    for (const Polygon& p : outline) {
        // The data lists every polygon clockwise; the union needs them all wound the same way.
        cairo_move_to(cr, cx + p[0], cy + p[1]);
        for (size_t i = 2; i + 1 < p.size(); i += 2)
            cairo_line_to(cr, cx + p[i], cy + p[i + 1]);
        cairo_close_path(cr);
    }
}

bool insideOutline(const Outline& outline, double x, double y) {
    for (const Polygon& p : outline) {
        bool in = false;
        const size_t n = p.size() / 2;
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
        }
        if (in) return true;
    }
    return false;
}

namespace {

// Distance in pixels from each covered pixel to the nearest uncovered one (3-4 chamfer, two
// passes), so the rim can be drawn inside the edge of the union alone.
std::vector<float> insideDistance(const unsigned char* a, int w, int h, int stride) {
    const float big = 1e9f;
    std::vector<float> d(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d[size_t(y) * size_t(w) + size_t(x)] = a[y * stride + x] >= 128 ? big : 0;
    auto at = [&](int x, int y) -> float {
        return x < 0 || y < 0 || x >= w || y >= h ? 0.f : d[size_t(y) * size_t(w) + size_t(x)];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& v = d[size_t(y) * size_t(w) + size_t(x)];
            if (v == 0) continue;
            v = std::min({v, at(x - 1, y) + 3, at(x, y - 1) + 3, at(x - 1, y - 1) + 4, at(x + 1, y - 1) + 4});
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            float& v = d[size_t(y) * size_t(w) + size_t(x)];
            if (v == 0) continue;
            v = std::min({v, at(x + 1, y) + 3, at(x, y + 1) + 3, at(x + 1, y + 1) + 4, at(x - 1, y + 1) + 4});
        }
    for (float& v : d)
        v /= 3;
    return d;
}

// Gaps that the pieces close in on every side (seams that do not quite meet) are solid to the ball
// too: fill every uncovered pixel that cannot be reached from the edge of the mask, so no stray rim
// rings show inside a wall.
void fillEnclosedHoles(cairo_surface_t* mask) {
    const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    unsigned char* a = cairo_image_surface_get_data(mask);
    std::vector<uint8_t> reached(size_t(w) * size_t(h), 0);
    std::vector<std::pair<int, int>> todo;
    auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t& r = reached[size_t(y) * size_t(w) + size_t(x)];
        if (r || a[y * stride + x] >= 128) return;
        r = 1;
        todo.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x)
        visit(x, 0), visit(x, h - 1);
    for (int y = 0; y < h; ++y)
        visit(0, y), visit(w - 1, y);
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        visit(x + 1, y), visit(x - 1, y), visit(x, y + 1), visit(x, y - 1);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!reached[size_t(y) * size_t(w) + size_t(x)] && a[y * stride + x] < 128)
                a[y * stride + x] = 255;
    cairo_surface_mark_dirty(mask);
}

} // namespace

void rimmedFill(cairo_t* cr, const Outline& outline, double cx, double cy, double rimWidth,
                const SetSource& rim, const SetSource& body) {
    if (outline.empty()) return;
    // Work in device pixels over the outline's bounding box, so larger variants stay sharp.
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (const Polygon& p : outline)
        for (size_t i = 0; i + 1 < p.size(); i += 2) {
            double x = cx + p[i], y = cy + p[i + 1];
            cairo_user_to_device(cr, &x, &y);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    const int ox = int(std::floor(x0)) - 2, oy = int(std::floor(y0)) - 2;
    const int w = int(std::ceil(x1)) + 2 - ox, h = int(std::ceil(y1)) + 2 - oy;
    double ux = 1, uy = 0;
    cairo_user_to_device_distance(cr, &ux, &uy);
    const double pixelsPerUnit = std::hypot(ux, uy);

    cairo_surface_t* cover = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    {
        cairo_t* m = cairo_create(cover);
        cairo_matrix_t mat;
        cairo_get_matrix(cr, &mat);
        cairo_translate(m, -ox, -oy);
        cairo_transform(m, &mat);
        outlinePath(m, outline, cx, cy);
        cairo_set_fill_rule(m, CAIRO_FILL_RULE_WINDING);
        cairo_fill(m);
        cairo_destroy(m);
    }
    cairo_surface_flush(cover);
    fillEnclosedHoles(cover);
    cairo_surface_t* inner = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    {
        const int stride = cairo_image_surface_get_stride(cover);
        const unsigned char* a = cairo_image_surface_get_data(cover);
        unsigned char* b = cairo_image_surface_get_data(inner);
        const std::vector<float> d = insideDistance(a, w, h, stride);
        const float edge = float(rimWidth * pixelsPerUnit);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // d counts from the first covered pixel, about half a pixel in from the true edge;
                // a one-pixel ramp keeps the rim's inner edge smooth.
                const float t = std::clamp(d[size_t(y) * size_t(w) + size_t(x)] - edge, 0.f, 1.f);
                b[y * stride + x] = uint8_t(std::lround(a[y * stride + x] * t));
            }
        cairo_surface_mark_dirty(inner);
    }
    cairo_save(cr);
    rim(cr); // the sources lock to the user space in which they are set
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, cover, ox, oy);
    cairo_restore(cr);
    cairo_save(cr);
    body(cr);
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, inner, ox, oy);
    cairo_restore(cr);
    cairo_surface_destroy(inner);
    cairo_surface_destroy(cover);
}

Polygon convexHull(const Outline& outline) {
    std::vector<std::pair<double, double>> pts;
    for (const Polygon& p : outline)
        for (size_t i = 0; i + 1 < p.size(); i += 2)
            pts.emplace_back(p[i], p[i + 1]);
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return {};
    auto cross = [](auto o, auto a, auto b) {
        return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
    };
    // Andrew's monotone chain; with y downwards a positive turn is clockwise on screen.
    std::vector<std::pair<double, double>> hull(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0)
            --k;
        hull[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0)
            --k;
        hull[k++] = pts[i - 1];
    }
    hull.resize(k - 1);
    Polygon out;
    for (auto [x, y] : hull)
        out.push_back(x), out.push_back(y);
    return out;
}
