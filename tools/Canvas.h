#pragma once
// One picture being drawn: a transparent ARGB surface with its Cairo context, and the writers that
// turn it into the PNG or JPEG the game loads.
#include <cairo.h>

#include <filesystem>

class Canvas {
  public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Both throw std::runtime_error when the file cannot be written. Neither stores a time stamp,
    // so the same drawing always gives the same bytes.
    void writePng(const std::filesystem::path& file) const;
    void writeJpeg(const std::filesystem::path& file, int quality) const;

  private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};
