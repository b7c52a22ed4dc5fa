// The form layer: a filled-in form renders as the engine's own page render with its form drawing
// on top (FPDF_FFLDraw), at every placement and paper, across page cache evictions; an engine
// without the form entry points renders the page's own content alone.
#include <cmath>
#include <string>
#include <vector>

#include "../../tools/make_form_pdf.h"
#include "pdf_test_support.h"

namespace quirra {
namespace {

using namespace pdftest;
using fixtures::formFieldBoxes;
using fixtures::kFormPageHeight;
using fixtures::kFormPageWidth;

// The engine's own rendering of one page of an in-memory file, called directly: the whole
// page rendered in one go with annotations, then (when asked) the form layer drawn over it as a
// viewer does, placed as PdfDoc places a request's crop.
class EngineReference {
public:
    // The object keeps its own copy of the bytes because the engine reads them through the
    // callback while the document is open, not just during loading. The callback finds them
    // through param, which points at this object.
    explicit EngineReference(const std::string& bytes) : bytes_(bytes) {
        access_.fileLength = static_cast<unsigned long>(bytes_.size());
        access_.getBlock = &EngineReference::read;
        access_.param = this;
        document_ = engine().loadCustomDocument(&access_, nullptr);
    }
    ~EngineReference() {
        if (document_ != nullptr) engine().closeDocument(document_);
    }
    // A copy would close the same document a second time, and its param would still point at the
    // object it was copied from.
    EngineReference(const EngineReference&) = delete;
    EngineReference& operator=(const EngineReference&) = delete;

    bool valid() const { return document_ != nullptr; }

    // Gives tightly packed rows of four bytes per pixel, premultiplied if transparent. The checks
    // inside are EXPECT with a null test after them, because ASSERT cannot be used in a function
    // that returns a value.
    std::vector<uint8_t> render(const RenderRequest& r, bool forms) const {
        const PdfEngine& e = engine();
        std::vector<uint8_t> pixels(static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 4, 0);
        // The size in pixels the whole page would have if the crop filled the request. For 600 x
        // 450 with a crop of 0 .. 0.6 that is 1000 x 750. The page is then drawn at this size with
        // a negative start, so that the crop's corner falls on pixel (0, 0).
        const double sx = r.width / static_cast<double>(r.cropRight - r.cropLeft);
        const double sy = r.height / static_cast<double>(r.cropBottom - r.cropTop);
        const int startX = static_cast<int>(std::lround(-r.cropLeft * sx));
        const int startY = static_cast<int>(std::lround(-r.cropTop * sy));
        const int sizeX = static_cast<int>(std::lround(sx));
        const int sizeY = static_cast<int>(std::lround(sy));

        pdfium::FormFillInfo info{};
        info.version = 1;
        pdfium::FormHandle form = nullptr;
        if (forms) {
            // The form environment comes before the page and outlives it: the page is announced to
            // it after loading, signed off before closing, and the environment ends before the
            // document is closed in the destructor.
            form = e.initFormFillEnvironment(document_, &info);
            EXPECT_NE(form, nullptr);
            // The engine tints form fields by default. Alpha 0 leaves just the fields' own
            // drawing.
            if (form != nullptr) e.setFormFieldHighlightAlpha(form, 0);
        }
        pdfium::Page page = e.loadPage(document_, r.page);
        EXPECT_NE(page, nullptr);
        if (page != nullptr) {
            if (form != nullptr) e.onAfterLoadPage(page, form);
            pdfium::Bitmap bitmap = e.bitmapCreateEx(r.width, r.height, pdfium::kBitmapBgra, pixels.data(), r.width * 4);
            e.bitmapFillRect(bitmap, 0, 0, r.width, r.height, r.transparent ? 0x00000000u : 0xFFFFFFFFu);
            // The form layer has to be drawn after the page and with the same start and size, or
            // the fields would be covered or shifted against their boxes.
            e.renderPageBitmap(bitmap, page, startX, startY, sizeX, sizeY, 0, pdfium::kRenderAnnotations);
            if (form != nullptr) {
                e.fflDraw(form, bitmap, page, startX, startY, sizeX, sizeY, 0, pdfium::kRenderAnnotations);
                e.onBeforeClosePage(page, form);
            }
            e.bitmapDestroy(bitmap);
            e.closePage(page);
        }
        if (form != nullptr) e.exitFormFillEnvironment(form);
        if (r.transparent) premultiplyPixels(pixels);
        return pixels;
    }

private:
    static int read(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
        const std::string& bytes = static_cast<EngineReference*>(param)->bytes_;
        // The position is checked first, so the subtraction cannot wrap, and position + size is
        // never formed, which could overflow. Of 100 bytes, a request for 20 at position 90
        // exceeds the remaining 10 and returns 0, which tells the engine that the read failed.
        if (position > bytes.size() || size > bytes.size() - position) return 0;
        bytes.copy(reinterpret_cast<char*>(buffer), size, position);
        return 1;
    }

