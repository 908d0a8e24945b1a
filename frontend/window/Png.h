#pragma once
// PNG files: screenshots out, UI pictures in (libpng). Pixels are RGBA, 8 bits a channel, rows
// from the top.

#include <string>
#include <vector>

namespace frontend {

struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // width x height x 4, rows from the top
};

/// Writes the image; false with `error` set (the file is then not left half written).
bool WritePng(const std::string& path, const PixelImage& image, std::string* error);
/// Reads a PNG of any colour type into RGBA; false with `error` set.
bool ReadPng(const std::string& path, PixelImage& out, std::string* error);

/// Turns rows read bottom-up (as glReadPixels gives them) into rows from the top, in place.
void FlipRows(PixelImage& image);

}  // namespace frontend
