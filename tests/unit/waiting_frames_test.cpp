// What an instance draws while the renders it waits for are slow or fail: the page, picture or
// document on screen stays until what replaces it can be drawn, however long that takes; with
// nothing to hold, the loading card after half a second ("Cards" On) or an empty output
// ("Cards" Off); a page whose render ran past its limits shows its own card, is passed over in
// auto play and is not asked for again until its document is opened again. The instance is cut
// off from the render worker: the test publishes the document state and answers the preview
// requests itself, so a slow render is simply an answer that does not come yet. Frames on a
// real GL context, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "detached_player.h"
#include "doc/platform.h"
#include "gl_context.h"
#include "gl_test_context.h"
#include "log_capture.h"
#include "shell/player.h"

using namespace quirra;

namespace {

constexpr int kW = 160, kH = 90;
using Pixel = std::array<int, 4>;
using Colour = std::array<int, 3>;

const Colour kRed{220, 40, 40}, kGreen{40, 200, 60}, kBlue{40, 60, 220}, kYellow{230, 210, 30};

bool isColour(const Pixel& p, const Colour& c) {
    return std::abs(p[0] - c[0]) <= 3 && std::abs(p[1] - c[1]) <= 3 && std::abs(p[2] - c[2]) <= 3 && p[3] == 255;
}

// What the stand-in for the worker answers for a page's preview.
enum class Answer { Picture, Failed, TooComplex, Later };
struct PageAnswer {
    Answer answer = Answer::Later;
    Colour colour{};
};
PageAnswer picture(const Colour& c) { return {Answer::Picture, c}; }
const PageAnswer kLater{Answer::Later, {}};
const PageAnswer kFailed{Answer::Failed, {}};
const PageAnswer kTooComplex{Answer::TooComplex, {}};

using testsupport::LogCapture;

class WaitingFramesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(testing_support::openGlContext(ctx_, kW, kH)); }
    void TearDown() override { close(); }
    void close() {
        if (p_) p_->DeInitGL();
        p_.reset();
        slot_.reset();
    }

    uint32_t idx(ParamId id) const { return static_cast<uint32_t>(p_->hostIndexOf(id)); }
    void set(ParamId id, float value) { ASSERT_EQ(p_->SetFloatParameter(idx(id), value), 0u); }
    void fire(ParamId id) {
        set(id, 1.f);
        set(id, 0.f);
    }

    // A new instance of the kind, detached from the worker: "Cut", nothing drawn but the pages.
    void start(int kind, bool cards) {
        close();
        if (kind == kKindPdf)
            p_ = std::make_unique<PdfPlugin>();
        else
            p_ = std::make_unique<FolderPlugin>();
        kind_ = kind;
        slot_ = p_->workerSlot();
        ASSERT_TRUE(testsupport::detachFromWorker(*p_));
        const ffgl::Viewport viewport{0, 0, kW, kH};
        ASSERT_EQ(p_->InitGL(&viewport), 0u);
        for (ParamId id : {kAutoPlay, kBackground, kMargin, kCorners, kShadow, kMotion, kPageNumber, kTransition})
            set(id, 0.f);
        set(kCards, cards ? 0.f : 1.f);
        answers_.clear();
        delivered_.clear();
        asked_.clear();
    }
    // Chooses `path` (the next frame asks the worker for it).
    void choose(const std::string& path) {
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), path.c_str()), 0u);
        frame();
    }
    // The worker's answers to the request standing: still opening, or opened at `generation`
    // with one page per answer (pictures named q1.png, q2.png... in a folder).
    void publishLoading() {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        slot_->loading = true;
        slot_->publishedRequestId = slot_->requestId;
        slot_->publishGeneration += 1;
    }
    void publish(int generation, const std::vector<PageAnswer>& pages) {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        slot_->loading = false;
        slot_->documentGeneration = generation;
        slot_->code = 0;
        slot_->reloaded = false;
        slot_->pageSizes.assign(pages.size(), {1600.f, 900.f});
        if (kind_ == kKindFolder) {
            std::vector<std::string> names;
            for (size_t i = 0; i < pages.size(); ++i) names.push_back("q" + std::to_string(i + 1) + ".png");
            slot_->pageNames = std::make_shared<const std::vector<std::string>>(names);
        }
        slot_->publishedRequestId = slot_->requestId;
        slot_->publishGeneration += 1;
        slot_->results.clear();  // no result of an earlier document survives a publication
        generation_ = generation;
        answers_.clear();
        delivered_.clear();
        for (size_t i = 0; i < pages.size(); ++i) answers_[int(i)] = pages[i];
    }
    // The page's render ends now: answered as given from the next frame on.
    void answerNow(int page, const PageAnswer& answer) { answers_[page] = answer; }

    // The stand-in worker: each preview the instance asks for of the document published, once
    // while it stays asked for (a failed one again when asked for again after a pause).
    void serve() {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        std::set<int> askedNow;
        for (const auto* list : {&slot_->frameRequests, &slot_->backgroundRequests})
            for (const RenderRequest& r : *list)
                if (r.kind == 0 && r.generation == generation_) askedNow.insert(r.page);
        for (auto it = delivered_.begin(); it != delivered_.end();) {
            if (!askedNow.count(*it) && answers_[*it].answer != Answer::Picture)
                it = delivered_.erase(it);
            else
                ++it;
        }
        for (const auto* list : {&slot_->frameRequests, &slot_->backgroundRequests}) {
            for (const RenderRequest& r : *list) {
                if (r.kind != 0 || r.generation != generation_ || delivered_.count(r.page)) continue;
                const PageAnswer& a = answers_[r.page];
                if (a.answer == Answer::Later) continue;
                RenderResult result;
                result.key = r;
                if (a.answer == Answer::Picture) {
                    const int w = std::max(1, r.width), h = std::max(1, r.height);
                    result.bitmap.width = w;
                    result.bitmap.height = h;
                    result.bitmap.pixels.resize(size_t(w) * size_t(h) * 4);
                    for (size_t i = 0; i < result.bitmap.pixels.size(); i += 4) {
                        result.bitmap.pixels[i] = uint8_t(a.colour[0]);
                        result.bitmap.pixels[i + 1] = uint8_t(a.colour[1]);
                        result.bitmap.pixels[i + 2] = uint8_t(a.colour[2]);
                        result.bitmap.pixels[i + 3] = 255;
                    }
                } else {
                    result.failed = true;
                    result.tooComplex = a.answer == Answer::TooComplex;
                }
                slot_->results.push_back(std::move(result));
                delivered_.insert(r.page);
                asked_[{generation_, r.page}] += 1;
            }
        }
    }

    void frame() {
        ctx_->bindHostFramebuffer();
        ctx_->clear(0.f, 0.f, 0.f, 0.f);
        ctx_->bindHostFramebuffer();
        frameStart_ = nowSeconds();
        const ffgl::ProcessOpenGL f{0, nullptr, ctx_->fbo()};
        ASSERT_EQ(p_->ProcessOpenGL(&f), 0u);
        pixels_ = ctx_->readPixels();
        serve();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Frames until pred holds (false when it did not within `seconds`, or a check failed).
    bool framesUntil(const std::function<bool()>& pred, double seconds = 15.0) {
        const double end = nowSeconds() + seconds;
        while (nowSeconds() < end) {
            frame();
            if (HasFatalFailure()) return false;
            if (pred()) return true;
        }
        return false;
    }
    // Frames for `seconds`, each checked.
    void framesFor(double seconds, const std::function<void()>& check) {
        const double end = nowSeconds() + seconds;
        while (nowSeconds() < end && !HasFailure()) {
            frame();
            check();
        }
    }

    Pixel at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    Pixel centre() const { return at(kW / 2, kH / 2); }
    bool empty() const {
        return std::all_of(pixels_.begin(), pixels_.end(), [](uint8_t b) { return b == 0; });
    }
    // The status card's plain part, left of its centred texts.
    bool statusCard() const {
        const Pixel p = at(30, kH / 2);
        return p[3] > 200 && p[0] < 40 && p[1] < 40 && p[2] < 40;
    }
    std::string pageName() const { return p_->GetParamDisplayName(idx(kPage)); }
    bool failed(int page) const {
        const PageTextures* e = p_->textureCache().findPageTextures(page);
        return e && e->failures > 0;
    }
    std::string describe(const Pixel& p) const {
        return std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
               std::to_string(p[3]) + " (" + pageName() + ")";
    }

    // An instance of the kind showing the first page of a document published as generation 10.
    void openShowing(int kind, bool cards, const std::vector<PageAnswer>& pages) {
        ASSERT_NO_FATAL_FAILURE(start(kind, cards));
        ASSERT_NO_FATAL_FAILURE(choose(kind == kKindPdf ? "/shows/first.pdf" : "/shows/first/q1.png"));
        publish(10, pages);
        ASSERT_TRUE(framesUntil([&] { return isColour(centre(), pages[0].colour); })) << describe(centre());
    }

    std::unique_ptr<qhost::GlContext> ctx_;
    std::unique_ptr<Player> p_;
    std::shared_ptr<WorkerSlot> slot_;
    int kind_ = kKindPdf;
    int generation_ = 0;
    std::map<int, PageAnswer> answers_;
    std::set<int> delivered_;
    std::map<std::pair<int, int>, int> asked_;  // (generation, page): answers given
    std::vector<uint8_t> pixels_;
    double frameStart_ = 0.0;
};

