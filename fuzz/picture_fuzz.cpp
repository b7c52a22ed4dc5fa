// Picture files from outside, mutated from small pictures of every format the folder lists:
// the probe and the reduced decode of every reader (libjpeg-turbo, libpng, libwebp, stb_image)
// behind a pixel cap, the resampler over what came out, and the folder document's own path over
// the file (listing, probe, decode, turning upright, resampling a small region). The file lives
// in a folder of its own under /dev/shm. Every input also goes through the look at whether it is
// whole, at its own size and at a listed size longer than it.
//
// QUIRRA_FUZZ_READER=jpeg|png|webp|stb keeps one reader's inputs only (the others return at
// once), for a long run on that reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doc/folder_doc.h"
#include "pictures/picture.h"
#include "pictures/whole.h"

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

// The reader a long run keeps to, or -1 for all.
int readerKept() {
    using quirra::pictures::Format;
    const char* name = std::getenv("QUIRRA_FUZZ_READER");
    if (name == nullptr || *name == 0) return -1;
    const std::string n = name;
    if (n == "jpeg") return static_cast<int>(Format::Jpeg);
    if (n == "png") return static_cast<int>(Format::Png);
    if (n == "webp") return static_cast<int>(Format::Webp);
    if (n == "stb") return static_cast<int>(Format::Unknown);  // GIF, BMP, TGA, PSD
    std::fprintf(stderr, "QUIRRA_FUZZ_READER: jpeg, png, webp or stb\n");
    std::abort();
}

bool kept(const uint8_t* data, size_t size) {
    using quirra::pictures::Format;
    static const int reader = readerKept();
    if (reader < 0) return true;
    const Format f = quirra::pictures::sniffFormat(data, size);
    const bool stb = f == Format::Gif || f == Format::Bmp || f == Format::Tga || f == Format::Psd;
    return reader == static_cast<int>(Format::Unknown) ? stb : static_cast<int>(f) == reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quirra;
    static const std::string folder = pictureFolder();
    static const std::string path = folder + "/picture.jpg";
    if (!kept(data, size)) return 0;

    const pictures::Format format = pictures::sniffFormat(data, size);
    for (const uint64_t listed : {uint64_t{size}, uint64_t{size} + 4096}) {
        FILE* memory = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr;
        if (memory == nullptr) break;
        uint64_t read = 0;
        pictures::checkWhole(memory, listed, format, &read);
        require(read <= size);
        std::fclose(memory);
    }

    pictures::Source source;
    source.openMemory(data, size);
    pictures::Info info;
    const bool known = pictures::probe(source, info);
    require(!known || (info.width > 0 && info.height > 0 && info.orientation >= 1 && info.orientation <= 8));
    const bool small = known && int64_t{info.width} * info.height <= kFuzzMaxPixels;
    if (small) {
        // The whole picture at full size, then a corner reduced as a preview would be.
        const bool turned = info.orientation >= 5;
        const int uw = turned ? info.height : info.width, uh = turned ? info.width : info.height;
        const pictures::Rect asks[] = {{0, 0, uw, uh}, {uw / 3, uh / 4, uw, uh}};
        const double reductions[] = {1.0, 9.0};
        for (int k = 0; k < 2; ++k) {
            require(source.rewind());
            pictures::DecodeAsk ask;
            ask.region = asks[k];
            ask.reduceX = ask.reduceY = reductions[k];
            ask.maxPixels = kFuzzMaxPixels;
            pictures::Reduced out;
            if (!pictures::decodeUpright(source, info, ask, {}, out)) continue;
            require(out.width > 0 && out.height > 0);
            require(out.pixels.size() == size_t(out.width) * size_t(out.height) * 4);
            std::vector<uint8_t> pixels(12u * 8u * 4u);
            pictures::resample(out, ask.region.x0, ask.region.y0, ask.region.x1, ask.region.y1, pixels.data(), 12, 8, {});
        }
    }
    if (!small && size > 0) return 0;

    // Only pictures below the fuzz cap go through the whole folder path.
    FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr);
    require(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);

    // The folder's document comes whatever the folder holds (empty, it waits for pictures);
    // none only when memory runs out.
    auto [doc, code] = FolderDoc::open(path, FolderDoc::kName, 0);
    require(doc != nullptr || code != DocError::Ok);
    if (!doc) return 0;
    require((code == DocError::Ok) == (doc->pageCount() == 1));
    if (size == 0) {
        require(code != DocError::Ok);  // an empty file is no picture
        return 0;
    }
    if (code != DocError::Ok) return 0;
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
