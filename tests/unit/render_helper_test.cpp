// Documents in render helper processes: the test build of the helper, told to crash, hang, grow
// without end or take its time on a page of one document, shows that the page alone fails, that
// the helper comes back with its documents, and that nothing it does holds up a newly chosen
// file or another instance. Real processes and the real PDF engine throughout.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "../../tools/make_pictures.h"
#include "../test_files.h"
#include "../test_processes.h"
#include "doc/kind.h"
#include "doc/platform.h"
#include "doc/worker.h"
#include "remote/connection.h"
#include "remote/lanes.h"

using namespace quirra;
using remote::Fault;
using remote::HelperConnection;

namespace {

// Shared-memory blocks of this process that still have a name (POSIX keeps them in /dev/shm).
int namedBlocksOfThisProcess() {
    const std::string prefix = "quirra-" + std::to_string(::getpid()) + "-";
    int n = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

// Pictures of one colour each, named p0.png, p1.png, ... (or as given) in a folder of the scratch.
std::string colourFolder(testfiles::ScratchFolder& scratch, const std::string& name,
                         const std::vector<std::pair<std::string, fixtures::Rgba>>& pictures) {
    const std::string folder = scratch.file(name);
    std::filesystem::create_directories(folder);
    for (const auto& [file, colour] : pictures) {
        const fixtures::Rgba c = colour;
        EXPECT_TRUE(fixtures::writePng(folder + "/" + file, 32, 18, fixtures::makePixels(32, 18, [c](int, int) { return c; })));
    }
    return folder;
}

bool renderedColour(const RenderResult& r, const fixtures::Rgba& c) {
    if (r.failed || r.bitmap.pixels.size() < 4) return false;
    const uint8_t* p = r.bitmap.pixels.data() + (r.bitmap.pixels.size() / 8) * 4;
    return std::abs(p[0] - c.r) <= 2 && std::abs(p[1] - c.g) <= 2 && std::abs(p[2] - c.b) <= 2;
}


const fixtures::Rgba kRed{220, 30, 30, 255}, kGreen{30, 200, 40, 255}, kBlue{30, 40, 220, 255}, kGrey{128, 128, 128, 255};

// Passes of the worker on a thread of their own, the instance drawn all the while, until the
// object goes.
class PassesOnAThread {
public:
    PassesOnAThread(RenderWorker& worker, WorkerSlot& slot)
        : thread_([this, &worker, &slot] {
              while (!stop_.load()) {
                  slot.lastFrameTime.store(nowSeconds());
                  worker.runPass(false);
              }
          }) {}
    ~PassesOnAThread() {
        stop_.store(true);
        thread_.join();
    }
    PassesOnAThread(const PassesOnAThread&) = delete;
    PassesOnAThread& operator=(const PassesOnAThread&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One instance's slot, as an instance fills it, on a worker of its own with its own helper.
class HelperWorkerTest : public testing::Test {
protected:
    void TearDown() override { HelperConnection::setFaultForTesting(Fault::None, -1); }

    std::string deck(const std::string& name, int pages) {
        const std::string path = scratch_.file(name + ".pdf");
        EXPECT_TRUE(fixtures::writePdf(path, fixtures::makeDeck(pages, 400, 300)));
        return path;
    }

    std::shared_ptr<WorkerSlot> slotFor(const std::string& path) {
        auto s = std::make_shared<WorkerSlot>();
        s->kind = kDocKindPdf;
        s->path = path;
        s->requestId = 1;
        s->lastFrameTime.store(nowSeconds());
        return s;
    }

    // Passes of the worker, the instance drawn all the while, until the condition holds (with
    // the slot locked) or the time is up.
    bool passesUntil(RenderWorker& worker, WorkerSlot& s, const std::function<bool(WorkerSlot&)>& done,
                     double seconds) {
        const double end = nowSeconds() + seconds;
        while (nowSeconds() < end) {
            s.lastFrameTime.store(nowSeconds());
            worker.runPass(false);
            std::lock_guard<std::mutex> lock(s.mutex);
            if (done(s)) return true;
        }
        return false;
    }

    static RenderRequest pageRequest(int generation, int page, int width = 80, int height = 60) {
        RenderRequest r;
        r.generation = generation;
        r.page = page;
        r.kind = 1;
        r.width = width;
        r.height = height;
        return r;
    }

    // Asks for the page and runs passes until its result comes; the result, taken from the slot.
    RenderResult renderThrough(RenderWorker& worker, WorkerSlot& s, int page, double seconds = 30.0) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.results.clear();
            s.frameRequests = {pageRequest(s.documentGeneration, page)};
        }
        RenderResult out;
        out.failed = true;
        const bool came = passesUntil(worker, s, [&](WorkerSlot& w) {
            for (RenderResult& r : w.results)
                if (r.key.page == page) {
                    out = std::move(r);
                    return true;
                }
            return false;
        }, seconds);
        EXPECT_TRUE(came) << "no result for page " << page;
        return out;
    }

    bool opened(RenderWorker& worker, WorkerSlot& s) {
        return passesUntil(worker, s, [](WorkerSlot& w) { return w.publishedRequestId == w.requestId && !w.loading; },
                           20.0);
    }

    testfiles::ScratchFolder scratch_;
};

TEST_F(HelperWorkerTest, APageThatEndsItsHelperFailsAloneAndTheDocumentPlaysOn) {
    const struct Row {
        const char* what;
        Fault fault;
    } rows[] = {
        {"crash", Fault::Crash},
        {"allocates without end", Fault::Grow},
        {"hangs without progress", Fault::Hang},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.fault == Fault::Grow && HelperConnection::memoryLimit() == 0) {
            std::printf("skipped the growing page: helpers have no memory limit in sanitizer builds\n");
            continue;
        }
        const std::string path = deck(std::string("three-") + std::to_string(static_cast<int>(row.fault)), 3);
        HelperConnection::setFaultForTesting(row.fault, 1, 0, path);
        RenderWorker worker(remote::helperDocumentHost(HelperConnection::defaultProgram()), int64_t{256} << 20);
        auto s = slotFor(path);
        worker.addSlot(s);
        ASSERT_TRUE(opened(worker, *s));
        ASSERT_EQ(s->code, 0);
        ASSERT_EQ(s->pageSizes.size(), 3u);

        EXPECT_FALSE(renderThrough(worker, *s, 0).failed);
        const auto before = std::chrono::steady_clock::now();
        const RenderResult bad = renderThrough(worker, *s, 1);
        EXPECT_TRUE(bad.failed);
        EXPECT_TRUE(bad.tooComplex);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
        // The next page comes from a new helper, the document opened in it again.
        const RenderResult after = renderThrough(worker, *s, 2);
        EXPECT_FALSE(after.failed);
        // Nothing left named once the helper has its blocks: a host that ends here leaves none.
        EXPECT_EQ(namedBlocksOfThisProcess(), 0);
        EXPECT_FALSE(after.tooComplex);
        EXPECT_EQ(after.bitmap.width, 80);
        std::lock_guard<std::mutex> lock(s->mutex);
        EXPECT_EQ(s->code, 0);
        EXPECT_EQ(s->pageSizes.size(), 3u);
    }
}

TEST_F(HelperWorkerTest, APdfThatEndsItsHelperThreeTimesCannotBeOpened) {
    const std::string path = deck("killer", 2);
    HelperConnection::setFaultForTesting(Fault::Crash, 0, 0, path);
    RenderWorker worker(remote::helperDocumentHost(HelperConnection::defaultProgram()), int64_t{256} << 20);
    auto s = slotFor(path);
    worker.addSlot(s);
    ASSERT_TRUE(opened(worker, *s));
    for (int i = 0; i < 2; ++i) {
        const RenderResult r = renderThrough(worker, *s, 0);
        EXPECT_TRUE(r.failed && r.tooComplex) << "try " << i;
        std::lock_guard<std::mutex> lock(s->mutex);
        EXPECT_EQ(s->code, 0) << "try " << i;
    }
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->results.clear();
        s->frameRequests = {pageRequest(s->documentGeneration, 0)};
    }
    ASSERT_TRUE(passesUntil(worker, *s, [](WorkerSlot& w) { return w.code == static_cast<int>(DocError::CannotOpen); },
                            30.0));
    std::lock_guard<std::mutex> lock(s->mutex);
    EXPECT_TRUE(s->pageSizes.empty());
    EXPECT_EQ(std::string(docErrorMessage(s->code, kDocKindPdf)), "Cannot open this PDF");
}

