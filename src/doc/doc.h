// Documents: what the render worker measures and rasterises. A document lives on the worker's
// thread only; the render thread sees it through the published state and finished bitmaps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doc/kind.h"
#include "doc/render_request.h"

namespace quirra {

// Result of opening a document. The numbers travel as plain ints through the published state.
enum class DocError : int {
    Ok = 0,
    FileNotFound = 1,
    CannotOpen = 2,
    NeedsPassword = 3,
    EngineMissing = 4,
    NoPages = 5,
    TooLarge = 6,
};

// The words an instance of the given kind shows for a result code; empty for 0. Codes without
// a text of their own (any unknown code, and 3 to 6 for folders) show the text of code 2.
const char* docErrorMessage(int code, int kind);

// Premultiplies four-channel pixels whose fourth byte is alpha: 255 leaves the colour, 0 clears
// it, anything else scales it to (c x a + 127) / 255.
void premultiplyPixels(std::vector<uint8_t>& pixels);

class Doc {
public:
    Doc() { liveDocuments_.fetch_add(1); }
    virtual ~Doc() { liveDocuments_.fetch_sub(1); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    // Documents in existence in this library, on any thread.
    static int64_t liveCount() { return liveDocuments_.load(); }
    virtual int pageCount() const = 0;
    // Cheap, no I/O. Points for PDF pages, pixels for pictures.
    virtual std::pair<float, float> pageSize(int index) const = 0;
    // False without touching the bitmap when the page is out of range or the size is below 1;
    // otherwise fills it and returns true, or returns false on failure or cancellation (the
    // pixels are then not to be used).
    virtual bool renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) = 0;
    // True once the file a document reads its pages from as they are drawn has changed since it
    // was opened: what it would draw now is not its pages, so nothing more is rendered from it
    // until another document takes its place. Stays true. Documents that hold what they draw
    // never answer true.
    virtual bool sourceChanged() { return false; }
    // True when the page list changed.
    virtual bool refresh() { return false; }
    // True when a refresh is due now whatever else is asked (the list the document draws from
    // differs from the one it last published).
    virtual bool wantsRefresh() const { return false; }
    // After a refresh that returned true: for each page of the list before it, its index in the
    // new list (-1: gone); empty when not known.
    virtual std::vector<int> refreshMoves() const { return {}; }
    // After a refresh that returned true: the pages new to the list, in the order they arrived.
    virtual std::vector<int> arrivals() const { return {}; }
    // True when the page is known to fail to draw (a file that is no picture this build reads,
    // say), so that a show can pass over it without trying.
    virtual bool pageFails(int /*index*/) const { return false; }
    // Where the instance stands, for a document whose order depends on it (a shuffled folder):
    // the pass it plays, the page name it shows, whether it follows arrivals.
    // True when the order changes with it: a refresh is due.
    virtual bool setPlayState(int /*pass*/, const std::string& /*shownName*/, bool /*jumpToNew*/) { return false; }
    // Memory the document keeps only to answer later renders sooner (decoded pictures), and
    // letting it go; the document stays usable.
    virtual int64_t cachedBytes() const { return 0; }
    virtual void dropCaches() {}
    virtual std::string pageName(int /*index*/) const { return std::string(); }
    // Changes whenever the page's file changes; 0 when pages have no files of their own.
    virtual int64_t pageVersion(int /*index*/) const { return 0; }
    // After a failed render: whether it failed for running past the limits of the process that
    // drew it (or ending that process), rather than for the page itself.
    virtual bool lastFailureTooComplex() const { return false; }
    // True once the document's renders have ended the processes drawing them too often: it is
    // given up as a file that cannot be opened.
    virtual bool failedAsWhole() const { return false; }
    // A document that watches its own folder (one in a render helper) answers whether the system
    // told of a change in the folder since the last look (1) or not (0), watching it while
    // watched is set; -1, the default, leaves the watching to the worker.
    virtual int folderNotified(const std::string& /*folder*/, bool /*watched*/) { return -1; }
    // Exact byte comparison; -1 when no page has that name.
    virtual int findPage(const std::string& /*name*/) const { return -1; }

private:
    static inline std::atomic<int64_t> liveDocuments_{0};
};

struct OpenedDocument {
    std::unique_ptr<Doc> doc;  // set only when code is Ok
    DocError code = DocError::FileNotFound;
    std::string engineText;  // the PDF engine's failure text; empty unless the engine was consulted
};

// Opens the path (UTF-8) as the given instance kind decides. Order and seed matter to folders
// only. Every failure is a code; nothing throws for a bad file.
// passOver: for folders, names of files not to read (see FolderDoc::open).
OpenedDocument openDocument(int kind, const std::string& path, const std::string& password, int order, int seed);
OpenedDocument openDocument(int kind, const std::string& path, const std::string& password, int order, int seed,
                            const std::vector<std::string>& passOver);

}  // namespace quirra
