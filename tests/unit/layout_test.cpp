// Layout geometry: page boxes with trim and rotation, paged views with fit, zoom, pan, margin
// and spacing, and the scroll strip with its walk bounds, wrapping and look-ahead.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "play/layout.h"

using namespace quirra;

namespace {

using Sizes = std::vector<std::pair<float, float>>;

// The expected boxes are written to three decimals, so 0.01 px takes up their rounding and the
// float error of the layout.
constexpr float kTol = 0.01f;
// The fit options as the plain numbers that LayoutInput::fit takes. The "unknown fit option" case
// passes 9, which lies outside them.
constexpr int kFit = 0, kFill = 1, kStretch = 2, kFitWidth = 3, kFitHeight = 4;

// An expected placement: page index and pixel rectangle in the output. The crop is not part of it,
// so the tests check that separately.
struct Box {
    int page;
    float x, y, w, h;
};

// The defaults describe an unzoomed, unpanned single page on a 1920 x 1080 output, so a case sets
// just what it is about. Rotate counts quarter turns. Margin is a fraction of 1080 here: 0.1 gives
// 108 px on each side.
struct Params {
    int mode = kSingle;
    int W = 1920, H = 1080;
    int fit = kFit;
    float zoom = 1.f, panX = 0.f, panY = 0.f;
    int rotate = 0;
    float margin = 0.f, spacing = 0.f;
    bool loop = false;
};

// Leaves autoTrim and trimBox at their defaults, so layouts built from this are untrimmed unless
// the test sets them afterwards.
LayoutInput inputFor(const Params& p, const Sizes& sizes) {
    LayoutInput in;
    in.layoutMode = p.mode;
    in.fit = p.fit;
    in.zoom = p.zoom;
    in.panX = p.panX;
    in.panY = p.panY;
    in.rotate = p.rotate;
    in.margin = p.margin;
    in.spacing = p.spacing;
    in.loop = p.loop;
    in.W = p.W;
    in.H = p.H;
    // Only the address is kept, so the size list must outlive the returned input. Passing a
    // temporary list would leave a dangling pointer.
    in.pageSizes = &sizes;
    return in;
}

// Appends without a bounds check, so the list must fit ViewPages::page; the cases pass two pages
// at most. An empty list gives a default ViewPages.
ViewPages view(std::vector<int> pages) {
    ViewPages v;
    for (int p : pages) v.page[v.count++] = p;
    return v;
}

void expectBoxes(const std::vector<PagePlacement>& got, const std::vector<Box>& want, const std::string& name) {
    // Stops before the loop could index past the shorter list. ASSERT_EQ leaves just this helper,
    // so the calling loop still goes on to its next case.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t j = 0; j < want.size(); ++j) {
        SCOPED_TRACE(name + " #" + std::to_string(j));
        EXPECT_EQ(got[j].page, want[j].page);
        EXPECT_NEAR(got[j].x, want[j].x, kTol);
        EXPECT_NEAR(got[j].y, want[j].y, kTol);
        EXPECT_NEAR(got[j].width, want[j].w, kTol);
        EXPECT_NEAR(got[j].height, want[j].h, kTol);
    }
}

// Fitted to a height of 1080, such a page is 595 * 1080 / 842 = 763.183 px wide and, when centred,
// starts at (1920 - 763.183) / 2 = 578.409.
const Sizes kA4{{595.f, 842.f}, {595.f, 842.f}};
// Four times as wide as high, so the output's width limits Fit: 1920 x 480, centred at y = 300.
const Sizes kWide{{2000.f, 500.f}};
// Same width, double height: at the first page's height of 1080 the second is half as wide, 405
// against 810 px. The pair takes 1215 px and starts at (1920 - 1215) / 2 = 352.5.
const Sizes kTallSecond{{600.f, 800.f}, {600.f, 1600.f}};

}  // namespace

