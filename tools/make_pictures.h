// Pictures made at test and demo time: PNG, BMP, TGA, JPEG and WebP files of known pixels in the
// kinds the readers must handle, JPEGs with an EXIF orientation, and the demo's picture folder.
// Built as the small quirra_pictures library (stb_image_write, libjpeg-turbo, libpng, libwebp).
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
// Fills row y (width x 4 bytes of R, G, B, A) of a picture written row by row: large pictures
// are written without being held whole.
using RowSource = std::function<void(int y, uint8_t* row)>;

// JPEGs written by libjpeg-turbo: baseline, progressive, greyscale, or CMYK stored inverted
// with an Adobe marker as Photoshop writes it. The alpha channel is dropped. An orientation of
// 1..8 adds an EXIF segment (big-endian) as writeJpeg does; 0 writes none.
enum class JpegKind { Baseline, Progressive, Gray, AdobeCmyk };
bool writeJpegRows(const std::string& path, int width, int height, const RowSource& rows, JpegKind kind,
                   int quality = 90, int orientation = 0);
bool writeJpegKind(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels, JpegKind kind,
                   int quality = 90, int orientation = 0);

// PNGs written by libpng: 8-bit R, G, B, A; 16-bit R, G, B (alpha dropped); a palette of the
// picture's colours (at most 256) with tRNS; grey + alpha (from the red channel); 8-bit R, G, B, A
// Adam7-interlaced. compression is zlib's level.
enum class PngKind { Rgba8, Rgb16, PaletteTrns, GrayAlpha, Interlaced };
bool writePngRows(const std::string& path, int width, int height, const RowSource& rows, PngKind kind,
                  int compression = 6);
bool writePngKind(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels, PngKind kind,
                  int compression = 6);

// WebP by libwebp, with alpha: lossy at a quality, or lossless.
bool writeWebp(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels, bool lossless,
               int quality = 90);
// An animated WebP of frames of width x height each (lossless), looping.
bool writeAnimatedWebp(const std::string& path, int width, int height,
                       const std::vector<std::vector<uint8_t>>& frames);
// A TGA by stb_image_write (uncompressed).
bool writeTga(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);

// The EXIF APP1 segment (marker included) with one orientation entry.
std::vector<uint8_t> exifSegment(int orientation, bool littleEndian);

// A JPEG laid out as a camera writes one: an Exif APP1 whose first IFD holds the orientation,
// followed by exifExtra more bytes of the segment (maker notes, a thumbnail; at most 65000),
// then an ICC profile of iccBytes in APP2 segments, then the picture.
bool writeCameraJpeg(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
                     int orientation, size_t exifExtra, size_t iccBytes);

// The demo's picture folder: numbered slides in colours of their own, one of them a JPEG
// stored sideways with an EXIF orientation of 6 that must show upright. Returns the path of
// the first picture, or empty on failure.
std::string writeDemoPictures(const std::string& folder);

}  // namespace quirra::fixtures