struct StepRow {
    const char* what;
    int kind;
    float transition;  // "Transition" option: 0 "Cut", 1 "Fade"
    bool colouredBackground;
};

// A step by hand to a page whose render takes long: every frame shows the page on screen whole
// (four seconds and more: before, three seconds, then an empty or background-only output until
// the render came), no transition starts before the page can be drawn, and the page shows as
// soon as its render comes.
TEST_F(WaitingFramesTest, AStepToAPageNotDrawnYetHoldsThePageOnScreen) {
    const StepRow rows[] = {
        {"PDF, Cut", kKindPdf, 0.f, false},
        {"PDF, Fade, a coloured background", kKindPdf, 1.f, true},
        {"folder, Cut, a coloured background", kKindFolder, 0.f, true},
    };
    for (const StepRow& row : rows) {
        SCOPED_TRACE(row.what);
        openShowing(row.kind, true, {picture(kRed), kLater, picture(kBlue)});
        if (HasFatalFailure()) return;
        set(kTransition, row.transition);
        set(kDuration, 0.5f);
        if (row.colouredBackground) set(kBackground, 1.f);
        ASSERT_TRUE(framesUntil([&] { return isColour(centre(), kRed); }));
        fire(kNext);
        framesFor(4.0, [&] {
            EXPECT_TRUE(isColour(centre(), kRed)) << describe(centre());
            EXPECT_EQ(p_->shownViews().view, 0);
            EXPECT_FALSE(p_->shownViews().transition.active);
        });
        EXPECT_EQ(p_->navigator().currentView, 1);
        EXPECT_TRUE(p_->shownViews().holding);
        if (HasFailure()) return;

        const double came = nowSeconds();
        answerNow(1, picture(kGreen));
        bool started = false;
        ASSERT_TRUE(framesUntil([&] {
            const Pixel c = centre();
            if (row.transition == 0.f)
                EXPECT_TRUE(isColour(c, kRed) || isColour(c, kGreen)) << describe(c);
            else
                EXPECT_EQ(c[3], 255) << describe(c);
            const TransitionState& t = p_->shownViews().transition;
            if (p_->shownViews().view == 1 && !started && row.transition != 0.f) {
                started = true;
                EXPECT_TRUE(t.active);
                EXPECT_GE(t.startTime, came) << "the fade began before its page could be drawn";
            }
            return isColour(c, kGreen);
        }));
        if (HasFailure()) return;
    }
}

