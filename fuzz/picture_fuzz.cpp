// Picture files from outside, mutated from small pictures of every format the folder lists:
// the decoder's header probe and decode behind a pixel cap, and the folder document's own
// path over the file (listing, probe with the EXIF read, decode, turning upright, resampling
// a small region). The file lives in a folder of its own under /dev/shm.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doc/folder_doc.h"
#include "doc/picture_codec.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Decodes larger than this are refused before decoding, which keeps the runs fast; the
// plugin's own cap is FolderDoc::kMaxPixels.
constexpr int64_t kFuzzMaxPixels = 4000000;

std::string pictureFolder() {
    char pattern[] = "/dev/shm/quirra-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quirra;
    static const std::string folder = pictureFolder();
    static const std::string path = folder + "/picture.jpg";  // a JPEG name, so the EXIF is read too

    FILE* memory = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (memory != nullptr) {
        int w = 0, h = 0;
        const bool known = pictureHeader(memory, w, h);
        require(!known || (w > 0 && h > 0));
        require(std::ftell(memory) == 0);
        DecodedPixels pixels;
        if (decodePicture(memory, kFuzzMaxPixels, pixels)) {
            require(pixels.data != nullptr && pixels.width > 0 && pixels.height > 0);
            require(static_cast<int64_t>(pixels.width) * pixels.height <= kFuzzMaxPixels);
        }
        std::fclose(memory);
    }

    // Only pictures below the fuzz cap go through the whole folder path.
    FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr);
    require(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
    FILE* check = std::fopen(path.c_str(), "rb");
    int w = 0, h = 0;
    const bool small = check != nullptr && pictureHeader(check, w, h) && int64_t(w) * h <= kFuzzMaxPixels;
    if (check) std::fclose(check);
    if (!small && size > 0) return 0;

    auto [doc, code] = FolderDoc::open(path, FolderDoc::kName, 0);
    require((doc != nullptr) == (code == DocError::Ok));
    if (size == 0) {
        require(doc == nullptr);  // an empty file is no picture
        return 0;
    }
    if (!doc) return 0;
    require(doc->pageCount() == 1);
    const auto [pw, ph] = doc->pageSize(0);
    require(pw >= 1.f && ph >= 1.f);
    RenderRequest request;
    request.page = 0;
    request.width = 24;
    request.height = 16;
    request.cropLeft = 0.25f;
    request.cropRight = 0.75f;
    PageBitmap bitmap;
    if (doc->renderPage(request, bitmap, {})) {
        require(bitmap.width == 24 && bitmap.height == 16 && bitmap.pixels.size() == 24u * 16u * 4u);
    }
    return 0;
}
