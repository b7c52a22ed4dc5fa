// Parameter handling inside an instance: what the host cannot see directly (queued events,
// page jumps, the document request handed to the worker, the beat clock).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "detached_player.h"
#include "shell/player.h"

using namespace quirra;

namespace {

// Sets every parameter through the public setters, as a host does, so tests start from the
// defaults with their side effects done: the empty file path, for instance, has already been
// submitted as request 1.
std::unique_ptr<Player> makePlayer(int kind) {
    auto p = std::make_unique<Player>(ProductConfig{kind, "Quirra PDF"});
    // The host's default-setting pass of a create call.
    for (uint32_t i = 0; i < p->GetNumParams(); ++i) {
        const auto* info = p->GetParamInfo(i);
        // The type decides the setter, because the wrong one refuses with 0xFFFFFFFF.
        if (isTextParam(static_cast<int>(info->type)))
            EXPECT_EQ(p->SetTextParameter(i, info->defaultText.c_str()), 0u);
        else
            EXPECT_EQ(p->SetFloatParameter(i, info->defaultValue), 0u);
    }
    return p;
}

// Only for parameters the kind has: for others hostIndexOf gives -1, which the cast turns into
// 0xFFFFFFFF.
uint32_t idx(const Player& p, ParamId id) { return static_cast<uint32_t>(p.hostIndexOf(id)); }

// A copy of what the instance and the worker share, so that a test can compare two moments without
// holding the lock.
struct SlotRequest {
    std::string path, password;
    int order, requestId, seed;
    bool loading, watch;
    int answeredRequestId;  // the request the worker's last publication answers
};

// Copies under the slot's mutex, so all fields belong to the same moment. The values are matched
// to the struct by position: the two neighbouring booleans, or the integers, would swap without a
// compile error if either order changed.
SlotRequest slotRequest(const Player& p) {
    auto slot = p.workerSlot();
    std::lock_guard<std::mutex> lock(slot->mutex);
    return {slot->path, slot->password, slot->order, slot->requestId, slot->seed, slot->loading, slot->watch,
            slot->publishedRequestId};
}

}  // namespace

TEST(PlayerParams, EventsFireOnRisingEdgesOnly) {
    auto p = makePlayer(kKindPdf);
    const uint32_t next = idx(*p, kNext), prev = idx(*p, kPrev);
    // Fires on the first 1, not on the repeated one, and again after the 0: two events from four
    // calls.
    for (float v : {1.f, 1.f, 0.f, 1.f}) ASSERT_EQ(p->SetFloatParameter(next, v), 0u);
    // The threshold lies just above 0.5: 0.7 fires, 0.5 counts as released, 0.51 fires again.
    ASSERT_EQ(p->SetFloatParameter(prev, 0.7f), 0u);
    ASSERT_EQ(p->SetFloatParameter(prev, 0.5f), 0u);  // not above 0.5: re-arms
    ASSERT_EQ(p->SetFloatParameter(prev, 0.51f), 0u);
    // No frame is drawn in this test, so the events gather in the order they arrived.
    EXPECT_EQ(p->queuedEvents(), (std::vector<ParamId>{kNext, kNext, kPrev, kPrev}));
    // A non-finite value changes nothing and queues nothing.
    EXPECT_EQ(p->SetFloatParameter(next, NAN), 0xFFFFFFFFu);
    EXPECT_EQ(p->queuedEvents().size(), 4u);
}

TEST(PlayerParams, PageValueQueuesAJumpOnlyWhenItChanges) {
    auto p = makePlayer(kKindPdf);
    const uint32_t page = idx(*p, kPage);
    float value = -1.f;
    EXPECT_FALSE(p->pendingPageJump(&value));  // defaults set 0 over 0: no change
    // A difference of half a millionth from the stored 0 is too small to count as a change, so
    // rounding noise from a host does not move the page.
    ASSERT_EQ(p->SetFloatParameter(page, 0.0000005f), 0u);
    EXPECT_FALSE(p->pendingPageJump(&value));
    ASSERT_EQ(p->SetFloatParameter(page, 1.5f), 0u);  // clamped to 1
    // The jump carries the clamped value, 1, and not the 1.5 that was sent.
    ASSERT_TRUE(p->pendingPageJump(&value));
    EXPECT_FLOAT_EQ(value, 1.f);
}