struct DocumentRow {
    const char* what;
    int kind;
    bool cards;
};

// Another file chosen while a document shows: its open and then its first page take long, and
// a page further on comes first. Every frame shows the old document's page until the new first
// page comes, the frame that takes the new document draws it. Before, the old document gave
// way after a second: to the loading card, or with "Cards" Off to an empty output.
TEST_F(WaitingFramesTest, ANewDocumentHoldsTheOneOnScreenUntilItsFirstViewCanBeDrawn) {
    const DocumentRow rows[] = {
        {"PDF, Cards On", kKindPdf, true},
        {"PDF, Cards Off", kKindPdf, false},
        {"folder, Cards On", kKindFolder, true},
    };
    for (const DocumentRow& row : rows) {
        SCOPED_TRACE(row.what);
        openShowing(row.kind, row.cards, {picture(kRed), picture(kBlue)});
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(choose(row.kind == kKindPdf ? "/shows/second.pdf" : "/shows/second/q1.png"));
        publishLoading();
        framesFor(1.5, [&] { EXPECT_TRUE(isColour(centre(), kRed)) << "while opening: " << describe(centre()); });
        publish(11, {kLater, picture(kBlue), picture(kYellow)});
        framesFor(1.5, [&] {
            EXPECT_TRUE(isColour(centre(), kRed)) << "while its first page is drawn: " << describe(centre());
            EXPECT_TRUE(p_->holdingDocument());
        });
        EXPECT_EQ(p_->docSnapshot().generation, 10);
        if (HasFailure()) return;
        answerNow(0, picture(kGreen));
        ASSERT_TRUE(framesUntil([&] {
            EXPECT_TRUE(isColour(centre(), kRed) || isColour(centre(), kGreen)) << describe(centre());
            return p_->docSnapshot().generation == 11;
        }));
        EXPECT_TRUE(isColour(centre(), kGreen)) << "the frame that took the new document: " << describe(centre());
        if (HasFailure()) return;
    }
}

