// A deck saved again over the file it plays from, while it plays: in place in the ways editors and
// copies do it, or cut off half-way (and saved whole later). The show goes on from the bytes it
// opened until the new version is open, never shows an empty or white frame, and ends on its page
// in the new version; a version cut off never replaces it.
// A deck too large to be held is read from disk: once its file changes, the worker draws nothing
// more of it and marks no page failed. Real files, the real engine and worker, and (for the show)
// real frames on a real GL context, read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "../test_files.h"
#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"
#include "doc/platform.h"
#include "doc/worker.h"
#include "gl_context.h"
#include "player_frames_support.h"
#include "shell/player.h"

using namespace quirra;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxPages = 60;

// Paper of page i (below kMaxPages) of version v (0 old, 1 new), as 0xRRGGBB: every page of both
// versions apart.
uint32_t paperOf(int version, int page) {
    const uint32_t r = version == 0 ? 0xC0 : 0x30;
    const uint32_t g = 0x10 + 4 * uint32_t(page);
    const uint32_t b = version == 0 ? 0x30 : 0xC0;
    return r << 16 | g << 8 | b;
}

// 16:9 pages, each its paper colour all over. Shapes of the paper's own colour make each page's
// contents long, so that the engine reads them from the file when the page is drawn, not with the
// rest at opening; `shapes` sets how long the file is.
std::string deck(int version, int pages, int shapes) {
    fixtures::FixtureDoc doc;
    for (int i = 0; i < pages; ++i) {
        fixtures::FixturePage page;
        page.width = 320;
        page.height = 180;
        page.paper = paperOf(version, i);
        page.number = 0;
        page.marker = false;
        page.fillerShapes = shapes;
        page.fillerColour = static_cast<int>(page.paper);
        doc.pages.push_back(page);
    }
    return fixtures::makePdf(doc);
}

bool near(const uint8_t* rgba, uint32_t rgb, int tolerance = 2) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(rgba[c]) - int((rgb >> (16 - 8 * c)) & 255)) > tolerance) return false;
    return true;
}
bool near(uint32_t a, uint32_t b) {
    const uint8_t rgb[3] = {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    return near(rgb, b);
}

// Writes into the existing file from its start, as an editor saving in place does.
void writeAt(const std::string& path, const std::string& bytes, size_t from, size_t count) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out.is_open()) << path;
    out.seekp(static_cast<std::streamoff>(from));
    out.write(bytes.data() + from, static_cast<std::streamsize>(count));
}
void cutTo(const std::string& path, size_t length) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
}

// The ways a save reaches the file. `old` is what the file holds, `fresh` the new version (longer,
// so that writing over the old one without cutting it leaves no old bytes behind).
struct Save {
    const char* what;
    bool opens;  // the new version is whole in the end (else it is saved again, whole, later)
    void (*write)(const std::string& path, const std::string& old, const std::string& fresh);
};
const Save kSaves[] = {
    {"cut, then written in pieces over a second", true,
     [](const std::string& path, const std::string&, const std::string& fresh) {
         cutTo(path, 0);
         constexpr int kPieces = 10;
         const size_t piece = fresh.size() / kPieces + 1;
         for (size_t at = 0; at < fresh.size(); at += piece) {
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             writeAt(path, fresh, at, std::min(piece, fresh.size() - at));
         }
     }},
    {"in one write", true,
     [](const std::string& path, const std::string&, const std::string& fresh) {
         ASSERT_TRUE(fixtures::writeBytes(path, fresh));
     }},
    {"written over without cutting", true,
     [](const std::string& path, const std::string&, const std::string& fresh) {
         writeAt(path, fresh, 0, fresh.size());
     }},
    {"cut off half-way", false,
     [](const std::string& path, const std::string& old, const std::string&) {
         cutTo(path, 0);
         writeAt(path, old, 0, old.size() / 2);
     }},
};

// ---------------------------------------------------------------------------------------------
// The worker over a document read from disk.

const PdfEngine& engine() { return PdfEngine::ensure(); }

// Every PDF read from disk as its pages are drawn, as one too large to be held is.
OpenedDocument openFromDisk(int, const std::string& path, const std::string& password, int, int) {
    OpenedDocument out;
    OpenedPdf pdf = PdfDoc::open(engine(), path, password, 0);
    out.code = pdf.code;
    if (pdf.code == DocError::Ok) out.doc = std::move(pdf.doc);
    return out;
}

RenderRequest preview(int generation, int page) {
    RenderRequest r;
    r.generation = generation;
    r.page = page;
    r.width = 64;
    r.height = 36;
    return r;
}

struct WorkerRow {
    const char* what;
    DocumentOpener opener;
    bool fromDisk;
};

