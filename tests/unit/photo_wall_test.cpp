// A photo wall as it runs at an event: one Quirra Slides instance on a watched folder followed
// with "Jump To New", auto play and the real worker, while files arrive in the folder from
// outside: the wall started before its first photo, uploads that stall, bad uploads, bursts and
// a steady stream. Every frame is read back from a real GL context and looked at.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

#include "../../tools/make_pictures.h"
#include "../test_files.h"
#include "ffgl/abi.h"
#include "gl_context.h"
#include "gl_test_context.h"
#include "shell/player.h"

extern "C" void SetLogCallback(FFLogCallback callback);

using namespace quirra;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 160, kH = 90;
using Pixel = std::array<int, 4>;

fixtures::Rgba colourOf(int i) {
    return fixtures::Rgba{uint8_t(40 + 25 * (i % 8)), uint8_t(220 - 20 * (i % 10)), uint8_t(i % 2 ? 200 : 60), 255};
}

bool near(const Pixel& p, const fixtures::Rgba& c, int tolerance = 4) {
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance &&
           std::abs(p[2] - c.b) <= tolerance && p[3] == 255;
}

// A 16:9 picture of one colour, as PNG bytes.
std::vector<uint8_t> pictureBytes(const fs::path& scratch, int i) {
    const std::string path = (scratch / ("made-" + std::to_string(i) + ".png")).string();
    EXPECT_TRUE(fixtures::writePng(path, 64, 36, fixtures::makePixels(64, 36, [&](int, int) { return colourOf(i); })));
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Written elsewhere, then renamed into the folder: whole from its first moment there.
void dropInto(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string outside = folder + "/../" + name + ".part";
    writeAll(outside, bytes);
    ASSERT_EQ(std::rename(outside.c_str(), (folder + "/" + name).c_str()), 0);
}

// The log as the host's callback receives it, from any thread.
class Log {
public:
    Log() {
        std::lock_guard<std::mutex> lock(mutex());
        active() = this;
        SetLogCallback(&Log::receive);
    }
    ~Log() {
        SetLogCallback(nullptr);
        std::lock_guard<std::mutex> lock(mutex());
        active() = nullptr;
    }
    int countContaining(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex());
        std::string out;
        for (const std::string& line : lines_) out += line + "\n";
        return out;
    }

private:
    static void receive(char* message) {
        std::lock_guard<std::mutex> lock(mutex());
        if (active() && message) active()->lines_.push_back(message);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static Log*& active() {
        static Log* log = nullptr;
        return log;
    }
    std::vector<std::string> lines_;
};

class PhotoWall : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing_support::openGlContext(ctx_, kW, kH));
        folder_ = scratch_.file("wall");
    }
    void TearDown() override {
        if (p_) p_->DeInitGL();
        p_.reset();
    }

    uint32_t idx(ParamId id) const { return static_cast<uint32_t>(p_->hostIndexOf(id)); }
    void set(ParamId id, float value) { ASSERT_EQ(p_->SetFloatParameter(idx(id), value), 0u); }

    // The wall: the chosen picture's folder watched and followed, pictures edge to edge on a
    // transparent background, Cut (so that every frame shows one picture whole), auto play at
    // `seconds` (0: off).
    void start(const std::string& chosen, float seconds) {
        p_ = std::make_unique<FolderPlugin>();
        const ffgl::Viewport viewport{0, 0, kW, kH};
        ASSERT_EQ(p_->InitGL(&viewport), 0u);
        for (ParamId id : {kBackground, kMargin, kCorners, kShadow, kMotion, kPageNumber, kTransition}) set(id, 0.f);
        set(kWatchFolder, 1.f);
        set(kJumpToNew, 1.f);
        set(kAutoPlay, seconds > 0.f ? 1.f : 0.f);
        set(kSeconds, seconds);
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), (folder_ + "/" + chosen).c_str()), 0u);
    }

    void frame() {
        ctx_->bindHostFramebuffer();
        const ffgl::ProcessOpenGL f{0, nullptr, ctx_->fbo()};
        p_->ProcessOpenGL(&f);
        pixels_ = ctx_->readPixels();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    Pixel at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    Pixel centre() const { return at(kW / 2, kH / 2); }
    bool transparent() const {
        for (size_t i = 3; i < pixels_.size(); i += 4)
            if (pixels_[i] != 0) return false;
        return true;
    }
    // Frames for `seconds`, each handed to `look`; stops early when look returns true.
    bool framesFor(double seconds, const std::function<bool()>& look) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            frame();
            if (look()) return true;
        }
        return false;
    }
    // The number of the picture (colourOf) at the centre, -1 for anything else.
    int shownPicture(int count) const {
        for (int i = 0; i < count; ++i)
            if (near(centre(), colourOf(i))) return i;
        return -1;
    }
    std::string slideDisplay() const { return p_->GetParamDisplayName(idx(kPage)); }

    testfiles::ScratchFolder scratch_;
    std::string folder_;
    std::unique_ptr<qhost::GlContext> ctx_;
    std::unique_ptr<FolderPlugin> p_;
    std::vector<uint8_t> pixels_;
};

