// A picture file opened for the readers as the folder document opens it, for the reader tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "pictures/picture.h"

namespace quirra::testpictures {

// A picture held for decoding, as the folder document holds it.
struct Opened {
    FILE* file = nullptr;
    pictures::Source source;
    pictures::Info info;
    bool probed = false;

    explicit Opened(const std::string& path, bool forDecode = true) {
        file = std::fopen(path.c_str(), "rb");
        std::error_code e;
        const auto size = std::filesystem::file_size(path, e);
        probed = file != nullptr && source.open(file, e ? 0 : size, forDecode) && pictures::probe(source, info);
    }
    ~Opened() {
        if (file) std::fclose(file);
    }
    // The whole upright picture, reduced by up to the given factor.
    bool decode(pictures::Reduced& out, double reduce = 1.0, const pictures::Cancel& cancel = {},
                pictures::Rect region = {}, double reduceY = 0.0) {
        if (!source.rewind()) return false;
        const bool turned = info.orientation >= 5;
        pictures::DecodeAsk ask;
        ask.region = region.width() > 0 ? region
                                         : pictures::Rect{0, 0, turned ? info.height : info.width,
                                                          turned ? info.width : info.height};
        ask.reduceX = reduce;
        ask.reduceY = reduceY > 0.0 ? reduceY : reduce;
        ask.maxPixels = 160000000;
        return pictures::decodeUpright(source, info, ask, cancel, out);
    }
};

}  // namespace quirra::testpictures
