#include "doc/folder_doc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "doc/picture_codec.h"
#include "doc/platform.h"
#include "doc/text.h"
#include "doc/render_request.h"

namespace quirra {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
unsigned char lowerAscii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

bool isJpegName(const std::string& name) {
    return endsWithNoCase(name, ".jpg") || endsWithNoCase(name, ".jpeg") || endsWithNoCase(name, ".jpe");
}

// Reads an unsigned value of n bytes at off within [0, size); false when it does not fit.
bool readUnsigned(const uint8_t* data, size_t size, size_t off, int n, bool littleEndian, uint32_t& out) {
    if (off > size || size - off < static_cast<size_t>(n)) return false;
    out = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t byte = data[off + (littleEndian ? n - 1 - i : i)];
        out = (out << 8) | byte;
    }
    return true;
}

// Decoded pixel feeding upright pixel (x, y) of an orientation, for a decoded w x h picture.
inline size_t sourceIndex(int orientation, int x, int y, int w, int h) {
    int sx = x, sy = y;
    switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
    }
    return (static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * 4;
}

// fraction x size, truncated or rounded up; fractions outside 0..1 (and NaN) are held to it first,
// which the callers' clamping would give anyway.
int scaledCoordinate(float fraction, int size, bool up) {
    const float f = fraction > 0.f ? std::min(fraction, 1.f) : 0.f;
    const float v = f * static_cast<float>(size);
    return static_cast<int>(up ? std::ceil(v) : v);
}

void orientInto(const uint8_t* src, int w, int h, int orientation, uint8_t* dst) {
    const bool swap = orientation >= 5 && orientation <= 8;
    const int ow = swap ? h : w, oh = swap ? w : h;
    for (int y = 0; y < oh; ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * ow * 4;
        for (int x = 0; x < ow; ++x) std::memcpy(row + static_cast<size_t>(x) * 4, src + sourceIndex(orientation, x, y, w, h), 4);
    }
}

}  // namespace

bool isPictureName(const std::string& name) {
    for (const char* ending : {".jpg", ".jpeg", ".jpe", ".png", ".bmp", ".gif", ".tga", ".psd"})
        if (endsWithNoCase(name, ending)) return true;
    return false;
}

