// The status card's words for every state of an instance, and the shrinking of a text that
// is too wide for the card.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "doc/doc.h"
#include "render/overlay.h"
#include "render/text.h"

using namespace quirra;

TEST(StatusCardText, FittedSizeShrinksByEightPercentUntilItFitsOrReachesSixPixels) {
    const std::string message = "This PDF needs a password: type it in Password";
    const float start = 40.f;
    // One pixel more than the text measures at 40, so the first size tried already fits and must
    // come back exactly, with no shrinking step taken.
    const float wide = measureText(message, start) + 1.f;
    EXPECT_EQ(fittedTextSize(message, start, wide), start);
    // Half the width forces shrinking. The next two checks pin the result from both sides: it
    // fits, and one step larger would not, so shrinking stops at the first size that fits.
    const float fitted = fittedTextSize(message, start, wide / 2.f);
    EXPECT_LE(measureText(message, fitted), wide / 2.f);
    EXPECT_GT(measureText(message, fitted / 0.92f), wide / 2.f);
    // The logarithm to base 0.92 of the overall shrink is the number of steps taken. It must be a
    // whole number, within float rounding.
    EXPECT_NEAR(std::log(fitted / start) / std::log(0.92f), std::round(std::log(fitted / start) / std::log(0.92f)),
                1e-3);
    // No readable size fits one pixel, so only the lower limit ends the shrinking. The limit is
    // tested after a step, so the result may land just under 6: 22 steps from 40 give about 6.39,
    // 23 give about 5.88.
    const float floor = fittedTextSize(message, start, 1.f);
    EXPECT_LE(floor, 6.f);
    EXPECT_GT(floor, 6.f * 0.92f);
}

TEST(StatusCardText, EveryStateHasItsWords) {
    // A fixed clock: the loading rows count back from it to land on either side of the half second
    // before the card appears.
    const double now = 100.0;
    // Long enough to be cut: the last row expects 49 characters and three dots.
    const std::string longName(70, 'x');
    const struct Case {
        const char* what;
        int kind;
        std::string path;
        bool loading;
        double loadingSince;
        // The same code can read differently: 1 asks for a file when the path is empty but reports
        // a missing one otherwise, and 2 depends on the kind. While loading, the code does not
        // show, as the last row's 1 checks.
        int code;
        StatusCardTexts texts;
    } cases[] = {
        {"no file, PDF", kDocKindPdf, "", false, 0.0, 1,
         {true, "Choose a PDF: File > Open", "Prev / Next Page to flip pages", false}},
        {"no file, folder", kDocKindFolder, "", false, 0.0, 1,
         {true, "Choose any picture in a folder: File > Open", "Every picture in that folder becomes a slide", false}},
        {"missing", kDocKindPdf, "/tmp/a/b\\gone.pdf", false, 0.0, 1, {true, "File not found", "gone.pdf", false}},
        {"password", kDocKindPdf, "/d/secret.pdf", false, 0.0, 3,
         {true, "This PDF needs a password: type it in Password", "secret.pdf", false}},
        {"engine", kDocKindPdf, "/d/x.pdf", false, 0.0, 4, {true, "PDF engine missing: reinstall Quirra PDF", "x.pdf", false}},
        {"no pages", kDocKindPdf, "/d/x.pdf", false, 0.0, 5, {true, "This PDF has no pages", "x.pdf", false}},
        {"too large", kDocKindPdf, "/d/x.pdf", false, 0.0, 6, {true, "File is too large", "x.pdf", false}},
        {"damaged", kDocKindPdf, "/d/x.pdf", false, 0.0, 2, {true, "Cannot open this PDF", "x.pdf", false}},
        {"empty folder", kDocKindFolder, "/d/pics/a.png", false, 0.0, 2,
         {true, "No pictures in this folder (JPG PNG BMP GIF TGA PSD WEBP JFIF)", "a.png", false}},
        {"loading 0.49 s", kDocKindPdf, "/d/x.pdf", true, now - 0.49, 0, {false, "", "", false}},
        {"loading 0.51 s", kDocKindPdf, "/d/x.pdf", true, now - 0.51, 0, {true, "Loading...", "x.pdf", true}},
        {"loading a long name", kDocKindPdf, "/d/" + longName, true, now - 1.0, 1,
         {true, "Loading...", std::string(49, 'x') + "...", true}},
    };
    for (const Case& c : cases) {
        StatusCardState state;
        state.kind = c.kind;
        // The "engine" row expects this name at the end of its message.
        state.productName = "Quirra PDF";
        state.path = c.path;
        state.loading = c.loading;
        state.loadingSince = c.loadingSince;
        state.code = c.code;
        const StatusCardTexts t = statusCardTexts(state, now);
        EXPECT_EQ(t.shown, c.texts.shown) << c.what;
        EXPECT_EQ(t.message, c.texts.message) << c.what;
        EXPECT_EQ(t.secondLine, c.texts.secondLine) << c.what;
        EXPECT_EQ(t.dots, c.texts.dots) << c.what;
    }
}