TEST(Layout, PagedViews) {
    struct Case {
        std::string name;
        Params p;
        const Sizes* sizes;
        std::vector<int> pages;
        std::vector<Box> want;
    };
    // Applies the lambda to default Params, so each row names only the settings that differ from
    // them.
    auto with = [](auto f) {
        Params p;
        f(p);
        return p;
    };
    // With free = area size - page size, the boxes follow x = free / 2 * (1 + panX) and y = free /
    // 2 * (1 - panY), plus the margin. Pan x 1 thus aligns right edges and pan y 1 top edges,
    // whether the page is smaller or larger than the area. At zoom 2 the A4 page is 1526.366 wide:
    // free is 393.634, and pan x 1 puts x there. Its height leaves free = -1080, so pan y -1 gives
    // y = -1080.
    const Case cases[] = {
        {"two pages fit, spacing 0.02", with([](Params& p) { p.mode = kTwoPages, p.spacing = 0.02f; }), &kA4, {0, 1},
         {{0, 186.017f, 0.f, 763.183f, 1080.f}, {1, 970.800f, 0.f, 763.183f, 1080.f}}},
        {"single page: spacing has no gap to apply", with([](Params& p) { p.spacing = 0.25f; }), &kA4, {1},
         {{1, 578.409f, 0.f, 763.183f, 1080.f}}},
        {"zoom 2, pan x 1: right edge on the output's", with([](Params& p) { p.zoom = 2.f, p.panX = 1.f; }), &kA4,
         {0}, {{0, 393.634f, -540.f, 1526.366f, 2160.f}}},
        {"zoom 2, pan x -1, pan y 1: left and top edges meet the area's",
         with([](Params& p) { p.zoom = 2.f, p.panX = -1.f, p.panY = 1.f; }), &kA4, {0},
         {{0, 0.f, 0.f, 1526.366f, 2160.f}}},
        {"zoom 2, pan y -1: bottom edge on the output's", with([](Params& p) { p.zoom = 2.f, p.panY = -1.f; }), &kA4,
         {0}, {{0, 196.817f, -1080.f, 1526.366f, 2160.f}}},
        {"zoom below 1 means none", with([](Params& p) { p.zoom = 0.5f; }), &kA4, {0},
         {{0, 578.409f, 0.f, 763.183f, 1080.f}}},
        {"pan x 1 at zoom 1 moves the page into the free space", with([](Params& p) { p.panX = 1.f; }), &kA4, {0},
         {{0, 1156.817f, 0.f, 763.183f, 1080.f}}},
        {"margin 0.1, zoom 2, pan 1/1: edges meet the margins",
         with([](Params& p) { p.margin = 0.1f, p.zoom = 2.f, p.panX = 1.f, p.panY = 1.f; }), &kA4, {0},
         {{0, 590.907f, 108.f, 1221.093f, 1728.f}}},
        {"margin 0.4: fit into 1056 x 216", with([](Params& p) { p.margin = 0.4f; }), &kA4, {0},
         {{0, 883.682f, 432.f, 152.637f, 216.f}}},
        {"margin 0.4: stretch fills the area exactly", with([](Params& p) { p.margin = 0.4f, p.fit = kStretch; }),
         &kA4, {0}, {{0, 432.f, 432.f, 1056.f, 216.f}}},
        {"second page twice as tall is drawn at the first's height", with([](Params& p) { p.mode = kTwoPages; }),
         &kTallSecond, {0, 1}, {{0, 352.5f, 0.f, 810.f, 1080.f}, {1, 1162.5f, 0.f, 405.f, 1080.f}}},
        {"rotate 90 turns a portrait page into a landscape box", with([](Params& p) { p.rotate = 1; }), &kA4, {0},
         {{0, 195.832f, 0.f, 1528.336f, 1080.f}}},
        {"rotate 180 keeps the box", with([](Params& p) { p.rotate = 2; }), &kA4, {0},
         {{0, 578.409f, 0.f, 763.183f, 1080.f}}},
        {"rotate 270 swaps like 90", with([](Params& p) { p.rotate = 3; }), &kA4, {0},
         {{0, 195.832f, 0.f, 1528.336f, 1080.f}}},
        // Portrait page: the width limits Fill and Fit Width, the height limits Fit and Fit Height.
        {"portrait fill", with([](Params& p) { p.fit = kFill; }), &kA4, {0}, {{0, 0.f, -818.521f, 1920.f, 2717.042f}}},
        {"portrait stretch", with([](Params& p) { p.fit = kStretch; }), &kA4, {0}, {{0, 0.f, 0.f, 1920.f, 1080.f}}},
        {"portrait fit width", with([](Params& p) { p.fit = kFitWidth; }), &kA4, {0},
         {{0, 0.f, -818.521f, 1920.f, 2717.042f}}},
        {"portrait fit height", with([](Params& p) { p.fit = kFitHeight; }), &kA4, {0},
         {{0, 578.409f, 0.f, 763.183f, 1080.f}}},
        // Wide page: the other way round.
        {"wide fit", with([](Params&) {}), &kWide, {0}, {{0, 0.f, 300.f, 1920.f, 480.f}}},
        {"wide fill", with([](Params& p) { p.fit = kFill; }), &kWide, {0}, {{0, -1200.f, 0.f, 4320.f, 1080.f}}},
        {"wide fit width", with([](Params& p) { p.fit = kFitWidth; }), &kWide, {0}, {{0, 0.f, 300.f, 1920.f, 480.f}}},
        {"wide fit height", with([](Params& p) { p.fit = kFitHeight; }), &kWide, {0},
         {{0, -1200.f, 0.f, 4320.f, 1080.f}}},
        {"unknown fit option acts as fit", with([](Params& p) { p.fit = 9; }), &kWide, {0},
         {{0, 0.f, 300.f, 1920.f, 480.f}}},
        {"page outside the size list counts 1 x 1", with([](Params&) {}), &kA4, {7}, {{7, 420.f, 0.f, 1080.f, 1080.f}}},
        {"zero width output", with([](Params& p) { p.W = 0; }), &kA4, {0}, {}},
        {"zero height output", with([](Params& p) { p.mode = kTwoPages, p.H = 0; }), &kA4, {0, 1}, {}},
        {"empty view", with([](Params&) {}), &kA4, {}, {}},
    };
    for (const Case& c : cases) {
        const LayoutInput in = inputFor(c.p, *c.sizes);
        const std::vector<PagePlacement> got = buildViewPlacements(in, view(c.pages));
        expectBoxes(got, c.want, c.name);
        // The fill cases run far past the output, to x = -1200 for the wide page, and still expect
        // the full crop: a placement is the whole page box, not its visible part.
        for (const PagePlacement& pl : got) {  // untrimmed throughout
            EXPECT_EQ(pl.cropLeft, 0.f) << c.name;
            EXPECT_EQ(pl.cropTop, 0.f) << c.name;
            EXPECT_EQ(pl.cropRight, 1.f) << c.name;
            EXPECT_EQ(pl.cropBottom, 1.f) << c.name;
        }
    }
}

