// What the render worker did, seen from inside it: every document the worker opens is wrapped
// in one that times each renderPage call and notes the request it answered. The worker's
// opener is redirected to the wrapper at link time (ld --wrap, see CMakeLists.txt), so the
// plugin's code runs unchanged; only the programs linked with the option record anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doc/render_request.h"

namespace quirra::benchsupport {

struct RenderRecord {
    RenderRequest request;
    std::string name;            // the picture's file name (empty for a PDF page)
    const void* document = nullptr;
    double start = 0.0;          // nowSeconds() when the call began
    double end = 0.0;            // and when it returned; 0 while it runs
    double cpu = 0.0;            // CPU seconds the worker's thread spent in the call
    bool ok = false;             // false for failed and cancelled renders
    bool cancelled = false;      // the worker's cancel check said stop during the call
    double cancelledAt = 0.0;    // when it first said so
    int checks = 0;              // cancel checks asked during the call
    double firstCheck = 0.0;     // when the first was asked; 0 when none was
    // A picture folder's decode cache after the call: the pixel bytes it keeps, and the most
    // they and a decode in progress have held together so far.
    int64_t keptBytes = 0;
    int64_t peakDecodeBytes = 0;
    uint64_t id = 0;
};

class RenderLog {
public:
    // True once the worker has opened a document through the wrapper: the program was linked
    // with the opener redirected.
    static bool active();

    // Every call begun at or after t (those still running have end 0), in the order begun.
    static std::vector<RenderRecord> since(double t);
    // The call running now, if any.
    static bool running(RenderRecord& out);
    // Forgets every record.
    static void clear();

    // The most pixel bytes the decode caches of every folder document open at once have kept
    // together since the last clear.
    static int64_t peakKeptTogether();

    // Folder documents the worker opens from now on render through the old picture path
    // (legacy_folder_doc.h) instead of their own.
    static void useLegacyPictures(bool on);
};

// The latest successful render of a picture name and request kind (0 preview, 1 detail) among
// the records; null when there is none.
const RenderRecord* latestRender(const std::vector<RenderRecord>& records, const std::string& name, int kind);

}  // namespace quirra::benchsupport