    std::string bytes_;
    pdfium::FileAccess access_{};
    pdfium::Document document_ = nullptr;
};

// Pixels inside a field's box (page points) that differ between two renders of the request.
int differingInBox(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const RenderRequest& r,
                   const fixtures::FormFieldBox& box) {
    const double sx = r.width / static_cast<double>(r.cropRight - r.cropLeft);
    const double sy = r.height / static_cast<double>(r.cropBottom - r.cropTop);
    auto column = [&](double points) { return static_cast<int>(std::floor((points / kFormPageWidth - r.cropLeft) * sx)); };
    // Page points count upwards from the bottom edge and rows downwards from the top, so the
    // height is mirrored. A box's top therefore gives the smaller row, where the loop starts.
    auto row = [&](double points) {
        return static_cast<int>(std::floor(((kFormPageHeight - points) / kFormPageHeight - r.cropTop) * sy));
    };
    int count = 0;
    // The box is clipped to the picture, so a box partly or wholly outside the crop reads nothing
    // out of range.
    for (int y = std::max(0, row(box.top)); y < std::min(r.height, row(box.bottom)); ++y) {
        for (int x = std::max(0, column(box.left)); x < std::min(r.width, column(box.right)); ++x) {
            const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x)) * 4;
            // The comparison adds 1 for a pixel, however many of its channels differ.
            count += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
        }
    }
    return count;
}

// True only for a box that lies completely within the crop. A field cut off at the edge might show
// too little of its value to be counted.
bool boxInView(const fixtures::FormFieldBox& box, const RenderRequest& r) {
    return box.left / kFormPageWidth >= r.cropLeft && box.right / kFormPageWidth <= r.cropRight &&
           (kFormPageHeight - box.top) / kFormPageHeight >= r.cropTop &&
           (kFormPageHeight - box.bottom) / kFormPageHeight <= r.cropBottom;
}

class PdfFormTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on a ready
    // engine that draws forms. The same bytes go to the file for PdfDoc and to the reference, so
    // both render one document.
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(engine().ready) << engine().failureText;
        ASSERT_TRUE(engine().drawsForms()) << engine().formsText;
        bytes = fixtures::makeFormPdf(3);
        path = scratch.file("form.pdf");
        ASSERT_TRUE(fixtures::writeBytes(path, bytes));
    }
    ScratchFolder scratch;
    std::string bytes;
    std::string path;
};