// The first document of an instance, with nothing on screen to hold: with "Cards" On the card
// on screen (the prompt) stays for half a second, then the loading card, until the first page
// can be drawn; with "Cards" Off nothing but an empty output until then.
TEST_F(WaitingFramesTest, WithNothingToHoldTheLoadingCardComesAfterHalfASecond) {
    for (const bool cards : {true, false}) {
        SCOPED_TRACE(cards ? "Cards On" : "Cards Off");
        ASSERT_NO_FATAL_FAILURE(start(kKindPdf, cards));
        frame();
        const std::vector<uint8_t> prompt = pixels_;
        const double chosen = nowSeconds();
        ASSERT_NO_FATAL_FAILURE(choose("/shows/first.pdf"));
        publishLoading();
        double cardFrom = -1.0;
        const auto check = [&] {
            if (!cards) {
                EXPECT_TRUE(empty()) << describe(centre());
                return;
            }
            EXPECT_TRUE(statusCard()) << describe(at(30, kH / 2));
            if (cardFrom < 0.0 && pixels_ != prompt) cardFrom = frameStart_;
        };
        framesFor(1.0, check);
        publish(10, {kLater, picture(kBlue)});
        framesFor(1.0, [&] {
            check();
            EXPECT_TRUE(p_->pagesAwaited());
        });
        if (cards) {
            ASSERT_GE(cardFrom, 0.0) << "the loading card never came";
            EXPECT_GE(cardFrom - chosen, 0.5 - 0.01) << "seconds from the choice to the loading card";
        }
        answerNow(0, picture(kGreen));
        ASSERT_TRUE(framesUntil([&] { return isColour(centre(), kGreen); })) << describe(centre());
        EXPECT_FALSE(p_->pagesAwaited());
        if (HasFailure()) return;
    }
}

struct FailureRow {
    const char* what;
    PageAnswer answer;
    const char* message;
    bool askedAgain;  // by the retry of failed PDF pages
};

// A page whose render failed, stepped to by hand: its card (or, with "Cards" Off, an empty place
// and the message in the "Page" display name) and one log line. One that ran past its limits
// says it is too complex and is not asked for again, until the document is opened again; one
// that failed otherwise is tried again after a while.
TEST_F(WaitingFramesTest, AFailedPageShowsItsCardAndATooComplexOneIsNotAskedForAgain) {
    const FailureRow rows[] = {
        {"too complex", kTooComplex, "This page is too complex to show", false},
        {"failed", kFailed, "Cannot show this page", true},
    };
    for (const FailureRow& row : rows) {
        for (const bool cards : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (cards ? ", Cards On" : ", Cards Off"));
            LogCapture log;
            openShowing(kKindPdf, cards, {picture(kRed), row.answer, picture(kBlue)});
            if (HasFatalFailure()) return;
            fire(kNext);
            ASSERT_TRUE(framesUntil([&] { return failed(1); }));
            framesFor(2.5, [&] {
                if (cards) {
                    const Pixel c = centre();
                    EXPECT_TRUE(c[0] < 40 && c[1] < 40 && c[2] < 40 && c[3] == 255) << "the card: " << describe(c);
                    EXPECT_EQ(pageName(), "Page 2 / 3");
                } else {
                    EXPECT_TRUE(empty());
                    EXPECT_EQ(pageName(), std::string("Page 2 / 3 (") + row.message + ")");
                }
            });
            EXPECT_EQ(p_->textureCache().findPageTextures(1)->tooComplex, row.answer.answer == Answer::TooComplex);
            EXPECT_EQ(log.count(std::string("Quirra PDF: ") + row.message + ": Page 2"), 1);
            const int asked = asked_[{10, 1}];
            EXPECT_EQ(asked > 1, row.askedAgain) << asked << " answers in 2.5 s";

            // Opened again (a password typed) into the same pages: a page too complex is tried
            // again in the new document.
            ASSERT_EQ(p_->SetTextParameter(idx(kPassword), "again"), 0u);
            frame();
            publish(11, {picture(kRed), row.answer, picture(kBlue)});
            ASSERT_TRUE(framesUntil([&] { return asked_[{11, 1}] > 0; }, 5.0)) << "page 2 not asked for again";
            if (HasFailure()) return;
        }
    }
}

