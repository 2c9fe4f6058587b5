#pragma once
// The campaign's recurring pictures: the football, the Moravel wave mark and wordmark, the glass
// panel and the ribbon header. Drawn once here so every screen shows the same ones.
#include "Paint.h"

#include <string>

// A leather football of radius r; spin turns the pattern so balls in one picture do not look cloned.
void football(cairo_t* cr, double cx, double cy, double r, double spin);
// The Moravel mark: a round badge with two breaking waves, cyan over gold.
void waveMark(cairo_t* cr, double cx, double cy, double r);
// "MORAVEL" in spaced gold capitals, centred on (cx, cy), letters size px high.
void moravelWordmark(cairo_t* cr, double cx, double cy, double size);
// The dark glass panel with a cyan rim and gold corners that every popup and card sits on.
void glassPanel(cairo_t* cr, const Rect& r, double radius);
// A banner with folded ends and a title in Thai over English, filling w x h.
void ribbonHeader(cairo_t* cr, double w, double h, const std::string& thai, const std::string& english);
// Flowing cyan and gold ribbons, the brand's tide, across a band of the picture.
void tideRibbons(cairo_t* cr, double x, double y, double w, double h, double alpha, unsigned seed);