TEST_F(PdfFormTest, FilledInFieldsRenderAsTheEnginesOwnFormDrawing) {
    auto pdf = openPdf(path);
    ASSERT_NE(pdf, nullptr);
    EngineReference reference(bytes);
    ASSERT_TRUE(reference.valid());
    struct Case {
        const char* name;
        RenderRequest request;
    };
    const Case cases[] = {
        {"whole page on paper", request(0, 400, 300)},
        {"whole page transparent", request(0, 400, 300, 0, 0, 1, 1, true)},
        // The upper left of the page, 2.5 times larger: text, check box and radio buttons.
        {"zoomed crop", request(0, 600, 450, 0.f, 0.f, 0.6f, 0.6f)},
        {"small preview", request(0, 160, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageBitmap bitmap;
        ASSERT_TRUE(pdf->renderPage(c.request, bitmap, {}));
        const std::vector<uint8_t> withForms = reference.render(c.request, true);
        // The page without its form layer serves as the background against which a field's value
        // has to stand out.
        const std::vector<uint8_t> bare = reference.render(c.request, false);
        ASSERT_EQ(bitmap.pixels.size(), withForms.size());
        // Written as EXPECT_TRUE on ==, so a mismatch prints the message and not the contents of
        // both buffers.
        EXPECT_TRUE(bitmap.pixels == withForms) << "differs from the engine's render with its form drawing";
        // Every field in view shows its value: its box differs from the page's own content.
        int inView = 0;
        for (const auto& box : formFieldBoxes()) {
            if (!boxInView(box, c.request)) continue;
            ++inView;
            // Matching the reference is not enough if both left the fields empty, so more than
            // four pixels of the box have to differ from the bare page.
            EXPECT_GT(differingInBox(bitmap.pixels, bare, c.request, box), 4) << box.name << " is drawn empty";
        }
        // Guards against a crop or a box list that leaves the loop above with nothing to check.
        EXPECT_GE(inView, 3);
    }
}

TEST_F(PdfFormTest, FormPageReloadedAfterEvictionDrawsItsFieldsAgain) {
    auto pdf = openPdf(path);
    ASSERT_NE(pdf, nullptr);
    ASSERT_EQ(pdf->pageCount(), 4);
    EngineReference reference(bytes);
    ASSERT_TRUE(reference.valid());
    const RenderRequest form = request(0, 200, 150);
    // Rendered once and used for all rounds, so each reload is held to the same picture.
    const std::vector<uint8_t> expected = reference.render(form, true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        PageBitmap bitmap;
        ASSERT_TRUE(pdf->renderPage(form, bitmap, {}));
        EXPECT_TRUE(bitmap.pixels == expected);
        // Three other pages push the form page out of the cache of three.
        for (int page = 1; page <= 3; ++page) {
            PageBitmap other;
            ASSERT_TRUE(pdf->renderPage(request(page, 40, 30), other, {}));
        }
    }
    // Four pages visited in turn through a cache of three miss every time: 3 rounds of 4 pages
    // make 12 loads. A lower count would mean that the form page was still cached and its reload
    // had not been tested.
    EXPECT_EQ(pdf->pageLoadCount(), 3 * 4);
}

TEST_F(PdfFormTest, EngineWithoutFormEntryPointsRendersThePageAlone) {
    // The entry point is removed from a copy, so the engine used by the reference and by the other
    // tests keeps its own.
    PdfEngine bare = engine();
    bare.fflDraw = nullptr;
    ASSERT_FALSE(bare.drawsForms());
    OpenedPdf opened = PdfDoc::open(bare, path, "");
    ASSERT_EQ(opened.code, DocError::Ok);
    ASSERT_NE(opened.doc, nullptr);
    EngineReference reference(bytes);
    ASSERT_TRUE(reference.valid());
    // Both papers are checked, since the missing form layer must not disturb the opaque fill or
    // the premultiplied result.
    for (const RenderRequest& r : {request(0, 400, 300), request(0, 400, 300, 0, 0, 1, 1, true)}) {
        SCOPED_TRACE(r.transparent ? "transparent" : "paper");
        PageBitmap bitmap;
        ASSERT_TRUE(opened.doc->renderPage(r, bitmap, {}));
        EXPECT_TRUE(bitmap.pixels == reference.render(r, false));
    }
}

}  // namespace
}  // namespace quirra
