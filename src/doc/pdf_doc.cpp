#include "doc/pdf_doc.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <new>

#include "doc/kind.h"
#include "doc/pdf_file.h"
#include "doc/platform.h"
#include "doc/progress.h"
#include "doc/render_request.h"
#include "pictures/pixel_buffers.h"

namespace quirra {

namespace {

constexpr float kFallbackWidth = 612.f;  // US Letter, points
constexpr float kFallbackHeight = 792.f;
constexpr int64_t kMaxFileLength = int64_t(1) << 32;  // the engine's length field may be 32 bits wide

// The engine's pause record with the deadline of the running slice behind it.
struct SlicePause {
    pdfium::Pause pause;
    double deadline;

    static int needToPauseNow(pdfium::Pause* self) {
        auto* slice = reinterpret_cast<SlicePause*>(self);
        const double now = nowSeconds();
        if (now < slice->deadline) return 0;
        slice->deadline = now + PdfDoc::kSliceSeconds;
        return 1;
    }
};
static_assert(offsetof(SlicePause, pause) == 0, "the engine hands back the address of the pause record");

// Rounds halves away from zero into an int; false when the value does not fit.
bool roundToInt(double value, int& out) {
    const double r = std::round(value);
    if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX))) return false;
    out = static_cast<int>(r);
    return true;
}

}  // namespace

OpenedPdf PdfDoc::open(const PdfEngine& engine, const std::string& path, const std::string& password,
                       int64_t maxBytesInMemory) {
    OpenedPdf result;
    if (!engine.ready) {
        result.code = DocError::EngineMissing;
        return result;
    }
    std::unique_ptr<PdfDoc> doc(new (std::nothrow) PdfDoc(engine));
    if (!doc) {
        result.code = DocError::CannotOpen;
        return result;
    }

    doc->source_.file = openForRead(path);
    if (doc->source_.file == nullptr) {
        // Something that is there but is no plain file (a pipe, a device, a folder) is no PDF;
        // anything else (missing, unreadable) may yet come, and is tried again.
        result.code = fileExists(path) && !isRegularFile(path) ? DocError::CannotOpen : DocError::FileNotFound;
        return result;
    }
    // The length of the file opened: the path may name another file by now.
    if (!fileStamp(doc->source_.file, doc->source_.opened)) {
        result.code = DocError::CannotOpen;
        return result;
    }
    const int64_t length = doc->source_.opened.size;
    if (length < 1) {
        result.code = DocError::CannotOpen;
        return result;
    }
    if (length >= kMaxFileLength) {
        result.code = DocError::TooLarge;
        return result;
    }
    doc->source_.length = static_cast<uint64_t>(length);
    if (length <= maxBytesInMemory && !doc->readWholeFile(result.code)) return result;
    doc->access_.fileLength = static_cast<unsigned long>(length);
    doc->access_.getBlock = &PdfDoc::readBlock;
    doc->access_.param = &doc->source_;

    doc->document_ = engine.loadCustomDocument(&doc->access_, password.empty() ? nullptr : password.c_str());
    if (doc->document_ == nullptr) {
        // The last error is only meaningful right after a failure: a successful load leaves it.
        const bool passwordRefused = engine.getLastError() == pdfium::kErrPassword;
        if (passwordRefused && !password.empty()) {
            // Unencrypted and owner-only files refuse a wrong non-empty password but open
            // without one; a password left over from another file must not lock them.
            doc->document_ = engine.loadCustomDocument(&doc->access_, nullptr);
        }
        if (doc->document_ == nullptr) {
            result.code = passwordRefused ? DocError::NeedsPassword : DocError::CannotOpen;
            return result;
        }
    }

    const int count = engine.getPageCount(doc->document_);
    if (count <= 0) {
        result.code = DocError::NoPages;
        return result;
    }
    // The count comes from the page tree's own claim; a page whose size the engine cannot read
    // may be missing or broken. A long run of them ends the reading (a lying tree would hold
    // the worker for seconds), and then the pages after the last readable one are dropped.
    const int claimed = std::min(count, kMaxPages);
    doc->sizes_.reserve(static_cast<size_t>(claimed));
    int readable = 0;  // pages up to and including the last one whose size was read
    int unreadableRun = 0;
    for (int i = 0; i < claimed && unreadableRun < kMaxUnreadablePagesInARow; ++i) {
        pdfium::SizeF size{0.f, 0.f};
        if (engine.getPageSizeByIndexF(doc->document_, i, &size) == 0) {
            unreadableRun += 1;
            doc->sizes_.emplace_back(kFallbackWidth, kFallbackHeight);
            continue;
        }
        unreadableRun = 0;
        readable = i + 1;
        // A size that was read but makes no sense still counts as read. Comparisons with NaN
        // are false, so the first test also refuses a size that is not a number.
        if (!(size.width > 0.5f && size.height > 0.5f) || !std::isfinite(size.width) || !std::isfinite(size.height)) {
            doc->sizes_.emplace_back(kFallbackWidth, kFallbackHeight);
        } else {
            doc->sizes_.emplace_back(std::min(size.width, kMaxPageSide), std::min(size.height, kMaxPageSide));
        }
    }
    if (readable == 0) {
        result.code = DocError::CannotOpen;
        return result;
    }
    // A tree that stopped making sense ends at its last readable page; a few bad pages among
    // good ones (or at the end) stay, each failing alone when drawn.
    if (unreadableRun >= kMaxUnreadablePagesInARow) {
        doc->sizes_.resize(static_cast<size_t>(readable));
        doc->sizes_.shrink_to_fit();
    }
    doc->startForms();
    result.code = DocError::Ok;
    result.doc = std::move(doc);
    return result;
}

