#include "doc/folder_doc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "doc/kind.h"
#include "doc/platform.h"
#include "doc/progress.h"
#include "doc/text.h"
#include "doc/render_request.h"
#include "ffgl/plugin.h"
#include "pictures/picture.h"
#include "pictures/pixel_buffers.h"
#include "pictures/whole.h"

namespace quirra {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
unsigned char lowerAscii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

// fraction x size, truncated or rounded up; fractions outside 0..1 (and NaN) are held to it first,
// which the callers' clamping would give anyway.
int scaledCoordinate(float fraction, int size, bool up) {
    const float f = fraction > 0.f ? std::min(fraction, 1.f) : 0.f;
    const float v = f * static_cast<float>(size);
    return static_cast<int>(up ? std::ceil(v) : v);
}

}  // namespace

bool isPictureName(const std::string& name) {
    for (const char* ending : {".jpg", ".jpeg", ".jpe", ".jfif", ".png", ".webp", ".bmp", ".gif", ".tga", ".psd"})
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

std::pair<std::unique_ptr<FolderDoc>, DocError> FolderDoc::open(const std::string& path, int order, int seed,
                                                                 const std::vector<std::string>& passOver) {
    std::unique_ptr<FolderDoc> doc(new (std::nothrow) FolderDoc());
    if (!doc) return {nullptr, DocError::CannotOpen};
    doc->folder_ = parentFolder(path);
    doc->order_ = order;
    doc->seed_ = seed;
    doc->passOver_.insert(passOver.begin(), passOver.end());
    if (doc->folder_.empty()) return {nullptr, DocError::FileNotFound};
    if (fileExists(doc->folder_)) {
        doc->refresh();
        if (!doc->pictures_.empty()) return {std::move(doc), DocError::Ok};
    } else {
        // Nothing to list yet: whatever the folder holds once it appears arrives.
        doc->listed_ = true;
    }
    return {std::move(doc), fileExists(path) ? DocError::CannotOpen : DocError::FileNotFound};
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
    // Only equality is asked: unsigned arithmetic wraps harmlessly for any time or size. A picture
    // fetched from the cloud keeps its time and size but can be shown now.
    uint64_t version = static_cast<uint64_t>(p.modified) * 1000003u + static_cast<uint64_t>(p.size);
    // A file that could not be opened can be read later at the same time and size.
    if (p.fault == PictureFault::Unreadable) version ^= 0x9E3779B97F4A7C15u;
    return static_cast<int64_t>(p.offline ? ~version : version);
}

bool FolderDoc::pageFails(int index) const {
    return index >= 0 && index < pageCount() && pictures_[static_cast<size_t>(index)].fault != PictureFault::None;
}

int FolderDoc::findPage(const std::string& name) const {
    for (size_t i = 0; i < pictures_.size(); ++i)
        if (pictures_[i].name == name) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> FolderDoc::decodedNames() const {
    std::vector<std::string> names;
    for (const Decoded& d : decoded_) {
        const std::string name = fileNameOf(d.path);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

int64_t FolderDoc::decodedBytes() const {
    int64_t bytes = 0;
    for (const Decoded& d : decoded_) bytes += static_cast<int64_t>(d.picture.bytes());
    return bytes;
}

bool FolderDoc::scan(std::vector<PictureEntry>& out, bool& unchanged, bool always) {
    std::vector<FolderEntry> entries;
    if (!listFolder(folder_, entries)) return false;
    // A folder that lists the same as last time needs nothing more: the common case of a
    // watched folder polled every few seconds.
    const auto sameEntry = [](const FolderEntry& a, const FolderEntry& b) {
        return a.modifiedTime == b.modifiedTime && a.size == b.size && a.offline == b.offline && a.name == b.name;
    };
    unchanged = entries.size() == lastListing_.size() &&
                std::equal(entries.begin(), entries.end(), lastListing_.begin(), sameEntry);
    if (unchanged && !always) return true;
    if (!unchanged) lastListing_ = std::move(entries);
    out.clear();
    for (const FolderEntry& e : lastListing_) {
        if (e.name.empty() || e.name[0] == '.' || !isPictureName(e.name) || e.size <= 0) continue;
        PictureEntry p;
        p.name = e.name;
        p.modified = e.modifiedTime;
        p.writeTime = e.writeTime;
        p.size = e.size;
        p.offline = e.offline;
        out.push_back(std::move(p));
    }
    return true;
}

void FolderDoc::order(std::vector<PictureEntry>& out) const {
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
}

pictures::Wholeness FolderDoc::probe(PictureEntry& entry, bool check) {
    entry.width = entry.height = 0;
    entry.orientation = 1;
    entry.format = pictures::Format::Unknown;
    entry.fault = PictureFault::None;
    if (entry.offline) return pictures::Wholeness::NoEnd;  // reading its header would fetch the whole file
    if (passOver_.count(entry.name) != 0) {
        entry.fault = PictureFault::EndsReader;
        return pictures::Wholeness::Whole;  // it joins as it is, to be passed over
    }
    ++probes_;
    noteProgress();
    const WorkingOn working(entry.name);
    FILE* file = openForRead(joinPath(folder_, entry.name));
    if (file == nullptr) {
        entry.fault = PictureFault::Unreadable;
        return pictures::Wholeness::NoEnd;
    }
    pictures::Source source;
    pictures::Info info;
    pictures::Format format = pictures::Format::Unknown;
    if (!source.open(file, static_cast<uint64_t>(entry.size), false)) {
        entry.fault = PictureFault::Unreadable;
    } else if (pictures::probe(source, info)) {
        const bool turned = info.orientation >= 5;
        entry.width = turned ? info.height : info.width;
        entry.height = turned ? info.width : info.height;
        entry.orientation = info.orientation;
        entry.format = format = info.format;
        if (!pictures::decodable(info, kMaxPixels)) entry.fault = PictureFault::TooLarge;
    } else {
        // Which way it failed: a known signature without a size, or no signature at all (TGA,
        // which has none, is what anything unknown is tried as).
        uint8_t head[16];
        const size_t got = source.rewind() ? source.read(head, sizeof head) : 0;
        format = pictures::sniffFormat(head, got);
        entry.fault = format == pictures::Format::Unknown || format == pictures::Format::Tga ? PictureFault::NotPicture
                                                                                             : PictureFault::NoSize;
    }
    probeBytes_ += static_cast<int64_t>(source.bytesRead());
    pictures::Wholeness verdict = pictures::Wholeness::NoEnd;
    if (check && entry.fault != PictureFault::Unreadable && std::fseek(file, 0, SEEK_SET) == 0) {
        uint64_t bytes = 0;
        verdict = pictures::checkWhole(file, static_cast<uint64_t>(entry.size), format, &bytes);
        probeBytes_ += static_cast<int64_t>(bytes);
    }
    std::fclose(file);
    return verdict;
}

void FolderDoc::noteFailure(const PictureEntry& entry) {
    const auto it = logged_.find(entry.name);
    if (it != logged_.end() && it->second.modified == entry.modified && it->second.size == entry.size) return;
    logged_[entry.name] = Seen{entry.modified, entry.size};
    const char* reason = "damaged";
    switch (entry.fault) {
        case PictureFault::None: return;
        case PictureFault::Unreadable: reason = "the file cannot be opened for reading"; break;
        case PictureFault::NotPicture: reason = "not a picture Quirra Slides reads"; break;
        case PictureFault::NoSize: reason = "its header gives no size"; break;
        case PictureFault::TooLarge: {
            const int storedWidth = entry.orientation >= 5 ? entry.height : entry.width;
            reason = int64_t{entry.width} * entry.height > kMaxPixels ? "more than 160000000 pixels"
                     : storedWidth > pictures::kMaxRowPixels          ? "rows of more than 65536 pixels"
                                                                      : "too large to read in its format";
            break;
        }
        case PictureFault::Damaged: reason = "damaged"; break;
        case PictureFault::EndsReader: reason = "reading it ended the render helper"; break;
    }
    const std::string line = "Quirra Slides: Cannot show this picture: " + entry.name + ": " + reason;
    ffgl::logMessage(line.c_str());
}

namespace {

// Of two pictures, whether a is the newer: written later (to the second, then as finely as the
// system tells), or the later name at the same time.
bool newerArrival(const PictureEntry& a, const PictureEntry& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    if (a.writeTime != b.writeTime) return a.writeTime > b.writeTime;
    return naturalCompare(a.name, b.name) > 0;
}

}  // namespace

bool FolderDoc::refresh(double now) {
    arrivals_.clear();
    std::vector<PictureEntry> listed;
    bool unchanged = false;
    // Until a first listing is taken, while files settle, pictures that could not be opened are
    // tried again, or a shuffled folder starts a new pass, every poll looks again, even when the
    // folder lists the same.
    const bool reorder = order_ == kShuffle && listed_ && pass_ != orderedPass_;
    const bool always = !listed_ || !settling_.empty() || !retrying_.empty() || reorder;
    if (!scan(listed, unchanged, always) || (unchanged && !always)) return false;

    // The list as it stands, by name.
    std::unordered_map<std::string, size_t> current;
    current.reserve(pictures_.size());
    for (size_t i = 0; i < pictures_.size(); ++i) current.emplace(pictures_[i].name, i);

    const bool first = !listed_;
    std::unordered_map<std::string, Pending> settling;
    std::unordered_map<std::string, double> retrying;
    std::vector<PictureEntry> fresh;
    std::vector<uint8_t> unprobed;  // for each of fresh: joins as it is, its header not read yet
    fresh.reserve(listed.size());
    unprobed.reserve(listed.size());
    std::unordered_set<std::string> arrived;  // names of files new to the list
    // Whether a picture that could not be opened is still tried; if so it stays tried.
    const auto keepRetrying = [&](const std::string& name) {
        const auto r = retrying_.find(name);
        if (r == retrying_.end() || now - r->second >= kWaitSeconds) return false;
        retrying.emplace(name, r->second);
        return true;
    };
    for (PictureEntry& e : listed) {
        const auto it = current.find(e.name);
        const PictureEntry* old = it == current.end() ? nullptr : &pictures_[it->second];
        if (old && old->modified == e.modified && old->size == e.size) {
            // The same file: its header is read again only when it came from the cloud, or
            // could not be opened and is still tried.
            if ((old->offline && !e.offline) || (old->fault == PictureFault::Unreadable && keepRetrying(e.name))) {
                probe(e);
                if (e.fault != PictureFault::Unreadable) retrying.erase(e.name);
            } else {
                e.width = old->width;
                e.height = old->height;
                e.orientation = old->orientation;
                e.format = old->format;
                e.fault = old->fault;
            }
            fresh.push_back(std::move(e));
            unprobed.push_back(0);
            continue;
        }
        const auto capped = capped_.find(e.name);
        if (first || (capped != capped_.end() && capped->second.modified == e.modified && capped->second.size == e.size)) {
            // An opening folder's pictures, and those the cap left out, join as they are.
            fresh.push_back(std::move(e));
            unprobed.push_back(1);
            continue;
        }
        Pending p;
        const auto seen = settling_.find(e.name);
        if (seen != settling_.end() && seen->second.modified == e.modified && seen->second.size == e.size &&
            seen->second.offline == e.offline) {
            p = seen->second;
            ++p.looks;
        } else {
            p.modified = e.modified;
            p.size = e.size;
            p.offline = e.offline;
            p.since = now;
            p.looks = 1;
        }
        if (!p.checked) {
            // Looked at once per size and time, or at each listing while it cannot be opened.
            p.entry = e;
            p.verdict = probe(p.entry, true);
            p.checked = p.entry.fault != PictureFault::Unreadable;
        }
        const bool waited = now - p.since >= kWaitSeconds;
        bool joins = waited;
        if (p.checked && p.verdict == pictures::Wholeness::Whole) joins = true;
        if (p.checked && p.verdict == pictures::Wholeness::NoEnd && p.looks >= 2) joins = true;
        if (!joins) {
            if (old) {
                // The file as it was plays on meanwhile.
                if (old->fault == PictureFault::Unreadable) keepRetrying(old->name);
                fresh.push_back(*old);
                unprobed.push_back(0);
            }
            settling.emplace(e.name, std::move(p));
            continue;
        }
        if (!old) arrived.insert(e.name);
        fresh.push_back(std::move(p.entry));
        unprobed.push_back(0);
    }

    // Over the cap: the newest stay, whatever the order.
    std::unordered_map<std::string, Seen> cappedNow;
    if (fresh.size() > kMaxPictures) {
        std::vector<size_t> byAge(fresh.size());
        for (size_t i = 0; i < byAge.size(); ++i) byAge[i] = i;
        std::nth_element(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(kMaxPictures), byAge.end(),
                         [&](size_t a, size_t b) { return newerArrival(fresh[a], fresh[b]); });
        std::vector<uint8_t> keep(fresh.size(), 1);
        for (size_t k = kMaxPictures; k < byAge.size(); ++k) keep[byAge[k]] = 0;
        size_t to = 0;
        for (size_t i = 0; i < fresh.size(); ++i) {
            if (!keep[i]) {
                cappedNow.emplace(fresh[i].name, Seen{fresh[i].modified, fresh[i].size});
                arrived.erase(fresh[i].name);
                retrying.erase(fresh[i].name);
                continue;
            }
            if (to != i) {
                fresh[to] = std::move(fresh[i]);
                unprobed[to] = unprobed[i];
            }
            ++to;
        }
        fresh.resize(to);
        unprobed.resize(to);
        if (!overCapLogged_) {
            overCapLogged_ = true;
            const std::string line = "Quirra Slides: The folder has more than " + std::to_string(kMaxPictures) +
                                     " pictures: the newest " + std::to_string(kMaxPictures) + " are shown";
            ffgl::logMessage(line.c_str());
        }
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (!unprobed[i]) continue;
        probe(fresh[i]);
        if (fresh[i].fault == PictureFault::Unreadable) retrying.emplace(fresh[i].name, now);
    }
    for (const PictureEntry& p : fresh)
        if (p.fault != PictureFault::None && !retrying.count(p.name)) noteFailure(p);

    settling_ = std::move(settling);
    retrying_ = std::move(retrying);
    capped_ = std::move(cappedNow);
    listed_ = true;
    if (order_ == kShuffle && !first)
        placeShuffled(fresh, arrived);
    else
        order(fresh);

    const auto same = [](const PictureEntry& a, const PictureEntry& b) {
        return a.name == b.name && a.modified == b.modified && a.size == b.size && a.offline == b.offline &&
               a.fault == b.fault;
    };
    if (!first && fresh.size() == pictures_.size() && std::equal(fresh.begin(), fresh.end(), pictures_.begin(), same))
        return false;

    std::unordered_map<std::string, int> index;
    index.reserve(fresh.size());
    for (size_t j = 0; j < fresh.size(); ++j) index.emplace(fresh[j].name, static_cast<int>(j));
    moves_.assign(pictures_.size(), -1);
    for (size_t k = 0; k < pictures_.size(); ++k) {
        const auto it = index.find(pictures_[k].name);
        if (it != index.end()) moves_[k] = it->second;
    }
    if (!first) {
        for (size_t j = 0; j < fresh.size(); ++j)
            if (arrived.count(fresh[j].name)) arrivals_.push_back(static_cast<int>(j));
        std::sort(arrivals_.begin(), arrivals_.end(), [&](int a, int b) {
            return newerArrival(fresh[static_cast<size_t>(b)], fresh[static_cast<size_t>(a)]);
        });
    }
    pictures_ = std::move(fresh);
    return true;
}

bool FolderDoc::setPlayState(int pass, const std::string& shownName, bool jumpToNew) {
    pass_ = pass;
    shownName_ = shownName;
    jumpToNew_ = jumpToNew;
    return order_ == kShuffle && listed_ && pass_ != orderedPass_;
}

void FolderDoc::placeShuffled(std::vector<PictureEntry>& fresh, const std::unordered_set<std::string>& arrived) {
    std::unordered_map<std::string, size_t> at;
    at.reserve(fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) at.emplace(fresh[i].name, i);
    // The pictures listed before, in their order.
    std::vector<PictureEntry> out;
    out.reserve(fresh.size());
    std::vector<bool> placed(fresh.size(), false);
    for (const PictureEntry& p : pictures_) {
        const auto it = at.find(p.name);
        if (it == at.end()) continue;
        out.push_back(std::move(fresh[it->second]));
        placed[it->second] = true;
    }
    std::vector<PictureEntry> arrivals;
    for (size_t i = 0; i < fresh.size(); ++i)
        if (!placed[i] && arrived.count(fresh[i].name)) arrivals.push_back(std::move(fresh[i]));
    std::sort(arrivals.begin(), arrivals.end(),
              [](const PictureEntry& a, const PictureEntry& b) { return naturalCompare(a.name, b.name) < 0; });

    int current = -1;  // the picture shown; those before it were shown in this pass
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i].name == shownName_) {
            current = static_cast<int>(i);
            break;
        }
    std::seed_seq seeds{static_cast<uint32_t>(seed_), static_cast<uint32_t>(pass_)};
    std::mt19937 rng(seeds);
    if (pass_ != orderedPass_) {
        // A new pass: the picture shown stays first, the others in a new order.
        if (current > 0) std::rotate(out.begin(), out.begin() + current, out.begin() + current + 1);
        const size_t from = current >= 0 ? 1 : 0;
        for (size_t n = out.size(); n > from + 1; --n) {
            const size_t r = from + static_cast<size_t>(rng()) % (n - from);
            std::swap(out[n - 1], out[r]);
        }
        current = current >= 0 ? 0 : -1;
        orderedPass_ = pass_;
    }
    // Followed arrivals: the newest right after the picture shown. Every other arrival takes a
    // seeded place among the pictures not yet shown in this pass.
    int newest = -1;
    if (jumpToNew_) {
        for (size_t i = 0; i < arrivals.size(); ++i)
            if (newest < 0 || newerArrival(arrivals[i], arrivals[size_t(newest)])) newest = static_cast<int>(i);
    }
    const size_t first = static_cast<size_t>(current + 1);
    for (size_t i = 0; i < arrivals.size(); ++i) {
        if (static_cast<int>(i) == newest) continue;
        const size_t place = first + static_cast<size_t>(rng()) % (out.size() - first + 1);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(place), std::move(arrivals[i]));
    }
    if (newest >= 0) out.insert(out.begin() + static_cast<std::ptrdiff_t>(first), std::move(arrivals[size_t(newest)]));
    fresh = std::move(out);
}

FolderDoc::~FolderDoc() { dropCaches(); }

void FolderDoc::dropCaches() {
    for (Decoded& d : decoded_) pictures::returnBuffer(d.picture.pixels);
    decoded_.clear();
}

const pictures::Reduced* FolderDoc::decode(const PictureEntry& entry, const pictures::Rect& crop, double reduceX,
                                           double reduceY, const CancelCheck& cancel, bool& damaged) {
    const std::string path = joinPath(folder_, entry.name);
    // The coarsest kept decode of this file that covers the crop with the detail asked for.
    const double needX = std::max(1.0, reduceX) * 1.0001, needY = std::max(1.0, reduceY) * 1.0001;
    int best = -1;
    for (size_t i = 0; i < decoded_.size(); ++i) {
        const Decoded& d = decoded_[i];
        // A file rewritten within the same second differs in size, most likely.
        if (d.path != path || d.modified != entry.modified || d.size != entry.size) continue;
        if (d.picture.scaleX > needX || d.picture.scaleY > needY ||
            !d.picture.covers(crop.x0, crop.y0, crop.x1, crop.y1))
            continue;
        if (best < 0 || d.picture.bytes() < decoded_[static_cast<size_t>(best)].picture.bytes()) best = static_cast<int>(i);
    }
    if (best >= 0) {
        std::rotate(decoded_.begin(), decoded_.begin() + best, decoded_.begin() + best + 1);
        return &decoded_.front().picture;
    }
    if (entry.width < 1 || entry.format == pictures::Format::Unknown) return nullptr;
    const WorkingOn working(entry.name);

    // A small part of a big picture is decoded with room around it, for a view that moves.
    pictures::Rect region{0, 0, entry.width, entry.height};
    const int64_t cropArea = int64_t{crop.width()} * crop.height();
    if (cropArea * 2 < int64_t{entry.width} * entry.height) {
        const int mx = crop.width() / 4 + 1, my = crop.height() / 4 + 1;
        region = {std::max(0, crop.x0 - mx), std::max(0, crop.y0 - my), std::min(entry.width, crop.x1 + mx),
                  std::min(entry.height, crop.y1 + my)};
    }
    pictures::Info info;
    info.format = entry.format;
    info.orientation = entry.orientation;
    info.width = entry.orientation >= 5 ? entry.height : entry.width;
    info.height = entry.orientation >= 5 ? entry.width : entry.height;
    pictures::DecodeAsk ask;
    ask.region = region;
    ask.reduceX = reduceX;
    ask.reduceY = reduceY;
    ask.maxPixels = kMaxPixels;
    if (int64_t{info.width} * info.height > kMaxPixels) return nullptr;

    // Room first: decodes the new one would push out go before it is made, so that their memory
    // serves it (memory touched for the first time is slow) and the two are never held together.
    // A decode holds at most twice the size asked for per side.
    const double asked =
        std::ceil(region.width() / std::max(1.0, reduceX)) * std::ceil(region.height() / std::max(1.0, reduceY));
    const int64_t room = std::min(kDecodedBytes, static_cast<int64_t>(16.0 * asked));
    while (!decoded_.empty() && decodedBytes() + room > kDecodedBytes) {
        pictures::returnBuffer(decoded_.back().picture.pixels);
        decoded_.pop_back();
    }

    Decoded d;
    {
        FILE* file = openForRead(path);
        if (file == nullptr) return nullptr;
        pictures::Source source;
        const bool read = source.open(file, static_cast<uint64_t>(entry.size), true, cancel);
        // A file held in memory is closed before decoding: it can be replaced or deleted meanwhile.
        if (source.memory() != nullptr) {
            std::fclose(file);
            file = nullptr;
        }
        const bool ok = read && pictures::decodeUpright(source, info, ask, cancel, d.picture);
        if (file != nullptr) std::fclose(file);
        const int64_t held = source.memory() != nullptr ? static_cast<int64_t>(source.size()) : 0;
        peakDecodeBytes_ = std::max(peakDecodeBytes_, decodedBytes() + static_cast<int64_t>(d.picture.bytes()) + held +
                                                          d.picture.workBytes);
        if (!ok) {
            // Read, and the decoder gave up on its own: the file is not what its header promised.
            damaged = read && !(cancel && cancel());
            return nullptr;
        }
    }
    ++decodes_;
    d.path = path;
    d.modified = entry.modified;
    d.size = entry.size;
    try {
        decoded_.insert(decoded_.begin(), std::move(d));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Keep the newest always; further ones while they fit every limit.
    size_t kept = 1;
    int64_t bytes = static_cast<int64_t>(decoded_.front().picture.bytes());
    std::vector<const std::string*> files{&decoded_.front().path};
    while (kept < decoded_.size()) {
        const Decoded& next = decoded_[kept];
        const bool newFile = std::none_of(files.begin(), files.end(), [&](const std::string* p) { return *p == next.path; });
        if (kept >= kDecodedEntries || (newFile && files.size() >= kDecodedPictures) ||
            bytes + static_cast<int64_t>(next.picture.bytes()) > kDecodedBytes)
            break;
        bytes += static_cast<int64_t>(next.picture.bytes());
        if (newFile) files.push_back(&next.path);
        ++kept;
    }
    for (size_t i = kept; i < decoded_.size(); ++i) pictures::returnBuffer(decoded_[i].picture.pixels);
    decoded_.resize(kept);
    return &decoded_.front().picture;
}

bool FolderDoc::renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) {
    if (request.page < 0 || request.page >= pageCount() || request.width < 1 || request.height < 1) return false;
    PictureEntry& entry = pictures_[request.page];
    // A decode that failed fails again until the file changes (and the entry with it); one whose
    // header says it cannot be decoded within bounds is never read.
    if (entry.offline || entry.width < 1 || entry.height < 1 || entry.fault == PictureFault::Damaged ||
        entry.fault == PictureFault::TooLarge || entry.fault == PictureFault::EndsReader)
        return false;

    const int W = entry.width, H = entry.height;
    pictures::Rect crop;
    crop.x0 = std::max(0, std::min(W - 1, scaledCoordinate(request.cropLeft, W, false)));
    crop.y0 = std::max(0, std::min(H - 1, scaledCoordinate(request.cropTop, H, false)));
    crop.x1 = std::max(crop.x0 + 1, std::min(W, scaledCoordinate(request.cropRight, W, true)));
    crop.y1 = std::max(crop.y0 + 1, std::min(H, scaledCoordinate(request.cropBottom, H, true)));
    const double reduceX = static_cast<double>(crop.width()) / request.width;
    const double reduceY = static_cast<double>(crop.height()) / request.height;
    // A preview asked for with the whole picture's detail comes from a decode that serves the
    // detail too: reading a file costs nearly the same at every size (a JPEG's entropy decoding,
    // a PNG's inflating), so one read at open replaces two.
    double decodeX = reduceX, decodeY = reduceY;
    const bool whole = crop.x0 == 0 && crop.y0 == 0 && crop.x1 == W && crop.y1 == H;
    if (request.kind == 0 && whole &&
        previewDecodeServesDetail(request.width, request.height, request.detailWidth, request.detailHeight)) {
        decodeX = std::min(reduceX, static_cast<double>(W) / request.detailWidth);
        decodeY = std::min(reduceY, static_cast<double>(H) / request.detailHeight);
    }

    bool damaged = false;
    const pictures::Reduced* picture = decode(entry, crop, decodeX, decodeY, cancel, damaged);
    if (damaged && entry.fault == PictureFault::None) {
        entry.fault = PictureFault::Damaged;
        noteFailure(entry);
    }
    if (picture == nullptr) return false;
    if (cancel && cancel()) return false;

    bitmap.width = request.width;
    bitmap.height = request.height;
    bitmap.bgra = pagesInBgra(kDocKindFolder);
    try {
        // Every pixel is written by the resampler.
        bitmap.pixels = pictures::takeBuffer(static_cast<size_t>(request.width) * static_cast<size_t>(request.height) * 4, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!pictures::resample(*picture, crop.x0, crop.y0, crop.x1, crop.y1, bitmap.pixels.data(), request.width,
                            request.height, cancel))
        return false;
    premultiplyPixels(bitmap.pixels);
    return true;
}

}  // namespace quirra