// Resident memory of this process, in bytes.
int64_t residentBytes() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return int64_t(resident) * ::sysconf(_SC_PAGESIZE);
}

// Files from anyone that would take the host down if it drew them itself: a form that draws
// itself grows the engine's parser without end, a Type 4 shading draws for half a minute in one
// step. Their page fails as too complex within the limits, and the host's memory does not move.
TEST_F(HelperWorkerTest, HostileFilesFailAsTooComplexAndTheHostKeepsItsMemory) {
    if (HelperConnection::memoryLimit() == 0) {
        GTEST_SKIP() << "helpers have no memory limit in sanitizer builds: these files would take the machine's";
    }
    const struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"recursive-form", fixtures::recursiveFormPdf()},
        {"form-chain-40", fixtures::formChainPdf(40)},
        {"type4-shading", fixtures::type4ShadingPdf()},
        // PDFium's own JPEG decoder on a picture of 10 000 scans: two minutes in one step.
        {"scan-bomb-page", fixtures::jpegPagePdf(fixtures::makeJpegScanBomb(16000, 10000, 10000), 16000, 10000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = scratch_.file(std::string(row.name) + ".pdf");
        ASSERT_TRUE(fixtures::writeBytes(path, row.bytes));
        RenderWorker worker(remote::helperDocumentHost(HelperConnection::defaultProgram()), int64_t{256} << 20);
        auto s = slotFor(path);
        worker.addSlot(s);
        ASSERT_TRUE(opened(worker, *s));
        ASSERT_EQ(s->code, 0);
        const int64_t before = residentBytes();
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            RenderRequest r = pageRequest(s->documentGeneration, 0);
            r.width = 1920;
            r.height = 1080;
            s->frameRequests = {r};
        }
        RenderResult result;
        ASSERT_TRUE(passesUntil(worker, *s, [&](WorkerSlot& w) {
            if (w.results.empty()) return false;
            result = std::move(w.results.front());
            return true;
        }, 40.0));
        EXPECT_TRUE(result.failed);
        EXPECT_TRUE(result.tooComplex);
        EXPECT_LT(residentBytes() - before, int64_t{64} << 20);
    }
}

