// The document of a picture-folder instance: every picture of one folder is a slide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "doc/doc.h"
#include "doc/platform.h"
#include "pictures/picture.h"

namespace quirra {

// Names ending, in any ASCII letter case, in .jpg .jpeg .jpe .jfif .png .webp .bmp .gif .tga or
// .psd. The file's bytes, not its name, decide how it is read.
bool isPictureName(const std::string& name);

// Slide order of names: runs of digits compare as numbers, other characters without ASCII
// case; ties are broken byte by byte, then the shorter name first. Negative, 0 or positive.
int naturalCompare(const std::string& a, const std::string& b);

struct PictureEntry {
    std::string name;
    int64_t modified = 0;  // seconds since 1970-01-01 UTC
    int64_t size = 0;      // bytes
    int width = 0;         // after orientation; 0 when the header gave no size
    int height = 0;
    int orientation = 1;
    pictures::Format format = pictures::Format::Unknown;  // from the file's first bytes
    bool offline = false;  // a cloud placeholder: never read, so never fetched, until it is local
};

class FolderDoc final : public Doc {
public:
    static constexpr size_t kMaxPictures = 20000;
    static constexpr int64_t kMaxPixels = 160000000;
    // Decodes kept: of at most 2 pictures, at most 4 in all (a picture may be kept at a few
    // sizes: its preview's and its detail's), within 32 MiB (the detail of a 24-megapixel photo
    // for a 1080p output and a few previews); the newest is always kept.
    static constexpr size_t kDecodedPictures = 2;
    static constexpr size_t kDecodedEntries = 4;
    static constexpr int64_t kDecodedBytes = int64_t{32} << 20;

    // Whether the preview of a whole picture asked for with its detail (sizes in pixels) is made
    // from a decode that serves the detail as well: when such a decode, which holds at most twice
    // the detail per side, fits the kept decodes' budget.
    static bool previewDecodeServesDetail(int previewWidth, int previewHeight, int detailWidth, int detailHeight) {
        return detailWidth > previewWidth && detailHeight > previewHeight &&
               16.0 * detailWidth * detailHeight <= static_cast<double>(kDecodedBytes);
    }

    enum Order : int { kName = 0, kOldestFirst = 1, kNewestFirst = 2, kShuffle = 3 };

    // The chosen path stands for its folder. Code 1 when the folder or the chosen file does not
    // exist, 2 when the folder holds no usable picture although the chosen path exists.
    static std::pair<std::unique_ptr<FolderDoc>, DocError> open(const std::string& path, int order, int seed);

    int pageCount() const override { return static_cast<int>(pictures_.size()); }
    // Pixels after orientation; 1600 x 900 out of range and for pictures without a known size.
    std::pair<float, float> pageSize(int index) const override;
    // Decodes the request's region at the size it is drawn at (or reuses a kept decode that has
    // the detail), resamples it and premultiplies. Pixels are R, G, B, A. Fails for a picture
    // that is not local (PictureEntry::offline).
    bool renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) override;
    // Lists the folder again; probes only new or changed files. True when the list changed.
    // After the first listing, a file that appears or changes joins the list (or replaces its
    // entry) only once two listings in a row find it with the same size and time: a picture
    // still being written waits, and the show goes on with what it had.
    bool refresh() override;
    std::vector<int> refreshMoves() const override { return moves_; }
    // A shuffled folder keeps its order through refreshes: arrivals take a seeded place among
    // the pictures after the one shown (right after it when the instance follows arrivals), and
    // a new pass orders the pictures anew from the seed and the pass, the one shown first.
    bool setPlayState(int pass, const std::string& shownName, bool jumpToNew) override;
    int64_t cachedBytes() const override { return decodedBytes(); }
    void dropCaches() override;
    // The arrival of the last refresh with the latest modified time (the later name on a tie).
    int newestArrival() const override { return newestArrival_; }
    std::string pageName(int index) const override;
    int64_t pageVersion(int index) const override;
    int findPage(const std::string& name) const override;

    const std::string& folder() const { return folder_; }
    const std::vector<PictureEntry>& pictures() const { return pictures_; }
    // Names of the decoded pictures kept, most recently used first.
    std::vector<std::string> decodedNames() const;
    // Files whose headers have been read so far, the bytes those reads fetched, and decodes made.
    int probeCount() const { return probes_; }
    int64_t probeBytes() const { return probeBytes_; }
    int decodeCount() const { return decodes_; }
    // Pixel bytes of the decodes kept now; the most they and a decode in progress (its file's
    // bytes and its reduced pixels) have held together.
    int64_t decodedBytes() const;
    int64_t peakDecodeBytes() const { return peakDecodeBytes_; }

private:
    struct Decoded {
        std::string path;
        int64_t modified = 0;
        int64_t size = 0;            // bytes of the file decoded
        pictures::Reduced picture;   // upright
    };

    FolderDoc() = default;
public:
    ~FolderDoc() override;
private:
    // Lists the folder's pictures into out (not yet in slide order); false when the listing
    // fails. unchanged is set, and out left alone unless always, when the folder lists exactly
    // as at the last scan.
    bool scan(std::vector<PictureEntry>& out, bool& unchanged, bool always);
    // Puts pictures in slide order and keeps the first kMaxPictures.
    void order(std::vector<PictureEntry>& pictures) const;
    void probe(PictureEntry& entry);
    // A kept or new decode of the entry covering the upright crop with at least the detail asked
    // for (full-size pixels per output pixel); null on failure or cancel.
    const pictures::Reduced* decode(const PictureEntry& entry, const pictures::Rect& crop, double reduceX,
                                    double reduceY, const CancelCheck& cancel);

    std::string folder_;
    int order_ = 0;
    int seed_ = 0;
    std::vector<PictureEntry> pictures_;
    std::vector<FolderEntry> lastListing_;  // the folder as listed last, in the system's order
    bool listed_ = false;                   // a first listing has been taken
    struct Seen {
        int64_t modified = 0;
        int64_t size = 0;
    };
    // Files new or changed at the last listing, as they were then: not yet in the list.
    std::unordered_map<std::string, Seen> settling_;
    std::vector<int> moves_;
    int newestArrival_ = -1;
    int pass_ = 0;          // the pass the instance plays
    int orderedPass_ = 0;   // the pass the shuffled order was drawn for
    std::string shownName_;
    bool jumpToNew_ = false;
    // Shuffle: the entries kept in their present order, the arrivals placed among them.
    void placeShuffled(std::vector<PictureEntry>& fresh, const std::unordered_set<std::string>& arrived);
    std::vector<Decoded> decoded_;  // most recently used first
    int probes_ = 0;
    int64_t probeBytes_ = 0;
    int decodes_ = 0;
    int64_t peakDecodeBytes_ = 0;
};

}  // namespace quirra
