/*
 * Turns documents' states, requests and answers into frames and back, for both ends of the pipe.
 * Writer appends fields to a growing buffer and fills in the length last; FrameBuffer cuts the
 * received bytes into frames again, and the read functions run a Reader over one payload each.
 * Fields carry no tags, so a Writer method and the Reader method of the same name must handle the
 * same fields in the same order and widths. A Reader keeps its first failure, which lets the
 * parsers read straight on and judge the outcome once, at the end.
 */
#include "remote/protocol.h"

#include <cmath>

namespace quirra::remote {

// The page count is taken once, so that sizes, fails, names and versions come out equally long;
// Writer::state sends the last three without counts of their own.
DocState stateOf(Doc& doc) {
    DocState s;
    const int n = doc.pageCount();
    s.sizes.reserve(size_t(n));
    for (int i = 0; i < n; ++i) s.sizes.push_back(doc.pageSize(i));
    s.fails.reserve(size_t(n));
    for (int i = 0; i < n; ++i) s.fails.push_back(doc.pageFails(i) ? 1 : 0);
    // Documents whose pages are files of their own name and version them.
    if (n > 0 && !doc.pageName(0).empty()) {
        s.names.reserve(size_t(n));
        s.versions.reserve(size_t(n));
        for (int i = 0; i < n; ++i) s.names.push_back(doc.pageName(i));
        for (int i = 0; i < n; ++i) s.versions.push_back(doc.pageVersion(i));
    }
    s.moves = doc.refreshMoves();
    s.arrivals = doc.arrivals();
    s.cachedBytes = doc.cachedBytes();
    s.sourceChanged = doc.sourceChanged();
    return s;
}

Writer::Writer(MessageType type, uint32_t job) {
    // Room for the length, which frame() fills in when the size is known.
    bytes_.resize(4);
    u8(static_cast<uint8_t>(type));
    u32(job);
}

void Writer::text(const std::string& s) {
    // Cut to the limit that Reader::text accepts, since a longer text would make the reader refuse
    // the whole frame. The limit counts bytes, not characters.
    const size_t n = std::min<size_t>(s.size(), kMaxTextBytes);
    u32(static_cast<uint32_t>(n));
    put(s.data(), n);
}

void Writer::request(const RenderRequest& r) {
    i32(r.generation);
    i32(r.page);
    i32(r.kind);
    i32(r.width);
    i32(r.height);
    f32(r.cropLeft);
    f32(r.cropTop);
    f32(r.cropRight);
    f32(r.cropBottom);
    u8(r.transparent ? 1 : 0);
    i32(r.priority);
    i32(r.detailWidth);
    i32(r.detailHeight);
}

void Writer::state(const DocState& s) {
    u32(static_cast<uint32_t>(s.sizes.size()));
    for (const auto& [w, h] : s.sizes) {
        f32(w);
        f32(h);
    }
    // No count goes before these: the reader expects exactly as many as there are sizes, and the
    // same holds for names and versions below.
    for (uint8_t f : s.fails) u8(f);
    u8(s.names.empty() ? 0 : 1);
    if (!s.names.empty()) {
        for (const std::string& name : s.names) text(name);
        for (int64_t v : s.versions) i64(v);
    }
    u32(static_cast<uint32_t>(s.moves.size()));
    for (int m : s.moves) i32(m);
    u32(static_cast<uint32_t>(s.arrivals.size()));
    for (int a : s.arrivals) i32(a);
    i64(s.cachedBytes);
    u8(s.sourceChanged ? 1 : 0);
}

const std::vector<uint8_t>& Writer::frame() {
    // The length leaves out its own 4 bytes: a Close frame is 4 + 1 + 4 + 4 = 13 bytes and says 9.
    // Nothing is appended here, so a second call gives the same frame.
    const uint32_t length = static_cast<uint32_t>(bytes_.size() - 4);
    std::memcpy(bytes_.data(), &length, 4);
    return bytes_;
}

bool Reader::take(void* out, size_t n) {
    // at_ never passes size_, so the subtraction cannot wrap; at_ + n > size_ could overflow.
    if (!ok_ || size_ - at_ < n) {
        ok_ = false;
        // The callers return their variable without looking at the result, so it must hold zero
        // after a failed read.
        std::memset(out, 0, n);
        return false;
    }
    std::memcpy(out, data_ + at_, n);
    at_ += n;
    return true;
}

uint8_t Reader::u8() {
    uint8_t v;
    take(&v, 1);
    return v;
}
uint32_t Reader::u32() {
    uint32_t v;
    take(&v, 4);
    return v;
}
int32_t Reader::i32() {
    int32_t v;
    take(&v, 4);
    return v;
}
int64_t Reader::i64() {
    int64_t v;
    take(&v, 8);
    return v;
}
uint64_t Reader::u64() {
    uint64_t v;
    take(&v, 8);
    return v;
}
float Reader::f32() {
    float v;
    take(&v, 4);
    return v;
}

std::string Reader::text() {
    const uint32_t n = u32();
    if (!ok_ || n > kMaxTextBytes || size_ - at_ < n) {
        ok_ = false;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
}

// Only the presence of the fields is checked here, not their ranges; a short payload leaves zeros
// and turns ok() false.
RenderRequest Reader::request() {
    RenderRequest r;
    r.generation = i32();
    r.page = i32();
    r.kind = i32();
    r.width = i32();
    r.height = i32();
    r.cropLeft = f32();
    r.cropTop = f32();
    r.cropRight = f32();
    r.cropBottom = f32();
    r.transparent = u8() != 0;
    r.priority = i32();
    r.detailWidth = i32();
    r.detailHeight = i32();
    return r;
}

DocState Reader::state(int maxPages, float maxSide) {
    DocState s;
    const uint32_t n = u32();
    // Each page takes at least 9 bytes (its size and fail flag): a count the frame cannot hold
    // is refused before anything is reserved for it.
    if (!ok_ || n > uint32_t(maxPages) || (size_ - at_) / 9 < n) {
        ok_ = false;
        return {};
    }
    s.sizes.reserve(n);
    for (uint32_t i = 0; i < n && ok_; ++i) {
        // Declarators are evaluated left to right, so the width is read first, as it was written.
        const float w = f32(), h = f32();
        // Written as a negated "all is well", so that a NaN, which fails every comparison, is
        // refused too.
        if (!(std::isfinite(w) && std::isfinite(h) && w > 0.f && h > 0.f && w <= maxSide && h <= maxSide)) ok_ = false;
        s.sizes.emplace_back(w, h);
    }
    s.fails.reserve(n);
    for (uint32_t i = 0; i < n && ok_; ++i) s.fails.push_back(u8() != 0 ? 1 : 0);
    if (u8() != 0) {
        // Dividing avoids the overflow that n * 12 could have: with 100 bytes left, 100 / 12 = 8,
        // so 9 pages are refused.
        if ((size_ - at_) / 12 < n) ok_ = false;  // a name's length field and a version at least
        for (uint32_t i = 0; i < n && ok_; ++i) s.names.push_back(text());
        for (uint32_t i = 0; i < n && ok_; ++i) s.versions.push_back(i64());
    }
    const uint32_t moves = u32();
    // Held against maxPages and not n: there is one move for each page of the previous list, which
    // may have been longer than the new one.
    if (!ok_ || moves > uint32_t(maxPages) || (size_ - at_) / 4 < moves) {
        ok_ = false;
        return {};
    }
    for (uint32_t i = 0; i < moves && ok_; ++i) {
        const int m = i32();
        // A move is the page's new index, so it must lie within the new list; -1 marks a page that
        // has gone.
        if (m < -1 || m >= int(n)) ok_ = false;
        s.moves.push_back(m);
    }
    const uint32_t arrivals = u32();
    if (!ok_ || arrivals > n || (size_ - at_) / 4 < arrivals) {
        ok_ = false;
        return {};
    }
    for (uint32_t i = 0; i < arrivals && ok_; ++i) {
        const int a = i32();
        if (a < 0 || a >= int(n)) ok_ = false;
        s.arrivals.push_back(a);
    }
    s.cachedBytes = i64();
    if (s.cachedBytes < 0) ok_ = false;
    s.sourceChanged = u8() != 0;
    // What was read before the failure is dropped, so a caller gets a whole state or an empty one.
    if (!ok_) return {};
    return s;
}

namespace {

// More pages than any document we open holds, and a side longer than any page or picture
// measures: an answer beyond them is a broken helper's.
constexpr int kMostPages = PdfDoc::kMaxPages;
constexpr float kLongestSide = 2.0e8f;

// The Reader points into the reply's payload without copying it, so the reply must outlive it.
Reader readerOf(const Reply& reply) { return Reader(reply.payload.data(), reply.payload.size()); }

}  // namespace

bool readOpened(const Reply& reply, OpenedAnswer& out) {
    if (reply.header.type != MessageType::Opened) return false;
    Reader r = readerOf(reply);
    out.code = r.i32();
    out.engineText = r.text();
    out.hasDocument = r.u8() != 0;
    if (out.hasDocument) out.state = r.state(kMostPages, kLongestSide);
    // finished() also refuses bytes left over. The fields of out are already set when this turns
    // out false, so callers may use them only after true.
    return r.finished() && out.code >= 0 && out.code <= static_cast<int>(DocError::TooLarge);
}

bool readRendered(const Reply& reply, RenderedAnswer& out) {
    if (reply.header.type != MessageType::Rendered) return false;
    Reader r = readerOf(reply);
    out.ok = r.u8() != 0;
    out.bgra = r.u8() != 0;
    out.sourceChanged = r.u8() != 0;
    out.cachedBytes = r.i64();
    return r.finished() && out.cachedBytes >= 0;
}

bool readRefreshed(const Reply& reply, RefreshedAnswer& out) {
    if (reply.header.type != MessageType::Refreshed) return false;
    Reader r = readerOf(reply);
    out.changed = r.u8() != 0;
    if (out.changed) out.state = r.state(kMostPages, kLongestSide);
    return r.finished();
}

bool readValue(const Reply& reply, ValueAnswer& out) {
    if (reply.header.type != MessageType::Answer) return false;
    Reader r = readerOf(reply);
    out.value = r.u8() != 0;
    out.cachedBytes = r.i64();
    return r.finished() && out.cachedBytes >= 0;
}

bool readStamped(const Reply& reply, StampedAnswer& out) {
    if (reply.header.type != MessageType::Stamped) return false;
    Reader r = readerOf(reply);
    out.size = r.i64();
    out.writeTime = r.i64();
    // -1 is let through, being the size a StampedAnswer starts with; anything lower is refused.
    return r.finished() && out.size >= -1;
}

bool readReady(const Reply& reply) {
    if (reply.header.type != MessageType::Ready) return false;
    Reader r = readerOf(reply);
    const uint32_t version = r.u32();
    // Read only to step over the byte: without it finished() would be false for a sound answer.
    r.u8();
    return r.finished() && version == kProtocolVersion;
}

// The caller must have kFrameHeaderBytes bytes ready. The type is taken as it comes, even one the
// enum does not list; the read functions compare it with the one they expect.
bool readHeader(const uint8_t* bytes, FrameHeader& out) {
    std::memcpy(&out.length, bytes, 4);
    if (out.length < kFrameHeaderBytes - 4 || out.length > kMaxFrameBytes) return false;
    out.type = static_cast<MessageType>(bytes[4]);
    std::memcpy(&out.job, bytes + 5, 4);
    return true;
}

int FrameBuffer::next(FrameHeader& header, std::vector<uint8_t>& payload) {
    const size_t available = bytes_.size() - start_;
    if (available < kFrameHeaderBytes) return 0;
    // Nothing is consumed on -1, so the stream stays malformed on later calls.
    if (!readHeader(bytes_.data() + start_, header)) return -1;
    if (available < size_t(header.length) + 4) return 0;
    const uint8_t* begin = bytes_.data() + start_ + kFrameHeaderBytes;
    // The length counts the type and job, the payload does not: for a length of 9 that is 9 + 4 -
    // 9 = 4 bytes.
    payload.assign(begin, begin + (header.length + 4 - kFrameHeaderBytes));
    start_ += header.length + 4;
    // The consumed front is dropped once it is most of the buffer.
    if (start_ > 65536 && start_ * 2 > bytes_.size()) {
        // Fewer bytes are moved down than are dropped, which keeps the cost low: with start_ at
        // 70000 of 100000, 30000 move. The payload was copied out above, so it is not affected.
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return 1;
}

}  // namespace quirra::remote
