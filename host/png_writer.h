// PNG writing (RGBA8, zlib's compress2 where available, stored deflate blocks otherwise) and
// a contact sheet of frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qhost {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows from the top
    std::string label;          // shown under the frame on a contact sheet (optional)

    bool valid() const {
        return width > 0 && height > 0 &&
               rgba.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    }
};

// The PNG file bytes of an RGBA8 picture (8-bit RGBA, colour type 6, no interlace).
std::vector<uint8_t> encodePng(int width, int height, const uint8_t* rgba);
bool writePng(const std::string& utf8Path, int width, int height, const uint8_t* rgba,
              std::string* error = nullptr);
inline bool writePng(const std::string& utf8Path, const Image& image, std::string* error = nullptr) {
    return writePng(utf8Path, image.width, image.height, image.rgba.data(), error);
}

struct ContactSheetOptions {
    int columns = 0;  // 0: about square
    int gap = 8;      // pixels between frames and around the sheet
    uint8_t background[4] = {40, 40, 40, 255};
    bool checkerboard = true;  // frames are composited over a grey checkerboard (alpha visible)
    bool labels = true;        // draw each frame's label (3x5 pixel font, scaled x2) below it
    int maxFrameWidth = 0;     // frames wider than this are scaled down (nearest); 0: no limit
};

// Frames of any sizes in a grid, row by row; cells are as large as the largest frame.
Image makeContactSheet(const std::vector<Image>& frames, const ContactSheetOptions& options = {});

// Draws ASCII text with the built-in 3x5 font (letters are shown as capitals) at (x, y).
void drawLabel(Image& image, int x, int y, const std::string& text, int scale,
               const uint8_t rgba[4]);

}  // namespace qhost
