// Whether a picture file is all there, told by its own structure rather than by its size
// holding still: an upload that pauses looks the same twice in a row.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pictures/picture.h"

namespace quirra::pictures {

enum class Wholeness {
    Whole,  // the format's own end is there
    Short,  // the structure says more is to come
    NoEnd,  // the format (or this file of it) carries nothing that tells
};

// Reads the file from its start (file: open for binary reading, size: its size now) as the
// format sniffed from its first bytes asks. bytesRead, when given, gets what the look fetched.
Wholeness checkWhole(FILE* file, uint64_t size, Format format, uint64_t* bytesRead = nullptr);

}  // namespace quirra::pictures
