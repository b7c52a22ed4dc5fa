// A page standing still is drawn from a render at the size it is drawn at, texel for pixel:
// its frame matches the engine's own render of the page at that size. Checked at the output
// sizes where the page's drawn size is just under a step of the sizes moving pages are made at
// (text and a fine line grid would be resampled from a render up to a fifth larger).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "doc/kind.h"
#include "remote/remote_doc.h"
#include "player_frames_support.h"

using namespace quirra;

namespace {

// Pages of small text in a standard font and a grid of 0.25-point lines: what resampling blurs.
std::string finePrintPdf(double width, double height, int pages) {
    using fixtures::detail::num;
    std::vector<std::string> bodies(4);
    bodies[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    bodies[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        std::string content = "1 1 1 rg 0 0 " + num(width) + " " + num(height) + " re f\n0 0 0 rg\n";
        for (int line = 0; line < 18; ++line) {
            const double size = 5.0 + (line % 4);
            content += "BT /F1 " + num(size) + " Tf " + num(width * 0.06) + " " + num(height * 0.94 - line * 11.5) +
                       " Td (Page " + std::to_string(i + 1) +
                       ": The quick brown fox jumps over the lazy dog 0123456789) Tj ET\n";
        }
        content += "0 0 0 RG 0.25 w\n";
        const double x0 = width * 0.1, y0 = height * 0.08, side = std::min(width, height) * 0.45;
        for (int k = 0; k <= 60; ++k) {
            const double t = side * k / 60.0;
            content += num(x0 + t) + " " + num(y0) + " m " + num(x0 + t) + " " + num(y0 + side) + " l S\n";
            content += num(x0) + " " + num(y0 + t) + " m " + num(x0 + side) + " " + num(y0 + t) + " l S\n";
        }
        const int page = static_cast<int>(bodies.size()), stream = page + 1;
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(width) + " " + num(height) +
                         "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>");
        bodies.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        kids += std::to_string(page) + " 0 R ";
    }
    bodies[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return fixtures::serializePdf(bodies, 1);
}

class SettledSharpnessTest : public testing_support::PlayerFramesTest {
protected:
    // The frame's covered box: columns and rows with a pixel of any alpha (nothing but the page
    // is drawn, on a transparent output).
    std::array<int, 4> coveredBox() const {
        std::array<int, 4> box{W_, H_, 0, 0};
        for (int y = 0; y < H_; ++y)
            for (int x = 0; x < W_; ++x)
                if (pixel(x, y)[3] > 0) box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1),
                                               std::max(box[3], y + 1)};
        return box;
    }
    // The page's detail is complete and asks for nothing more.
    bool detailDone() const {
        const PageTextures* e = p_->textureCache().findPageTextures(0);
        return e && e->current.valid && !e->pending.hasTiles();
    }
};

// Grey of a frame pixel (RGBA) and of an engine pixel (BGRA).
double frameGrey(const std::array<int, 4>& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }
double engineGrey(const PageBitmap& b, int x, int y) {
    const uint8_t* p = &b.pixels[(static_cast<size_t>(y) * static_cast<size_t>(b.width) + static_cast<size_t>(x)) * 4];
    return b.bgra ? 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0] : 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

}  // namespace

TEST_F(SettledSharpnessTest, AStillPageMatchesTheEnginesRenderAtItsDrawnSize) {
    const struct Case {
        const char* what;
        int W, H;
        double pageW, pageH;
    } cases[] = {
        {"A4 at 1920 x 1080", 1920, 1080, 595.0, 842.0},
        {"16:9 slide on a 1080 x 1920 screen", 1080, 1920, 960.0, 540.0},
        {"A4 at 3840 x 2160", 3840, 2160, 595.0, 842.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch_.file(std::string("fine-") + std::to_string(c.W) + ".pdf");
        ASSERT_TRUE(fixtures::writeBytes(path, finePrintPdf(c.pageW, c.pageH, 3)));
        if (p_) p_->DeInitGL();
        p_.reset();
        openFile(c.W, c.H, c.W, c.H, path, 3);
        // Standing still: the detail for the drawn size comes, and then nothing more is asked.
        ASSERT_TRUE(framesUntil([&] { return detailDone(); }));
        framesFor(0.5);
        ASSERT_TRUE(framesUntil([&] { return detailDone(); }));
        frame();

        const std::array<int, 4> box = coveredBox();
        const int w = box[2] - box[0], h = box[3] - box[1];
        ASSERT_GT(w, 100);
        ASSERT_GT(h, 100);
        // The engine's own render of the page at the size drawn, in a render helper as the
        // plugin's pages are drawn (text is rasterised a level or so apart in another process).
        const auto helper = std::make_shared<remote::HelperConnection>(remote::HelperConnection::defaultProgram());
        bool abandoned = false;
        std::unique_ptr<Doc> doc = remote::RemoteDoc::open(helper, kDocKindPdf, path, "", 0, 0, {}, abandoned).doc;
        ASSERT_TRUE(doc);
        RenderRequest r;
        r.page = 0;
        r.kind = 1;
        r.width = w;
        r.height = h;
        PageBitmap reference;
        ASSERT_TRUE(doc->renderPage(r, reference, nullptr));

        // Normalised correlation of the two greys inside the page (two pixels in from its edges),
        // and the largest difference.
        double sf = 0, sr = 0, sff = 0, srr = 0, sfr = 0, worst = 0;
        long n = 0;
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                const double f = frameGrey(pixel(box[0] + x, box[1] + y)), g = engineGrey(reference, x, y);
                sf += f;
                sr += g;
                sff += f * f;
                srr += g * g;
                sfr += f * g;
                worst = std::max(worst, std::fabs(f - g));
                ++n;
            }
        const double cov = sfr / n - (sf / n) * (sr / n);
        const double correlation = cov / std::sqrt((sff / n - (sf / n) * (sf / n)) * (srr / n - (sr / n) * (sr / n)));
        RecordProperty(std::string("correlation ") + c.what, std::to_string(correlation));
        EXPECT_GT(correlation, 0.995) << "correlation " << correlation << ", drawn " << w << " x " << h << " at " << box[0] << ", " << box[1];
        EXPECT_LE(worst, 3.0) << "correlation " << correlation;
    }
}
