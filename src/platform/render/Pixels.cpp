#include "platform/render/Pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform::pixels {

namespace {
// Below this a matrix entry counts as zero: the object is not turned.
constexpr float AXIS_EPS = 1e-5f;
} // namespace

Uint8 toByte(float v) {
    return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
}

SDL_FRect Quad::bounds() const {
    float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const SDL_FPoint& q : p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Quad quadOf(const Affine& m, float x0, float y0, float x1, float y1) {
    auto at = [&](float x, float y) {
        Vec2 v = m.apply({x, y});
        return SDL_FPoint{v.x, v.y};
    };
    return {{at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)}};
}

bool axisAligned(const Affine& m) {
    return std::fabs(m.b) < AXIS_EPS && std::fabs(m.c) < AXIS_EPS;
}

SDL_Rect pixelRect(const SDL_FRect& b) {
    int x0 = static_cast<int>(std::lround(b.x)), y0 = static_cast<int>(std::lround(b.y));
    int x1 = static_cast<int>(std::lround(b.x + b.w)), y1 = static_cast<int>(std::lround(b.y + b.h));
    return {x0, y0, x1 - x0, y1 - y0};
}

bool overlaps(const SDL_FRect& b, const SDL_Rect& clip) {
    return b.x < clip.x + clip.w && b.x + b.w > clip.x && b.y < clip.y + clip.h && b.y + b.h > clip.y;
}

bool isOpaque(SDL_Surface* s) {
    if (s->format->format != SDL_PIXELFORMAT_ARGB8888) return false;
    SDL_LockSurface(s);
    bool opaque = true;
    for (int y = 0; y < s->h && opaque; ++y) {
        const auto* row =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x)
            if ((row[x] >> 24) != 0xFF) {
                opaque = false;
                break;
            }
    }
    SDL_UnlockSurface(s);
    return opaque;
}

// The smallest rectangle holding every pixel that is not fully transparent (empty if none): copying
// the transparent margins of a turned picture or of a tall text line costs as much as the ink.
SDL_Rect inkBounds(SDL_Surface* s) {
    int x0 = s->w, y0 = s->h, x1 = -1, y1 = -1;
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; ++y) {
        const auto* row =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
        int first = -1, last = -1;
        for (int x = 0; x < s->w; ++x)
            if (row[x] >> 24) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        x0 = std::min(x0, first), x1 = std::max(x1, last);
        y0 = std::min(y0, y), y1 = y;
    }
    SDL_UnlockSurface(s);
    return x1 < 0 ? SDL_Rect{0, 0, 0, 0} : SDL_Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Bilinear in premultiplied alpha so edges do not darken, a few samples per pixel when shrinking,