TEST(PlayerParams, FilePathIsTrimmedAndSubmittedOnce) {
    auto p = makePlayer(kKindPdf);
    // The worker answers the first request and then never touches the slot again: what the
    // slot holds from here is what the instance wrote.
    ASSERT_TRUE(quirra::testsupport::detachFromWorker(*p));
    const SlotRequest first = slotRequest(*p);
    EXPECT_EQ(first.requestId, 1);  // the default-setting pass submits the empty path once
    EXPECT_FALSE(first.loading);    // an empty path is not loading
    EXPECT_FALSE(p->loading());

    ASSERT_EQ(p->SetTextParameter(idx(*p, kFile), "  /decks/show.pdf  "), 0u);
    const SlotRequest second = slotRequest(*p);
    EXPECT_EQ(second.path, "/decks/show.pdf");
    EXPECT_EQ(second.requestId, 2);
    // A file chosen is loading from the moment it is submitted until the worker answers it.
    EXPECT_TRUE(second.loading);
    EXPECT_TRUE(p->loading());
    // Request 2 is out while the last answer is still for request 1; with the worker detached, the
    // gap stays open and loading holds.
    EXPECT_EQ(second.answeredRequestId, 1);
    // The lowest bit is set, so the seed is odd and never 0.
    EXPECT_EQ(second.seed & 1, 1);

    // Tabs and line ends are trimmed like spaces, which leaves the path already submitted, so the
    // number stays at 2 and the document is not requested again.
    ASSERT_EQ(p->SetTextParameter(idx(*p, kFile), "\t/decks/show.pdf \n"), 0u);
    EXPECT_EQ(slotRequest(*p).requestId, 2);

    // A new password is a new request even with the path unchanged, since it may be what the file
    // needs to open.
    ASSERT_EQ(p->SetTextParameter(idx(*p, kPassword), "secret"), 0u);
    const SlotRequest third = slotRequest(*p);
    EXPECT_EQ(third.requestId, 3);
    EXPECT_EQ(third.password, "secret");  // the slot needs the real text to open the file

    // A null text counts as an empty one and clears the path. That is a change, so it takes number
    // 4.
    ASSERT_EQ(p->SetTextParameter(idx(*p, kFile), nullptr), 0u);
    const SlotRequest cleared = slotRequest(*p);
    EXPECT_EQ(cleared.path, "");
    EXPECT_EQ(cleared.requestId, 4);
    EXPECT_FALSE(cleared.loading);  // nothing chosen: nothing to wait for
    EXPECT_FALSE(p->loading());
}

TEST(PlayerParams, FolderOrderChangesSubmitWithANewSeed) {
    auto p = makePlayer(kKindFolder);
    ASSERT_EQ(p->hostIndexOf(kPassword), -1);
    const uint32_t order = idx(*p, kOrder);
    // Later numbers are compared with this reading, so the test does not depend on how many
    // requests the default-setting pass made.
    const SlotRequest before = slotRequest(*p);
    EXPECT_TRUE(before.watch);  // "Watch Folder" defaults on

    ASSERT_EQ(p->SetFloatParameter(order, 0.f), 0u);  // the option it already has
    EXPECT_EQ(slotRequest(*p).requestId, before.requestId);

    ASSERT_EQ(p->SetFloatParameter(order, 3.f), 0u);  // "Shuffle"
    const SlotRequest after = slotRequest(*p);
    EXPECT_EQ(after.requestId, before.requestId + 1);
    EXPECT_EQ(after.order, 3);
    EXPECT_EQ(after.path, before.path);

    // Watch is passed on at every submit, changed or not.
    ASSERT_EQ(p->SetFloatParameter(idx(*p, kWatchFolder), 0.f), 0u);
    // Submitting by hand passes the new watch flag on, yet path and order are as before, so the
    // request number checked below stays the same.
    p->SubmitDocumentRequest();
    EXPECT_FALSE(slotRequest(*p).watch);
    EXPECT_EQ(slotRequest(*p).requestId, after.requestId);
}

TEST(PlayerParams, BeatClockCountsBarsFromThePhase) {
    auto p = makePlayer(kKindPdf);
    struct Step {
        float phase;
        double beatPosition;
    };
    // The position is 4 beats times bars plus phase. The drop from 0.99 to 0.01 starts bar 1: 4 x
    // 1.01 = 4.04. NAN leaves it there. Of 2.25 only the fraction counts, 4 x 1.25 = 5.0. The
    // small step back from 0.25 to 0.2 is no new bar, so the position falls to 4 x 1.2 = 4.8.
    const Step steps[] = {{0.f, 0.0}, {0.99f, 3.96}, {0.01f, 4.04}, {NAN, 4.04}, {2.25f, 5.0}, {0.2f, 4.8}};
    for (const Step& s : steps) {
        ASSERT_EQ(p->SetBeatInfo(120.f, s.phase), 0u);
        // The phase arrives as a float, so 0.99 is not exact and the position needs a small
        // tolerance.
        EXPECT_NEAR(p->beatClock().beatPosition, s.beatPosition, 1e-5) << "phase " << s.phase;
    }
    EXPECT_TRUE(p->beatClock().beatInfoSeen);
}