struct AutoPlayRow {
    const char* what;
    int kind;
    PageAnswer second;
    float seconds;  // auto play's interval
    bool cards;
};

// Auto play over three pages whose second is not drawn within its interval (it comes later) or
// was too complex: every frame shows the first or the third page whole, the show goes round,
// and a second page that comes is shown when auto play is next on it. Before, an interval over
// three seconds drew the second page's empty place once the hold gave up.
TEST_F(WaitingFramesTest, AutoPlayPassesOverAPageNotDrawnInItsIntervalAndShowsItLater) {
    const AutoPlayRow rows[] = {
        {"a picture decoded late", kKindFolder, kLater, 3.5f, true},
        {"a PDF page too complex, Cards On", kKindPdf, kTooComplex, 0.5f, true},
        {"a PDF page too complex, Cards Off", kKindPdf, kTooComplex, 0.5f, false},
    };
    for (const AutoPlayRow& row : rows) {
        SCOPED_TRACE(row.what);
        openShowing(row.kind, row.cards, {picture(kRed), row.second, picture(kBlue)});
        if (HasFatalFailure()) return;
        set(kLoop, 1.f);
        set(kSeconds, row.seconds);
        set(kAutoPlay, 1.f);
        // Round the pages (twice where the interval is short).
        const int rounds = row.seconds > 1.f ? 1 : 2;
        int thirdShown = 0;
        bool onThird = false;
        ASSERT_TRUE(framesUntil(
            [&] {
                const Pixel c = centre();
                EXPECT_TRUE(isColour(c, kRed) || isColour(c, kBlue)) << describe(c);
                const bool third = isColour(c, kBlue);
                if (third && !onThird) ++thirdShown;
                onThird = third;
                return thirdShown >= rounds && isColour(c, kRed);
            },
            4 * rounds * row.seconds + 10.0));
        if (HasFailure()) return;
        if (row.second.answer != Answer::Later) continue;
        answerNow(1, picture(kGreen));
        ASSERT_TRUE(framesUntil(
            [&] {
                const Pixel c = centre();
                EXPECT_TRUE(isColour(c, kRed) || isColour(c, kGreen) || isColour(c, kBlue)) << describe(c);
                return isColour(c, kGreen);
            },
            2 * row.seconds + 10.0))
            << "the picture that came was never shown";
        if (HasFailure()) return;
    }
}

}  // namespace

// A document whose page on screen failed (too complex, or broken) gives way to the next file
// chosen: the new document's first page is asked for and shown, though the old one's page of
// the same number is never asked for again.
TEST_F(WaitingFramesTest, AFileChosenOverAFailedPageIsShown) {
    for (const PageAnswer& failure : {kTooComplex, kFailed}) {
        SCOPED_TRACE(failure.answer == Answer::TooComplex ? "too complex" : "failed");
        ASSERT_NO_FATAL_FAILURE(start(kKindPdf, true));
        ASSERT_NO_FATAL_FAILURE(choose("/shows/hostile.pdf"));
        publish(10, {failure});
        ASSERT_TRUE(framesUntil([&] { return failed(0); }));
        ASSERT_NO_FATAL_FAILURE(choose("/shows/next.pdf"));
        publish(11, {picture(kBlue), picture(kRed)});
        EXPECT_TRUE(framesUntil([&] { return isColour(centre(), kBlue); }, 5.0)) << describe(centre());
        EXPECT_EQ(p_->docSnapshot().generation, 11);
        close();
    }
}