// A helper that cannot be started (missing, or a program that is not ours) leaves the show to
// open its documents inside the host: pages still come.
TEST_F(HelperWorkerTest, WithoutAHelperThatStartsDocumentsOpenInTheHost) {
    for (const char* program : {"/nonexistent/quirra-render", "/bin/true"}) {
        SCOPED_TRACE(program);
        RenderWorker worker(remote::helperDocumentHost(program), int64_t{256} << 20);
        auto s = slotFor(deck("local", 3));
        worker.addSlot(s);
        ASSERT_TRUE(opened(worker, *s));
        EXPECT_EQ(s->code, 0);
        EXPECT_EQ(s->pageSizes.size(), 3u);
        const RenderResult r = renderThrough(worker, *s, 2);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.bitmap.width, 80);
    }
}

// While one file's render or open never ends, a file chosen after it opens at once.
TEST_F(HelperWorkerTest, AFileChosenWhileAJobIsStuckOpensAtOnce) {
    const struct Row {
        const char* what;
        Fault fault;
        int page;
        int milliseconds;
        std::string file;  // the stuck file's bytes; a two-page deck when empty
    } rows[] = {
        {"a render that hangs", Fault::Hang, 0, 0, {}},
        {"an open that takes a minute", Fault::Slow, -1, 60000, {}},
        {"a render that takes a minute", Fault::Slow, 0, 60000, {}},
        {"a Type 4 shading", Fault::None, 0, 0, fixtures::type4ShadingPdf()},
        {"a page that is a JPEG of 10 000 scans", Fault::None, 0, 0,
         fixtures::jpegPagePdf(fixtures::makeJpegScanBomb(16000, 10000, 10000), 16000, 10000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string stuck = deck("stuck", 2);
        if (!row.file.empty()) {
            ASSERT_TRUE(fixtures::writeBytes(stuck, row.file));
        }
        const std::string next = deck("next", 5);
        HelperConnection::setFaultForTesting(row.fault, row.page, row.milliseconds, stuck);
        RenderWorker worker(remote::helperDocumentHost(HelperConnection::defaultProgram()), int64_t{256} << 20);
        auto s = slotFor(stuck);
        worker.addSlot(s);
        const PassesOnAThread passes(worker, *s);
        // Opened (the slow open is still opening), its page asked for at the output's size,
        // where the hostile pages take long to draw.
        const auto start = std::chrono::steady_clock::now();
        bool asked = false;
        while (!asked && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                if (row.page == -1 || (s->publishedRequestId == 1 && !s->loading && s->code == 0)) {
                    s->frameRequests = {pageRequest(s->documentGeneration, 0, 1920, 1080)};
                    asked = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(asked);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the stuck job under way
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            EXPECT_TRUE(s->results.empty()) << "the job was not stuck";
            if (row.page == -1) {
                EXPECT_TRUE(s->loading) << "the open was not stuck";
            }
        }
        const auto chosen = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->path = next;
            s->requestId = 2;
        }
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() - chosen < std::chrono::seconds(8)) {
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                shown = s->publishedRequestId == 2 && !s->loading && s->pageSizes.size() == 5;
                if (shown) s->frameRequests = {pageRequest(s->documentGeneration, 0)};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - chosen).count();
        EXPECT_TRUE(shown) << "the new file was not taken";
        EXPECT_LT(waited, 3.0) << "the new file waited for the stuck job";
        // And its page draws.
        bool drawn = false;
        while (shown && !drawn && std::chrono::steady_clock::now() - chosen < std::chrono::seconds(10)) {
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                for (const RenderResult& r : s->results) drawn = drawn || (!r.failed && r.key.generation == s->documentGeneration);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(drawn);
    }
}

// A picture folder on a share that stopped answering: its listing never ends; another folder
// chosen after it opens at once.
TEST_F(HelperWorkerTest, AFolderChosenAfterAStuckFolderOpensAtOnce) {
    const std::string dead = colourFolder(scratch_, "dead share", {{"p0.png", kRed}, {"p1.png", kGreen}, {"p2.png", kBlue}}) + "/p0.png";
    const std::string local =
        colourFolder(scratch_, "local", {{"p0.png", kRed}, {"p1.png", kGreen}, {"p2.png", kBlue}, {"p3.png", kGrey}}) + "/p0.png";
    HelperConnection::setFaultForTesting(Fault::Slow, -1, 60000, "dead share");
    RenderWorker worker(remote::helperDocumentHost(HelperConnection::defaultProgram()), int64_t{256} << 20);
    auto s = slotFor(dead);
    s->kind = kDocKindFolder;
    worker.addSlot(s);
    const PassesOnAThread passes(worker, *s);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        EXPECT_TRUE(s->loading) << "the stuck folder's listing was not under way";
        s->path = local;
        s->requestId = 2;
    }
    const auto chosen = std::chrono::steady_clock::now();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - chosen < std::chrono::seconds(8)) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            shown = s->publishedRequestId == 2 && !s->loading && s->pageSizes.size() == 4;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(shown);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - chosen).count(), 3.0);
}

