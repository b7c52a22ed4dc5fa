// The document of a PDF file, read and rasterised by the PDF engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doc/doc.h"
#include "doc/pdf_engine.h"
#include "doc/platform.h"

namespace quirra {

class PdfDoc;

struct OpenedPdf {
    std::unique_ptr<PdfDoc> doc;  // set only when code is Ok
    DocError code = DocError::FileNotFound;
};

class PdfDoc final : public Doc {
public:
    static constexpr int kMaxPages = 100000;
    // Reading the page sizes at open stops after this many pages in a row whose size the engine
    // cannot read: a page tree may claim far more pages than it holds.
    static constexpr int kMaxUnreadablePagesInARow = 64;
    static constexpr float kMaxPageSide = 200000.f;     // points
    static constexpr double kMaxPixelsPerSide = 2.0e7;  // whole-page pixel size at a render's zoom
    static constexpr size_t kCachedPages = 3;
    static constexpr double kSliceSeconds = 0.012;

    // Files up to this size are read whole at opening and played from memory, so that a save
    // over the file while it plays changes nothing of what is drawn; larger ones are read as
    // their pages are drawn.
    static constexpr int64_t kMaxBytesInMemory = int64_t{512} << 20;

    // Opens the file (UTF-8 path) with the password's bytes. A password that PDFium refuses is
    // tried once more as no password, so a stale password never blocks an unencrypted or
    // owner-only file. The document ends at the last page whose size the engine could read
    // (CannotOpen when it reads none); a page between readable ones keeps Letter size.
    // A file of up to maxBytesInMemory bytes is read whole and closed: one that changes while
    // it is read gives CannotOpen (to be tried again once it has changed once more), one whose
    // bytes cannot be held in memory TooLarge. A larger file stays open and is read from disk.
    static OpenedPdf open(const PdfEngine& engine, const std::string& path, const std::string& password,
                          int64_t maxBytesInMemory = kMaxBytesInMemory);

    ~PdfDoc() override;
    PdfDoc(const PdfDoc&) = delete;
    PdfDoc& operator=(const PdfDoc&) = delete;

    int pageCount() const override { return static_cast<int>(sizes_.size()); }
    // Points, /Rotate already applied; 1 x 1 out of range.
    std::pair<float, float> pageSize(int index) const override;
    // Renders the request's region of the upright page with annotations, in slices of
    // kSliceSeconds; the cancel check is asked between slices. When the engine has a form
    // layer, the fields' values are drawn over the finished render as a viewer shows them
    // (never editable; no action or script of the document runs). Pixels are B, G, R, A. A
    // document read from disk fails every render once its file has changed (sourceChanged),
    // the one under way included, and a render during which the file could not be read; the
    // page is parsed anew next time.
    bool renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) override;
    // Only a document read from disk: its file has been written to, cut short or grown since it
    // was opened.
    bool sourceChanged() override;
    // The document plays from the bytes read at opening; its file is closed.
    bool inMemory() const { return source_.bytes != nullptr; }

    // How many times a page has been parsed by the engine (cache misses), for tests and benchmarks.
    int pageLoadCount() const { return pageLoads_; }

private:
    explicit PdfDoc(const PdfEngine& engine) : engine_(engine) {}

    // What the engine's block reads are served from: the file's bytes in memory, or the open
    // file itself.
    struct FileSource {
        std::unique_ptr<unsigned char[]> bytes;
        FILE* file = nullptr;
        uint64_t length = 0;
        FileStamp opened;     // the open file's stamp when it was read first (from disk only)
        bool failed = false;  // a read came back short or in error since this was last cleared
        bool changed = false; // the file changed since it was opened (from disk only), for good
    };
    // Reads the whole open file into memory and closes it. False, with the file still open, when
    // it changed while it was read (the code is then CannotOpen) or its bytes cannot be held
    // (TooLarge).
    bool readWholeFile(DocError& code);
    static int readBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size);

    // The engine's handle of the page through the cache of recently used pages; null when the
    // page cannot be loaded.
    pdfium::Page cachedPage(int index);
    // Closes the page if the cache holds it.
    void forgetPage(int index);
    // Sets up the document's form layer when the engine has one; without it pages render bare.
    void startForms();
    // Closes a page handle, letting the form layer drop its view of the page first.
    void closePage(pdfium::Page page);

    const PdfEngine& engine_;
    FileSource source_;
    pdfium::FileAccess access_{};
    pdfium::Document document_ = nullptr;
    // The engine keeps a pointer to the record for as long as the form handle lives.
    pdfium::FormFillInfo formInfo_{};
    pdfium::FormHandle form_ = nullptr;  // null: no form layer
    std::vector<std::pair<float, float>> sizes_;
    std::vector<std::pair<int, pdfium::Page>> cache_;  // most recently used first
    int pageLoads_ = 0;
};

}  // namespace quirra
