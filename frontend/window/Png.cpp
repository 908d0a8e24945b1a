/*
 * Saves and loads RGBA pictures through libpng's simplified API, and reverses row order in memory.
 * Writing goes through a temporary file, and reading fills a local image first, so a failure
 * leaves the caller's image unchanged.
 */
#include "frontend/window/Png.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace frontend {

bool WritePng(const std::string& path, const PixelImage& image, std::string* error) {
  // The buffer must match the dimensions exactly, since libpng is given no length. Widening before
  // multiplying avoids int overflow.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    if (error) *error = "no picture to write";
    return false;
  }
  // Written beside the target, then renamed over it.
  const std::string temp = path + ".part";
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // The first 0 asks for no conversion to 8 bits, and the second is the row stride, meaning
  // tightly packed rows.
  if (!png_image_write_to_file(&png, temp.c_str(), 0, image.rgba.data(), 0, nullptr)) {
    if (error) *error = "cannot write " + path + ": " + png.message;
    std::remove(temp.c_str());
    return false;
  }
  std::error_code ec;
  // Both names are in the same directory, so the finished file replaces the old one without a
  // copy.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    if (error) *error = "cannot write " + path + ": " + ec.message();
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, PixelImage& out, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    if (error) *error = "cannot read " + path + ": " + png.message;
    return false;
  }
  // Must be set between the two read calls: it selects the conversion, and PNG_IMAGE_SIZE computes
  // the buffer size from it.
  png.format = PNG_FORMAT_RGBA;
  PixelImage img;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  img.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.rgba.data(), 0, nullptr)) {
    if (error) *error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  out = std::move(img);
  return true;
}

void FlipRows(PixelImage& image) {
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  std::vector<unsigned char> tmp(row);
  // With 5 rows, 0 and 4 then 1 and 3 change places and row 2 stays. The buffer must hold width x
  // height x 4 bytes.
  for (int y = 0; y < image.height / 2; ++y) {
    unsigned char* a = image.rgba.data() + static_cast<std::size_t>(y) * row;
    unsigned char* b = image.rgba.data() + static_cast<std::size_t>(image.height - 1 - y) * row;
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
}

}  // namespace frontend