// A wall started before its first photo: the folder empty, missing (made by the booth app
// later, a level above it too), or emptied for a new event. The first picture to come opens
// the show, and from the card to it no frame is empty. Before, the "File not found" card stayed.
TEST_F(PhotoWall, AWallStartedBeforeItsFirstPhotoStartsWithIt) {
    const struct Row {
        const char* what;
        bool folderThere;
        bool emptiedFirst;
    } rows[] = {
        {"an empty folder", true, false},
        {"a folder that does not exist yet", false, false},
        {"a folder emptied for a new event", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(scratch_.file("wall"));
        folder_ = row.folderThere ? scratch_.file("wall") : scratch_.file("event/day1/wall");
        fs::remove_all(scratch_.file("event"));
        if (row.folderThere) fs::create_directories(folder_);
        if (row.emptiedFirst) writeAll(folder_ + "/old.png", pictureBytes(scratch_.path(), 7));
        start(row.emptiedFirst ? "old.png" : "first.jpg", 2.f);
        if (row.emptiedFirst) {
            ASSERT_TRUE(framesFor(15.0, [&] { return shownPicture(8) == 7; }));
            fs::remove(folder_ + "/old.png");
            ASSERT_TRUE(framesFor(15.0, [&] { return slideDisplay() == "Slide (no images)"; }));
        }
        // The card (or the prompt) is up.
        ASSERT_TRUE(framesFor(15.0, [&] { return !transparent(); }));
        framesFor(0.5, [] { return false; });
        if (!row.folderThere) fs::create_directories(folder_);
        dropInto(folder_, "IMG_0001.png", pictureBytes(scratch_.path(), 1));
        int emptyFrames = 0;
        const bool shown = framesFor(15.0, [&] {
            emptyFrames += transparent();
            return shownPicture(8) == 1;
        });
        ASSERT_TRUE(shown) << slideDisplay();
        EXPECT_EQ(emptyFrames, 0);
        EXPECT_EQ(slideDisplay(), "Slide 1 / 1");
        // A second one follows as an arrival.
        dropInto(folder_, "IMG_0002.png", pictureBytes(scratch_.path(), 2));
        EXPECT_TRUE(framesFor(15.0, [&] { return shownPicture(8) == 2; })) << slideDisplay();
        TearDown();
    }
}

// Uploads that stall part way (the writer keeps the file open, then sends the rest) are never
// on the wall before they are whole; one cut off is not shown for as long as it stays short
// (it joins after half a minute unchanged, which the folder document's tests show). Before, a
// file that looked the same twice 2 s apart joined: its top third over black.
TEST_F(PhotoWall, StalledUploadsAreNeverShownHalfWritten) {
    fs::create_directories(folder_);
    writeAll(folder_ + "/p1.png", pictureBytes(scratch_.path(), 1));
    start("p1.png", 0.f);
    ASSERT_TRUE(framesFor(15.0, [&] { return shownPicture(8) == 1; }));

    // Photos of two halves: 2, 3, 4 above and 5 below. Cut short, a JPEG decodes its top rows.
    struct Upload {
        std::string name;
        double pause;  // seconds between the first 40 % and the rest; < 0: never sent
        int top;
        std::vector<uint8_t> bytes;
        FILE* file = nullptr;
        size_t sent = 0;
    };
    std::vector<Upload> uploads = {{"up3.jpg", 3.0, 2, {}}, {"up5.jpg", 5.0, 3, {}}, {"up10.jpg", 10.0, 4, {}},
                                   {"cut.jpg", -1.0, 6, {}}};
    for (Upload& u : uploads) {
        const std::string made = scratch_.file(u.name);
        const int top = u.top;
        ASSERT_TRUE(fixtures::writeJpeg(made, 320, 180, fixtures::makePixels(320, 180, [&](int, int y) {
                                            return y < 90 ? colourOf(top) : colourOf(5);
                                        }), 95));
        std::ifstream in(made, std::ios::binary);
        u.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto started = Clock::now();
    for (Upload& u : uploads) {
        u.file = std::fopen((folder_ + "/" + u.name).c_str(), "wb");
        ASSERT_NE(u.file, nullptr);
        u.sent = u.bytes.size() * (u.pause < 0 ? 5 : 4) / 10;
        ASSERT_EQ(std::fwrite(u.bytes.data(), 1, u.sent, u.file), u.sent);
        std::fflush(u.file);
        if (u.pause < 0) {
            std::fclose(u.file);
            u.file = nullptr;
        }
    }
    std::vector<int> seen;  // the tops shown whole, in order
    int halfFrames = 0;
    framesFor(16.0, [&] {
        const double t = std::chrono::duration<double>(Clock::now() - started).count();
        for (Upload& u : uploads)
            if (u.file && t >= u.pause) {
                std::fwrite(u.bytes.data() + u.sent, 1, u.bytes.size() - u.sent, u.file);
                std::fclose(u.file);
                u.file = nullptr;
            }
        const Pixel top = at(kW / 2, kH / 4), bottom = at(kW / 2, 3 * kH / 4);
        for (const Upload& u : uploads) {
            if (!near(top, colourOf(u.top), 8)) continue;
            if (!near(bottom, colourOf(5), 8))
                ++halfFrames;
            else if (seen.empty() || seen.back() != u.top)
                seen.push_back(u.top);
        }
        return false;
    });
    for (Upload& u : uploads)
        if (u.file) std::fclose(u.file);
    EXPECT_EQ(halfFrames, 0);
    // Each whole upload jumped to as it completed; the one cut off never.
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4}));
}