// A picture that ends the helper whenever it is read (a reader that crashes on it) is passed
// over: the folder opens with it listed as one that cannot be shown, and its other pictures draw;
// arriving in a watched folder, it is passed over and later arrivals join.
TEST_F(HelperWorkerTest, APictureThatEndsTheReaderIsPassedOver) {
    const std::string folder = colourFolder(scratch_, "wall", {{"p0.png", kRed}, {"killer.png", kGrey}, {"p2.png", kBlue}});
    HelperConnection::setFaultForTesting(Fault::Crash, -3, 0, "killer");
    RenderWorker worker(remote::helperDocumentHost(HelperConnection::defaultProgram()), int64_t{256} << 20);
    auto s = slotFor(folder + "/p0.png");
    s->kind = kDocKindFolder;
    s->watch = true;
    worker.addSlot(s);
    ASSERT_TRUE(opened(worker, *s));
    ASSERT_EQ(s->code, 0);
    ASSERT_TRUE(s->pageNames);
    const std::vector<std::string> names = *s->pageNames;
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(renderedColour(renderThrough(worker, *s, 2), kBlue));  // p2.png (natural order: killer, p0, p2)
    EXPECT_TRUE(renderThrough(worker, *s, 0).failed);                  // killer.png, never read again

    // Arrivals: one more that ends the reader, then a good one.
    ASSERT_TRUE(fixtures::writePng(folder + "/killer2.png", 32, 18, fixtures::makePixels(32, 18, [](int, int) { return kGrey; })));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(fixtures::writePng(folder + "/p9.png", 32, 18, fixtures::makePixels(32, 18, [](int, int) { return kGreen; })));
    ASSERT_TRUE(passesUntil(worker, *s, [](WorkerSlot& w) {
        return w.pageNames && std::find(w.pageNames->begin(), w.pageNames->end(), "p9.png") != w.pageNames->end();
    }, 20.0)) << "the arrival after the one that ended the reader never joined";
    int p9 = -1;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        p9 = static_cast<int>(std::find(s->pageNames->begin(), s->pageNames->end(), "p9.png") - s->pageNames->begin());
        EXPECT_EQ(std::count(s->arrivals.begin(), s->arrivals.end(), "killer2.png"), 0) << "it took a turn as an arrival";
    }
    EXPECT_TRUE(renderedColour(renderThrough(worker, *s, p9), kGreen));
}