TEST(PdfSavedAgain, TheWorkerDrawsNothingFromAFileThatChangedUnderADeckReadFromDisk) {
    ASSERT_TRUE(engine().ready) << engine().failureText;
    const WorkerRow rows[] = {{"held in memory", &openDocument, false}, {"read from disk", &openFromDisk, true}};
    for (const WorkerRow& row : rows) {
        SCOPED_TRACE(row.what);
        testfiles::ScratchFolder scratch;
        const std::string path = scratch.file("talk.pdf");
        const std::string old = deck(0, 6, 2000), fresh = deck(1, 6, 2400);
        ASSERT_TRUE(fixtures::writeBytes(path, old));
        RenderWorker worker{row.opener, 1 << 30};
        auto s = std::make_shared<WorkerSlot>();
        s->path = path;
        s->requestId = 1;
        worker.addSlot(s);
        const auto pass = [&] {
            s->lastFrameTime.store(nowSeconds());
            worker.runPass(false);
        };
        pass();  // opens it
        ASSERT_EQ(s->code, 0);
        const auto ask = [&](std::vector<int> pages) {
            std::vector<RenderRequest> list;
            for (int page : pages) list.push_back(preview(s->currentGeneration, page));
            std::lock_guard<std::mutex> lock(s->mutex);
            s->frameRequests = std::move(list);
            s->results.clear();
        };
        const auto taken = [&] {
            std::lock_guard<std::mutex> lock(s->mutex);
            std::vector<RenderResult> out(std::make_move_iterator(s->results.begin()),
                                          std::make_move_iterator(s->results.end()));
            s->results.clear();
            return out;
        };
        const auto paperIn = [](const RenderResult& r) {
            const size_t i = (size_t(18) * 64 + 32) * 4;  // centre, B G R A
            return uint32_t(r.bitmap.pixels[i + 2]) << 16 | uint32_t(r.bitmap.pixels[i + 1]) << 8 |
                   r.bitmap.pixels[i];
        };
        ask({0});
        pass();
        std::vector<RenderResult> got = taken();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_FALSE(got[0].failed);

        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fixtures::writeBytes(path, fresh));
        // Pages not drawn before: from memory, as they were; from disk, nothing at all, and
        // no failure either.
        ask({1, 2, 3});
        for (int i = 0; i < 6; ++i) pass();
        got = taken();
        if (row.fromDisk) {
            EXPECT_TRUE(got.empty()) << got.size() << " results delivered, the first failed: " << got.front().failed;
        } else {
            ASSERT_EQ(got.size(), 3u);
            for (const RenderResult& r : got) {
                ASSERT_FALSE(r.failed) << "page " << r.key.page;
                EXPECT_TRUE(near(paperIn(r), paperOf(0, r.key.page))) << "page " << r.key.page;
            }
        }
        // The worker's looks at the file (each pass made one) open the new version once it holds
        // still; its pages are drawn then.
        const int oldGeneration = s->currentGeneration;
        for (int look = 0; look < 6 && s->currentGeneration == oldGeneration; ++look) {
            s->nextWatchTime = 0.0;  // the worker's own field; this thread is the worker here
            pass();
        }
        ASSERT_NE(s->currentGeneration, oldGeneration) << "the new version was never opened";
        ask({3});
        pass();
        got = taken();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_FALSE(got[0].failed);
        EXPECT_TRUE(near(paperIn(got[0]), paperOf(1, 3)));
    }
}

// ---------------------------------------------------------------------------------------------
// The show: a deck playing with auto play every half second, saved again over its file.

constexpr int kW = 160, kH = 90;
constexpr int kDeckPages = kMaxPages;

// What a frame shows: the version and page whose paper covers most of it; version -1 for none
// (white, the background only, a card).
struct Shown {
    int version = -1;
    int page = -1;
};

class PdfSavedAgainShow : public testing_support::PlayerFramesTest {
protected:
    void SetUp() override {
        PlayerFramesTest::SetUp();
        std::string error;
        ctx_ = qhost::GlContext::create(kW, kH, &error);
        ASSERT_TRUE(ctx_) << error;
        ASSERT_TRUE(loadGlEntryPoints());
        W_ = kW;
        H_ = kH;
    }

    // One frame, read back: what it shows.
    Shown shownFrame() {
        frame();
        Shown shown;
        const uint8_t* centre = &pixels_[(size_t(kH / 2) * kW + kW / 2) * 4];
        if (centre[3] != 255) return shown;
        for (int v = 0; v < 2 && shown.version < 0; ++v)
            for (int i = 0; i < kDeckPages; ++i)
                if (near(centre, paperOf(v, i))) shown = {v, i};
        if (shown.version < 0) return shown;
        size_t covered = 0;
        for (size_t i = 0; i < pixels_.size(); i += 4)
            covered += pixels_[i + 3] == 255 && near(&pixels_[i], paperOf(shown.version, shown.page));
        if (covered * 2 < pixels_.size() / 4) return Shown{};
        return shown;
    }
    int currentPage() const { return p_->navigator().pagesOfView(p_->navigator().currentView).page[0]; }