PdfDoc::~PdfDoc() {
    for (auto& entry : cache_) closePage(entry.second);
    cache_.clear();
    if (form_ != nullptr) engine_.exitFormFillEnvironment(form_);
    if (document_ != nullptr) engine_.closeDocument(document_);
    if (source_.file != nullptr) std::fclose(source_.file);
}

bool PdfDoc::readWholeFile(DocError& code) {
    const auto length = static_cast<size_t>(source_.length);
    // Uninitialised: every byte is read over at once, and pages never touched stay untouched.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length]);
    if (!bytes) {
        code = DocError::TooLarge;
        return false;
    }
    // Straight into the buffer the engine reads from: the file is never held twice.
    code = DocError::CannotOpen;
    size_t done = 0;
    // In slices, so that a slow share is seen to make progress.
    constexpr size_t kSlice = size_t{1} << 20;
    while (done < length) {
        const size_t n = std::fread(bytes.get() + done, 1, std::min(kSlice, length - done), source_.file);
        if (n == 0) return false;  // cut short (or unreadable) since its length was taken
        done += n;
        noteProgress();
    }
    // A file that grew, or was written to while it was read, is caught half-way through a save:
    // what was read is not one version of it.
    FileStamp after;
    if (std::fgetc(source_.file) != EOF || !fileStamp(source_.file, after) || !(after == source_.opened)) return false;
    std::fclose(source_.file);
    source_.file = nullptr;
    source_.bytes = std::move(bytes);
    return true;
}

bool PdfDoc::sourceChanged() {
    if (source_.bytes != nullptr || source_.changed) return source_.changed;
    FileStamp now;
    if (!fileStamp(source_.file, now) || !(now == source_.opened)) source_.changed = true;
    return source_.changed;
}

int PdfDoc::readBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
    auto* source = static_cast<FileSource*>(param);
    if (source == nullptr) return 0;
    const uint64_t pos = position;
    const uint64_t count = size;
    if (pos > source->length || count > source->length - pos) return 0;
    if (source->bytes != nullptr) {
        if (count > 0) std::memcpy(buffer, source->bytes.get() + pos, static_cast<size_t>(count));
        return 1;
    }
    if (source->file == nullptr) return 0;
    if (seekFileTo(source->file, pos) &&
        (count == 0 || std::fread(buffer, 1, static_cast<size_t>(count), source->file) == count))
        return 1;
    // Within the length the file had when opened, so it has changed since; the stream's error
    // and end marks are cleared for the reads still to come.
    std::clearerr(source->file);
    source->failed = true;
    return 0;
}

std::pair<float, float> PdfDoc::pageSize(int index) const {
    if (index < 0 || index >= pageCount()) return {1.f, 1.f};
    return sizes_[static_cast<size_t>(index)];
}

void PdfDoc::startForms() {
    if (!engine_.drawsForms() || document_ == nullptr) return;
    // Version 1 with no callbacks and no JavaScript platform: the layer only draws.
    formInfo_ = pdfium::FormFillInfo{};
    formInfo_.version = 1;
    form_ = engine_.initFormFillEnvironment(document_, &formInfo_);
    // Fields are drawn as filled in, not tinted as editable.
    if (form_ != nullptr) engine_.setFormFieldHighlightAlpha(form_, 0);
}