// A helper that ends while the folder changes: the next helper lists it otherwise; until the new
// list is published (at the next pass) every place draws the picture of its name, and then each
// picture follows its name into the new list.
TEST_F(HelperWorkerTest, AfterANewHelperEveryPictureIsTheOneOfItsName) {
    const std::string folder = colourFolder(scratch_, "shifting", {{"p1.png", kRed}, {"p2.png", kGreen}, {"p3.png", kBlue}});
    RenderWorker worker(remote::helperDocumentHost(HelperConnection::defaultProgram()), int64_t{256} << 20);
    auto s = slotFor(folder + "/p1.png");
    s->kind = kDocKindFolder;  // not watched: nothing lists the folder again on its own
    worker.addSlot(s);
    ASSERT_TRUE(opened(worker, *s));
    ASSERT_EQ(s->pageSizes.size(), 3u);
    EXPECT_TRUE(renderedColour(renderThrough(worker, *s, 1), kGreen));
    // A picture that sorts first comes while no helper runs.
    colourFolder(scratch_, "shifting", {{"p0.png", kGrey}});
    testfiles::endRenderHelpers();
    // The next render opens the folder in a new helper, which lists p0.png first: the place
    // published for p2.png still draws p2.png.
    EXPECT_TRUE(renderedColour(renderThrough(worker, *s, 1), kGreen)) << "drew another picture in its place";
    ASSERT_TRUE(passesUntil(worker, *s, [](WorkerSlot& w) { return w.pageSizes.size() == 4u; }, 10.0));
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        ASSERT_EQ(s->pageMoves.size(), 3u);
        EXPECT_EQ(s->pageMoves[1], 2);  // p2.png
        EXPECT_TRUE(s->reloaded);
    }
    EXPECT_TRUE(renderedColour(renderThrough(worker, *s, 0), kGrey));
    EXPECT_TRUE(renderedColour(renderThrough(worker, *s, 2), kGreen)) << "drew another picture in its place";
    EXPECT_TRUE(renderedColour(renderThrough(worker, *s, 3), kBlue));
}

