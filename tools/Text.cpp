/*
 * Turns strings into Pango layouts and paints them with cairo as up to four passes: blurred
 * shadow, blurred glow, outline, then the fill. Single labels are placed by their inked box and
 * shrunk when a width limit is set, while paragraphs are wrapped and placed by their layout
 * origin. Both routes build the layout in makeLayout and paint it in paintLayout, and the
 * measuring functions use the same layout setup on a throwaway surface, so sizes agree with what
 * is drawn. Layouts are owned by whoever asked makeLayout for them and must be released with
 * g_object_unref.
 */
#include "Text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <strings.h>

namespace {

// Fixed font options: hinting would tie the shapes to the fontconfig setup of the machine.
void fixFontOptions(PangoContext* ctx) {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    // With metric hinting off, advances are not rounded to whole pixels, so spacing stays in
    // proportion when a label is scaled to fit.
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    // Pango copies the options, so they can be destroyed straight after.
    pango_cairo_context_set_font_options(ctx, o);
    cairo_font_options_destroy(o);
}

PangoFontDescription* describe(const TextStyle& s) {
    PangoFontDescription* d = pango_font_description_from_string(s.font);
    // An absolute size is in device units, not points, so screen resolution plays no part: size 40
    // becomes 40 * 1024 = 40960 Pango units.
    pango_font_description_set_absolute_size(d, s.size * PANGO_SCALE);
    return d;
}

PangoLayout* makeLayout(cairo_t* cr, const std::string& text, const TextStyle& s) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    fixFontOptions(pango_layout_get_context(layout));
    // The layout does not notice by itself that its context was altered after creation; without
    // this call it could keep metrics computed under the old font options.
    pango_layout_context_changed(layout);
    PangoFontDescription* d = describe(s);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    // A new attribute covers the whole text by default. The list takes ownership of it and the
    // layout holds its own reference to the list, so just the local list reference is dropped.
    // Spacing 1.5 becomes 1536 units.
    if (s.spacing != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs,
                               pango_attr_letter_spacing_new(static_cast<int>(s.spacing * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text.c_str(), -1);
    return layout;
}

struct Ink {
    double x, y, w, h;
};

// The result is in pixels relative to the layout origin. Its x and y are seldom zero, because
// letters rarely start exactly at the origin, so callers must subtract them when aligning.
Ink inkOf(PangoLayout* layout) {
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    return {ink.x / double(PANGO_SCALE), ink.y / double(PANGO_SCALE), ink.width / double(PANGO_SCALE),
            ink.height / double(PANGO_SCALE)};
}

// Paints a laid-out text whose layout origin is at the current user origin.
void paintLayout(cairo_t* cr, PangoLayout* layout, const Ink& ink, const TextStyle& s) {
    const Rect box{ink.x, ink.y, ink.w, ink.h};
    // Room around the ink for whatever spills past the letters, plus 4 px of slack. Stroke 4 and
    // glow 10 without a shadow give 4 + 10 + 4 = 18. The absolute value lets an upward shadow
    // widen the area too.
    const double pad = s.strokeWidth + s.glowRadius + s.shadowBlur + std::fabs(s.shadowDy) + 4;
    // Takes its context as a parameter because the blurred passes draw on the one handed to their
    // callback. The layout is updated for that context before its path is taken. Stroking keeps
    // the path, so the fill after it completes a solid silhouette in one colour.
    auto outline = [&](cairo_t* c, double width) {
        cairo_new_path(c);
        cairo_move_to(c, 0, 0);
        pango_cairo_update_layout(c, layout);
        pango_cairo_layout_path(c, layout);
        if (width > 0) {
            cairo_set_line_width(c, width);
            cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke_preserve(c);
        }
        cairo_fill(c);
    };
    if (s.shadow.a > 0) {
        // The blurred area and the drawing are shifted by the same shadowDy, so the shadow stays
        // inside its area. A blur below 1 is raised to 1.
        blurred(cr, box.inset(-pad).moved(0, s.shadowDy), std::max(1.0, s.shadowBlur), [&](cairo_t* l) {
            cairo_translate(l, 0, s.shadowDy);
            setColour(l, s.shadow);
            outline(l, s.strokeWidth);
        });
    }
    if (s.glow.a > 0) {
        blurred(cr, box.inset(-pad), s.glowRadius, [&](cairo_t* l) {
            setColour(l, s.glow);
            outline(l, s.strokeWidth + s.glowRadius * 0.6);
        });
    }
    // Must come before the fill, which then covers the inner half of the line; the other way round
    // the outline would eat into the letters.
    if (s.strokeWidth > 0) {
        setColour(cr, s.stroke);
        outline(cr, s.strokeWidth);
    }
    switch (s.fill) {
    case Fill::Plain:
        setColour(cr, s.colour);
        break;
    case Fill::Gold:
        // The gradient follows the inked box, not the font's line height, so its end colours land
        // on the letters. For a paragraph the box spans all its lines, and the gradient runs once
        // over the whole block.
        setLinear(cr, 0, box.y, 0, box.bottom(),
                  {{0, pal::GOLD_LIGHT},
                   {0.45, pal::GOLD},
                   {0.55, pal::GOLD.mix(pal::GOLD_DEEP, 0.3)},
                   {1, pal::GOLD_DEEP}});
        break;
    case Fill::Ice:
        setLinear(cr, 0, box.y, 0, box.bottom(),
                  {{0, pal::WHITE}, {0.5, pal::ICE}, {1, pal::CYAN.mix(pal::WHITE, 0.35)}});
        break;
    }
    // The path is built again because earlier fills have consumed it. The colour or gradient
    // chosen above stays set as the source.
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    pango_cairo_update_layout(cr, layout);
    pango_cairo_layout_path(cr, layout);
    cairo_fill(cr);
}

enum class Align { Left, Centre, Right };

void drawAligned(cairo_t* cr, const std::string& text, double x, double cy, const TextStyle& s, Align align) {
    if (text.empty()) return;
    PangoLayout* layout = makeLayout(cr, text, s);
    Ink ink = inkOf(layout);
    // Can shrink but never enlarge: ink 200 wide with maxWidth 150 gives 0.75. measureText uses
    // the same formula, and the two must stay in step.
    const double fit = (s.maxWidth > 0 && ink.w > s.maxWidth) ? s.maxWidth / ink.w : 1.0;
    cairo_save(cr);
    const double anchorX = align == Align::Left     ? ink.x
                           : align == Align::Centre ? ink.x + ink.w / 2
                                                    : ink.x + ink.w;
    // Cairo applies these to a point in reverse order: the anchor of the ink moves to the origin,
    // is scaled there, and then lands on (x, cy). The outline width shrinks along with the
    // letters.
    cairo_translate(cr, x, cy);
    cairo_scale(cr, fit, fit);
    cairo_translate(cr, -anchorX, -(ink.y + ink.h / 2));
    paintLayout(cr, layout, ink, s);
    cairo_restore(cr);
    g_object_unref(layout);
}

// Height of wrapped text from the first line's top to just below the last line's letters, without
// the tall empty space the Thai fonts keep under a last line.
double paragraphHeight(PangoLayout* layout, const TextStyle& s, double lineSpacing) {
    const int lines = pango_layout_get_line_count(layout);
    PangoLayoutLine* first = pango_layout_get_line_readonly(layout, 0);
    PangoRectangle ink, logical;
    pango_layout_line_get_extents(first, &ink, &logical);
    const double lineH = logical.height / double(PANGO_SCALE);
    const double pitch = lineSpacing == 1.0 ? lineH : lineSpacing * lineH;
    return (lines - 1) * pitch + s.size * 1.3;
}

} // namespace

void checkFonts() {
    struct Need {
        const char* face;
        const char* family;
        const char* package;
    };
    const Need needs[] = {{DISPLAY_FONT, "Waree", "fonts-tlwg-waree-otf"},
                          {DISPLAY_ITALIC, "Waree", "fonts-tlwg-waree-otf"},
                          {BODY_FONT, "Garuda", "fonts-tlwg-garuda-otf"},
                          {BODY_BOLD, "Garuda", "fonts-tlwg-garuda-otf"}};
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    for (const Need& n : needs) {
        PangoFontDescription* want = pango_font_description_from_string(n.face);
        // A font that is not installed usually still loads as a substitute, so a non-null result
        // proves nothing; the family actually obtained is compared below.
        PangoFont* font = pango_font_map_load_font(map, ctx, want);
        bool ok = false;
        if (font) {
            PangoFontDescription* got = pango_font_describe(font);
            const char* family = pango_font_description_get_family(got);
            // Ignores case in the family name, and also requires a glyph from Unicode's Thai
            // block. The name belongs to the description, so it is compared before that is freed.
            ok = family && strcasecmp(family, n.family) == 0 && pango_font_has_char(font, 0x0E01);
            pango_font_description_free(got);
            g_object_unref(font);
        }
        pango_font_description_free(want);
        if (!ok) {
            // The context is released by hand because the throw skips the release at the end. The
            // default font map belongs to Pango and is not released.
            g_object_unref(ctx);
            throw std::runtime_error(std::string("font ") + n.face + " is missing: apt-get install " +
                                     n.package);
        }
    }
    g_object_unref(ctx);
}

// The 1 by 1 surface exists just to give Pango a cairo context; nothing is painted on it. The size
// is the one after shrinking, without outline, glow or shadow: ink 200 by 40 limited to 150 yields
// 150 by 30.
TextSize measureText(const std::string& text, const TextStyle& style) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = makeLayout(cr, text, style);
    Ink ink = inkOf(layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    const double fit = (style.maxWidth > 0 && ink.w > style.maxWidth) ? style.maxWidth / ink.w : 1.0;
    return {ink.w * fit, ink.h * fit};
}

void drawText(cairo_t* cr, const std::string& text, double cx, double cy, const TextStyle& style) {
    drawAligned(cr, text, cx, cy, style, Align::Centre);
}

void drawTextLeft(cairo_t* cr, const std::string& text, double x, double cy, const TextStyle& style) {
    drawAligned(cr, text, x, cy, style, Align::Left);
}

void drawTextRight(cairo_t* cr, const std::string& text, double right, double cy, const TextStyle& style) {
    drawAligned(cr, text, right, cy, style, Align::Right);
}

// Repeats the wrapping setup of drawParagraph, so a change to one must be made in the other or the
// heights will differ. The style's maxWidth has no effect on paragraphs.
double measureParagraph(const std::string& text, double width, const TextStyle& style, double lineSpacing) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = makeLayout(cr, text, style);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    // Breaks between words where possible, and inside a word when it alone is wider than the line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (lineSpacing != 1.0) pango_layout_set_line_spacing(layout, static_cast<float>(lineSpacing));
    const double h = paragraphHeight(layout, style, lineSpacing);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return h;
}

double drawParagraph(cairo_t* cr, const std::string& text, double x, double y, double width,
                     const TextStyle& style, double lineSpacing, bool centred) {
    PangoLayout* layout = makeLayout(cr, text, style);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Centring is within the span from x to x + width, so x remains the left edge of the column
    // either way.
    pango_layout_set_alignment(layout, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    if (lineSpacing != 1.0) pango_layout_set_line_spacing(layout, static_cast<float>(lineSpacing));
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    Ink box{ink.x / double(PANGO_SCALE), ink.y / double(PANGO_SCALE), ink.width / double(PANGO_SCALE),
            ink.height / double(PANGO_SCALE)};
    cairo_save(cr);
    // Puts the layout origin at (x, y), not the ink, so the first letters may start slightly below
    // y.
    cairo_translate(cr, x, y);
    paintLayout(cr, layout, box, style);
    cairo_restore(cr);
    const double h = paragraphHeight(layout, style, lineSpacing);
    g_object_unref(layout);
    return h;
}