// and edges antialiased by their distance to the pixel centre.
bool resampleTurned(SDL_Surface* src, const Linear& L, int ox, int oy, int w, int h, Uint8* out, int pitch) {
    const int sw = src->w, sh = src->h;
    const float a = L.l[0], b = L.l[1], c = L.l[2], d = L.l[3], det = L.det();
    const float ia = d / det, ib = -b / det, ic = -c / det, id = a / det; // pixel -> texel
    // Pixels per texel across the u and v edges, for the edge coverage.
    const float eu = std::fabs(det) / std::hypot(c, d), ev = std::fabs(det) / std::hypot(a, b);
    const int ns = std::clamp(
        static_cast<int>(std::ceil(std::max(std::hypot(ia, ib), std::hypot(ic, id)) - 0.01f)), 1, 4);
    const float inv = 1.f / static_cast<float>(ns * ns);
    SDL_LockSurface(src);
    const auto* base = static_cast<const Uint8*>(src->pixels);
    const int spitch = src->pitch;
    auto texel = [&](int x, int y) {
        x = std::clamp(x, 0, sw - 1), y = std::clamp(y, 0, sh - 1);
        return reinterpret_cast<const Uint32*>(base + y * spitch)[x];
    };
    bool opaque = true;
    for (int j = 0; j < h; ++j) {
        auto* row = reinterpret_cast<Uint32*>(out + j * pitch);
        const float py = static_cast<float>(oy + j) + 0.5f;
        for (int i = 0; i < w; ++i) {
            const float px = static_cast<float>(ox + i) + 0.5f;
            const float u = ia * px + ic * py, v = ib * px + id * py;
            auto edge = [](float dist) { return std::clamp(0.5f + dist, 0.f, 1.f); };
            const float cov = edge(u * eu) * edge((static_cast<float>(sw) - u) * eu) * edge(v * ev) *
                              edge((static_cast<float>(sh) - v) * ev);
            if (cov <= 0) {
                row[i] = 0;
                opaque = false;
                continue;
            }
            float A = 0, R = 0, G = 0, B = 0;
            for (int sy = 0; sy < ns; ++sy)
                for (int sx = 0; sx < ns; ++sx) {
                    const float qx =
                        static_cast<float>(ox + i) + (static_cast<float>(sx) + 0.5f) / static_cast<float>(ns);
                    const float qy =
                        static_cast<float>(oy + j) + (static_cast<float>(sy) + 0.5f) / static_cast<float>(ns);
                    const float fu = ia * qx + ic * qy - 0.5f, fv = ib * qx + id * qy - 0.5f;
                    const float fx = std::floor(fu), fy = std::floor(fv);
                    const float tx = fu - fx, ty = fv - fy;
                    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
                    const Uint32 p[4] = {texel(x0, y0), texel(x0 + 1, y0), texel(x0, y0 + 1),
                                         texel(x0 + 1, y0 + 1)};
                    const float wt[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
                    for (int k = 0; k < 4; ++k) {
                        const float pa = static_cast<float>(p[k] >> 24) * wt[k];
                        A += pa;
                        R += pa * static_cast<float>((p[k] >> 16) & 0xFF);
                        G += pa * static_cast<float>((p[k] >> 8) & 0xFF);
                        B += pa * static_cast<float>(p[k] & 0xFF);
                    }
                }
            if (A <= 0) {
                row[i] = 0;
                opaque = false;
                continue;
            }
            const Uint32 oa = static_cast<Uint32>(std::lround(std::min(255.f, A * inv * cov)));
            const float un = 1.f / A;
            const Uint32 r = static_cast<Uint32>(std::lround(std::min(255.f, R * un)));
            const Uint32 g = static_cast<Uint32>(std::lround(std::min(255.f, G * un)));
            const Uint32 bl = static_cast<Uint32>(std::lround(std::min(255.f, B * un)));
            row[i] = (oa << 24) | (r << 16) | (g << 8) | bl;
            opaque = opaque && oa == 255;
        }
    }
    SDL_UnlockSurface(src);
    return opaque;
}

namespace {

// How one axis of the output samples the same axis of the picture: for each output pixel the
// texels it reads, their weights (summing to one) and how much of the pixel the picture covers.
struct AxisTaps {
    std::vector<int> first, count; // per output pixel
    std::vector<float> weight;     // count[i] weights from offset[i]
    std::vector<int> offset;
    std::vector<float> cover;
};

// scale: pixels per texel (negative when flipped); origin: the first output pixel's offset from
// where texel 0 lands; n: output pixels; size: texels. Shrinking averages the texels under the
// pixel's footprint; enlarging interpolates between the two nearest texel centres.
AxisTaps axisTaps(float scale, int origin, int n, int size) {
    AxisTaps t;
    t.first.resize(n), t.count.resize(n), t.offset.resize(n), t.cover.resize(n);
    const float k = std::fabs(scale), half = 0.5f / k;
    auto edge = [](float dist) { return std::clamp(0.5f + dist, 0.f, 1.f); };
    for (int i = 0; i < n; ++i) {
        const float u = (static_cast<float>(origin + i) + 0.5f) / scale; // texel at the pixel centre
        t.cover[i] = edge(u * k) * edge((static_cast<float>(size) - u) * k);
        t.offset[i] = static_cast<int>(t.weight.size());
        if (k >= 1) {
            const float fu = u - 0.5f, f0 = std::floor(fu), tx = fu - f0;
            const int x0 = static_cast<int>(f0);
            const int a = std::clamp(x0, 0, size - 1), b = std::clamp(x0 + 1, 0, size - 1);
            t.first[i] = std::min(a, b);
            if (a == b) {
                t.count[i] = 1;
                t.weight.push_back(1);
            } else {
                t.count[i] = 2;
                t.weight.push_back(1 - tx);
                t.weight.push_back(tx);
            }
            continue;
        }
        // The footprint, kept inside the picture (the cover says how much lies outside).
        float lo = std::max(0.f, u - half), hi = std::min(static_cast<float>(size), u + half);
        if (hi <= lo) { // wholly outside: the nearest texel, with no cover
            const int x = std::clamp(static_cast<int>(std::floor(u)), 0, size - 1);
            t.first[i] = x, t.count[i] = 1;
            t.weight.push_back(1);
            continue;
        }
        const int x0 = static_cast<int>(std::floor(lo)), x1 = std::min(size, static_cast<int>(std::ceil(hi)));
        float sum = 0;
        for (int x = x0; x < x1; ++x) {
            const float wgt = std::min(hi, static_cast<float>(x + 1)) - std::max(lo, static_cast<float>(x));
            t.weight.push_back(wgt);
            sum += wgt;
        }
        for (int x = 0; x < x1 - x0; ++x)
            t.weight[t.offset[i] + x] /= sum;
        t.first[i] = x0, t.count[i] = x1 - x0;
    }
    return t;
}

// A picture only scaled (and perhaps flipped): each axis on its own, rows first, so a large
// picture shrunk to the screen costs a pass over its texels rather than many samples per pixel.
bool resampleScaled(SDL_Surface* src, float sx, float sy, int ox, int oy, int w, int h, Uint8* out,
                    int pitch) {
    const int sw = src->w, sh = src->h;
    const AxisTaps cols = axisTaps(sx, ox, w, sw), rows = axisTaps(sy, oy, h, sh);
    std::vector<float> acc(static_cast<size_t>(sw) * 4); // one row, premultiplied A, R, G, B
    SDL_LockSurface(src);
    const auto* base = static_cast<const Uint8*>(src->pixels);
    bool opaque = true;
    for (int j = 0; j < h; ++j) {
        std::fill(acc.begin(), acc.end(), 0.f);
        for (int r = 0; r < rows.count[j]; ++r) {
            const float wy = rows.weight[rows.offset[j] + r];
            const auto* row = reinterpret_cast<const Uint32*>(base + (rows.first[j] + r) * src->pitch);
            for (int x = 0; x < sw; ++x) {
                const Uint32 p = row[x];
                if (!(p >> 24)) continue; // a clear texel adds nothing, and pictures have many
                const float pa = static_cast<float>(p >> 24) * wy;
                float* q = &acc[static_cast<size_t>(x) * 4];
                q[0] += pa;
                q[1] += pa * static_cast<float>((p >> 16) & 0xFF);
                q[2] += pa * static_cast<float>((p >> 8) & 0xFF);
                q[3] += pa * static_cast<float>(p & 0xFF);
            }
        }
        auto* dst = reinterpret_cast<Uint32*>(out + j * pitch);
        for (int i = 0; i < w; ++i) {
            const float cov = cols.cover[i] * rows.cover[j];
            float A = 0, R = 0, G = 0, B = 0;
            for (int c = 0; c < cols.count[i]; ++c) {
                const float wx = cols.weight[cols.offset[i] + c];
                const float* q = &acc[static_cast<size_t>(cols.first[i] + c) * 4];
                A += wx * q[0], R += wx * q[1], G += wx * q[2], B += wx * q[3];
            }
            if (cov <= 0 || A <= 0) {
                dst[i] = 0;
                opaque = false;
                continue;
            }
            // Every value here is at least 0: adding a half and truncating rounds it.
            auto byte = [](float v) { return static_cast<Uint32>(std::min(255.f, v) + 0.5f); };
            const float un = 1.f / A;
            const Uint32 oa = byte(A * cov), r = byte(R * un), g = byte(G * un), bl = byte(B * un);
            dst[i] = (oa << 24) | (r << 16) | (g << 8) | bl;
            opaque = opaque && oa == 255;
        }
    }
    SDL_UnlockSurface(src);
    return opaque;
}

} // namespace

bool resample(SDL_Surface* src, const Linear& L, int ox, int oy, int w, int h, Uint8* out, int pitch) {
    if (std::fabs(L.l[1]) < AXIS_EPS && std::fabs(L.l[2]) < AXIS_EPS)
        return resampleScaled(src, L.l[0], L.l[3], ox, oy, w, h, out, pitch);
    return resampleTurned(src, L, ox, oy, w, h, out, pitch);
}

void bakeInto(SDL_Surface* src, const SDL_Rect& r, Uint32 mod, Uint8* out, int pitch) {
    SDL_LockSurface(src);
    auto rowOf = [&](int y) {
        return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(src->pixels) +
                                               (r.y + y) * src->pitch) +
               r.x;
    };
    if (mod == 0xFFFFFFFFu) {
        for (int y = 0; y < r.h; ++y)
            std::memcpy(out + y * pitch, rowOf(y), static_cast<size_t>(r.w) * 4);
    } else {
        const Uint32 ma = mod >> 24, mr = (mod >> 16) & 0xFF, mg = (mod >> 8) & 0xFF, mb = mod & 0xFF;
        auto mul = [](Uint32 v, Uint32 m) { return (v * m + 127) / 255; };
        for (int y = 0; y < r.h; ++y) {
            const Uint32* s = rowOf(y);
            auto* d = reinterpret_cast<Uint32*>(out + y * pitch);
            for (int x = 0; x < r.w; ++x) {
                const Uint32 p = s[x];
                d[x] = mul(p >> 24, ma) << 24 | mul((p >> 16) & 0xFF, mr) << 16 |
                       mul((p >> 8) & 0xFF, mg) << 8 | mul(p & 0xFF, mb);
            }
        }
    }
    SDL_UnlockSurface(src);
}

} // namespace platform::pixels