int naturalCompare(const std::string& a, const std::string& b) {
    if (a.empty()) return b.empty() ? 0 : -1;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            size_t is = i, js = j;
            while (is < ie && a[is] == '0') ++is;
            while (js < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js)
                if (a[is] != b[js]) return a[is] < b[js] ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const unsigned char ca = lowerAscii(a[i]), cb = lowerAscii(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    const int c = a.compare(b);  // bytes as unsigned, then the shorter first
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int exifOrientation(const uint8_t* d, size_t n) {
    if (d == nullptr || n <= 5 || d[0] != 0xFF || d[1] != 0xD8) return 1;
    size_t p = 2;
    for (;;) {
        if (p + 4 > n || d[p] != 0xFF) return 1;
        const uint8_t marker = d[p + 1];
        if (marker == 0xD9 || marker == 0xDA) return 1;
        const size_t length = (static_cast<size_t>(d[p + 2]) << 8) | d[p + 3];
        if (length < 2 || p + 2 + length > n) return 1;
        const uint8_t* segment = d + p + 4;
        const size_t segmentSize = length - 2;
        if (marker == 0xE1 && length > 15 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
            const uint8_t* tiff = segment + 6;
            const size_t tiffSize = segmentSize - 6;
            bool le;
            if (tiff[0] == 'I' && tiff[1] == 'I')
                le = true;
            else if (tiff[0] == 'M' && tiff[1] == 'M')
                le = false;
            else
                return 1;
            uint32_t ifd = 0, count = 0;
            if (!readUnsigned(tiff, tiffSize, 4, 4, le, ifd) || !readUnsigned(tiff, tiffSize, ifd, 2, le, count))
                return 1;
            if (count == 0) return 1;
            for (uint32_t k = 0; k < std::min<uint32_t>(count, 512); ++k) {
                const size_t entry = size_t(ifd) + 2 + size_t(12) * k;
                uint32_t tag = 0, value = 0;
                if (!readUnsigned(tiff, tiffSize, entry, 2, le, tag)) return 1;
                if (tag != 274) continue;
                if (!readUnsigned(tiff, tiffSize, entry + 8, 2, le, value)) return 1;
                return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
            }
            return 1;  // the walk ends after the Exif segment
        }
        const size_t next = p + 2 + length;
        if (next + 4 > n) return 1;
        p = next;
    }
}

void orientPixels(std::vector<uint8_t>& pixels, int& width, int& height, int orientation) {
    if (orientation < 2 || orientation > 8 || width < 1 || height < 1) return;
    std::vector<uint8_t> out(pixels.size());
    orientInto(pixels.data(), width, height, orientation, out.data());
    pixels.swap(out);
    if (orientation >= 5) std::swap(width, height);
}

std::pair<std::unique_ptr<FolderDoc>, DocError> FolderDoc::open(const std::string& path, int order, int seed) {
    std::unique_ptr<FolderDoc> doc(new (std::nothrow) FolderDoc());
    if (!doc) return {nullptr, DocError::CannotOpen};
    doc->folder_ = parentFolder(path);
    doc->order_ = order;
    doc->seed_ = seed;
    if (!doc->folder_.empty() && fileExists(doc->folder_)) {
        doc->refresh();
        if (!doc->pictures_.empty()) return {std::move(doc), DocError::Ok};
    }
    return {nullptr, fileExists(path) ? DocError::CannotOpen : DocError::FileNotFound};
}

std::pair<float, float> FolderDoc::pageSize(int index) const {
    if (index < 0 || index >= pageCount() || pictures_[index].width < 1) return {1600.f, 900.f};
    return {static_cast<float>(pictures_[index].width), static_cast<float>(pictures_[index].height)};
}

std::string FolderDoc::pageName(int index) const {
    return index >= 0 && index < pageCount() ? pictures_[index].name : std::string();
}

int64_t FolderDoc::pageVersion(int index) const {
    if (index < 0 || index >= pageCount()) return 0;
    const PictureEntry& p = pictures_[static_cast<size_t>(index)];
    // Only equality is asked: unsigned arithmetic wraps harmlessly for any time or size.
    return static_cast<int64_t>(static_cast<uint64_t>(p.modified) * 1000003u + static_cast<uint64_t>(p.size));
}

int FolderDoc::findPage(const std::string& name) const {
    for (size_t i = 0; i < pictures_.size(); ++i)
        if (pictures_[i].name == name) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> FolderDoc::decodedNames() const {
    std::vector<std::string> names;
    for (const Decoded& d : decoded_) names.push_back(fileNameOf(d.path));
    return names;
}

int64_t FolderDoc::decodedBytes() const {
    int64_t bytes = 0;
    for (const Decoded& d : decoded_) bytes += static_cast<int64_t>(d.pixels.size());
    return bytes;
}

bool FolderDoc::scan(std::vector<PictureEntry>& out, bool& unchanged) {
    std::vector<FolderEntry> entries;
    if (!listFolder(folder_, entries)) return false;
    // A folder that lists the same as last time needs no sorting again: the common case of a
    // watched folder polled every few seconds.
    const auto sameEntry = [](const FolderEntry& a, const FolderEntry& b) {
        return a.modifiedTime == b.modifiedTime && a.size == b.size && a.name == b.name;
    };
    unchanged = entries.size() == lastListing_.size() &&
                std::equal(entries.begin(), entries.end(), lastListing_.begin(), sameEntry);
    if (unchanged) return true;
    lastListing_ = entries;
    out.clear();
    for (const FolderEntry& e : entries) {
        if (e.name.empty() || e.name[0] == '.' || !isPictureName(e.name) || e.size <= 0) continue;
        PictureEntry p;
        p.name = e.name;
        p.modified = e.modifiedTime;
        p.size = e.size;
        out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end(),
              [](const PictureEntry& a, const PictureEntry& b) { return naturalCompare(a.name, b.name) < 0; });
    if (order_ == kOldestFirst) {
        std::stable_sort(out.begin(), out.end(),
                         [](const PictureEntry& a, const PictureEntry& b) { return a.modified < b.modified; });
    } else if (order_ == kNewestFirst) {
        std::stable_sort(out.begin(), out.end(),
                         [](const PictureEntry& a, const PictureEntry& b) { return a.modified > b.modified; });
    } else if (order_ == kShuffle) {
        std::mt19937 rng(static_cast<uint32_t>(seed_));
        for (size_t n = out.size(); n >= 2; --n) {
            const uint32_t r = static_cast<uint32_t>(rng());
            std::swap(out[n - 1], out[r % n]);
        }
    }
    if (out.size() > kMaxPictures) out.resize(kMaxPictures);
    return true;
}

void FolderDoc::probe(PictureEntry& entry) {
    ++probes_;
    entry.width = entry.height = 0;
    entry.orientation = 1;
    FILE* file = openForRead(joinPath(folder_, entry.name));
    if (file == nullptr) return;
    int w = 0, h = 0;
    if (pictureHeader(file, w, h)) {
        int orientation = 1;
        if (isJpegName(entry.name)) {
            head_.resize(kExifBytes);
            if (std::fseek(file, 0, SEEK_SET) == 0) {
                const size_t got = std::fread(head_.data(), 1, head_.size(), file);
                orientation = exifOrientation(head_.data(), got);
            }
        }
        if (orientation >= 5) std::swap(w, h);
        entry.width = w;
        entry.height = h;
        entry.orientation = orientation;
    }
    std::fclose(file);
}

bool FolderDoc::refresh() {
    std::vector<PictureEntry> fresh;
    bool unchanged = false;
    if (!scan(fresh, unchanged) || unchanged) return false;
    const auto same = [](const PictureEntry& a, const PictureEntry& b) {
        return a.name == b.name && a.modified == b.modified && a.size == b.size;
    };
    if (fresh.size() == pictures_.size() && std::equal(fresh.begin(), fresh.end(), pictures_.begin(), same))
        return false;
    // What is already known, by name; a file is probed again only when its time or size moved.
    std::vector<const PictureEntry*> known;
    known.reserve(pictures_.size());
    for (const PictureEntry& p : pictures_) known.push_back(&p);
    std::sort(known.begin(), known.end(), [](const PictureEntry* a, const PictureEntry* b) { return a->name < b->name; });
    for (PictureEntry& e : fresh) {
        const auto it = std::lower_bound(known.begin(), known.end(), e.name,
                                         [](const PictureEntry* p, const std::string& name) { return p->name < name; });
        if (it != known.end() && same(**it, e) && (*it)->width >= 1) {
            e.width = (*it)->width;
            e.height = (*it)->height;
            e.orientation = (*it)->orientation;
        } else {
            probe(e);
        }
    }
    pictures_ = std::move(fresh);
    return true;
}

const FolderDoc::Decoded* FolderDoc::decode(const PictureEntry& entry) {
    const std::string path = joinPath(folder_, entry.name);
    for (size_t i = 0; i < decoded_.size(); ++i) {
        // A file rewritten within the same second differs in size, most likely.
        if (decoded_[i].path == path && decoded_[i].modified == entry.modified && decoded_[i].size == entry.size) {
            std::rotate(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(i),
                        decoded_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return &decoded_.front();
        }
    }

    DecodedPixels pixels;
    {
        FILE* file = openForRead(path);
        if (file == nullptr) return nullptr;
        const bool ok = decodePicture(file, kMaxPixels, pixels);
        std::fclose(file);
        if (!ok) return nullptr;
    }
    ++decodes_;
    Decoded d;
    d.path = path;
    d.modified = entry.modified;
    d.size = entry.size;
    d.width = pixels.width;
    d.height = pixels.height;
    try {
        const size_t bytes = static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height) * 4;
        peakDecodeBytes_ = std::max(peakDecodeBytes_, decodedBytes() + 2 * static_cast<int64_t>(bytes));
        d.pixels.resize(bytes);
        if (entry.orientation >= 2 && entry.orientation <= 8) {
            orientInto(pixels.data, pixels.width, pixels.height, entry.orientation, d.pixels.data());
            if (entry.orientation >= 5) std::swap(d.width, d.height);
        } else {
            std::memcpy(d.pixels.data(), pixels.data, bytes);
        }
        pixels.release();
        decoded_.insert(decoded_.begin(), std::move(d));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Keep the newest always; further ones while they fit both limits.
    size_t kept = 1;
    int64_t bytes = static_cast<int64_t>(decoded_.front().pixels.size());
    while (kept < decoded_.size()) {
        const int64_t next = bytes + static_cast<int64_t>(decoded_[kept].pixels.size());
        if (kept >= kDecodedPictures || next > kDecodedBytes) break;
        bytes = next;
        ++kept;
    }
    decoded_.resize(kept);
    return &decoded_.front();
}

bool FolderDoc::renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) {
    if (request.page < 0 || request.page >= pageCount() || request.width < 1 || request.height < 1) return false;
    const PictureEntry& entry = pictures_[request.page];
    const Decoded* picture = decode(entry);
    if (picture == nullptr) return false;
    if (cancel && cancel()) return false;

    const int W = picture->width, H = picture->height;
    const int x0 = std::max(0, std::min(W - 1, scaledCoordinate(request.cropLeft, W, false)));
    const int y0 = std::max(0, std::min(H - 1, scaledCoordinate(request.cropTop, H, false)));
    const int x1 = std::max(x0 + 1, std::min(W, scaledCoordinate(request.cropRight, W, true)));
    const int y1 = std::max(y0 + 1, std::min(H, scaledCoordinate(request.cropBottom, H, true)));

    bitmap.width = request.width;
    bitmap.height = request.height;
    bitmap.bgra = false;
    try {
        bitmap.pixels.assign(static_cast<size_t>(request.width) * static_cast<size_t>(request.height) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint8_t* first = picture->pixels.data() + (static_cast<size_t>(y0) * W + x0) * 4;
    if (!resizePicture(first, x1 - x0, y1 - y0, W * 4, bitmap.pixels.data(), request.width, request.height,
                       request.width * 4))
        return false;
    premultiplyPixels(bitmap.pixels);
    return true;
}

}  // namespace quirra
