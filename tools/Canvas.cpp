/*
 * Holds a cairo image surface and the context that draws on it, and saves the result as PNG or
 * JPEG. The constructor throws if the surface cannot be made, the destructor releases both, and
 * the two writers flush pending drawing before reading pixels and throw when the file cannot be
 * written.
 */
#include "Canvas.h"

#include <cstdio>
#include <jpeglib.h>
#include <stdexcept>
#include <vector>

Canvas::Canvas(int width, int height)
    : width_(width), height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_)) {
    // Cairo reports failure through a status, not a null pointer, so checking after cairo_create
    // is soon enough.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot make a picture of " + std::to_string(width) + "x" +
                                 std::to_string(height));
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void Canvas::writePng(const std::filesystem::path& file) const {
    cairo_surface_flush(surface_);
    if (cairo_surface_write_to_png(surface_, file.c_str()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + file.string());
}

void Canvas::writeJpeg(const std::filesystem::path& file, int quality) const {
    cairo_surface_flush(surface_);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + file.string());

    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = width_;
    info.image_height = height_;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Resets the compression settings and reads in_color_space, so it goes after the input fields
    // and before the quality and coding choices.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);

    // JPEG has no alpha: whatever is not opaque is laid over black, as the screen behind it is.
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::vector<unsigned char> row(static_cast<size_t>(width_) * 3);
    while (info.next_scanline < info.image_height) {
        const auto* px =
            reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(info.next_scanline) * stride);
        for (int x = 0; x < width_; ++x) {
            // Cairo stores colours already multiplied by alpha, so dropping alpha gives the blend
            // over black: half-clear white is 0x80808080 and becomes grey 128.
            row[x * 3 + 0] = (px[x] >> 16) & 0xff;
            row[x * 3 + 1] = (px[x] >> 8) & 0xff;
            row[x * 3 + 2] = px[x] & 0xff;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Buffered bytes may be written only here, so a full disk can first show up at closing.
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + file.string());
}
