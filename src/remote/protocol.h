// The messages between the plugin and a render helper process, and their byte form.
//
// A frame is a 4-byte little-endian length (of what follows), a 1-byte type, a 4-byte job number,
// then the type's fields. Every read is checked: a helper is outside input to the plugin too, so
// a frame that is short, too long, or holds a size, count or text that does not fit is refused
// whole (Reader::ok() turns false), and the plugin then treats that helper as broken.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "doc/doc.h"
#include "doc/platform.h"
#include "doc/render_request.h"
#include "doc/pdf_doc.h"

namespace quirra::remote {

// Bumped whenever a message changes, so a plugin never talks to a helper of another build.
inline constexpr uint32_t kProtocolVersion = 1;
// No frame is larger: a folder's page list of 20 000 names fits many times over.
inline constexpr uint32_t kMaxFrameBytes = uint32_t{64} << 20;
inline constexpr size_t kFrameHeaderBytes = 9;
// The longest text a message may carry (a path, a name, a log line).
inline constexpr uint32_t kMaxTextBytes = 65536;

enum class MessageType : uint8_t {
    // plugin -> helper
    Hello = 1,       // text module folder, text control block name; answered by Ready
    Open = 2,        // u32 doc, i32 kind, text path, text password, i32 order, i32 seed, u32 n, n texts
                     // (files of a folder not to read); answered by Opened
    Close = 3,       // u32 doc; no answer
    Refresh = 4,     // u32 doc; answered by Refreshed
    PlayState = 5,   // u32 doc, i32 pass, text shown name, u8 jump to new; answered by Answer (u8 reorder)
    Render = 6,      // u32 doc, request, text memory name, u64 memory bytes; answered by Rendered
    DropCaches = 7,  // u32 doc; answered by Answer
    Stamp = 8,       // text path; answered by Stamped
    Watch = 9,       // u32 doc, text folder, u8 watched; answered by Answer (u8 changed)
    Fault = 10,      // test builds only: u8 fault, i32 page (-1: the open, -2: every render), u32 milliseconds, u32 version, text path part; no answer
    // helper -> plugin
    Ready = 64,      // u32 version, u8 draws PDF forms
    Opened = 65,     // i32 code, text engine text, u8 has document, its state when it has
    Refreshed = 66,  // u8 changed, state when changed
    Rendered = 67,   // u8 ok, u8 B-G-R-A order, u8 source changed, i64 cached bytes
    Answer = 68,     // u8 value, i64 cached bytes
    Stamped = 69,    // i64 size, i64 write time
    Log = 70,        // text; job 0, at any time
};

// The block of shared memory each helper and the plugin both see, named in Hello: the plugin
// asks a running job to stop through it, and the helper counts its progress in it.
struct ControlBlock {
    std::atomic<uint32_t> cancelJob{0};  // the job the plugin wants stopped; 0 none
    // Test builds: the plugin's count of fault settings; a slow fault set under an earlier count
    // ends at once.
    std::atomic<uint32_t> faultVersion{0};
    std::atomic<uint64_t> progress{0};   // advanced by the helper's work (doc/progress.h)
    // The file the helper works on now (doc/progress.h noteWorkOn), so that the plugin can name
    // it when the helper ends during it: its length (0 none) and bytes. Read only once the
    // helper has ended; a length over the room means none.
    std::atomic<uint32_t> workingLength{0};
    char working[1020] = {};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the control block is shared between processes");

// What the test build of the helper can be told to do when it renders a given page (page -1:
// when it opens a document; -2: every render; -3: whenever it reads a picture file whose name
// holds the text): crash, hang without progress, allocate without end, or take the given
// milliseconds (advancing its progress, and stopping when asked or when the fault is set anew);
// only for documents whose path holds the given text, when it is set.
enum class Fault : uint8_t { None = 0, Crash = 1, Hang = 2, Grow = 3, Slow = 4 };

// A document as the plugin's side sees it between calls: what Doc answers without asking.
struct DocState {
    std::vector<std::pair<float, float>> sizes;
    std::vector<std::string> names;   // empty, or one per page
    std::vector<int64_t> versions;    // empty, or one per page
    std::vector<uint8_t> fails;       // one per page
    std::vector<int> moves;           // refreshMoves()
    std::vector<int> arrivals;        // arrivals()
    int64_t cachedBytes = 0;
    bool sourceChanged = false;
};

// Reads a document's state for sending; folders carry names and versions.
DocState stateOf(Doc& doc);

class Writer {
public:
    // Starts a frame of the type for the job.
    Writer(MessageType type, uint32_t job);
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u32(uint32_t v) { put(&v, 4); }
    void i32(int32_t v) { put(&v, 4); }
    void i64(int64_t v) { put(&v, 8); }
    void u64(uint64_t v) { put(&v, 8); }
    void f32(float v) { put(&v, 4); }
    void text(const std::string& s);
    void request(const RenderRequest& r);
    void state(const DocState& s);
    // The finished frame, its length filled in.
    const std::vector<uint8_t>& frame();

private:
    void put(const void* p, size_t n) {
        const size_t at = bytes_.size();
        bytes_.resize(at + n);
        std::memcpy(bytes_.data() + at, p, n);
    }
    std::vector<uint8_t> bytes_;
};

// Reads the fields of one frame's payload (after the header). Once a read fails every later read
// returns zero or empty and ok() stays false.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8();
    uint32_t u32();
    int32_t i32();
    int64_t i64();
    uint64_t u64();
    float f32();
    std::string text();
    RenderRequest request();
    // Checks what it reads: at most maxPages pages, sizes finite and within (0, maxSide],
    // moves within -1 .. the previous count, arrivals within the page count.
    DocState state(int maxPages, float maxSide);
    bool ok() const { return ok_; }
    // True when every byte was read and nothing failed.
    bool finished() const { return ok_ && at_ == size_; }

private:
    bool take(void* out, size_t n);
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Parsed frame header.
struct FrameHeader {
    uint32_t length = 0;  // bytes after the length field
    MessageType type{};
    uint32_t job = 0;
};
// False when the header is malformed (a length below the type and job fields, or over
// kMaxFrameBytes).
bool readHeader(const uint8_t* bytes, FrameHeader& out);

// One frame as received.
struct Reply {
    FrameHeader header;
    std::vector<uint8_t> payload;
};

// The plugin's readings of the helper's answers. Each is false when the frame is not that answer
// or does not read whole with sound values (a code it does not know, a negative size, a page
// list that does not hold together); the plugin then stops trusting that helper.
struct OpenedAnswer {
    int code = 0;  // a DocError
    std::string engineText;
    bool hasDocument = false;
    DocState state;  // when hasDocument
};
struct RenderedAnswer {
    bool ok = false;
    bool bgra = false;
    bool sourceChanged = false;
    int64_t cachedBytes = 0;
};
struct RefreshedAnswer {
    bool changed = false;
    DocState state;  // when changed
};
struct ValueAnswer {
    bool value = false;
    int64_t cachedBytes = 0;
};
struct StampedAnswer {
    int64_t size = -1;
    int64_t writeTime = 0;
};
bool readOpened(const Reply& reply, OpenedAnswer& out);
bool readRendered(const Reply& reply, RenderedAnswer& out);
bool readRefreshed(const Reply& reply, RefreshedAnswer& out);
bool readValue(const Reply& reply, ValueAnswer& out);
bool readStamped(const Reply& reply, StampedAnswer& out);
// A Ready answer of this build's protocol.
bool readReady(const Reply& reply);

// Gathers frames out of a byte stream that arrives in pieces.
class FrameBuffer {
public:
    void append(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
    // The next whole frame: its header and payload (bytes after the job field). Returns 1 when a
    // frame was taken, 0 when more bytes are needed, -1 when the stream is malformed.
    int next(FrameHeader& header, std::vector<uint8_t>& payload);

private:
    std::vector<uint8_t> bytes_;
    size_t start_ = 0;
};

}  // namespace quirra::remote
