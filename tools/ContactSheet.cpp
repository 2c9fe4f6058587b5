/*
 * Draws a whole catalogue onto one canvas and saves it as a PNG. Game pictures and then server
 * pictures go into one list, and each is redrawn by its own draw function, shrunk into a cell of a
 * nine-column grid with its name and size below. No picture file is read back.
 */
#include "ContactSheet.h"

#include "Canvas.h"
#include "Text.h"

#include <algorithm>
#include <cmath>

void writeContactSheet(const Catalog& catalog, const std::filesystem::path& file) {
    std::vector<const Picture*> all;
    for (const Picture& p : catalog.pictures)
        all.push_back(&p);
    for (const Picture& p : catalog.serverPictures)
        all.push_back(&p);

    constexpr int COLUMNS = 9, CELL = 200, LABEL = 34, PAD = 8;
    // Rounds up, so 10 pictures take (10 + 8) / 9 = 2 rows; an empty catalogue gives none and
    // leaves only the 60 px title strip.
    const int rows = static_cast<int>((all.size() + COLUMNS - 1) / COLUMNS);
    Canvas sheet(COLUMNS * CELL, rows * (CELL + LABEL) + 60);
    cairo_t* cr = sheet.cr();
    setColour(cr, hex(0x1A1D26));
    cairo_paint(cr);
    TextStyle title;
    title.font = BODY_BOLD;
    title.size = 30;
    title.colour = pal::GOLD;
    drawTextLeft(cr, "Tidewell art: " + std::to_string(all.size()) + " pictures", 16, 30, title);

    TextStyle name;
    name.font = BODY_FONT;
    name.size = 13;
    name.colour = hex(0xD8DEE9);
    name.maxWidth = CELL - 8;
    for (size_t i = 0; i < all.size(); ++i) {
        const Picture& p = *all[i];
        const double x = double(i % COLUMNS) * CELL, y = 60 + double(i / COLUMNS) * (CELL + LABEL);
        // A checkerboard shows what is transparent.
        cairo_save(cr);
        cairo_rectangle(cr, x + PAD / 2, y + PAD / 2, CELL - PAD, CELL - PAD);
        cairo_clip(cr);
        for (int cy = 0; cy < CELL; cy += 16)
            for (int cx = 0; cx < CELL; cx += 16) {
                setColour(cr, ((cx + cy) / 16) % 2 ? hex(0x3A3F4B) : hex(0x2E323C));
                cairo_rectangle(cr, x + cx, y + cy, 16, 16);
                cairo_fill(cr);
            }
        // Shrinks but never enlarges: 800 x 400 gets min(1, 184 / 800, 184 / 400) = 0.23 and lands
        // as 184 x 92.
        const double fit =
            std::min(1.0, std::min((CELL - 2.0 * PAD) / p.width, (CELL - 2.0 * PAD) / p.height));
        cairo_translate(cr, x + (CELL - p.width * fit) / 2, y + (CELL - p.height * fit) / 2);
        cairo_scale(cr, fit, fit);
        cairo_rectangle(cr, 0, 0, p.width, p.height);
        cairo_clip(cr);
        p.draw(cr);
        cairo_restore(cr);
        // A path without a slash stays whole, since npos + 1 wraps to 0.
        std::string label = p.path.substr(p.path.find('/') + 1);
        drawText(cr, label, x + CELL / 2.0, y + CELL + 8, name);
        name.colour = hex(0x8C95A8);
        drawText(cr, std::to_string(p.width) + " x " + std::to_string(p.height), x + CELL / 2.0,
                 y + CELL + 24, name);
        name.colour = hex(0xD8DEE9);
    }
    sheet.writePng(file);
}
