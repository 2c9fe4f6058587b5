#pragma once
// Small pictograms drawn as paths, for buttons and info pages.
#include "Paint.h"

enum class Icon {
    None,
    Question,
    Gift,
    Podium,
    Trophy,
    Gear,
    ChevronLeft,
    ChevronRight,
    TriangleLeft,
    TriangleRight,
    People,
    ThumbUp,
    Tick,
    Replay,
    Cross,
    Download,
    Play,
    Hand,
    Person,
    Ticket,
};

// Draws icon centred on (cx, cy) within a square of side size, in colour c.
void drawIcon(cairo_t* cr, Icon icon, double cx, double cy, double size, const Colour& c);
