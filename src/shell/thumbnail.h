// The 160 x 120 picture the host shows in its browser; generated at build time.
#pragma once

#include <cstdint>

namespace quirra {

constexpr uint32_t kThumbnailWidth = 160;
constexpr uint32_t kThumbnailHeight = 120;
// One word per pixel, red in bits 24-31 down to alpha in bits 0-7, rows from the top.
extern const uint32_t kThumbnailPixels[kThumbnailWidth * kThumbnailHeight];

}  // namespace quirra
