// The document of a picture-folder instance: every picture of one folder is a slide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doc/doc.h"
#include "doc/platform.h"

namespace quirra {

// Names ending, in any ASCII letter case, in .jpg .jpeg .jpe .png .bmp .gif .tga or .psd.
bool isPictureName(const std::string& name);

// Slide order of names: runs of digits compare as numbers, other characters without ASCII
// case; ties are broken byte by byte, then the shorter name first. Negative, 0 or positive.
int naturalCompare(const std::string& a, const std::string& b);

// EXIF orientation (1..8) of the JPEG whose first bytes are given; 1 when there is none or it
// cannot be read. Looks only at the first IFD of the first Exif APP1 segment.
int exifOrientation(const uint8_t* data, size_t size);

// Turns decoded pixels (4 bytes each, w x h) upright for an EXIF orientation; orientations 5
// to 8 swap the width and height. Any value outside 2..8 leaves the pixels as they are.
void orientPixels(std::vector<uint8_t>& pixels, int& width, int& height, int orientation);

struct PictureEntry {
    std::string name;
    int64_t modified = 0;  // seconds since 1970-01-01 UTC
    int64_t size = 0;      // bytes
    int width = 0;         // after orientation; 0 when the header gave no size
    int height = 0;
    int orientation = 1;
};

class FolderDoc final : public Doc {
public:
    static constexpr size_t kMaxPictures = 20000;
    static constexpr int64_t kMaxPixels = 160000000;
    static constexpr size_t kDecodedPictures = 2;
    static constexpr int64_t kDecodedBytes = 419430400;  // 400 MiB
    static constexpr size_t kExifBytes = 131072;          // read for a JPEG's orientation

    enum Order : int { kName = 0, kOldestFirst = 1, kNewestFirst = 2, kShuffle = 3 };

    // The chosen path stands for its folder. Code 1 when the folder or the chosen file does not
    // exist, 2 when the folder holds no usable picture although the chosen path exists.
    static std::pair<std::unique_ptr<FolderDoc>, DocError> open(const std::string& path, int order, int seed);

    int pageCount() const override { return static_cast<int>(pictures_.size()); }
    // Pixels after orientation; 1600 x 900 out of range and for pictures without a known size.
    std::pair<float, float> pageSize(int index) const override;
    // Decodes (or reuses one of the last two decodes), resamples the request's region and
    // premultiplies. Pixels are R, G, B, A.
    bool renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) override;
    // Lists the folder again; probes only new or changed files. True when the list changed.
    bool refresh() override;
    std::string pageName(int index) const override;
    int64_t pageVersion(int index) const override;
    int findPage(const std::string& name) const override;

    const std::string& folder() const { return folder_; }
    const std::vector<PictureEntry>& pictures() const { return pictures_; }
    // Names of the decoded pictures kept, most recently used first.
    std::vector<std::string> decodedNames() const;
    // Files whose headers have been read so far, and pictures decoded so far.
    int probeCount() const { return probes_; }
    int decodeCount() const { return decodes_; }
    // Pixel bytes of the decoded pictures kept now; the most they and a decode in progress (the
    // decoder's buffer and its upright copy) have held together.
    int64_t decodedBytes() const;
    int64_t peakDecodeBytes() const { return peakDecodeBytes_; }

private:
    struct Decoded {
        std::string path;
        int64_t modified = 0;
        int64_t size = 0;           // bytes of the file decoded
        int width = 0, height = 0;  // upright
        std::vector<uint8_t> pixels;  // straight alpha, R, G, B, A
    };

    FolderDoc() = default;
    // Lists the folder into out in slide order; false when the listing fails. unchanged is set,
    // and out left alone, when the folder lists exactly as at the last scan.
    bool scan(std::vector<PictureEntry>& out, bool& unchanged);
    void probe(PictureEntry& entry);
    const Decoded* decode(const PictureEntry& entry);

    std::string folder_;
    int order_ = 0;
    int seed_ = 0;
    std::vector<PictureEntry> pictures_;
    std::vector<FolderEntry> lastListing_;  // the folder as listed last, in the system's order
    std::vector<uint8_t> head_;             // the start of a JPEG, read for its orientation
    std::vector<Decoded> decoded_;  // most recently used first
    int probes_ = 0;
    int decodes_ = 0;
    int64_t peakDecodeBytes_ = 0;
};

}  // namespace quirra
