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
#include "pictures/whole.h"

namespace quirra {

// Names ending, in any ASCII letter case, in .jpg .jpeg .jpe .jfif .png .webp .bmp .gif .tga or
// .psd. The file's bytes, not its name, decide how it is read.
bool isPictureName(const std::string& name);

// Slide order of names: runs of digits compare as numbers, other characters without ASCII
// case; ties are broken byte by byte, then the shorter name first. Negative, 0 or positive.
int naturalCompare(const std::string& a, const std::string& b);

// Why a picture cannot be shown; None for one that can (as far as is known).
enum class PictureFault : uint8_t {
    None,
    Unreadable,  // the file could not be opened for reading (no permission, held by its writer)
    NotPicture,  // opened, but not a picture this build reads
    NoSize,      // a picture format whose header gives no size
    TooLarge,    // more than FolderDoc::kMaxPixels, or more than its reader decodes (pictures::decodable)
    Damaged,     // its header read, its decode failed
    EndsReader,  // reading it ended the process that read it (a crash, its limits): never read again
};

struct PictureEntry {
    std::string name;
    int64_t modified = 0;  // seconds since 1970-01-01 UTC
    int64_t writeTime = 0;  // the same as finely as the system keeps it (FileStamp's units); 0 unknown
    int64_t size = 0;      // bytes
    int width = 0;         // after orientation; 0 when the header gave no size
    int height = 0;
    int orientation = 1;
    pictures::Format format = pictures::Format::Unknown;  // from the file's first bytes
    bool offline = false;  // a cloud placeholder: never read, so never fetched, until it is local
    PictureFault fault = PictureFault::None;
};

class FolderDoc final : public Doc {
public:
    static constexpr size_t kMaxPictures = 20000;
    static constexpr int64_t kMaxPixels = 160000000;
    // How long a file new or changed since the first listing that its structure calls short (or
    // that cannot be opened yet) must keep its size and time before it joins anyway; and how long
    // a listed picture that could not be opened is tried again at each refresh.
    static constexpr double kWaitSeconds = 30.0;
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

    // The chosen path stands for its folder. Code 0 when the folder lists at least one picture.
    // Otherwise the document comes back all the same, empty and ready to be watched, with code 1
    // when the folder or the chosen file does not exist and 2 when the chosen path exists (a folder
    // without a usable picture, or one whose listing failed); its first pictures are arrivals
    // (only a folder whose listing failed takes what it lists first as an opening folder would).
    // None only for a path without a folder part (code 1) and when memory runs out (code 2).
    // passOver: names of files not to read at all (they ended the process that read them
    // before), listed as pictures that cannot be shown (PictureFault::EndsReader).
    static std::pair<std::unique_ptr<FolderDoc>, DocError> open(const std::string& path, int order, int seed,
                                                                 const std::vector<std::string>& passOver = {});

    int pageCount() const override { return static_cast<int>(pictures_.size()); }
    // Pixels after orientation; 1600 x 900 out of range and for pictures without a known size.
    std::pair<float, float> pageSize(int index) const override;
    // Decodes the request's region at the size it is drawn at (or reuses a kept decode that has
    // the detail), resamples it and premultiplies. Pixels are R, G, B, A. Fails for a picture
    // that is not local (PictureEntry::offline).
    bool renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) override;
    // Lists the folder again; probes only new or changed files. True when the list changed.
    // The first listing takes every picture as it is. After it, a file that appears or changes
    // joins the list (or replaces its entry) when its own structure says it is whole, at the
    // first listing that sees it; one that says it is short waits until it has kept its size
    // and time for kWaitSeconds; one whose format tells nothing joins once two listings in a row
    // find it with the same size and time. Meanwhile the show goes on with what it had. A listed
    // picture that could not be opened is probed again at each refresh until it opens (its entry
    // and pageVersion change) or kWaitSeconds have passed at the same size and time. Over
    // kMaxPictures, the newest by last write are kept (the later name on a tie), whatever the
    // order; the log says so once. now: nowSeconds()'s clock.
    bool refresh() override { return refresh(nowSeconds()); }
    bool refresh(double now);
    std::vector<int> refreshMoves() const override { return moves_; }
    // A shuffled folder keeps its order through refreshes: arrivals take a seeded place among
    // the pictures after the one shown (right after it when the instance follows arrivals), and
    // a new pass orders the pictures anew from the seed and the pass, the one shown first.
    bool setPlayState(int pass, const std::string& shownName, bool jumpToNew) override;
    int64_t cachedBytes() const override { return decodedBytes(); }
    void dropCaches() override;
    // The pictures that joined the list in the last refresh, new to it (not a new version of a
    // listed one), by last write, then name: the order they became whole in, oldest first.
    std::vector<int> arrivals() const override { return arrivals_; }
    // The last of them; -1 when none.
    int newestArrival() const { return arrivals_.empty() ? -1 : arrivals_.back(); }
    // A picture whose probe or decode failed (PictureEntry::fault): drawing it fails.
    bool pageFails(int index) const override;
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
    // bytes, its reduced pixels and what its reader held for the whole picture) have held together.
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
    // Puts pictures in slide order.
    void order(std::vector<PictureEntry>& pictures) const;
    // Reads the entry's header into it (and its fault); with check, also whether the file is
    // whole (NoEnd when it was not opened, or not asked).
    pictures::Wholeness probe(PictureEntry& entry, bool check = false);
    // Logs the entry's failure once per file version.
    void noteFailure(const PictureEntry& entry);
    // A kept or new decode of the entry covering the upright crop with at least the detail asked
    // for (full-size pixels per output pixel); null on failure or cancel.
    const pictures::Reduced* decode(const PictureEntry& entry, const pictures::Rect& crop, double reduceX,
                                    double reduceY, const CancelCheck& cancel, bool& damaged);

    std::string folder_;
    std::unordered_set<std::string> passOver_;
    int order_ = 0;
    int seed_ = 0;
    std::vector<PictureEntry> pictures_;
    std::vector<FolderEntry> lastListing_;  // the folder as listed last, in the system's order
    bool listed_ = false;                   // a first listing has been taken
    struct Seen {
        int64_t modified = 0;
        int64_t size = 0;
    };
    // A file new or changed since the first listing that has not joined the list yet.
    struct Pending {
        int64_t modified = 0;
        int64_t size = 0;
        bool offline = false;
        double since = 0;   // when it was first seen at this size and time
        int looks = 0;      // listings in a row that found it so
        bool checked = false;  // opened, probed and looked at (not before it can be opened)
        pictures::Wholeness verdict = pictures::Wholeness::NoEnd;
        PictureEntry entry;  // its header as probed at this size and time
    };
    std::unordered_map<std::string, Pending> settling_;
    // Listed pictures that could not be opened and are still tried: since when, at their size and time.
    std::unordered_map<std::string, double> retrying_;
    // Files left out by kMaxPictures, as they were then: known, so not looked at as new.
    std::unordered_map<std::string, Seen> capped_;
    std::unordered_map<std::string, Seen> logged_;  // failures logged, by file and version
    bool overCapLogged_ = false;
    std::vector<int> moves_;
    std::vector<int> arrivals_;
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