// Bad uploads (a web page saved as .jpg, random bytes, a HEIC renamed .jpg, a PNG over the pixel
// cap) never reach the wall, neither jumped to nor played in the loop; each is named once in the
// log with its reason, and keeps its slide number. A good arrival after them is still jumped to.
TEST_F(PhotoWall, BadUploadsNeverReachTheWall) {
    fs::create_directories(folder_);
    for (int i = 1; i <= 3; ++i) writeAll(folder_ + "/p" + std::to_string(i) + ".png", pictureBytes(scratch_.path(), i));
    Log log;
    start("p1.png", 0.5f);
    ASSERT_TRUE(framesFor(15.0, [&] { return shownPicture(8) == 1; }));

    const std::string html = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>\n";
    std::vector<uint8_t> random(30000);
    uint32_t x = 12345;
    for (uint8_t& b : random) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> heic = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0,
                                 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
    heic.resize(20000, 0x5a);
    // A real PNG header of 20000 x 20000, then a little of its data.
    std::vector<uint8_t> huge = pictureBytes(scratch_.path(), 4);
    for (int k = 0; k < 2; ++k) {
        huge[16 + 4 * k] = 0x00;
        huge[17 + 4 * k] = 0x00;
        huge[18 + 4 * k] = 0x4e;
        huge[19 + 4 * k] = 0x20;
    }
    dropInto(folder_, "a-error-page.jpg", std::vector<uint8_t>(html.begin(), html.end()));
    dropInto(folder_, "b-random.jpg", random);
    dropInto(folder_, "c-phone.jpg", heic);
    dropInto(folder_, "d-huge.png", huge);
    int wrongFrames = 0;
    std::vector<int> order;
    bool goodDropped = false;
    const auto started = Clock::now();
    framesFor(9.0, [&] {
        const int shown = shownPicture(8);
        if (shown < 0) ++wrongFrames;
        if (shown >= 0 && (order.empty() || order.back() != shown)) order.push_back(shown);
        if (!goodDropped && Clock::now() - started > std::chrono::seconds(5)) {
            dropInto(folder_, "e-good.png", pictureBytes(scratch_.path(), 6));
            goodDropped = true;
        }
        return false;
    });
    EXPECT_EQ(wrongFrames, 0);
    EXPECT_NE(std::find(order.begin(), order.end(), 6), order.end()) << "the good arrival was not shown";
    EXPECT_EQ(p_->navigator().pageCount, 8);  // every file keeps its slide
    for (const char* name : {"a-error-page.jpg", "b-random.jpg", "c-phone.jpg", "d-huge.png"})
        EXPECT_EQ(log.countContaining(name), 1) << name << "\n" << log.all();
}