// Checks the size a page counts with after trimming and rotation, and that the crop comes back in
// the page's unrotated coordinates.
TEST(Layout, TrimmedPageSize) {
    // Equal sizes, so any difference between the results comes from what the callback says about
    // each page.
    const Sizes sizes{{1000.f, 1000.f}, {1000.f, 1000.f}, {1000.f, 1000.f}};
    // Keeps 0.8 of the width and 0.5 of the height: 800 x 500 of a 1000 x 1000 page.
    const Crop box{0.1f, 0.2f, 0.9f, 0.7f};
    // Left equals right, so the trimmed width would be 0. The size is expected at 0.001 instead,
    // while the crop itself is returned unchanged.
    const Crop sliver{0.5f, 0.f, 0.5f, 1.f};
    int asked = 0;
    // Returns whether a box is known and writes crop only then. It captures by reference, so calls
    // made through the LayoutInput are counted in the local variable.
    auto trimBox = [&](int page, Crop& crop) {
        ++asked;
        if (page == 0) crop = box;
        if (page == 2) crop = sliver;
        return page == 0 || page == 2;  // page 1 not measured yet
    };

    struct Case {
        std::string name;
        bool autoTrim;
        bool withTrimBox;
        int rotate;
        int page;
        float w, h;
        Crop crop;
    };
    const Crop whole{};
    // A quarter turn swaps the trimmed size from 800 x 500 to 500 x 800 but leaves the crop as it
    // was. An index outside the list, negative or too large, gives 1 x 1 with the whole page as
    // crop.
    const Case cases[] = {
        {"trim box applied", true, true, 0, 0, 800.f, 500.f, box},
        {"trim box then rotated", true, true, 1, 0, 500.f, 800.f, box},
        {"auto trim off", false, true, 0, 0, 1000.f, 1000.f, whole},
        {"no measured box yet", true, true, 0, 1, 1000.f, 1000.f, whole},
        {"no trim box source", true, false, 0, 0, 1000.f, 1000.f, whole},
        {"degenerate box held to 0.001", true, true, 0, 2, 0.001f, 1000.f, sliver},
        {"outside the list", false, false, 1, 5, 1.f, 1.f, whole},
        {"negative index", false, false, 0, -1, 1.f, 1.f, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutInput in;
        in.pageSizes = &sizes;
        in.autoTrim = c.autoTrim;
        in.rotate = c.rotate;
        // Left unset for "no trim box source": auto trim is then on with no callback to ask, and
        // the page must keep its full size.
        if (c.withTrimBox) in.trimBox = trimBox;
        asked = 0;
        const TrimmedSize t = trimmedPageSize(in, c.page);
        // The sizes come from float differences such as 0.9 - 0.1 and need a tolerance. The crop
        // edges are passed through, so they are compared exactly.
        EXPECT_NEAR(t.width, c.w, 1e-4f);
        EXPECT_NEAR(t.height, c.h, 1e-4f);
        EXPECT_EQ(t.crop.left, c.crop.left);
        EXPECT_EQ(t.crop.top, c.crop.top);
        EXPECT_EQ(t.crop.right, c.crop.right);
        EXPECT_EQ(t.crop.bottom, c.crop.bottom);
        // The size alone would not show a needless call, because page 0 would be whole either way
        // if the answer were ignored.
        if (!c.autoTrim) {
            EXPECT_EQ(asked, 0);
        }
    }

    LayoutInput none;  // no size list at all
    const TrimmedSize t = trimmedPageSize(none, 0);
    EXPECT_EQ(t.width, 1.f);
    EXPECT_EQ(t.height, 1.f);
}

// Follows one page from unmeasured to measured through both builders, reusing the same LayoutInput
// to show that the trim box is asked for anew on each build.
TEST(Layout, AutoTrimShapesThePlacement) {
    const Sizes sizes{{1000.f, 1000.f}};
    const Crop box{0.1f, 0.2f, 0.9f, 0.7f};
    bool measured = false;
    Params p;
    LayoutInput in = inputFor(p, sizes);
    in.autoTrim = true;
    // Reads measured by reference: setting the flag later changes the answer without touching the
    // input again.
    in.trimBox = [&](int, Crop& crop) {
        if (measured) crop = box;
        return measured;
    };

    // Untrimmed until the box is known: a square page fitted to the height.
    std::vector<PagePlacement> got = buildViewPlacements(in, view({0}));
    expectBoxes(got, {{0, 420.f, 0.f, 1080.f, 1080.f}}, "before measuring");
    EXPECT_EQ(got[0].cropRight, 1.f);

    // 800 x 500 box: scale min(1080 / 500, 1920 / 800) = 2.16.
    measured = true;
    got = buildViewPlacements(in, view({0}));
    // The 800 x 500 box at scale 2.16 is 1728 x 1080, centred at x = (1920 - 1728) / 2 = 96.
    expectBoxes(got, {{0, 96.f, 0.f, 1728.f, 1080.f}}, "trimmed");
    EXPECT_EQ(got[0].cropLeft, box.left);
    EXPECT_EQ(got[0].cropTop, box.top);
    EXPECT_EQ(got[0].cropRight, box.right);
    EXPECT_EQ(got[0].cropBottom, box.bottom);

    // The scroll strip uses the same box: width 1920, height 500 * 1920 / 800.
    in.layoutMode = kScrollVertical;
    const ScrollPlacements s = buildScrollPlacements(in, 0.0);
    ASSERT_FALSE(s.placements.empty());
    EXPECT_NEAR(s.placements[0].height, 1200.f, kTol);
    EXPECT_EQ(s.placements[0].cropTop, box.top);
}

// Checks which pages the strip places for a position, where they lie and which pages are named as
// coming next. Spacing is a fraction of the strip's cross size, so it is 0.02 * 1704 once a margin
// of 0.1 narrows the strip.
TEST(Layout, ScrollStrip) {
    // Vertical strip at 1920 wide: page extents 480, 480, 960, 480, 960, 480.
    const Sizes mixed{{1920.f, 480.f}, {1920.f, 480.f}, {960.f, 480.f},
                      {1920.f, 480.f}, {1920.f, 960.f}, {1920.f, 480.f}};
    // Three 2:1 pages.
    const Sizes three{{800.f, 400.f}, {800.f, 400.f}, {800.f, 400.f}};
    // In a horizontal strip 1080 high these are 1080 and 540 wide. Spacing 0.1 adds a gap of 108,
    // so position 0.25 starts page 0 at -0.25 * (1080 + 108) = -297 and page 1 at 891.
    const Sizes squareThenTall{{1000.f, 1000.f}, {500.f, 1000.f}};

    struct Case {
        std::string name;
        Params p;
        const Sizes* sizes;
        // The whole part picks the page and the fraction says how much of its extent plus the
        // following gap has scrolled past.
        double position;
        std::vector<Box> want;
        // The pages after the last one placed, in order. Without loop the list ends with the
        // document; with loop it goes on from page 0, even if that page is already placed.
        std::vector<int> lookAhead;
    };
    auto with = [](auto f) {
        Params p;
        p.mode = kScrollVertical;
        f(p);
        return p;
    };
    // gap 0.02 * 1920 = 38.4; page 2 starts half of (960 + 38.4) above the top.
    const std::vector<Box> at2_5{{2, 0.f, -499.2f, 1920.f, 960.f},
                                 {3, 0.f, 499.2f, 1920.f, 480.f},
                                 {4, 0.f, 1017.6f, 1920.f, 960.f}};
    // Margin 0.1: 108 px, strip 1704 wide, pages 852 tall, gap 34.08.
    const std::vector<Box> marginFrom0{{0, 108.f, 108.f, 1704.f, 852.f}, {1, 108.f, 994.08f, 1704.f, 852.f}};
    // Page 2 ends one gap above page 0, at 108 - 34.08 = 73.92, which is inside the margin band
    // and so still on the output. With margin 0 it would end at -38.4, which is why that case
    // expects nothing above.
    std::vector<Box> loopFrom0{{2, 108.f, -778.08f, 1704.f, 852.f}};
    loopFrom0.insert(loopFrom0.end(), marginFrom0.begin(), marginFrom0.end());

    // Loop wraps the position into the document: -3.5 and 600002.5 both become 2.5 with six pages.
    // Without loop, a position outside the document gives no placements and no look-ahead. Pan
    // acts across the strip and needs zoom: at zoom 1 the strip fills the area's cross size
    // exactly, leaving nothing to shift.
    const Case cases[] = {
        {"vertical at 2.5", with([](Params& p) { p.spacing = 0.02f; }), &mixed, 2.5, at2_5, {5}},
        {"vertical at 2.5 with loop", with([](Params& p) { p.spacing = 0.02f, p.loop = true; }), &mixed, 2.5, at2_5,
         {5, 0}},
        {"loop: negative position wraps", with([](Params& p) { p.spacing = 0.02f, p.loop = true; }), &mixed, -3.5,
         at2_5, {5, 0}},
        {"loop: far unwrapped position", with([](Params& p) { p.spacing = 0.02f, p.loop = true; }), &mixed,
         6.0 * 100000.0 + 2.5, at2_5, {5, 0}},
        {"loop with margin at 0: last page above, one gap clear",
         with([](Params& p) { p.margin = 0.1f, p.spacing = 0.02f, p.loop = true; }), &three, 0.0, loopFrom0, {2, 0}},
        {"margin at 0 without loop: nothing above",
         with([](Params& p) { p.margin = 0.1f, p.spacing = 0.02f; }), &three, 0.0, marginFrom0, {2}},
        {"loop, margin 0 at 0: nothing above", with([](Params& p) { p.spacing = 0.02f, p.loop = true; }), &three,
         0.0, {{0, 0.f, 0.f, 1920.f, 960.f}, {1, 0.f, 998.4f, 1920.f, 960.f}}, {2, 0}},
        {"pages before walk until one reaches the edge",
         with([](Params& p) { p.margin = 0.1f, p.spacing = 0.02f; }), &three, 1.0,
         {{0, 108.f, -778.08f, 1704.f, 852.f}, {1, 108.f, 108.f, 1704.f, 852.f}, {2, 108.f, 994.08f, 1704.f, 852.f}},
         {}},
        {"zoom 2, pan x 1: right edge of the strip on the output's",
         with([](Params& p) { p.zoom = 2.f, p.panX = 1.f; }), &three, 0.0, {{0, -1920.f, 0.f, 3840.f, 1920.f}}, {1, 2}},
        {"pan x has no effect at zoom 1", with([](Params& p) { p.panX = 1.f; }), &three, 0.0,
         {{0, 0.f, 0.f, 1920.f, 960.f}, {1, 0.f, 960.f, 1920.f, 960.f}}, {2}},
        {"horizontal at 0.25", with([](Params& p) { p.mode = kScrollHorizontal, p.spacing = 0.1f; }),
         &squareThenTall, 0.25, {{0, -297.f, 0.f, 1080.f, 1080.f}, {1, 891.f, 0.f, 540.f, 1080.f}}, {}},
        {"horizontal ignores fit",
         with([](Params& p) { p.mode = kScrollHorizontal, p.spacing = 0.1f, p.fit = kStretch; }), &squareThenTall,
         0.25, {{0, -297.f, 0.f, 1080.f, 1080.f}, {1, 891.f, 0.f, 540.f, 1080.f}}, {}},
        {"horizontal: pan y has no effect at zoom 1", with([](Params& p) { p.mode = kScrollHorizontal, p.panY = 1.f; }),
         &three, 0.0, {{0, 0.f, 0.f, 2160.f, 1080.f}}, {1, 2}},
        {"horizontal zoom 2, pan y 1: top edge on the output's",
         with([](Params& p) { p.mode = kScrollHorizontal, p.zoom = 2.f, p.panY = 1.f; }), &three, 0.0,
         {{0, 0.f, 0.f, 4320.f, 2160.f}}, {1, 2}},
        {"horizontal zoom 2, pan y -1", with([](Params& p) { p.mode = kScrollHorizontal, p.zoom = 2.f, p.panY = -1.f; }),
         &three, 0.0, {{0, 0.f, -1080.f, 4320.f, 2160.f}}, {1, 2}},
        {"position past the end without loop", with([](Params&) {}), &three, 3.0, {}, {}},
        {"negative position without loop", with([](Params&) {}), &three, -0.5, {}, {}},
        {"zero width output", with([](Params& p) { p.W = 0; }), &three, 0.0, {}, {}},
        {"zero height output", with([](Params& p) { p.H = 0, p.loop = true; }), &three, 0.0, {}, {}},
    };
    for (const Case& c : cases) {
        const ScrollPlacements got = buildScrollPlacements(inputFor(c.p, *c.sizes), c.position);
        expectBoxes(got.placements, c.want, c.name);
        EXPECT_EQ(got.lookAhead, c.lookAhead) << c.name;
    }

    const Sizes none;
    Params p;
    p.mode = kScrollVertical;
    EXPECT_TRUE(buildScrollPlacements(inputFor(p, none), 0.0).placements.empty());
    LayoutInput noList = inputFor(p, none);
    // inputFor stores an address in every case, so the null list has to be set by hand. A null
    // list and an empty one must both give an empty strip.
    noList.pageSizes = nullptr;
    EXPECT_TRUE(buildScrollPlacements(noList, 0.0).placements.empty());
}

// Checks that the walk gives up after a fixed number of pages each way when the pages are too thin
// to fill the output.
TEST(Layout, ScrollWalkIsBounded) {
    // 1000 pages one unit tall: at Margin 0.4 each is 0.55 px, so filling the margin above
    // would take 785 pages and the output below about 1960.
    const Sizes slivers(1000, {1920.f, 1.f});
    Params p;
    p.mode = kScrollVertical;
    p.margin = 0.4f;
    const ScrollPlacements got = buildScrollPlacements(inputFor(p, slivers), 500.0);
    // 64 pages before the position and 256 from it onwards, so index 64 is the page at the
    // position. The ends are 500 - 64 = 436 and 500 + 255 = 755.
    ASSERT_EQ(got.placements.size(), 64u + 256u);
    EXPECT_EQ(got.placements.front().page, 436);
    EXPECT_EQ(got.placements[64].page, 500);
    // The page at the position starts at the margin, 0.4 * 1080 = 432, however many pages were
    // placed before it.
    EXPECT_NEAR(got.placements[64].y, 432.f, kTol);
    EXPECT_EQ(got.placements.back().page, 755);
    // Look-ahead continues from the last page placed, even though the bound and not the output's
    // edge ended the walk.
    EXPECT_EQ(got.lookAhead, (std::vector<int>{756, 757}));
    // Neighbours must stay one page height apart, also across index 64 where the backward and
    // forward walks meet.
    for (size_t j = 1; j < got.placements.size(); ++j)
        EXPECT_NEAR(got.placements[j].y - got.placements[j - 1].y, 0.55f, 1e-3f) << j;

    // With Loop the walk wraps past the start and still stops at the bounds.
    p.loop = true;
    const ScrollPlacements wrapped = buildScrollPlacements(inputFor(p, slivers), 10.0);
    ASSERT_EQ(wrapped.placements.size(), 64u + 256u);
    // 10 - 64 = -54 wraps to 946 in 1000 pages.
    EXPECT_EQ(wrapped.placements.front().page, 946);
    EXPECT_EQ(wrapped.placements[64].page, 10);
}
