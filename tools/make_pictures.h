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

// ---- small files of huge pictures --------------------------------------------------------------
// Headers and flat pictures that say they are far larger than their bytes, as a stranger's files
// may: each makes a reader that trusts its header hold (or work through) the whole picture.

// A PNG of width x height whose samples are all 0, of a PNG bit depth and colour type (PNG's own
// numbers: 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA), Adam7-interlaced or not. Its rows
// are deflated as they are made: 160 million grey pixels make about 155 KB, with little memory.
std::vector<uint8_t> makeFlatPng(uint32_t width, uint32_t height, int bitDepth, int colourType, bool interlaced);
// An uncompressed 24-bit TGA header (18 bytes) with no pixels after it.
std::vector<uint8_t> makeTgaHeader(int width, int height);
// A 24-bit BMP header (54 bytes) with no pixels after it.
std::vector<uint8_t> makeBmpHeader(int width, int height);
// An 8-bit RGB PSD header, its pixels said to be stored raw, with no pixels after it.
std::vector<uint8_t> makePsdHeader(int width, int height);
// A progressive JPEG of three full-resolution components whose one scan (the DC one) carries
// no data: the header of a picture, about 150 bytes.
std::vector<uint8_t> makeProgressiveJpegHeader(int width, int height);
// The scan bomb: a greyscale progressive JPEG of width x height with `scans` scans, the first its
// DC scan, the others AC scans of two bytes each (10 000 of them make about 120 KB). Each scan
// costs a decoder a pass over every block of the picture, whatever the scans hold.
std::vector<uint8_t> makeJpegScanBomb(int width, int height, int scans);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The demo's picture folder: numbered slides in colours of their own, one of them a JPEG
// stored sideways with an EXIF orientation of 6 that must show upright. Returns the path of
// the first picture, or empty on failure.
std::string writeDemoPictures(const std::string& folder);

}  // namespace quirra::fixtures
