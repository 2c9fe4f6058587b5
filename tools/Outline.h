#pragma once
// Pictures drawn from the physics outlines themselves, so that what the ball hits and what the
// player sees coincide. An outline is the union of convex polygons, in pixels from the picture's
// centre, exactly as the shape data holds them.
#include "Paint.h"

#include "play/shapes/ShapeSet.h"

#include <functional>
#include <string>
#include <vector>

using Polygon = std::vector<double>; // x1, y1, x2, y2, ...
using Outline = std::vector<Polygon>;

// The polygons of one body of a shape set at scale 1 (every record of the game's data has one).
Outline outlineOf(const play::ShapeSet& set, const std::string& body);
Outline joined(Outline a, const Outline& b);

// Adds every polygon to the current path, centred on (cx, cy); filled with the winding rule (the
// default) the path is the union.
void outlinePath(cairo_t* cr, const Outline& outline, double cx, double cy);
bool insideOutline(const Outline& outline, double x, double y);

// Fills the union with body() as the source, inside a rim of rimWidth pixels filled with rim(): the
// rim follows the union's edge only, never the seams between its polygons. Both set a source on
// the context they are given.
using SetSource = std::function<void(cairo_t*)>;
void rimmedFill(cairo_t* cr, const Outline& outline, double cx, double cy, double rimWidth,
                const SetSource& rim, const SetSource& body);

// The convex hull of every vertex of the outline, clockwise on screen.
Polygon convexHull(const Outline& outline);