void PdfDoc::closePage(pdfium::Page page) {
    if (form_ != nullptr) engine_.onBeforeClosePage(page, form_);
    engine_.closePage(page);
}

pdfium::Page PdfDoc::cachedPage(int index) {
    for (size_t i = 0; i < cache_.size(); ++i) {
        if (cache_[i].first != index) continue;
        const auto entry = cache_[i];
        cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
        cache_.insert(cache_.begin(), entry);
        return entry.second;
    }
    ++pageLoads_;
    pdfium::Page page = engine_.loadPage(document_, index);
    if (page == nullptr) return nullptr;
    if (form_ != nullptr) engine_.onAfterLoadPage(page, form_);
    cache_.insert(cache_.begin(), {index, page});
    while (cache_.size() > kCachedPages) {
        closePage(cache_.back().second);
        cache_.pop_back();
    }
    return page;
}

void PdfDoc::forgetPage(int index) {
    for (size_t i = 0; i < cache_.size(); ++i) {
        if (cache_[i].first != index) continue;
        closePage(cache_[i].second);
        cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

bool PdfDoc::renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) {
    const int width = request.width;
    const int height = request.height;
    if (request.page < 0 || request.page >= pageCount() || width < 1 || height < 1) return false;
    if (width > INT_MAX / 4) return false;  // the row stride is an int

    // Pixel size of the whole page at this zoom. A NaN crop fails the comparison below too.
    const float cropWidth = request.cropRight - request.cropLeft;
    const float cropHeight = request.cropBottom - request.cropTop;
    const double sx = width / std::max(static_cast<double>(cropWidth), 0.000001);
    const double sy = height / std::max(static_cast<double>(cropHeight), 0.000001);
    if (!(sx <= kMaxPixelsPerSide && sy <= kMaxPixelsPerSide)) return false;

    // Where the whole page lies in the bitmap.
    int startX = 0, startY = 0, sizeX = 0, sizeY = 0;
    if (!roundToInt(-request.cropLeft * sx, startX) || !roundToInt(-request.cropTop * sy, startY) ||
        !roundToInt(sx, sizeX) || !roundToInt(sy, sizeY)) {
        return false;
    }
    sizeX = std::max(1, sizeX);
    sizeY = std::max(1, sizeY);

    // A file read from disk that has changed no longer holds this document's pages.
    if (sourceChanged()) return false;
    source_.failed = false;
    pdfium::Page page = cachedPage(request.page);
    if (page == nullptr) return false;

    bitmap.width = width;
    bitmap.height = height;
    bitmap.bgra = pagesInBgra(kDocKindPdf);  // FPDFBitmap_BGRA
    try {
        bitmap.pixels = pictures::takeBuffer(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, true);
    } catch (const std::bad_alloc&) {
        bitmap.pixels = std::vector<uint8_t>();
        return false;
    }

    // The engine draws straight into the result's pixels.
    pdfium::Bitmap target = engine_.bitmapCreateEx(width, height, pdfium::kBitmapBgra, bitmap.pixels.data(), width * 4);
    if (target == nullptr) return false;
    engine_.bitmapFillRect(target, 0, 0, width, height, request.transparent ? 0x00000000u : 0xFFFFFFFFu);

    SlicePause slice{{1, &SlicePause::needToPauseNow, nullptr}, nowSeconds() + kSliceSeconds};
    int status = engine_.renderPageBitmapStart(target, page, startX, startY, sizeX, sizeY, 0,
                                               pdfium::kRenderAnnotations, &slice.pause);
    while (status == pdfium::kRenderToBeContinued) {
        if (cancel && cancel()) {
            engine_.renderPageClose(page);
            engine_.bitmapDestroy(target);
            return false;
        }
        status = engine_.renderPageContinue(page, &slice.pause);
    }
    engine_.renderPageClose(page);
    // The form layer goes over the finished render, placed as the page was.
    if (form_ != nullptr && status != pdfium::kRenderFailed && !source_.failed) {
        engine_.fflDraw(form_, target, page, startX, startY, sizeX, sizeY, 0, pdfium::kRenderAnnotations);
    }
    engine_.bitmapDestroy(target);
    if (source_.failed || sourceChanged()) {
        // Parts of the page were missing, or may have been read from another version of the
        // file: what was drawn is not the page, and what was parsed of it is not to be kept.
        forgetPage(request.page);
        return false;
    }
    if (status == pdfium::kRenderFailed) return false;

    if (request.transparent) premultiplyPixels(bitmap.pixels);
    return true;
}

}  // namespace quirra
