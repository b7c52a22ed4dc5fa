// "Go To Page": a page number typed by the user goes to that page as "Page" would, and "Page"
// and its display name follow; any other text does nothing. Whole frames of a PDF instance on
// a generated deck with the real engine.
#include <cmath>
#include <string>

#include "player_frames_support.h"

using namespace quirra;
using quirra::testing_support::PlayerFramesTest;

namespace {

class GoToPageTest : public PlayerFramesTest {
protected:
    void type(const std::string& text) { ASSERT_EQ(p_->SetTextParameter(idx(kGoToPage), text.c_str()), 0u); }
    std::string name() const { return p_->GetParamDisplayName(idx(kPage)); }
    float pageValue() { return p_->GetFloatParameter(idx(kPage)); }
    void settle() {
        for (int i = 0; i < 8; ++i) frame();
    }
};

TEST_F(GoToPageTest, APageNumberGoesThereAndAnyOtherTextDoesNothing) {
    open(160, 90, 160, 90, 10);
    const struct Row {
        const char* text;
        int page;  // shown afterwards, from 1
    } rows[] = {
        {"3", 3},     {" 7 ", 7},  {"3.5", 7},  {"-1", 7},   {"0", 7},     {"11", 7},    {"abc", 7},
        {"12abc", 7}, {"", 7},     {"+4", 7},   {"4 4", 7},  {"1e1", 7},   {"05", 5},    {"10", 10},
        {"\t2\n", 2}, {"1", 1},    {"99999999999999999999", 1},            {"\xEF\xBC\x94", 1},  // a full-width 4
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("typed \"") + row.text + "\"");
        type(row.text);
        settle();
        EXPECT_EQ(name(), "Page " + std::to_string(row.page) + " / 10");
        EXPECT_NEAR(pageValue(), (row.page - 1) / 9.f, 1e-6f);
        EXPECT_EQ(p_->navigator().currentView, row.page - 1);
    }
}

TEST_F(GoToPageTest, TheSameTextAgainDoesNotMoveTheShowBack) {
    open(160, 90, 160, 90, 10);
    type("4");
    settle();
    ASSERT_EQ(name(), "Page 4 / 10");
    fire(kNext);
    settle();
    ASSERT_EQ(name(), "Page 5 / 10");
    // A host sending the text it holds again, however spaced: the show stays.
    for (const char* again : {"4", " 4", "4  "}) {
        type(again);
        settle();
        EXPECT_EQ(name(), "Page 5 / 10") << "\"" << again << "\"";
    }
    // Another text, then the same page: it goes there.
    type("x");
    type("4");
    settle();
    EXPECT_EQ(name(), "Page 4 / 10");
}

TEST_F(GoToPageTest, LayoutsGoToTheViewHoldingThePage) {
    const struct Row {
        const char* what;
        float layout;
        const char* text;
        const char* name;
        float value;
    } rows[] = {
        {"Two Pages", 1, "4", "Page 3-4 / 10", 1.f / 4.f},
        {"Two Pages + Cover", 2, "4", "Page 4-5 / 10", 2.f / 5.f},
        {"Scroll Vertical", 3, "6", "Page 6 / 10", 5.f / 9.f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        open(160, 90, 160, 90, 10);
        set(kLayout, row.layout);
        settle();
        type(row.text);
        settle();
        EXPECT_EQ(name(), row.name);
        EXPECT_NEAR(pageValue(), row.value, 1e-6f);
        TearDown();
    }
}

// A restored composition hands the instance its texts before the document opens: the first
// document opens where "Page" says, and the saved page number moves nothing, then or later.
TEST_F(GoToPageTest, TextBeforeTheDocumentOpensLeavesTheFirstPlaceToPage) {
    std::string error;
    ctx_ = qhost::GlContext::create(160, 90, &error);
    ASSERT_TRUE(ctx_) << error;
    ASSERT_TRUE(loadGlEntryPoints());
    W_ = 160;
    H_ = 90;
    deckPath_ = scratch_.file("deck-10.pdf");
    ASSERT_TRUE(fixtures::writePdf(deckPath_, fixtures::makeDeck(10, 960, 540)));
    p_ = std::make_unique<PdfPlugin>();
    const ffgl::Viewport viewport{0, 0, 160, 90};
    ASSERT_EQ(p_->InitGL(&viewport), 0u);
    set(kTransition, 0.f);
    set(kPage, 1.f / 3.f);  // page 4 of 10
    type("9");
    ASSERT_EQ(p_->SetTextParameter(idx(kFile), deckPath_.c_str()), 0u);
    ASSERT_TRUE(framesUntil([&] { return p_->navigator().pageCount == 10; }));
    settle();
    EXPECT_EQ(name(), "Page 4 / 10");
    type("9");
    settle();
    EXPECT_EQ(name(), "Page 4 / 10");
    type("8");
    settle();
    EXPECT_EQ(name(), "Page 8 / 10");
}

}  // namespace