// Bad uploads take no turn: with auto play at 2 s, the picture on screen gives way at its time
// however many bad files arrive meanwhile. Before, each was queued as an arrival and, passed
// over, kept the picture on screen for another interval.
TEST_F(PhotoWall, BadUploadsTakeNoTurnFromTheWall) {
    fs::create_directories(folder_);
    for (int i = 1; i <= 3; ++i) writeAll(folder_ + "/p" + std::to_string(i) + ".png", pictureBytes(scratch_.path(), i));
    start("p1.png", 2.f);
    ASSERT_TRUE(framesFor(15.0, [&] { return shownPicture(8) == 1; }));
    // Whole by their structure, so they join at once; their headers say 20000 x 20000.
    std::vector<uint8_t> huge = pictureBytes(scratch_.path(), 4);
    for (int k = 0; k < 2; ++k) {
        huge[18 + 4 * k] = 0x4e;
        huge[19 + 4 * k] = 0x20;
    }
    for (int k = 0; k < 4; ++k) dropInto(folder_, "bad" + std::to_string(k) + ".png", huge);
    const auto dropped = Clock::now();
    ASSERT_TRUE(framesFor(15.0, [&] { return shownPicture(8) != 1; }));
    EXPECT_EQ(slideDisplay(), "Slide 6 / 7");  // the bad ones listed, each keeping its number
    const double held = std::chrono::duration<double>(Clock::now() - dropped).count();
    EXPECT_LT(held, 3.5) << "the picture stayed " << held << " s";
    EXPECT_EQ(shownPicture(8), 2);
}