    void play(const Save& save) {
        SCOPED_TRACE(save.what);
        const std::string path = scratch_.file(std::string(save.what) + ".pdf");
        const std::string old = deck(0, kDeckPages, 300), fresh = deck(1, kDeckPages, 360);
        ASSERT_GT(fresh.size(), old.size());
        ASSERT_TRUE(fixtures::writeBytes(path, old));
        p_ = std::make_unique<PdfPlugin>();
        const ffgl::Viewport viewport{0, 0, kW, kH};
        ASSERT_EQ(p_->InitGL(&viewport), 0u);
        for (ParamId id : {kBackground, kMargin, kCorners, kShadow, kMotion, kPageNumber, kTransition}) set(id, 0.f);
        set(kSeconds, 0.f);  // every half second
        set(kLoop, 1.f);
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), path.c_str()), 0u);
        Shown shown;
        for (const auto end = Clock::now() + std::chrono::seconds(20); shown.version != 0 && Clock::now() < end;)
            shown = shownFrame();
        ASSERT_EQ(shown.version, 0) << "the deck never showed";
        // From the middle on: what follows lies in the half of the file a save cut off half-way
        // leaves out.
        set(kPage, 28.f / float(kDeckPages - 1));
        for (const auto end = Clock::now() + std::chrono::seconds(20); shown.page != 28 && Clock::now() < end;)
            shown = shownFrame();
        ASSERT_EQ(shown.page, 28) << "the deck never showed its middle";
        set(kAutoPlay, 1.f);

        // Every frame shows a page, from before the save until well after it.
        int badFrames = 0, frames = 0;
        std::string firstBad;
        const auto look = [&](const char* when) {
            shown = shownFrame();
            ++frames;
            if (shown.version >= 0) return;
            if (badFrames++ == 0) firstBad = std::string(when) + ", page " + std::to_string(currentPage());
        };
        for (const auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end;) look("before the save");
        const int oldGeneration = p_->docSnapshot().generation;
        const int pageAtSave = currentPage();
        std::atomic<bool> written{false};
        std::thread writer([&] {
            save.write(path, old, fresh);
            written = true;
        });
        int takenAt = -1;  // the page the frame that took the new version stood on
        bool oldAfterNew = false;
        // Frames until the new version has been taken a second ago, or (cut) for 7 s after the
        // save: a whole new version is taken after a few looks of the worker at the file (2 s
        // apart), one cut off half-way never.
        const auto watch = [&](bool takes) {
            auto until = Clock::now() + std::chrono::seconds(60);
            while (Clock::now() < until) {
                const int before = currentPage();
                look("during the save");
                if (takenAt < 0 && p_->docSnapshot().generation != oldGeneration) {
                    takenAt = before;
                    EXPECT_TRUE(currentPage() == before || currentPage() == (before + 1) % kDeckPages)
                        << "the new version was taken at page " << currentPage() << " after " << before;
                    until = std::min(until, Clock::now() + std::chrono::seconds(1));
                }
                if (takenAt >= 0 && shown.version == 0) oldAfterNew = true;
                if (written && !takes) until = std::min(until, Clock::now() + std::chrono::seconds(7));
            }
        };
        watch(save.opens);
        writer.join();
        if (!save.opens) {
            EXPECT_LT(takenAt, 0) << "a version cut off half-way replaced the deck";
            EXPECT_EQ(p_->docSnapshot().code, 0);
            // Saved again, whole this time: tried again, and taken.
            ASSERT_TRUE(fixtures::writeBytes(path, fresh));
            watch(true);
        }
        EXPECT_EQ(badFrames, 0) << "of " << frames << " frames showed no page, the first " << firstBad;
        EXPECT_FALSE(oldAfterNew) << "the old version was drawn after the new one was taken";
        EXPECT_GE(takenAt, 0) << "the new version was never taken";
        // The show went on over pages not drawn before the save.
        EXPECT_GE((currentPage() - pageAtSave + kDeckPages) % kDeckPages, 6) << "auto play stalled";

        // Stopped, the show ends on its page, drawn from the new version.
        set(kAutoPlay, 0.f);
        for (const auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
            shown = shownFrame();
            if (shown.version == 1 && shown.page == currentPage()) break;
        }
        EXPECT_EQ(shown.version, 1);
        EXPECT_EQ(shown.page, currentPage());
        ASSERT_EQ(p_->DeInitGL(), 0u);
        p_.reset();
    }
};

TEST_F(PdfSavedAgainShow, EveryFrameShowsAPageAndTheShowEndsOnItsPageOfTheNewVersion) {
    for (const Save& save : kSaves) {
        play(save);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
