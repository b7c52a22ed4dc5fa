// Reading picture files and resampling pixels: the picture decoder and resampler behind a few
// calls, so that the folder document never sees their interfaces.
#pragma once

#include <cstdint>
#include <cstdio>

namespace quirra {

// Width and height from the header at the file's current position (left where it was);
// false when the header cannot be read or gives no size.
bool pictureHeader(FILE* file, int& width, int& height);

// Decoded 8-bit R, G, B, A pixels with straight alpha, rows top to bottom; owns its buffer.
struct DecodedPixels {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;

    DecodedPixels() = default;
    DecodedPixels(const DecodedPixels&) = delete;
    DecodedPixels& operator=(const DecodedPixels&) = delete;
    ~DecodedPixels() { release(); }
    void release();
};

// Decodes the picture at the file's current position to four channels; false when it cannot,
// or when the header announces more than maxPixels pixels.
bool decodePicture(FILE* file, int64_t maxPixels, DecodedPixels& out);

// Resamples straight-alpha sRGB R, G, B, A pixels (strides in bytes) with clamped edges and the
// resampler's default filter, correct in linear light. False on failure.
bool resizePicture(const uint8_t* in, int inWidth, int inHeight, int inStride, uint8_t* out, int outWidth,
                   int outHeight, int outStride);

}  // namespace quirra
