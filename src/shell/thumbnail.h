// The 160 x 120 pictures the host shows in its browser, one per plugin; generated at build time.
#pragma once

#include <cstdint>

namespace quirra {

constexpr uint32_t kThumbnailWidth = 160;
constexpr uint32_t kThumbnailHeight = 120;
// One word per pixel, red in bits 24-31 down to alpha in bits 0-7, rows from the top.
extern const uint32_t kThumbnailPixels[kThumbnailWidth * kThumbnailHeight];        // Quirra PDF
extern const uint32_t kSlidesThumbnailPixels[kThumbnailWidth * kThumbnailHeight];  // Quirra Slides

}  // namespace quirra