TEST(PlayerParams, TablesOfBothKinds) {
    auto pdf = makePlayer(kKindPdf);
    auto folder = makePlayer(kKindFolder);
    ASSERT_EQ(pdf->GetNumParams(), 39u);
    ASSERT_EQ(folder->GetNumParams(), 38u);
    struct Row {
        ParamId id;
        int pdfIndex, folderIndex;
        const char *pdfName, *folderName;
        float pdfDefault, folderDefault;
    };
    const Row rows[] = {
        {kNext, 2, 2, "Next Page", "Next Slide", 0, 0},       {kPassword, 6, -1, "Password", "", 0, 0},
        {kOrder, -1, 6, "", "Order", 0, 0},                    {kWatchFolder, -1, 7, "", "Watch Folder", 0, 1},
        {kTransition, 7, 9, "Transition", "Transition", 0, 1}, {kDuration, 8, 10, "Duration", "Duration", 0.5f, 0.8f},
        {kAutoPlay, 10, 12, "Auto Play", "Auto Play", 0, 1},   {kAutoTrim, 23, -1, "Auto Trim", "", 0, 0},
        {kPaper, 27, -1, "Paper", "", 0, 0},                   {kBackground, 28, 28, "Background", "Background", 0, 2},
        {kPageNumber, 35, 35, "Page Number", "Slide Number", 0, 0}, {kQuality, 36, 36, "Quality", "Quality", 0, 0},
        {kCards, 37, 37, "Cards", "Cards", 0, 0},              {kGoToPage, 38, -1, "Go To Page", "", 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(pdf->hostIndexOf(r.id), r.pdfIndex) << r.pdfName;
        EXPECT_EQ(folder->hostIndexOf(r.id), r.folderIndex) << r.folderName;
        if (r.pdfIndex >= 0) {
            EXPECT_EQ(pdf->GetParamInfo(r.pdfIndex)->name, r.pdfName);
            EXPECT_EQ(pdf->GetFloatParameter(r.pdfIndex), r.pdfDefault) << r.pdfName;
        }
        if (r.folderIndex >= 0) {
            EXPECT_EQ(folder->GetParamInfo(r.folderIndex)->name, r.folderName);
            EXPECT_EQ(folder->GetFloatParameter(r.folderIndex), r.folderDefault) << r.folderName;
        }
    }
    EXPECT_EQ(folder->GetParamInfo(0)->fileExtensions,
              (std::vector<std::string>{"jpg", "jpeg", "png", "bmp", "gif", "tga", "psd", "webp", "jfif"}));
    EXPECT_EQ(folder->GetParamInfo(0)->group, "Slides");
    EXPECT_EQ(folder->GetParamInfo(idx(*folder, kLayout))->elements.size(), 4u);
    EXPECT_EQ(folder->GetParamInfo(idx(*folder, kLayout))->elements[1].name, "Two Up");
    EXPECT_EQ(pdf->GetParamInfo(idx(*pdf, kLayout))->elements[2].name, "Two Pages + Cover");
    // The folder kind's own parameters: options round, booleans clamp.
    EXPECT_EQ(folder->SetFloatParameter(idx(*folder, kOrder), 2.5f), 0u);
    EXPECT_EQ(folder->GetFloatParameter(idx(*folder, kOrder)), 3.f);
    EXPECT_EQ(folder->SetFloatParameter(idx(*folder, kJumpToNew), 7.f), 0u);
    EXPECT_EQ(folder->GetFloatParameter(idx(*folder, kJumpToNew)), 1.f);
    EXPECT_STREQ(folder->GetParameterDisplay(idx(*folder, kJumpToNew)), "On");
    EXPECT_STREQ(folder->GetParameterDisplay(idx(*folder, kPage)), "No images");
    // The two added last: "Cards" an option shown by name, "Go To Page" a text shown as typed.
    EXPECT_EQ(pdf->GetParamInfo(idx(*pdf, kCards))->elements.size(), 2u);
    EXPECT_STREQ(pdf->GetParameterDisplay(idx(*pdf, kCards)), "On");
    EXPECT_EQ(folder->SetFloatParameter(idx(*folder, kCards), 1.f), 0u);
    EXPECT_STREQ(folder->GetParameterDisplay(idx(*folder, kCards)), "Off");
    EXPECT_EQ(pdf->SetTextParameter(idx(*pdf, kGoToPage), " 12 "), 0u);
    EXPECT_STREQ(pdf->GetParameterDisplay(idx(*pdf, kGoToPage)), " 12 ");
}

TEST(PlayerParams, LongTextsAreCutAndTypesAreEnforced) {
    auto p = makePlayer(kKindPdf);
    const std::string longText(9000, 'x');
    ASSERT_EQ(p->SetTextParameter(idx(*p, kPassword), longText.c_str()), 0u);
    EXPECT_EQ(std::string(p->GetTextParameter(idx(*p, kPassword))).size(), 8192u);
    EXPECT_EQ(p->SetTextParameter(idx(*p, kZoom), "2"), 0xFFFFFFFFu);
    EXPECT_EQ(p->SetFloatParameter(idx(*p, kFile), 1.f), 0xFFFFFFFFu);
    EXPECT_EQ(p->SetTextParameter(39, "x"), 0xFFFFFFFFu);
    EXPECT_EQ(p->GetTextParameter(39), nullptr);
    EXPECT_EQ(p->GetParameterDisplay(39), nullptr);
}