// The process's workers: an instance whose helper is stuck holds up no other instance.
TEST_F(HelperWorkerTest, AStuckInstanceHoldsUpNoOther) {
    const std::string stuck = deck("held", 2), playing = deck("playing", 8);
    HelperConnection::setFaultForTesting(Fault::Slow, -2, 60000, stuck);
    auto a = slotFor(stuck);
    auto b = slotFor(playing);
    RenderWorker::registerSlot(a);
    RenderWorker::registerSlot(b);
    // A's page asked for once its document is open: its render then never ends.
    const auto opening = std::chrono::steady_clock::now();
    bool asked = false;
    while (!asked && std::chrono::steady_clock::now() - opening < std::chrono::seconds(10)) {
        a->lastFrameTime.store(nowSeconds());
        {
            std::lock_guard<std::mutex> lock(a->mutex);
            if (a->publishedRequestId == 1 && !a->loading && a->code == 0) {
                a->frameRequests = {pageRequest(a->documentGeneration, 0)};
                asked = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(asked);
    RenderWorker::wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // A's render under way
    // B steps through its pages, one request at a time, while A's render goes on.
    const auto start = std::chrono::steady_clock::now();
    int page = 0;
    while (page < 8 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        a->lastFrameTime.store(nowSeconds());
        b->lastFrameTime.store(nowSeconds());
        {
            std::lock_guard<std::mutex> lock(b->mutex);
            bool done = false;
            for (const RenderResult& r : b->results) done = done || (r.key.page == page && !r.failed);
            if (done) {
                b->results.clear();
                ++page;
            }
            if (b->code == 0 && !b->loading) b->frameRequests = {pageRequest(b->documentGeneration, page)};
        }
        RenderWorker::wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(page, 8) << "the other instance was held up";
    {
        std::lock_guard<std::mutex> lock(a->mutex);
        EXPECT_EQ(a->code, 0) << "the stuck instance's document did not open";
        EXPECT_TRUE(a->results.empty()) << "the slow render was not under way";
    }
    a->alive.store(false);
    b->alive.store(false);
    RenderWorker::wake();
}

}  // namespace

namespace {

// A helper with nothing open ends after a while without calls; one holding a document stays.
TEST(HelperConnectionTest, AnIdleHelperEndsAndOneHoldingADocumentStays) {
    HelperConnection helper(HelperConnection::defaultProgram());
    remote::Writer stamp(remote::MessageType::Stamp, helper.nextJob());
    stamp.text("/");
    remote::Reply reply;
    ASSERT_EQ(helper.call(stamp, reply, {}), remote::CallEnd::Answered);
    remote::StampedAnswer answer;
    EXPECT_TRUE(remote::readStamped(reply, answer));
    EXPECT_GE(answer.size, 0);
    ASSERT_TRUE(helper.running());
    EXPECT_EQ(namedBlocksOfThisProcess(), 0) << "the control block is still named once the helper has it";
    const int64_t id = helper.processId();
    const double now = nowSeconds();
    helper.endIfIdle(now + 1.0, 0);
    EXPECT_TRUE(helper.running()) << "ended while it was just used";
    helper.endIfIdle(now + HelperConnection::kIdleSeconds + 1.0, 1);
    EXPECT_TRUE(helper.running()) << "ended while it held a document";
    helper.endIfIdle(now + HelperConnection::kIdleSeconds + 1.0, 0);
    EXPECT_FALSE(helper.running());
    EXPECT_NE(::kill(static_cast<pid_t>(id), 0), 0) << "its process is still there";
}

}  // namespace
