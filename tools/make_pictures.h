// Pictures made at test and demo time: PNG, BMP and JPEG files of known pixels, JPEGs with an
// EXIF orientation, and the demo's picture folder. Built as the small quirra_pictures library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quirra::fixtures {

struct Rgba {
    uint8_t r, g, b, a;
};

// w x h pixels, R, G, B, A with straight alpha, rows top to bottom.
std::vector<uint8_t> makePixels(int width, int height, const std::function<Rgba(int x, int y)>& colour);

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);
// A BMP; topDown stores the rows top first with a negative height, as some writers do.
bool writeBmp(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
              bool topDown = false);
// A baseline JPEG; an orientation of 1..9 (or any 16-bit value) adds an EXIF segment right
// after the start marker, in the given byte order. 0 writes none.
bool writeJpeg(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
               int orientation = 0, bool littleEndian = false, int quality = 95);
// The EXIF APP1 segment (marker included) with one orientation entry.
std::vector<uint8_t> exifSegment(int orientation, bool littleEndian);

// The demo's picture folder: numbered slides in colours of their own, one of them a JPEG
// stored sideways with an EXIF orientation of 6 that must show upright. Returns the path of
// the first picture, or empty on failure.
std::string writeDemoPictures(const std::string& folder);

}  // namespace quirra::fixtures