// A burst of ten photos renamed into place one after another: each is shown once, for one
// auto-play interval, in the order they came (not their names'), then the show goes on after
// the picture it left. Before, only the newest was shown and the rest waited for a loop.
TEST_F(PhotoWall, ABurstOfArrivalsIsShownInTheOrderItCame) {
    fs::create_directories(folder_);
    for (int i = 1; i <= 4; ++i) writeAll(folder_ + "/p" + std::to_string(i) + ".png", pictureBytes(scratch_.path(), i));
    start("p2.png", 0.5f);
    ASSERT_TRUE(framesFor(15.0, [&] { return shownPicture(30) == 2; }));
    std::vector<std::vector<uint8_t>> burst;
    for (int i = 0; i < 10; ++i) burst.push_back(pictureBytes(scratch_.path(), 10 + i));
    // A booth app's burst: one file after another, each its own write (a few milliseconds
    // apart, more than the file system's clock tick, so that their times tell their order).
    for (int i = 0; i < 10; ++i) {
        dropInto(folder_, "burst-" + std::to_string(9 - i) + ".png", burst[size_t(i)]);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    std::vector<int> order = {2};
    framesFor(20.0, [&] {
        const int shown = shownPicture(30);
        if (shown >= 0 && order.back() != shown) order.push_back(shown);
        return order.size() >= 13;
    });
    // p2 (or p3, if auto play stepped before the burst was seen), the burst in the order it came,
    // then on after the picture left.
    const int left = order.size() > 1 && order[1] == 3 ? 3 : 2;
    std::vector<int> expected;
    for (int i = 2; i <= left; ++i) expected.push_back(i);
    for (int i = 0; i < 10; ++i) expected.push_back(10 + i);
    expected.push_back(left == 4 ? 1 : left + 1);
    order.resize(std::min(order.size(), expected.size()));
    EXPECT_EQ(order, expected);
}

// A steady stream of arrivals into a folder in name order: between arrivals the loop goes on
// from where it was, so every picture of the folder comes round. Before, each arrival sent the
// show back to the first pictures, and the later ones were never shown while arrivals came.
TEST_F(PhotoWall, SteadyArrivalsLeaveTheLoopGoing) {
    fs::create_directories(folder_);
    for (int i = 1; i <= 8; ++i) writeAll(folder_ + "/p" + std::to_string(i) + ".png", pictureBytes(scratch_.path(), i));
    start("p1.png", 0.5f);
    ASSERT_TRUE(framesFor(15.0, [&] { return shownPicture(30) == 1; }));
    std::vector<int> order;
    int arrivals = 0;
    auto next = Clock::now() + std::chrono::milliseconds(1200);
    framesFor(14.0, [&] {
        if (arrivals < 6 && Clock::now() >= next) {
            // Named to sort first: "a" before "p".
            dropInto(folder_, "a" + std::to_string(arrivals) + ".png", pictureBytes(scratch_.path(), 20 + arrivals));
            ++arrivals;
            next += std::chrono::milliseconds(1700);
        }
        const int shown = shownPicture(30);
        if (shown >= 0 && (order.empty() || order.back() != shown)) order.push_back(shown);
        return false;
    });
    // The original pictures shown, in the order shown: one run up through p8 (and round again),
    // never back to an earlier one except from p8 to p1.
    std::vector<int> originals;
    for (int s : order)
        if (s >= 1 && s <= 8) originals.push_back(s);
    ASSERT_GE(originals.size(), 8u) << "too few steps";
    for (size_t k = 1; k < originals.size(); ++k)
        EXPECT_EQ(originals[k], originals[k - 1] % 8 + 1) << "step " << k;
    // Each arrival shown as it came, before the next came (once in the folder, it also comes
    // round with the loop).
    std::vector<size_t> firstShown;
    for (int a = 0; a < arrivals; ++a) {
        const auto it = std::find(order.begin(), order.end(), 20 + a);
        ASSERT_NE(it, order.end()) << "arrival " << a;
        firstShown.push_back(size_t(it - order.begin()));
    }
    EXPECT_TRUE(std::is_sorted(firstShown.begin(), firstShown.end()));
}

// A photo renamed into place is seen through the system's notification alone: with the timed
// listing pushed out of reach it still comes, and with notifications off as well it does not
// (so the first half is no accident of timing). Before, it waited for two timed listings.
TEST_F(PhotoWall, ARenameIntoPlaceIsSeenThroughTheNotification) {
    struct Restore {
        ~Restore() { RenderWorker::setFolderListingForTesting(RenderWorker::kRecheckSeconds, true); }
    } restore;
    for (const bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "neither notifications nor listings");
        RenderWorker::setFolderListingForTesting(1e9, notifications);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        writeAll(folder_ + "/p1.png", pictureBytes(scratch_.path(), 1));
        start("p1.png", 0.f);
        ASSERT_TRUE(framesFor(15.0, [&] { return shownPicture(8) == 1; }));
        framesFor(0.3, [] { return false; });
        dropInto(folder_, "p2.png", pictureBytes(scratch_.path(), 2));
        const bool seen = framesFor(notifications ? 10.0 : 4.0, [&] { return shownPicture(8) == 2; });
        EXPECT_EQ(seen, notifications);
        TearDown();
    }
}

}  // namespace
