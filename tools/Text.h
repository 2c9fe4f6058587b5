#pragma once
// Labels through Pango, so Thai vowels and tone marks stack as they should. Bold display labels use
// Waree Bold (fonts-tlwg-waree-otf), running text Garuda (fonts-tlwg-garuda-otf).
#include "Paint.h"

#include <cairo.h>

#include <string>

inline constexpr const char* DISPLAY_FONT = "Waree Bold";
inline constexpr const char* DISPLAY_ITALIC = "Waree Bold Oblique";
inline constexpr const char* BODY_FONT = "Garuda";
inline constexpr const char* BODY_BOLD = "Garuda Bold";

enum class Fill { Plain, Gold, Ice };

struct TextStyle {
    const char* font = DISPLAY_FONT;
    double size = 40; // pixels
    Colour colour = pal::WHITE;
    Fill fill = Fill::Plain; // Gold and Ice are vertical gradients over the letters
    Colour stroke = pal::CLEAR;
    double strokeWidth = 0; // total width of the outline; half of it shows outside the letters
    Colour shadow = pal::CLEAR;
    double shadowDy = 0, shadowBlur = 0;
    Colour glow = pal::CLEAR;
    double glowRadius = 0;
    double spacing = 0;  // extra space between letters, pixels
    double maxWidth = 0; // shrinks the label to fit when it is wider; 0: no limit
};

struct TextSize {
    double width, height; // of the inked letters
};

// Fails (with the package to install) when a font the art needs is missing, rather than letting
// fontconfig draw the labels in some other face.
void checkFonts();

TextSize measureText(const std::string& text, const TextStyle& style);
// Centres the inked letters on (cx, cy).
void drawText(cairo_t* cr, const std::string& text, double cx, double cy, const TextStyle& style);
// Inked letters start at x and are centred vertically on cy.
void drawTextLeft(cairo_t* cr, const std::string& text, double x, double cy, const TextStyle& style);
void drawTextRight(cairo_t* cr, const std::string& text, double right, double cy, const TextStyle& style);
// Running text wrapped to width, top edge at y; Thai words break where Thai allows. Returns the
// height used.
double measureParagraph(const std::string& text, double width, const TextStyle& style,
                        double lineSpacing = 1.0);
double drawParagraph(cairo_t* cr, const std::string& text, double x, double y, double width,
                     const TextStyle& style, double lineSpacing = 1.0, bool centred = false);
