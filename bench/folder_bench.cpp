// Picture folders, measured side by side in one run and printed as one table. Each figure of
// the plugin stands beside the same work done by the picture path it replaced ("legacy": the
// frozen copy in legacy_pictures.h: stb_image decodes the whole file, an upright copy is made,
// stb_image_resize makes the preview and the detail from it) and, where it has a goal against
// them, by the new decoder calls alone ("new": the pictures/ calls FolderDoc::renderPage makes
// for the same requests, timed on this thread with the worker idle).
//
//  1. Choosing a 12-megapixel, a 24-megapixel and a progressive 24-megapixel JPEG (camera-like,
//     quality 90) to its first sharp frame at 1920 x 1080, against legacy and new, and against
//     new without the header probe: one decode at the detail's scale and both resamples.
//  2. Flips once a second with Fade through a folder of 24 photos of 24 megapixels: the share
//     of flips whose detail is drawn within half a second.
//  3. A 16000 x 10000 PNG (the pixel cap; photo-like, and a smooth one small enough to be held
//     in memory while decoded) to its preview on screen, against libpng reading every row into
//     one buffer; the peak resident growth of a process doing only that; legacy once.
//  4. Prev pressed while the worker decodes a panorama (24000 x 5000) ahead: the wanted photo on
//     screen against its own preview through the new calls, and how long the worker was kept.
//  5. Four instances flipping through folders of 24-megapixel photos: peak resident growth of a
//     process running them, against a process running the same instances with the old folder
//     document's picture path (every picture decoded whole, the last two full-size decodes kept
//     per instance; legacy_folder_doc.h); the decode caches' own bytes in both.
//  6. A picture of 4 x 1 310 806 pixels (a BMP, and a PNG: a JPEG holds at most 65500 rows): its
//     preview and detail through the new calls, and legacy if it finishes within 60 s.
//  7. Listing a folder of 5000 camera JPEGs with every header probed (and the bytes the probes
//     read), and a refresh of it that finds nothing changed.
//  8. A watched folder of 20000 pictures taking in one arrival: the frame that takes the reload
//     against the median frame, with "Jump To New" off and on.
//  9. A stream of 24-megapixel photos arriving a second apart in a watched folder followed with
//     "Jump To New": the share of frames that show a picture.
// 10. Arrivals in a running wall (1920 x 1080, Fade, auto play every 2 s, "Jump To New"): 24-megapixel
//     photos renamed into the watched folder one at a time 3 to 4 s apart, and some written in
//     place in pieces; from the rename (or the last write's close) to the end of the first frame
//     whose incoming shown view (Player::shownViews) is the arrival: median and slowest, with the
//     system's notifications and with the timed listing alone, and where the time goes.
// 11. The same wall while uploads stall: 40 % of a 24-megapixel JPEG written, a pause of 3, 5 and
//     10 s with the file kept open, then the rest; then one cut off at half. Every frame read back:
//     the share that shows whole pictures only (the photos have one colour below their middle, so
//     that a picture drawn from a file cut short is seen), until 25 s after the cut; the cut one
//     joining at 30 s unchanged, drawn in part by design, is reported apart.
//
// The plugin's code is linked in, registered as Quirra Slides and driven through plugMain as a
// host drives it; the worker's documents are wrapped (render_log.h) so that the requests the
// plugin made, and when the worker ran them, can be read. Memory figures come from child
// processes of this program (run with --child) that do one scenario each. Generated pictures
// are kept beside the program (folder-bench-pictures) and reused by later runs. A benchmark
// reports: the exit code is 0 whether or not goals are met.
//
//   quirra_folder_bench [--quick] [--only 123456789,10,11] [--out FILE] [--baseline FILE]
//     --quick  fewer runs, flips and arrivals, a smaller folder to list: a smoke run
//     --only   the numbered figures to measure: each digit of a run names one, and 10 and 11
//              are named between commas (--only 9,10,11)
//     --baseline  a table this benchmark wrote for another build (tools/bench_baseline.sh
//                 --folder makes one for a git revision): its figures are printed beside these,
//                 and the times to a picture on screen (1, 2 and 4) are held to within 1.1 times
//                 its figures plus one frame interval
//   quirra_folder_bench --child new-calls FILE PW PH DW DH RUNS
//     the new calls for one picture's preview and detail, decode and resample timed apart on
//     stderr: a loop to profile (perf record -g)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../tools/make_pictures.h"
#include "bench_child.h"
#include "bench_session.h"
#include "pictures/pixel_buffers.h"
#include "doc/folder_doc.h"
#include "doc/text.h"
#include "ffgl/abi.h"
#include "legacy_pictures.h"
#include "pictures/picture.h"
#include "play/requests.h"
#include "render_log.h"
#include "shell/identity.h"

namespace {

using namespace quirra;
using namespace quirra::benchsupport;
namespace fs = std::filesystem;

constexpr int kOutW = 1920, kOutH = 1080;
constexpr double kNever = std::numeric_limits<double>::infinity();

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "folder bench: %s\n", what.c_str());
    std::exit(1);
}


double ms(double seconds) { return seconds * 1000.0; }

// ", median of 3" after a figure of several runs; nothing after one.
std::string ofRuns(const char* what, int runs) { return runs > 1 ? format(", %s of %d", what, runs) : std::string(); }

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
std::string msText(double seconds) { return std::isfinite(seconds) ? format("%.0f", ms(seconds)) : "never"; }

// The figures "--only" names: a run of digits names one figure each ("123" is 1, 2 and 3); the
// figures of two digits are named between commas ("9,10,11").
class Figures {
public:
    explicit Figures(const std::string& only) {
        std::stringstream list(only);
        std::string item;
        while (std::getline(list, item, ',')) {
            if (item == "10" || item == "11") {
                numbers_.insert(std::stoi(item));
                continue;
            }
            for (char c : item)
                if (c >= '1' && c <= '9') numbers_.insert(c - '0');
        }
    }
    bool operator()(int figure) const { return numbers_.count(figure) > 0; }

private:
    std::set<int> numbers_;
};

// --- pictures -----------------------------------------------------------------------------------

// Camera-like rows: smooth light over sky and hills, and a fine grain that JPEG has to keep.
// Rows are asked for in order, top first.
fixtures::RowSource photoRows(int width, int height, int index) {
    const float hue = static_cast<float>(index % 6) / 6.f;
    std::vector<float> hill(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const float fx = static_cast<float>(x) / static_cast<float>(width);
        hill[size_t(x)] = 0.6f + 0.1f * std::sin(fx * 9.f + hue * 6.f) + 0.05f * std::sin(fx * 31.f);
    }
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(index * 7919);
    return [=](int y, uint8_t* row) mutable {
        const float fy = static_cast<float>(y) / static_cast<float>(height);
        const float skyR = 120 + 120 * hue + 60 * fy, skyG = 140 + 60 * fy, skyB = 230 - 80 * fy;
        const float landR = 40 + 60 * fy, landG = 90 + 80 * (1 - fy), landB = 40;
        for (int x = 0; x < width; ++x, row += 4) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 27) - 16;
            const bool land = fy > hill[size_t(x)];
            auto c = [&](float v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + grain, 0, 255)); };
            row[0] = c(land ? landR : skyR);
            row[1] = c(land ? landG : skyG);
            row[2] = c(land ? landB : skyB);
            row[3] = 255;
        }
    };
}

// Generated pictures live beside this program and are made once: a later run finds them.
fs::path pictureStore() {
    std::error_code e;
    const fs::path exe = fs::read_symlink("/proc/self/exe", e);
    return (e ? fs::temp_directory_path() : exe.parent_path()) / "folder-bench-pictures-1";
}

// The file at path, written by `write` (to a side name first) unless a complete one is there.
std::string ensurePicture(const fs::path& path, const std::function<bool(const std::string&)>& write) {
    std::error_code e;
    if (fs::is_regular_file(path, e) && fs::file_size(path, e) > 0) return path.string();
    fs::create_directories(path.parent_path(), e);
    const fs::path writing = path.string() + ".writing";
    std::fprintf(stderr, "writing %s (once)\n", path.c_str());
    if (!write(writing.string())) fail("cannot write " + writing.string());
    fs::rename(writing, path, e);
    if (e) fail("cannot rename " + writing.string());
    return path.string();
}

std::string ensurePhoto(const fs::path& path, int width, int height, int index, fixtures::JpegKind kind) {
    return ensurePicture(path, [&](const std::string& out) {
        return fixtures::writeJpegRows(out, width, height, photoRows(width, height, index), kind, 90);
    });
}

// A name in another folder for the same file: a hard link, or a copy where links fail.
std::string ensureLink(const std::string& target, const fs::path& path) {
    std::error_code e;
    if (fs::exists(path, e)) return path.string();
    fs::create_directories(path.parent_path(), e);
    fs::create_hard_link(target, path, e);
    if (e) fs::copy_file(target, path, e);
    if (e) fail("cannot link " + path.string());
    return path.string();
}

struct Pictures {
    std::vector<std::string> photos12, photos24, progressive24;  // each in a folder of its own
    std::string tiny;                                            // warms up the GL programs
    std::vector<std::string> pngs;                               // 16000 x 10000: photo-like, smooth
    std::vector<std::string> panoramaFolder;                     // photo, photo, panorama, photo
    std::vector<std::vector<std::string>> instanceFolders;       // 4 folders of the 24 MP photos
    std::vector<std::string> tall;                               // 4 x 1 310 806: BMP, PNG
    std::vector<std::string> halves;                             // 24 MP, one colour below the middle
};

constexpr int kPngW = 16000, kPngH = 10000;
constexpr int kPanoramaW = 24000, kPanoramaH = 5000;
constexpr int kTallW = 4, kTallH = 1310806;

std::vector<std::string> photoSet(const fs::path& folder, int count, int w, int h, fixtures::JpegKind kind, int seed,
                                  fixtures::RowSource (*rows)(int, int, int) = photoRows) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(ensurePicture(folder / format("photo%02d.jpg", i + 1), [&](const std::string& file) {
            return fixtures::writeJpegRows(file, w, h, rows(w, h, seed + i), kind, 90);
        }));
    return out;
}

// A PNG of 8-bit R, G, B, A rows, written by libpng without its default limit of a million rows
// a side (the picture writers keep it), so that pictures taller than that can be made.
struct PngWriteJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row;
};

void pngWriteFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool pngWriteRows(PngWriteJob* job, FILE* file, int width, int height, const fixtures::RowSource* rows) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_set_user_limits(job->png, 0x7fffffff, 0x7fffffff);
    png_init_io(job->png, file);
    png_set_IHDR(job->png, job->info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job->png, job->info);
    job->row.resize(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        (*rows)(y, job->row.data());
        png_write_row(job->png, job->row.data());
    }
    png_write_end(job->png, nullptr);
    return true;
}

bool writeTallPng(const std::string& path, int width, int height, const fixtures::RowSource& rows) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    PngWriteJob job;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngWriteFail, nullptr);
    job.info = job.png ? png_create_info_struct(job.png) : nullptr;
    const bool ok = job.info && pngWriteRows(&job, file, width, height, &rows);
    png_destroy_write_struct(&job.png, &job.info);
    return std::fclose(file) == 0 && ok;
}

// --- the references -------------------------------------------------------------------------------

// The whole picture read (held in memory up to Source::kMemoryBytes) and decoded reduced for
// w x h, with the ask FolderDoc::renderPage computes. Seconds, or -1 on failure.
double newDecode(const std::string& path, const pictures::Info& info, int w, int h, pictures::Reduced& reduced) {
    const double t0 = nowSeconds();
    FILE* file = openForRead(path);
    if (file == nullptr) return -1.0;
    pictures::Source source;
    bool ok = source.open(file, static_cast<uint64_t>(fileSize(path)), true);
    if (source.memory() != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    const bool turned = info.orientation >= 5;
    const int W = turned ? info.height : info.width, H = turned ? info.width : info.height;
    pictures::DecodeAsk ask;
    ask.region = {0, 0, W, H};
    ask.reduceX = static_cast<double>(W) / w;
    ask.reduceY = static_cast<double>(H) / h;
    ask.maxPixels = FolderDoc::kMaxPixels;
    ok = ok && pictures::decodeUpright(source, info, ask, {}, reduced);
    if (file != nullptr) std::fclose(file);
    return ok ? nowSeconds() - t0 : -1.0;
}

// The whole of a decode resampled to w x h. Seconds, or -1 on failure.
double newResample(const pictures::Reduced& reduced, const pictures::Info& info, int w, int h,
                   std::vector<uint8_t>& out) {
    const double t0 = nowSeconds();
    const bool turned = info.orientation >= 5;
    const int W = turned ? info.height : info.width, H = turned ? info.width : info.height;
    out.resize(size_t(w) * size_t(h) * 4);
    return pictures::resample(reduced, 0, 0, W, H, out.data(), w, h, {}) ? nowSeconds() - t0 : -1.0;
}

// One whole-picture render with no kept decode: a decode for it, a resample. Seconds or -1.
double newRender(const std::string& path, const pictures::Info& info, int w, int h, std::vector<uint8_t>& out) {
    pictures::Reduced reduced;
    const double decode = newDecode(path, info, w, h, reduced);
    const double resample = decode < 0 ? -1.0 : newResample(reduced, info, w, h, out);
    pictures::returnBuffer(reduced.pixels);  // as the plugin's decodes do when let go
    return resample < 0 ? -1.0 : decode + resample;
}

struct NewCalls {
    double probe = 0, preview = 0, detail = 0;
    bool oneDecode = false;  // the preview's decode served the detail
    double total() const { return probe + preview + detail; }
};

// The header read the listing makes, then the preview's and the detail's renders (a detail of
// width 0 is not asked for).
bool probeFile(const std::string& path, pictures::Info& info) {
    FILE* file = openForRead(path);
    pictures::Source source;
    const bool ok = file && source.open(file, static_cast<uint64_t>(fileSize(path)), false) &&
                    pictures::probe(source, info);
    if (file) std::fclose(file);
    return ok;
}

// The calls FolderDoc::renderPage makes for a picture's preview and then its detail: one decode
// for both when the preview is asked for with the detail and that decode fits the budget,
// otherwise a decode each.
NewCalls newCalls(const std::string& path, int pw, int ph, int dw, int dh, std::vector<uint8_t>& out) {
    NewCalls n;
    const double t0 = nowSeconds();
    pictures::Info info;
    if (!probeFile(path, info)) fail("cannot probe " + path);
    n.probe = nowSeconds() - t0;
    pictures::Reduced reduced;
    n.oneDecode = dw > 0 && FolderDoc::previewDecodeServesDetail(pw, ph, dw, dh);
    if (n.oneDecode) {
        const double decode = newDecode(path, info, dw, dh, reduced);
        const double preview = newResample(reduced, info, pw, ph, out);
        n.detail = newResample(reduced, info, dw, dh, out);
        n.preview = decode < 0 || preview < 0 ? -1.0 : decode + preview;
    } else {
        const double decode = newDecode(path, info, pw, ph, reduced);
        const double preview = newResample(reduced, info, pw, ph, out);
        n.preview = decode < 0 || preview < 0 ? -1.0 : decode + preview;
        if (dw > 0) {
            const double detailDecode = newDecode(path, info, dw, dh, reduced);
            const double detail = newResample(reduced, info, dw, dh, out);
            n.detail = detailDecode < 0 || detail < 0 ? -1.0 : detailDecode + detail;
        }
    }
    // Its decode goes back to the kept buffers as the plugin's do: the plugin's next decode
    // finds there what it would have found without this reference run.
    pictures::returnBuffer(reduced.pixels);
    if (n.preview < 0 || n.detail < 0) fail("the new calls cannot render " + path);
    return n;
}

// What the old folder document did for a picture shown: decode it whole, resample the preview
// and the detail from the one decode. Seconds.
double legacyRender(const std::string& path, int pw, int ph, int dw, int dh, std::vector<uint8_t>& out) {
    const double t0 = nowSeconds();
    legacy::Picture picture;
    if (!legacy::decode(path, FolderDoc::kMaxPixels, picture)) fail("legacy cannot decode " + path);
    out.resize(std::max(size_t(pw) * ph, size_t(dw) * dh) * 4);
    if (!legacy::resize(picture, out.data(), pw, ph) || (dw > 0 && !legacy::resize(picture, out.data(), dw, dh)))
        fail("legacy cannot resample " + path);
    return nowSeconds() - t0;
}

// libpng alone: every row of the file read into one reused buffer as 8-bit R, G, B, A, with the
// transforms the PNG reader sets. The reader's error jumps land in the C frame below.
struct PngRowsJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row;
};

void pngRowsFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngRowsWarn(png_structp, png_const_charp) {}

bool pngReadRows(PngRowsJob* job, FILE* file) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_structp png = job->png;
    png_infop info = job->info;
    png_init_io(png, file);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const uint32_t W = png_get_image_width(png, info), H = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    job->row.resize(size_t(W) * 4);
    for (uint32_t y = 0; y < H; ++y) png_read_row(png, job->row.data(), nullptr);
    return true;
}

double libpngRows(const std::string& path) {
    const double t0 = nowSeconds();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) fail("cannot open " + path);
    PngRowsJob job;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngRowsFail, pngRowsWarn);
    job.info = job.png ? png_create_info_struct(job.png) : nullptr;
    const bool ok = job.info && pngReadRows(&job, file);
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    std::fclose(file);
    if (!ok) fail("libpng cannot read " + path);
    return nowSeconds() - t0;
}

// --- the plugin -------------------------------------------------------------------------------

struct Host {
    std::unique_ptr<qhost::GlContext> ctx;
    std::unique_ptr<qhost::PluginLibrary> lib;
};

Host makeHost() {
    Host h;
    std::string error;
    h.ctx = qhost::GlContext::create(kOutW, kOutH, &error);
    if (!h.ctx) fail(error);
    // The plugin's code is linked in; registered here as the Quirra Slides library registers.
    ffgl::registerPlugin(makeRegistration(kKindFolder));
    h.lib = qhost::PluginLibrary::fromEntryPoints(
        reinterpret_cast<qhost::abi::PlugMainFn>(reinterpret_cast<void (*)()>(&plugMain)),
        reinterpret_cast<qhost::abi::SetLogCallbackFn>(reinterpret_cast<void (*)()>(&SetLogCallback)), "QuirraSlides");
    if (!h.lib) fail("cannot load the plugin's entry points");
    return h;
}

// A plain background and no auto play: on a software renderer a blurred fill would compete for
// the CPU with the decoding being measured.
void plainSession(Session& s, const char* transition) {
    s.set("Auto Play", "off");
    s.set("Transition", transition);
    s.set("Background", "Transparent");
}

// The picture named shown now (index of the current view) or -1.
int shownIndex(Session& s, const std::string& name) {
    const int page = s.player().navigator().currentView;
    const auto& names = s.player().docSnapshot().names();
    if (s.player().navigator().pageCount == 0 || page < 0 || page >= static_cast<int>(names.size())) return -1;
    return names[size_t(page)] == name ? page : -1;
}

// Opens the picture and runs frames until its detail is drawn; exits when it never is.
int openUntilSharp(Session& s, const std::string& path, double limit = 60.0) {
    const std::string name = fileNameOf(path);
    s.set("File", path);
    int page = -1;
    if (!s.frameUntil([&] { return (page = shownIndex(s, name)) >= 0 && s.detailDrawn(page, false); }, limit)) {
        // What the worker did meanwhile, for the one reading the failure.
        for (const RenderRecord& r : RenderLog::since(0))
            std::fprintf(stderr, "  rendered %s (%s %dx%d, generation %d) at %.3f to %.3f: %s\n", r.name.c_str(),
                         r.request.kind == 0 ? "preview" : "detail", r.request.width, r.request.height,
                         r.request.generation, r.start, r.end,
                         r.ok ? "done" : r.cancelled ? "cancelled" : "failed");
        for (const std::string& line : s.instance().library().logMessages()) std::fprintf(stderr, "  log: %s\n", line.c_str());
        std::fprintf(stderr, "  now %.3f: view %d of %d, generation %d\n", nowSeconds(),
                     s.player().navigator().currentView + 1, s.player().navigator().pageCount,
                     s.player().docSnapshot().generation);
        fail(path + " never became sharp");
    }
    return page;
}

// GL programs compiled and pools made: a small picture shown and closed.
void warmUp(Session& s, const std::string& tiny) {
    openUntilSharp(s, tiny);
    s.closeDocument();
}

// --- child processes ------------------------------------------------------------------------------

// Child: the PNG chosen in an instance at 1920 x 1080 until its detail is drawn. Prints the
// time to its preview on screen and to sharp, the requests made, and the peak resident growth
// over the instance's state before the choice (at the preview, and in all).
int childPng(const std::string& tiny, const std::string& png) {
    Host host = makeHost();
    Session s(*host.ctx, *host.lib, kOutW, kOutH);
    plainSession(s, "Cut");
    warmUp(s, tiny);
    s.frames(0.5);
    const double base = statusBytes("VmRSS");
    resetPeakResident();
    RenderLog::clear();
    const std::string name = fileNameOf(png);
    const double t0 = nowSeconds();
    s.set("File", png);
    double onScreen = -1.0, peakOnScreen = 0.0;
    const bool sharp = s.frameUntil(
        [&] {
            const int page = shownIndex(s, name);
            if (page < 0) return false;
            if (onScreen < 0 && s.pageDrawn(page)) {
                onScreen = nowSeconds() - t0;
                peakOnScreen = statusBytes("VmHWM") - base;
            }
            return s.detailDrawn(page, false);
        },
        300.0);
    if (!sharp) fail(png + " never became sharp");
    result("sharp", nowSeconds() - t0);
    s.frames(0.5);
    result("onscreen", onScreen);
    result("peak_onscreen", peakOnScreen);
    result("peak", statusBytes("VmHWM") - base);
    const auto records = RenderLog::since(t0);
    if (const RenderRecord* p = latestRender(records, name, 0)) {
        result("pw", p->request.width);
        result("ph", p->request.height);
        result("worker_preview", p->end - p->start);
    }
    if (const RenderRecord* d = latestRender(records, name, 1)) {
        result("dw", d->request.width);
        result("dh", d->request.height);
        result("worker_detail", d->end - d->start);
        result("worker_detail_cpu", d->cpu);
    }

    return 0;
}

// Child: the legacy path for one picture shown: decode, preview, detail, each printed as it
// ends (the parent may stop a slow one), then the peak resident growth.
int childLegacyPicture(const std::string& path, int pw, int ph, int dw, int dh) {
    const double base = statusBytes("VmRSS");
    resetPeakResident();
    double t = nowSeconds();
    legacy::Picture picture;
    if (!legacy::decode(path, FolderDoc::kMaxPixels, picture)) fail("legacy cannot decode " + path);
    result("decode", nowSeconds() - t);
    std::vector<uint8_t> out(std::max(size_t(pw) * ph, size_t(dw) * dh) * 4);
    t = nowSeconds();
    if (!legacy::resize(picture, out.data(), pw, ph)) fail("legacy cannot resample " + path);
    result("preview", nowSeconds() - t);
    if (dw > 0) {
        t = nowSeconds();
        if (!legacy::resize(picture, out.data(), dw, dh)) fail("legacy cannot resample " + path);
        result("detail", nowSeconds() - t);
    }
    result("peak", statusBytes("VmHWM") - base);
    return 0;
}

// Child: four instances at 1920 x 1080 each showing a folder from its own first picture,
// flipping `flips` times (each a second after its last flip, once its picture is sharp) until
// each shows its last picture sharp (the worker goes on decoding the neighbours meanwhile), with the plugin's own
// picture path or the old one. Prints the peak resident growth over four instances that have
// shown a small picture, the decode caches' peak together, and the preview and detail sizes
// asked for the photos.
int childInstances(const std::string& tiny, const std::vector<std::string>& starts, int flips, bool legacy) {
    RenderLog::useLegacyPictures(legacy);
    Host host = makeHost();
    std::vector<std::unique_ptr<Session>> sessions;
    for (size_t k = 0; k < starts.size(); ++k) {
        sessions.push_back(std::make_unique<Session>(*host.ctx, *host.lib, kOutW, kOutH));
        plainSession(*sessions.back(), "Fade");
        warmUp(*sessions.back(), tiny);
    }
    auto frameAll = [&] {
        for (auto& s : sessions) s->frame();
    };
    for (int i = 0; i < 20; ++i) frameAll();
    const double base = statusBytes("VmRSS");
    resetPeakResident();
    RenderLog::clear();
    const double t0 = nowSeconds();
    for (size_t k = 0; k < starts.size(); ++k) sessions[k]->set("File", starts[k]);
    std::vector<int> fired(starts.size(), 0);
    std::vector<double> lastFlip(starts.size());
    for (size_t k = 0; k < starts.size(); ++k) lastFlip[k] = 0.25 * double(k);  // a quarter second apart
    int frames = 0;
    auto allDone = [&] {
        for (size_t k = 0; k < sessions.size(); ++k) {
            if (fired[k] < flips) return false;
            const int page = sessions[k]->player().navigator().currentView;
            if (!sessions[k]->detailDrawn(page, false)) return false;
        }
        return true;
    };
    const double limit = t0 + 30.0 * (flips + 1);
    while (nowSeconds() < limit) {
        const double t = nowSeconds() - t0;
        // Each flips a second after its last flip, once its picture is sharp: both paths decode
        // every picture shown, however fast they are.
        for (size_t k = 0; k < sessions.size(); ++k) {
            Session& s = *sessions[k];
            if (fired[k] < flips && t >= lastFlip[k] + 1.0 && s.player().navigator().pageCount > 0 &&
                s.detailDrawn(s.player().navigator().currentView, false)) {
                s.instance().fireEvent("Next Slide");
                fired[k] += 1;
                lastFlip[k] = t;
            }
        }
        frameAll();
        frames += 1;
        if (allDone()) break;
    }
    const double settled = nowSeconds() - t0;
    result("sharp", allDone() ? 1 : 0);
    for (int i = 0; i < 30; ++i) frameAll();
    result("peak", statusBytes("VmHWM") - base);
    result("kept", static_cast<double>(RenderLog::peakKeptTogether()));
    result("seconds", settled);
    result("fps", frames / settled);
    const auto records = RenderLog::since(t0);
    int renders = 0;
    for (const RenderRecord& r : records) renders += r.ok ? 1 : 0;
    result("renders", renders);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (!it->ok) continue;
        result(it->request.kind == 0 ? "pw" : "dw", it->request.width);
        result(it->request.kind == 0 ? "ph" : "dh", it->request.height);
    }
    return 0;
}

// Child: the new calls for one picture, `runs` times, decode and resample timed apart; for
// profiling (perf record -g quirra_folder_bench --child new-calls ...).
int childNewCalls(const std::string& path, int pw, int ph, int dw, int dh, int runs) {
    FILE* file = openForRead(path);
    pictures::Source probeSource;
    pictures::Info info;
    if (!file || !probeSource.open(file, static_cast<uint64_t>(fileSize(path)), false) ||
        !pictures::probe(probeSource, info))
        fail("cannot probe " + path);
    std::fclose(file);
    std::vector<uint8_t> out;
    for (int run = 0; run < runs; ++run) {
        for (const auto& [w, h, label] : {std::tuple{pw, ph, "preview"}, std::tuple{dw, dh, "detail"}}) {
            if (w <= 0) continue;
            const double t0 = nowSeconds();
            file = openForRead(path);
            pictures::Source source;
            bool ok = file && source.open(file, static_cast<uint64_t>(fileSize(path)), true);
            if (source.memory() != nullptr) {
                std::fclose(file);
                file = nullptr;
            }
            pictures::DecodeAsk ask;
            const bool turned = info.orientation >= 5;
            const int W = turned ? info.height : info.width, H = turned ? info.width : info.height;
            ask.region = {0, 0, W, H};
            ask.reduceX = double(W) / w;
            ask.reduceY = double(H) / h;
            ask.maxPixels = FolderDoc::kMaxPixels;
            pictures::Reduced reduced;
            const double t1 = nowSeconds();
            ok = ok && pictures::decodeUpright(source, info, ask, {}, reduced);
            if (file) std::fclose(file);
            const double t2 = nowSeconds();
            out.resize(size_t(w) * h * 4);
            ok = ok && pictures::resample(reduced, 0, 0, W, H, out.data(), w, h, {});
            const double t3 = nowSeconds();
            if (!ok) fail("the new calls cannot render " + path);
            std::fprintf(stderr, "%s %dx%d: read %.1f ms, decode %.1f ms to %dx%d (scale %.0f), resample %.1f ms\n", label,
                         w, h, ms(t1 - t0), ms(t2 - t1), reduced.width, reduced.height, reduced.scaleX, ms(t3 - t2));
        }
    }
    return 0;
}

int runChildScenario(int argc, char** argv) {
    const std::vector<std::string> a(argv, argv + argc);
    auto number = [&](size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : 0; };
    if (a.size() == 3 && a[0] == "png") return childPng(a[1], a[2]);
    if (a.size() == 7 && a[0] == "new-calls")
        return childNewCalls(a[1], number(2), number(3), number(4), number(5), number(6));
    if (a.size() == 6 && a[0] == "legacy-picture")
        return childLegacyPicture(a[1], number(2), number(3), number(4), number(5));
    // instances TINY FLIPS LEGACY START...
    if (a.size() >= 5 && a[0] == "instances")
        return childInstances(a[1], std::vector<std::string>(a.begin() + 4, a.end()), number(2), number(3) != 0);
    std::fprintf(stderr, "unknown child scenario\n");
    return 2;
}

// --- 1. Choosing a photo to its first sharp frame ---------------------------------------------

// With `decodeGoal`, the first sharp frame must also come within one decode at the detail's scale,
// both resamples from it and two frame intervals.
void firstPicture(Host& host, const Pictures& pics, const std::string& label, const std::vector<std::string>& photos,
                  bool decodeGoal, int runs, std::vector<Row>& rows) {
    Session s(*host.ctx, *host.lib, kOutW, kOutH);
    plainSession(s, "Cut");
    warmUp(s, pics.tiny);
    std::vector<double> onScreen, sharp, legacyT, newT, decodeT, opened, workerPreview, workerDetail, afterDetail;
    bool oneDecode = true;
    std::vector<double> cpuPreview, cpuDetail, cpuOthers, frameCounts;
    std::vector<uint8_t> scratch;
    int pw = 0, ph = 0, dw = 0, dh = 0;
    for (int run = -1; run < runs; ++run) {  // run -1 warms up the file cache and the upload rate
        // Each run opens the folder anew: nothing is decoded yet.
        const std::string& path = photos[size_t(run + 1) % photos.size()];
        const std::string name = fileNameOf(path);
        s.frame();
        RenderLog::clear();
        const double t0 = nowSeconds(), cpu0 = processCpuSeconds();
        s.set("File", path);
        double tOn = -1.0, tSharp = -1.0;
        int frames = 0;
        const bool ok = s.frameUntil(
            [&] {
                frames += 1;
                const int page = shownIndex(s, name);
                if (page < 0) return false;
                if (tOn < 0 && s.pageDrawn(page)) tOn = nowSeconds() - t0;
                if (s.detailDrawn(page, false)) tSharp = nowSeconds() - t0;
                return tSharp >= 0;
            },
            60.0);
        if (!ok) fail(path + " never became sharp");
        const double cpu = processCpuSeconds() - cpu0;
        const auto records = RenderLog::since(t0);
        const RenderRecord* p = latestRender(records, name, 0);
        const RenderRecord* d = latestRender(records, name, 1);
        if (!p || !d) fail("no preview and detail rendered for " + path);
        pw = p->request.width, ph = p->request.height, dw = d->request.width, dh = d->request.height;
        const double firstStart = records.front().start - t0;
        const double pTime = p->end - p->start, dTime = d->end - d->start, dEnd = d->end - t0;
        double workerCpu = 0.0;
        for (const RenderRecord& r : records) workerCpu += r.cpu;
        const double pCpu = p->cpu, dCpu = d->cpu;
        s.closeDocument();
        const NewCalls n = newCalls(path, pw, ph, dw, dh, scratch);
        const double l = legacyRender(path, pw, ph, dw, dh, scratch);
        if (run < 0) continue;
        onScreen.push_back(tOn);
        sharp.push_back(tSharp);
        newT.push_back(n.total());
        decodeT.push_back(n.total() - n.probe);
        oneDecode = oneDecode && n.oneDecode;
        legacyT.push_back(l);
        opened.push_back(firstStart);
        workerPreview.push_back(pTime);
        workerDetail.push_back(dTime);
        afterDetail.push_back(tSharp - dEnd);
        cpuPreview.push_back(pCpu);
        cpuDetail.push_back(dCpu);
        cpuOthers.push_back(cpu - workerCpu);
        frameCounts.push_back(frames);
    }
    const double a = median(sharp), L = median(legacyT), N = median(newT);
    const double limit = 1.3 * N + 2 * kFramePeriod;
    rows.push_back({format("%s chosen to its first sharp frame at %dx%d (ms)%s", label.c_str(), kOutW, kOutH,
                           ofRuns("median", runs).c_str()),
                    format("%.0f", ms(a)),
                    format("%.0f (legacy: stb decode, upright copy, preview %dx%d and detail %dx%d resampled)", ms(L), pw,
                           ph, dw, dh),
                    format("%.2fx", a / L), "at most 0.25x legacy", goalResult(a <= 0.25 * L)});
    rows.push_back({"same runs, against the new decoder calls for that preview and detail (ms)", format("%.0f", ms(a)),
                    format("%.0f (new: probe, preview, detail); limit 1.3x + 2 intervals = %.0f", ms(N), ms(limit)),
                    format("%.2fx", a / N), "at most 1.3x new + 2 intervals", goalResult(a <= limit)});
    // The picture's preview and detail from one decode: the decode at the detail's scale and the
    // two resamples, without the header probe the listing makes.
    const double D = median(decodeT), decodeLimit = D + 2 * kFramePeriod;
    rows.push_back({"same runs, against one decode at the detail's scale and both resamples from it (ms)",
                    format("%.0f", ms(a)),
                    format("%.0f (%s); limit + 2 intervals = %.0f", ms(D),
                           oneDecode ? "new calls: one decode, preview and detail resampled"
                                     : "new calls: the detail did not fit one decode, a decode each",
                           ms(decodeLimit)),
                    format("%.2fx", a / D), decodeGoal ? "at most that + 2 intervals" : "(shown for comparison)",
                    decodeGoal ? goalResult(oneDecode && a <= decodeLimit) : "-"});
    rows.push_back({"same runs: where the time went (ms; CPU ms of the worker's thread, and of the rest of the "
                    "process: frames, GL)",
                    format("on screen %.0f; worker: first render begun %.0f, preview %.0f (CPU %.0f), detail %.0f (CPU "
                           "%.0f); detail done to sharp frame %.0f; %.0f frames, CPU %.0f",
                           ms(median(onScreen)), ms(median(opened)), ms(median(workerPreview)), ms(median(cpuPreview)),
                           ms(median(workerDetail)), ms(median(cpuDetail)), ms(median(afterDetail)),
                           median(frameCounts), ms(median(cpuOthers))),
                    "-", "-", "(shown for comparison)", "-"});
}

// --- 2. A flip a second with Fade -------------------------------------------------------------

void flips(Host& host, const Pictures& pics, int count, std::vector<Row>& rows) {
    Session s(*host.ctx, *host.lib, kOutW, kOutH);
    plainSession(s, "Fade");
    warmUp(s, pics.tiny);
    openUntilSharp(s, pics.photos24[0]);
    s.frames(1.0);  // as a show flipping once a second has it: the next picture decoded ahead
    std::vector<double> times;
    int within = 0, frames = 0;
    RenderLog::clear();
    const double start = nowSeconds(), cpu0 = processCpuSeconds();
    double next = start;
    for (int f = 0; f < count; ++f) {
        while (nowSeconds() < next) {
            s.frame();
            frames += 1;
        }
        next += 1.0;
        const int before = s.player().navigator().currentView;
        s.instance().fireEvent("Next Slide");
        const double t0 = nowSeconds();
        s.frame();
        frames += 1;
        const int page = s.player().navigator().currentView;
        if (page == before) fail(format("Next Slide did not move from view %d", before + 1));
        double t = kNever;
        for (;;) {
            if (s.detailDrawn(page, false)) {
                t = nowSeconds() - t0;
                break;
            }
            if (nowSeconds() >= next) break;
            s.frame();
            frames += 1;
        }
        times.push_back(t);
        within += t <= 0.5 ? 1 : 0;
    }
    const double elapsed = nowSeconds() - start, cpu = processCpuSeconds() - cpu0;
    const double fps = frames / elapsed;
    const double slowest = *std::max_element(times.begin(), times.end());
    // How the worker fared: its details' wall and CPU time, and the share of a core it had.
    std::vector<double> detailWall, detailCpu;
    double workerCpu = 0.0;
    int cancelled = 0;
    for (const RenderRecord& r : RenderLog::since(start)) {
        workerCpu += r.cpu;
        cancelled += r.cancelled ? 1 : 0;
        if (r.ok && r.request.kind == 1) {
            detailWall.push_back(r.end - r.start);
            detailCpu.push_back(r.cpu);
        }
    }
    rows.push_back({format("Flips once a second with Fade through %zu photos of 6000x4000 at %dx%d (frames at %.1f fps): "
                           "detail drawn within 0.5 s",
                           pics.photos24.size(), kOutW, kOutH, fps),
                    format("%d of %d (median %s ms, slowest %s ms)", within, count, msText(median(times)).c_str(),
                           msText(slowest).c_str()),
                    "-", format("%.0f %%", 100.0 * within / count), "at least 95 %",
                    goalResult(within >= 0.95 * count)});
    rows.push_back({"same flips: the worker (ms; CPU in cores over the flips)",
                    format("details %.0f each (CPU %.0f), %d renders cancelled; worker CPU %.2f, the rest of the "
                           "process %.2f",
                           ms(median(detailWall)), ms(median(detailCpu)), cancelled, workerCpu / elapsed,
                           (cpu - workerCpu) / elapsed),
                    "-", "-", "(shown for comparison)", "-"});
}

// --- 3. The largest PNG -------------------------------------------------------------------------

// Each PNG through the plugin in a child process of its own (on screen, sharp, peak growth),
// then libpng alone on this thread; legacy once, for the first.
void largestPng(const Pictures& pics, int runs, std::vector<Row>& rows) {
    for (size_t k = 0; k < pics.pngs.size(); ++k) {
        const std::string& png = pics.pngs[k];
        std::vector<double> onScreen, sharp, reference, peaks, peaksOnScreen, workerPreview, workerDetail, detailCpu;
        int pw = 0, ph = 0, dw = 0, dh = 0;
        for (int run = 0; run < runs; ++run) {
            const ChildResult c = runChild({"png", pics.tiny, png}, 600.0);
            if (!c.finished) fail("the PNG scenario did not finish");
            onScreen.push_back(c.value("onscreen"));
            sharp.push_back(c.value("sharp"));
            peaks.push_back(c.value("peak"));
            peaksOnScreen.push_back(c.value("peak_onscreen"));
            workerPreview.push_back(c.value("worker_preview"));
            workerDetail.push_back(c.value("worker_detail"));
            detailCpu.push_back(c.value("worker_detail_cpu"));
            pw = int(c.value("pw")), ph = int(c.value("ph")), dw = int(c.value("dw")), dh = int(c.value("dh"));
            reference.push_back(libpngRows(png));
        }
        const double a = median(onScreen), r = median(reference);
        const double fileMiB = static_cast<double>(fileSize(png)) / kMiB;
        const bool held = static_cast<uint64_t>(fileSize(png)) <= pictures::Source::kMemoryBytes;
        rows.push_back({format("A %dx%d PNG (%s, 8-bit RGBA, zlib level 1, %.0f MiB%s) chosen to its preview %dx%d on "
                               "screen (ms)%s",
                               kPngW, kPngH, k == 0 ? "photo-like" : "smooth gradients", fileMiB,
                               held ? ", so held in memory while decoded" : "", pw, ph, ofRuns("median", runs).c_str()),
                        format("%.0f (worker's preview render %.0f)", ms(a), ms(median(workerPreview))),
                        format("%.0f (libpng: every row into one buffer, 8-bit RGBA)", ms(r)), format("%.2fx", a / r),
                        "at most 1.3x", goalResult(a <= 1.3 * r)});
        const double peak = *std::max_element(peaks.begin(), peaks.end());
        const double limit = 128.0 * kMiB;
        rows.push_back({format("same process: peak resident growth until its detail %dx%d is drawn (at %.0f ms; the "
                               "worker's detail render %.0f ms, CPU %.0f ms) (MiB)%s",
                               dw, dh, ms(median(sharp)), ms(median(workerDetail)), ms(median(detailCpu)),
                               ofRuns("largest", runs).c_str()),
                        format("%.1f (%.1f at the preview)", peak / kMiB,
                               *std::max_element(peaksOnScreen.begin(), peaksOnScreen.end()) / kMiB),
                        "128 (limit)", format("%.2f", peak / limit), "at most 128 MiB", goalResult(peak <= limit)});
        if (k > 0) continue;
        const ChildResult l = runChild({"legacy-picture", png, std::to_string(pw), std::to_string(ph), "0", "0"}, 600.0);
        const double lTime = l.value("decode") + l.value("preview");
        rows.push_back({"same PNG through the legacy path, once: decode, upright copy and preview (ms); peak growth",
                        format("%.0f", ms(a)),
                        l.finished ? format("%.0f (decode %.0f); peak %.0f MiB", ms(lTime), ms(l.value("decode")),
                                            l.value("peak") / kMiB)
                                   : std::string("did not finish"),
                        l.finished ? format("%.2fx", a / lTime) : "-", "(shown for comparison)", "-"});
    }
}

// --- 4. Prev while a panorama is decoded ahead --------------------------------------------------

void prevDuringPanorama(Host& host, const Pictures& pics, int runs, std::vector<Row>& rows) {
    Session s(*host.ctx, *host.lib, kOutW, kOutH);
    plainSession(s, "Cut");
    warmUp(s, pics.tiny);
    const auto& f = pics.panoramaFolder;  // wanted photo, photo opened, panorama, photo
    const std::string wanted = fileNameOf(f[0]), panorama = fileNameOf(f[2]);
    std::vector<uint8_t> scratch;
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<double> shown, own, kept, firstCheck;
        int cancelled = 0, measured = 0;
        int pw = 0, ph = 0;
        bool noLongRender = false;
        for (int run = -1; run < runs; ++run) {
            RenderLog::clear();
            openUntilSharp(s, f[1]);
            // The worker goes on to the neighbours: the panorama (next) first, the wanted photo
            // (before) after it. Prev once the panorama's render has run 50 ms.
            RenderRecord busy;
            const bool caught = s.frameUntil(
                [&] {
                    return RenderLog::running(busy) && busy.name == panorama && busy.request.kind == kind &&
                           nowSeconds() - busy.start >= 0.05;
                },
                kind == 0 ? 30.0 : 10.0);
            if (!caught && kind == 1) {
                // The detail is resampled from the decode its preview made: no render of it
                // runs long enough to be interrupted.
                noLongRender = true;
                s.closeDocument();
                break;
            }
            if (!caught) fail("the worker never decoded the panorama ahead");
            if (latestRender(RenderLog::since(0), wanted, 0)) fail("the wanted photo was decoded before the panorama");
            s.instance().fireEvent("Prev Slide");
            const double t0 = nowSeconds();
            if (!s.frameUntil([&] { return shownIndex(s, wanted) == 0 && s.pageDrawn(0); }, 30.0))
                fail("the wanted photo never came on screen");
            const double t = nowSeconds() - t0;
            RenderRecord done;
            double end = 0.0;
            s.frameUntil(
                [&] {
                    for (const RenderRecord& r : RenderLog::since(busy.start))
                        if (r.id == busy.id && r.end != 0.0) {
                            done = r;
                            end = r.end;
                        }
                    return end != 0.0;
                },
                30.0);
            const RenderRecord* p = latestRender(RenderLog::since(0), wanted, 0);
            if (!p) fail("no preview rendered for the wanted photo");
            pw = p->request.width, ph = p->request.height;
            const int dw = p->request.detailWidth, dh = p->request.detailHeight;
            s.closeDocument();
            // Its own preview as renderPage makes it: with the detail's decode when asked with it.
            const NewCalls n = newCalls(f[0], pw, ph, dw, dh, scratch);
            if (run < 0) continue;
            shown.push_back(t);
            own.push_back(n.preview);
            kept.push_back(end - t0);
            firstCheck.push_back(done.checks > 0 ? done.firstCheck - done.start : kNever);
            cancelled += done.cancelled ? 1 : 0;
            measured += 1;
        }
        const char* what = kind == 0 ? "preview" : "detail";
        if (noLongRender) {
            RenderRecord longest{};
            for (const RenderRecord& r : RenderLog::since(0))
                if (r.name == panorama && r.request.kind == 1 && r.end - r.start > longest.end - longest.start) longest = r;
            rows.push_back({format("Prev during the worker's detail of the next picture, a %dx%d panorama", kPanoramaW,
                                   kPanoramaH),
                            format("no detail render ran 50 ms (longest %.0f ms): the detail is resampled from the "
                                   "decode its preview made",
                                   ms(longest.end - longest.start)),
                            "-", "-", "(reported)", "-"});
            continue;
        }
        const double a = median(shown), n = median(own), k = median(kept);
        const double limit = n + 6 * kFramePeriod;
        rows.push_back({format("Prev pressed 50 ms into the worker's %s of the next picture, a %dx%d panorama: the "
                               "photo before on screen (ms)%s",
                               what, kPanoramaW, kPanoramaH, ofRuns("median", runs).c_str()),
                        format("%.0f", ms(a)),
                        format("%.0f (its preview %dx%d, new calls); limit + 6 intervals = %.0f", ms(n), pw, ph,
                               ms(limit)),
                        format("%.2fx", a / n), "within its new preview + 6 intervals", goalResult(a <= limit)});
        rows.push_back({format("same runs: the worker kept by the panorama's %s after Prev (ms)", what),
                        format("%.0f (longest %.0f); cancelled %d of %d; the render's first cancel check came %s ms "
                               "into it",
                               ms(k), ms(*std::max_element(kept.begin(), kept.end())), cancelled, measured,
                               msText(median(firstCheck)).c_str()),
                        "-", "-", "(reported)", "-"});
    }
}

// --- 5. Four instances' memory --------------------------------------------------------------------

void fourInstances(const Pictures& pics, int flipCount, std::vector<Row>& rows) {
    ChildResult runs[2];
    for (int legacy = 0; legacy < 2; ++legacy) {
        std::vector<std::string> args{"instances", pics.tiny, std::to_string(flipCount), std::to_string(legacy)};
        for (const auto& folder : pics.instanceFolders) args.push_back(folder[0]);
        runs[legacy] = runChild(args, 600.0);
        if (!runs[legacy].finished) fail("the four instances did not finish");
    }
    const ChildResult& plugin = runs[0];
    const ChildResult& old = runs[1];
    auto how = [](const ChildResult& c) {
        return format("%.0f renders, %.1f fps, %s in %.1f s", c.value("renders"), c.value("fps"),
                      c.value("sharp") > 0 ? "last pictures sharp" : "last pictures not all sharp", c.value("seconds"));
    };
    const double a = plugin.value("peak"), l = old.value("peak");
    rows.push_back({format("Four instances at %dx%d, each flipping %d times through a folder of 6000x4000 photos (a "
                           "second apart, once sharp; preview %.0fx%.0f, detail %.0fx%.0f): peak resident growth of the "
                           "process (MiB)",
                           kOutW, kOutH, flipCount, plugin.value("pw"), plugin.value("ph"), plugin.value("dw"),
                           plugin.value("dh")),
                    format("%.0f (%s)", a / kMiB, how(plugin).c_str()),
                    format("%.0f (the same instances with the legacy path: every picture decoded whole, each instance's "
                           "last 2 full-size decodes kept; %s)",
                           l / kMiB, how(old).c_str()),
                    format("%.2fx", a / l), "at most 0.25x legacy", goalResult(a <= 0.25 * l)});
    const double ka = plugin.value("kept"), kl = old.value("kept");
    rows.push_back({"same runs: pixels the four decode caches kept together at their peak (MiB)",
                    format("%.1f", ka / kMiB), format("%.1f (legacy)", kl / kMiB), format("%.2fx", ka / kl),
                    "(shown for comparison)", "-"});
}

// --- 6. A picture of one long column ----------------------------------------------------------------

// The picture as a BMP (stb_image in both paths) and as a PNG (libpng in the new one): through
// the plugin to its first sharp frame, then its preview and detail through the new calls, then
// legacy in a child process stopped after 60 s. A file whose header the probe refuses is never
// shown by the plugin; the new decoder is then timed alone with the size given to it.
void tallPicture(Host& host, const Pictures& pics, int runs, std::vector<Row>& rows) {
    Session s(*host.ctx, *host.lib, kOutW, kOutH);
    plainSession(s, "Cut");
    warmUp(s, pics.tiny);
    int pw = 0, ph = 0, dw = 0, dh = 0;
    for (const std::string& path : pics.tall) {
        const std::string name = fileNameOf(path);
        const std::string kind = endsWithNoCase(name, ".png") ? "PNG" : "BMP";
        pictures::Info info;
        const bool probed = probeFile(path, info);
        std::string plugin;
        if (probed) {
            RenderLog::clear();
            const double t0 = nowSeconds();
            s.set("File", path);
            int page = -1;
            const bool sharp = s.frameUntil(
                [&] { return (page = shownIndex(s, name)) >= 0 && s.detailDrawn(page, false); }, 120.0);
            const auto records = RenderLog::since(t0);
            const RenderRecord* p = latestRender(records, name, 0);
            const RenderRecord* d = latestRender(records, name, 1);
            if (sharp && p && d) {
                plugin = format("through the plugin: sharp in %.0f", ms(nowSeconds() - t0));
                pw = p->request.width, ph = p->request.height, dw = d->request.width, dh = d->request.height;
            } else {
                plugin = "through the plugin: not sharp within 120 s";
            }
            s.closeDocument();
        } else {
            // Sized as the other file of the same pixels was asked for.
            info.format = pictures::Format::Png;
            info.width = kTallW;
            info.height = kTallH;
            info.orientation = 1;
            plugin = "the probe refuses its header: the plugin never shows it; the decoder alone, size given";
        }
        if (pw == 0) fail("no preview and detail size for " + path);
        std::vector<double> previews, details;
        std::vector<uint8_t> scratch;
        for (int run = 0; run < runs; ++run) {
            previews.push_back(newRender(path, info, pw, ph, scratch));
            details.push_back(newRender(path, info, dw, dh, scratch));
        }
        const ChildResult l = runChild({"legacy-picture", path, std::to_string(pw), std::to_string(ph),
                                        std::to_string(dw), std::to_string(dh)},
                                       60.0);
        auto legacyText = [&](const char* key) {
            const double v = l.value(key);
            return v >= 0 ? format("%.0f (legacy: resampled after a decode of %.0f)", ms(v), ms(l.value("decode")))
                          : std::string("> 60 s (legacy, stopped)");
        };
        auto newText = [](double v) { return v >= 0 ? format("%.1f", ms(v)) : std::string("fails"); };
        rows.push_back({format("A %dx%d %s (a JPEG holds at most 65500 rows): its preview %dx%d through the new calls "
                               "(ms)%s",
                               kTallW, kTallH, kind.c_str(), pw, ph, ofRuns("median", runs).c_str()),
                        format("%s (%s)", newText(median(previews)).c_str(), plugin.c_str()), legacyText("preview"),
                        "-", "(reported)", "-"});
        rows.push_back({format("same %s: its detail %dx%d through the new calls (ms)", kind.c_str(), dw, dh),
                        newText(median(details)), legacyText("detail"), "-", "(reported)", "-"});
    }
}

// --- 7. Listing a large folder ----------------------------------------------------------------

// Bytes from a JPEG file's start to the end of its frame header (SOF), 0 when there is none.
int64_t bytesToFrameHeaderEnd(const std::string& path) {
    std::vector<uint8_t> d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    d.resize(size_t(fileSize(path)));
    d.resize(std::fread(d.data(), 1, d.size(), f));
    std::fclose(f);
    for (size_t p = 2; p + 4 <= d.size() && d[p] == 0xFF;) {
        const size_t length = size_t(d[p + 2]) << 8 | d[p + 3];
        if (d[p + 1] >= 0xC0 && d[p + 1] <= 0xCF && d[p + 1] != 0xC4 && d[p + 1] != 0xC8 && d[p + 1] != 0xCC)
            return int64_t(p + 2 + length);
        p += 2 + length;
    }
    return 0;
}

void listing(const fs::path& folder, int count, int runs, std::vector<Row>& rows) {
    // Laid out as cameras write them, which is what a probe pays for: an Exif segment with maker
    // notes and a thumbnail (60 KB) and an ICC profile (120 KB) before the picture. 25 distinct
    // grainy pictures, the other names hard links to them.
    fs::create_directories(folder);
    constexpr int kDistinct = 25;
    uint32_t state = 12345u;
    int64_t headerBytes = 0;  // up to the end of every file's frame header, all names together
    for (int i = 0; i < count; ++i) {
        const std::string path = (folder / format("img%05d.jpg", i)).string();
        bool ok;
        if (i < kDistinct) {
            const auto pixels = fixtures::makePixels(640, 480, [&](int x, int y) {
                state = state * 1664525u + 1013904223u;
                return fixtures::Rgba{uint8_t(i * 37 + (state >> 26)), uint8_t(x / 3), uint8_t(y / 2), 255};
            });
            ok = fixtures::writeCameraJpeg(path, 640, 480, pixels, i % 8 + 1, 60000, 120000);
        } else {
            std::error_code error;
            fs::create_hard_link(folder / format("img%05d.jpg", i % kDistinct), path, error);
            ok = !error;
        }
        if (!ok) fail("cannot write " + path);
        headerBytes += bytesToFrameHeaderEnd((folder / format("img%05d.jpg", i % kDistinct)).string());
    }
    std::vector<double> opens, refreshes, bare;
    int64_t probeBytes = 0;
    for (int run = -1; run < runs; ++run) {  // run -1 warms up the file system's cache
        const double t0 = nowSeconds();
        auto opened = FolderDoc::open((folder / "img00000.jpg").string(), FolderDoc::kName, 1);
        const double t1 = nowSeconds();
        if (!opened.first || opened.first->pageCount() != count || opened.first->probeCount() != count)
            fail(format("the folder of %d pictures did not list in full", count));
        probeBytes = opened.first->probeBytes();
        const bool changed = opened.first->refresh();
        const double t2 = nowSeconds();
        if (changed) fail("a refresh found a change where there was none");
        if (run < 0) continue;
        opens.push_back(t1 - t0);
        refreshes.push_back(t2 - t1);
        // What any refresh has to ask the system: every name with its time and size.
        std::vector<FolderEntry> entries;
        const double t3 = nowSeconds();
        listFolder(folder.string(), entries);
        bare.push_back(nowSeconds() - t3);
    }
    const double a = median(opens), b = median(refreshes);
    const int64_t bytes = fileSize((folder / "img00000.jpg").string());
    rows.push_back({format("Listing %d camera JPEGs of %.0f KiB, every header probed (ms), median of %d", count,
                           bytes / 1024.0, runs),
                    format("%.1f", a * 1000), "-", "-", "(reported)", "-"});
    rows.push_back({"same folder: bytes the probes read through the file layer (MiB)",
                    format("%.2f (%.1f KiB a file)", probeBytes / 1048576.0, probeBytes / 1024.0 / count),
                    format("%.1f (every file up to the end of its frame header)", headerBytes / 1048576.0),
                    format("%.3f", double(probeBytes) / double(headerBytes)), "(reported)", "-"});
    rows.push_back({"same folder: a refresh that finds nothing changed (ms)", format("%.2f", b * 1000),
                    format("%.1f (the listing)", a * 1000), format("%.1f %%", 100.0 * b / a), "under 5 %",
                    goalResult(b < 0.05 * a)});
    const double c = median(bare);
    rows.push_back({"same folder: the system's listing alone, names with times and sizes (ms)", format("%.2f", c * 1000),
                    format("%.1f (the listing)", a * 1000), format("%.1f %%", 100.0 * c / a), "(shown for comparison)",
                    "-"});
}

// --- 8. A reload of a big watched folder -----------------------------------------------------------

// A folder of count - 1 pictures (hard links to a few small ones), watched; one arrives. The
// frame that takes the reload against the median frame before it, with "Jump To New" off and on.
void bigReload(Host& host, const fs::path& folder, int count, std::vector<Row>& rows) {
    fs::create_directories(folder);
    constexpr int kDistinct = 4;
    for (int i = 0; i < count - 1; ++i) {
        const std::string path = (folder / format("img%05d.jpg", i)).string();
        bool ok;
        if (i < kDistinct) {
            const auto pixels = fixtures::makePixels(64, 48, [&](int x, int y) {
                return fixtures::Rgba{uint8_t(i * 60), uint8_t(x * 4), uint8_t(y * 5), 255};
            });
            ok = fixtures::writeJpeg(path, 64, 48, pixels, 0, false, 90);
        } else {
            std::error_code error;
            fs::create_hard_link(folder / format("img%05d.jpg", i % kDistinct), path, error);
            ok = !error;
        }
        if (!ok) fail("cannot write " + path);
    }
    for (int jump = 0; jump < 2; ++jump) {
        Session s(*host.ctx, *host.lib, kOutW, kOutH);
        plainSession(s, "Cut");
        s.set("Watch Folder", "on");
        s.set("Jump To New", jump ? "on" : "off");
        openUntilSharp(s, (folder / "img00002.jpg").string());
        std::vector<double> walls;
        const double until = nowSeconds() + 1.5;
        while (nowSeconds() < until) {
            s.frame();
            walls.push_back(s.wallSeconds());
        }
        const double typical = median(walls);
        // The arrival sorts last; with "Jump To New" the instance moves to it.
        const std::string arrival = (folder / format("zz-arrival-%d.jpg", jump)).string();
        fs::copy_file(folder / "img00001.jpg", arrival, fs::copy_options::overwrite_existing);
        const int generation = s.player().docSnapshot().generation;
        double reloadFrame = -1.0;
        s.frameUntil(
            [&] {
                if (s.player().docSnapshot().generation == generation) return false;
                reloadFrame = s.wallSeconds();
                return true;
            },
            20.0);
        if (reloadFrame < 0) fail("the arrival was never taken in");
        if (s.player().docSnapshot().pageSizes.size() != size_t(count)) fail("the reload lost pictures");
        rows.push_back({format("A watched folder of %d pictures takes in an arrival%s: the frame that takes the "
                               "reload (ms)",
                               count, jump ? " with \"Jump To New\"" : ""),
                        format("%.2f (names matched on this thread: %d times)", ms(reloadFrame),
                               s.player().nameIndexBuilds()),
                        format("%.2f (the median frame before it, of %zu)", ms(typical), walls.size()),
                        format("%.2fx", reloadFrame / typical), "at most 1.2x", goalResult(reloadFrame <= 1.2 * typical)});
        s.closeDocument();
        fs::remove(arrival);
    }
}

// --- 9. A stream of arrivals ----------------------------------------------------------------------

// A watched folder with "Jump To New" and Fade: every second a 24-megapixel photo arrives,
// written in pieces over half a second as a camera's transfer does. The share of frames that
// show a picture, and of arrivals shown.
void arrivalStream(Host& host, const Pictures& pics, const fs::path& folder, int count, std::vector<Row>& rows) {
    fs::create_directories(folder);
    fs::copy_file(pics.tiny, folder / "000-start.jpg", fs::copy_options::overwrite_existing);
    Session s(*host.ctx, *host.lib, kOutW, kOutH);
    plainSession(s, "Fade");
    s.set("Watch Folder", "on");
    s.set("Jump To New", "on");
    openUntilSharp(s, (folder / "000-start.jpg").string());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < count; ++i) {
            std::string bytes;
            {
                std::ifstream in(pics.photos24[size_t(i) % pics.photos24.size()], std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), {});
            }
            const fs::path out = folder / format("%03d-arrival.jpg", i + 1);
            std::ofstream file(out, std::ios::binary);
            const size_t piece = bytes.size() / 5 + 1;
            for (size_t at = 0; at < bytes.size(); at += piece) {
                file.write(bytes.data() + at, std::streamsize(std::min(piece, bytes.size() - at)));
                file.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            file.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        done = true;
    });
    int frames = 0, showing = 0;
    std::set<std::string> shown;
    const double end = nowSeconds() + count + 15.0;
    while (nowSeconds() < end && !(done && shown.size() >= size_t(count))) {
        s.frame();
        frames += 1;
        showing += s.anyPageDrawn() ? 1 : 0;
        const int page = s.player().navigator().currentView;
        const auto& names = s.player().docSnapshot().names();
        if (page >= 0 && page < int(names.size()) && s.pageDrawn(page) && names[size_t(page)] != "000-start.jpg")
            shown.insert(names[size_t(page)]);
    }
    writer.join();
    s.closeDocument();
    rows.push_back({format("A stream of %d photos of 6000x4000 arriving a second apart (each written over 0.5 s), "
                           "\"Jump To New\" and Fade: frames that show a picture",
                           count),
                    format("%d of %d", showing, frames), "-", format("%.1f %%", 100.0 * showing / std::max(frames, 1)),
                    "100 %", goalResult(showing == frames)});
    rows.push_back({"same stream: arrivals shown", format("%zu of %d", shown.size(), count), "-", "-", "(reported)", "-"});
}

// --- what the instance shows --------------------------------------------------------------------

// The picture names the instance's shown views hold after the last frame: the incoming (or
// only) view's, and while a transition runs the outgoing view's.
struct ShownNames {
    std::vector<std::string> incoming, outgoing;
    std::vector<int> incomingPages;
};
ShownNames shownNames(Session& s) {
    ShownNames out;
    const Navigator& nav = s.player().navigator();
    const auto& names = s.player().docSnapshot().names();
    const DrawnViews drawn = s.player().shownViews().drawn();
    auto add = [&](int view, std::vector<std::string>& to, std::vector<int>* pages) {
        if (view < 0 || nav.pageCount <= 0) return;
        const ViewPages p = nav.pagesOfView(view);
        for (int k = 0; k < p.count; ++k) {
            if (p.page[k] < 0 || p.page[k] >= static_cast<int>(names.size())) continue;
            to.push_back(names[size_t(p.page[k])]);
            if (pages) pages->push_back(p.page[k]);
        }
    };
    add(drawn.view, out.incoming, &out.incomingPages);
    add(drawn.outgoing, out.outgoing, nullptr);
    return out;
}

// The picture a transition running after the last frame goes to (empty: none runs): the one on
// screen, or the navigation's while the view it goes to is awaited.
std::string runningTo(Session& s, double now) {
    const Navigator& nav = s.player().navigator();
    const ShownViews& shown = s.player().shownViews();
    const auto& names = s.player().docSnapshot().names();
    int view = -1;
    if (shown.transition.active && now - shown.transition.startTime < shown.transition.duration)
        view = shown.transition.toView;
    else if (nav.transition.active && now - nav.transition.startTime < nav.transition.duration)
        view = nav.transition.toView;
    if (view < 0 || nav.pageCount <= 0) return std::string();
    const int page = nav.pagesOfView(view).page[0];
    return page >= 0 && page < static_cast<int>(names.size()) ? names[size_t(page)] : std::string("?");
}

void sleepUntil(double t) {
    const double wait = t - nowSeconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) fail("cannot read " + path);
    return bytes;
}

// When each upload into a folder began and when it was whole in place (kNever until then),
// written by the uploading thread and read between frames.
class Uploads {
public:
    void begin(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        whole_.emplace(name, kNever);
    }
    void whole(const std::string& name, double at) {
        std::lock_guard<std::mutex> lock(mutex_);
        whole_[name] = at;
    }
    // kNever for a name begun and not yet whole; -1 for a name that is not an upload.
    double wholeAt(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = whole_.find(name);
        return it == whole_.end() ? -1.0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, double> whole_;
};

// The running show the arrival figures share: a watched folder at 1920 x 1080 with Fade, auto
// play every 2 s and "Jump To New", started on its first picture, drawn sharp.
void startWall(Session& s, const std::string& first) {
    plainSession(s, "Fade");
    s.set("Seconds", "2");
    s.set("Watch Folder", "on");
    s.set("Jump To New", "on");
    openUntilSharp(s, first);
    s.set("Auto Play", "on");
    s.frames(1.0);
}

// --- 10. From whole to the transition's start ---------------------------------------------------

struct ArrivalDelays {
    std::vector<double> renamed, written;  // seconds, kNever for one never shown
    int early = 0;                         // arrivals shown before they were whole
    // Where the time went, for every arrival shown: from whole to the end of the first frame
    // whose document lists it, to the end of the worker's first render of it, and from there to
    // its transition's start.
    std::vector<double> listed, rendered, waited;
    // From the transition's start to the first frame that draws the arrival.
    std::vector<double> drawnAfter;
    // Arrivals that came while a transition ran (which they wait for), and the delays of those
    // that did not.
    int metTransition = 0;
    std::vector<double> clear;
};

// Photos arriving in a running wall a few seconds apart (each a fresh arrival: the one before
// has had its turn): `renames` whole files renamed in from a folder beside it, then `written`
// written in place in five pieces 0.1 s apart. For each, the time from its rename (or the close
// after its last write) to the end of the first frame whose incoming shown view is it: the frame
// its transition starts in. With `notifications` off the timed listing alone finds them.
ArrivalDelays arrivalsToScreen(Host& host, const Pictures& pics, const fs::path& folder, int renames, int written,
                               bool notifications) {
    const fs::path staging = folder.string() + "-staging";
    fs::create_directories(folder);
    fs::create_directories(staging);
    const std::string first = ensureLink(pics.photos24[0], folder / "000-first.jpg");
    ensureLink(pics.photos24[1], folder / "001-second.jpg");
    RenderWorker::setFolderListingForTesting(RenderWorker::kRecheckSeconds, notifications);
    ArrivalDelays out;
    {
        Session s(*host.ctx, *host.lib, kOutW, kOutH);
        startWall(s, first);
        const int count = renames + written;
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back(format("a%03d-%s.jpg", i + 1, i < renames ? "renamed" : "written"));
        Uploads uploads;
        // Gaps of 3 to 4 s, so that arrivals meet the show at every point of its 2 s steps.
        std::vector<double> due;
        double at = nowSeconds() + 1.0;
        for (int i = 0; i < count; ++i, at += 3.0 + 0.25 * (i % 5)) due.push_back(at);
        std::thread writer([&] {
            for (int i = 0; i < count; ++i) {
                const std::string& source = pics.photos24[size_t(i + 2) % pics.photos24.size()];
                if (i < renames) {
                    std::error_code e;
                    fs::copy_file(source, staging / names[size_t(i)], fs::copy_options::overwrite_existing, e);
                    if (e) fail("cannot copy " + source);
                    sleepUntil(due[size_t(i)]);
                    uploads.begin(names[size_t(i)]);
                    const double t = nowSeconds();
                    fs::rename(staging / names[size_t(i)], folder / names[size_t(i)], e);
                    if (e) fail("cannot rename into " + folder.string());
                    uploads.whole(names[size_t(i)], t);
                } else {
                    const std::string bytes = fileBytes(source);
                    sleepUntil(due[size_t(i)]);
                    uploads.begin(names[size_t(i)]);
                    std::ofstream file(folder / names[size_t(i)], std::ios::binary);
                    const size_t piece = bytes.size() / 5 + 1;
                    for (size_t p = 0; p < bytes.size(); p += piece) {
                        if (p > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        file.write(bytes.data() + p, std::streamsize(std::min(piece, bytes.size() - p)));
                        file.flush();
                    }
                    file.close();
                    uploads.whole(names[size_t(i)], nowSeconds());
                }
            }
        });
        std::map<std::string, double> delays, listedAt, shownAt, drawnAt;
        // Each frame's end and, when a transition ran (on screen, or of the navigation while the
        // view it goes to is awaited: an arrival waits for either), the picture it went to.
        std::vector<std::pair<double, std::string>> transitions;
        std::set<std::string> early;
        const double t0 = nowSeconds();
        const double end = due.back() + 15.0;
        while (nowSeconds() < end && drawnAt.size() + early.size() < size_t(count)) {
            s.frame();
            const double frameEnd = nowSeconds();
            transitions.emplace_back(frameEnd, runningTo(s, frameEnd));
            for (const std::string& name : s.player().docSnapshot().names())
                if (name[0] == 'a' && !listedAt.count(name)) listedAt[name] = frameEnd;
            const ShownNames shown = shownNames(s);
            for (size_t k = 0; k < shown.incoming.size(); ++k) {
                const std::string& name = shown.incoming[k];
                if (drawnAt.count(name) || early.count(name)) continue;
                const double whole = uploads.wholeAt(name);
                if (whole < 0) continue;  // not an arrival
                if (whole > frameEnd) {
                    early.insert(name);
                } else if (!delays.count(name)) {
                    delays[name] = frameEnd - whole;
                    shownAt[name] = frameEnd;
                }
                if (delays.count(name) && s.pageDrawn(shown.incomingPages[k])) drawnAt[name] = frameEnd;
            }
        }
        writer.join();
        for (int i = 0; i < count; ++i) {
            const auto it = delays.find(names[size_t(i)]);
            (i < renames ? out.renamed : out.written).push_back(it == delays.end() ? kNever : it->second);
        }
        out.early = static_cast<int>(early.size());
        const std::vector<RenderRecord> records = RenderLog::since(t0);
        for (const auto& [name, delay] : delays) {
            const double whole = uploads.wholeAt(name);
            double rendered = kNever;
            for (const RenderRecord& r : records)
                if (r.ok && r.name == name && r.end > 0) rendered = std::min(rendered, r.end);
            const auto listed = listedAt.find(name);
            if (listed != listedAt.end()) out.listed.push_back(listed->second - whole);
            out.rendered.push_back(rendered - whole);
            out.waited.push_back(whole + delay - rendered);
            const auto drawn = drawnAt.find(name);
            out.drawnAfter.push_back(drawn == drawnAt.end() ? kNever : drawn->second - shownAt[name]);
            bool met = false;
            // The frames after it was whole and before the one its transition starts in.
            for (const auto& [at, to] : transitions)
                met = met || (!to.empty() && to != name && at > whole && at < shownAt[name]);
            out.metTransition += met ? 1 : 0;
            if (!met) out.clear.push_back(delay);
        }
        s.closeDocument();
    }
    RenderWorker::setFolderListingForTesting(RenderWorker::kRecheckSeconds, true);
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return out;
}

double slowest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }
int shownCount(const std::vector<double>& v) {
    return static_cast<int>(std::count_if(v.begin(), v.end(), [](double d) { return std::isfinite(d); }));
}
std::string delayText(const std::vector<double>& v) {
    return format("median %s, slowest %s (%d of %zu shown)", msText(median(v)).c_str(), msText(slowest(v)).c_str(),
                  shownCount(v), v.size());
}

std::string ratioText(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty() || median(b) <= 0) return "-";
    return format("%.2fx (medians)", median(a) / median(b));
}

void wholeToTransition(Host& host, const Pictures& pics, const fs::path& folder, bool quick, std::vector<Row>& rows) {
    const int renames = quick ? 5 : 20, written = quick ? 2 : 5;
    const ArrivalDelays told = arrivalsToScreen(host, pics, folder / "told", renames, written, true);
    const ArrivalDelays listed = arrivalsToScreen(host, pics, folder / "listed", renames, written, false);
    constexpr double kGoal = 0.5;
    auto row = [&](const std::string& what, const std::vector<double>& a, const std::vector<double>& b) {
        const bool met = slowest(a) <= kGoal && told.early == 0;
        rows.push_back({what, delayText(a), delayText(b) + " (the timed listing alone, every 2 s)",
                        ratioText(a, b), "at most 500 (each)",
                        goalResult(met)});
    };
    row(format("%d 24-megapixel JPEGs renamed one at a time into a watched folder 3 to 4 s apart (1920x1080, 60 "
               "fps, Fade, auto play 2 s, \"Jump To New\"), with the system's notifications: from the rename to the "
               "end of the first frame whose incoming shown view is the arrival: its transition's start (ms)",
               renames),
        told.renamed, listed.renamed);
    row(format("same wall: %d written in place in 5 pieces 0.1 s apart: from the close after the last write (ms)",
               written),
        told.written, listed.written);
    auto clearText = [](const ArrivalDelays& d) {
        return format("median %s, slowest %s (%zu arrivals; %d more came during a transition)",
                      msText(median(d.clear)).c_str(), msText(slowest(d.clear)).c_str(), d.clear.size(),
                      d.metTransition);
    };
    auto split = [](const ArrivalDelays& d) {
        return format("to its name listed: median %s, slowest %s; to the worker's first picture of it: median %s, "
                      "slowest %s; from that to the transition's start: median %s, slowest %s; from the "
                      "transition's start to the first frame that draws the arrival (once the fade's weight "
                      "for it is above the least drawn): median %s, slowest %s",
                      msText(median(d.listed)).c_str(), msText(slowest(d.listed)).c_str(),
                      msText(median(d.rendered)).c_str(), msText(slowest(d.rendered)).c_str(),
                      msText(median(d.waited)).c_str(), msText(slowest(d.waited)).c_str(),
                      msText(median(d.drawnAfter)).c_str(), msText(slowest(d.drawnAfter)).c_str());
    };
    rows.push_back({"same arrivals (renamed and written) that came while no transition ran (an arrival waits for a "
                    "running one, of 0.8 s here, on screen or of a step whose picture is awaited): whole to the "
                    "transition's start (ms)",
                    clearText(told), clearText(listed), ratioText(told.clear, listed.clear), "at most 500 (each)",
                    goalResult(!told.clear.empty() && slowest(told.clear) <= kGoal)});
    rows.push_back({"same arrivals (renamed and written), where the time goes from whole (ms)",
                    split(told) + " (notifications)", split(listed) + " (timed listing)", "-", "(reported)", "-"});
    if (told.early + listed.early > 0)
        rows.push_back({"same arrivals: shown before they were whole",
                        format("%d (notifications), %d (timed listing)", told.early, listed.early), "-", "-", "none",
                        goalResult(false)});
}

// --- 11. Stalled uploads ----------------------------------------------------------------------------

// The stalled uploads' photos: camera-like above, and below the middle one colour for all of
// them (with grain), so that a frame's lower part tells a whole picture, or a fade between
// whole ones, from one drawn from a file cut short.
constexpr uint8_t kLower[3] = {30, 200, 60};

fixtures::RowSource halvesRows(int width, int height, int index) {
    fixtures::RowSource top = photoRows(width, height, index);
    uint32_t state = 977u + static_cast<uint32_t>(index) * 31u;
    return [=](int y, uint8_t* row) mutable {
        if (y < height / 2) return top(y, row);
        for (int x = 0; x < width; ++x, row += 4) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 27) - 16;
            for (int c = 0; c < 3; ++c) row[c] = static_cast<uint8_t>(std::clamp(kLower[c] + grain, 0, 255));
            row[3] = 255;
        }
    };
}

// A frame read back (rows from the bottom) at 1920 x 1080 shows whole pictures only: a picture
// in its upper part and, in three bands of its lower part (where a 6000 x 4000 picture fills
// the height), the lower colour within `tolerance` of `lower`, opaque.
struct BandMeans {
    double c[4][4] = {};  // band 0 in the upper half, 1 to 3 below: R, G, B, A
};
BandMeans bandMeans(const std::vector<uint8_t>& px) {
    constexpr double kBands[4] = {0.25, 0.62, 0.78, 0.94};
    constexpr int kX0 = kOutW / 2 - 200, kX1 = kOutW / 2 + 200, kRows = 12;
    BandMeans m;
    for (int b = 0; b < 4; ++b) {
        const int top = static_cast<int>(kBands[b] * kOutH);
        double sum[4] = {};
        for (int y = top; y < top + kRows; ++y) {
            const uint8_t* row = &px[size_t(kOutH - 1 - y) * kOutW * 4];
            for (int x = kX0; x < kX1; ++x)
                for (int c = 0; c < 4; ++c) sum[c] += row[size_t(x) * 4 + size_t(c)];
        }
        for (int c = 0; c < 4; ++c) m.c[b][c] = sum[c] / (kRows * (kX1 - kX0));
    }
    return m;
}
// The largest difference of the lower bands from the lower colour, over every channel.
double lowerDeviation(const BandMeans& m, const double lower[3]) {
    double d = 0.0;
    for (int b = 1; b < 4; ++b)
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(m.c[b][c] - lower[c]));
    return d;
}
bool wholeLook(const BandMeans& m, const double lower[3], double tolerance) {
    if (m.c[0][3] < 250) return false;
    for (int b = 1; b < 4; ++b) {
        if (m.c[b][3] < 250) return false;
        for (int c = 0; c < 3; ++c)
            if (std::abs(m.c[b][c] - lower[c]) > tolerance) return false;
    }
    return true;
}

// A running wall while uploads stall part way: 40 % of a 24-megapixel JPEG written and flushed,
// the file kept open, a pause, then the rest; then one cut off at half and never finished. Every
// frame read back: the share that shows whole pictures only, until 25 s after the cut (it joins
// at 30 s unchanged, drawn in part, by design: counted apart after that).
void stalledUploads(Host& host, const Pictures& pics, const fs::path& folder, bool quick, std::vector<Row>& rows) {
    fs::create_directories(folder);
    const std::string first = ensureLink(pics.halves[0], folder / "000-first.jpg");
    ensureLink(pics.halves[1], folder / "001-second.jpg");
    ensureLink(pics.halves[2], folder / "002-third.jpg");
    const std::vector<int> pauses = quick ? std::vector<int>{3} : std::vector<int>{3, 5, 10};
    const double cutWindow = quick ? 8.0 : 25.0, cutAfter = quick ? 0.0 : 42.0;
    Session s(*host.ctx, *host.lib, kOutW, kOutH);
    startWall(s, first);
    std::vector<uint8_t> px;
    // The lower colour as drawn, from the first picture (whole) on screen.
    s.frame();
    host.ctx->readPixelsBottomUp(host.ctx->fbo(), kOutW, kOutH, &px);
    const BandMeans calibration = bandMeans(px);
    double lower[3];
    for (int c = 0; c < 3; ++c) {
        lower[c] = calibration.c[3][c];
        if (std::abs(lower[c] - kLower[c]) > 20) fail("the whole picture's lower part is not drawn in its colour");
    }
    constexpr double kTolerance = 2.0;
    if (!wholeLook(calibration, lower, kTolerance)) fail("a whole picture on screen does not look whole");

    Uploads uploads;
    const std::string cutName = "u9-cut-off.jpg";
    std::vector<std::string> names;
    for (int pause : pauses) names.push_back(format("u%d-paused-%02ds.jpg", int(names.size()) + 1, pause));
    std::atomic<double> cutAt{kNever};
    std::thread writer([&] {
        for (size_t k = 0; k <= pauses.size(); ++k) {
            const bool cut = k == pauses.size();
            const std::string name = cut ? cutName : names[k];
            const std::string bytes = fileBytes(pics.halves[3 + k]);
            const size_t part = cut ? bytes.size() / 2 : bytes.size() * 2 / 5;
            uploads.begin(name);
            std::ofstream file(folder / name, std::ios::binary);
            file.write(bytes.data(), std::streamsize(part));
            file.flush();
            if (cut) {
                file.close();
                cutAt = nowSeconds();
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(pauses[k]));
            file.write(bytes.data() + part, std::streamsize(bytes.size() - part));
            file.close();
            uploads.whole(name, nowSeconds());
            std::this_thread::sleep_for(std::chrono::seconds(4));  // its turn on the wall
        }
    });
    int frames = 0, whole = 0, byLook = 0, byState = 0, cutFrames = 0, cutNotWhole = 0;
    double cutJoined = kNever, largestWholeDeviation = 0.0;
    std::set<std::string> shownWhole;
    const double limit = nowSeconds() + 30.0 + pauses.size() * 20.0 + cutAfter;
    while (nowSeconds() < limit) {
        const double cut = cutAt.load();
        if (nowSeconds() > cut + std::max(cutWindow, cutAfter)) break;
        const bool inWindow = nowSeconds() <= cut + cutWindow;
        s.frame();
        const double frameEnd = nowSeconds();
        host.ctx->readPixelsBottomUp(host.ctx->fbo(), kOutW, kOutH, &px);
        const BandMeans means = bandMeans(px);
        const bool looksWhole = wholeLook(means, lower, kTolerance);
        // A picture on screen that was not yet whole when the frame ended was read short.
        const ShownNames shown = shownNames(s);
        bool early = false, showsCut = false;
        for (const auto* list : {&shown.incoming, &shown.outgoing})
            for (const std::string& name : *list) {
                if (name == cutName) showsCut = true;
                else if (uploads.wholeAt(name) > frameEnd) early = true;
                else if (uploads.wholeAt(name) >= 0) shownWhole.insert(name);
            }
        if (inWindow) {
            frames += 1;
            early = early || showsCut;
            whole += looksWhole && !early ? 1 : 0;
            byLook += looksWhole ? 0 : 1;
            byState += early ? 1 : 0;
            if (looksWhole && !early)
                largestWholeDeviation = std::max(largestWholeDeviation, lowerDeviation(means, lower));
        } else if (showsCut) {
            if (!std::isfinite(cutJoined)) cutJoined = frameEnd - cut;
            // Frames that draw it: a fade leaves out a view whose weight is below the least drawn.
            const auto& names = s.player().docSnapshot().names();
            const auto at = std::find(names.begin(), names.end(), cutName);
            if (at != names.end() && s.pageDrawn(static_cast<int>(at - names.begin()))) {
                cutFrames += 1;
                cutNotWhole += looksWhole ? 0 : 1;
            }
        }
    }
    writer.join();
    s.closeDocument();
    std::string pauseText;
    for (int pause : pauses) pauseText += format("%s%d", pauseText.empty() ? "" : ", ", pause);
    rows.push_back({format("A running wall (Fade, auto play 2 s, \"Jump To New\") while uploads of 24-megapixel JPEGs "
                           "stall: 40 %% written and flushed, the file kept open %s s, then the rest; then one cut "
                           "off at half (until %.0f s after it): frames that show whole pictures only, every frame "
                           "read back",
                           pauseText.c_str(), cutWindow),
                    format("%d of %d", whole, frames),
                    format("not whole: %d by the read-back colours of the pictures' lower part (a frame is whole "
                           "within %.0f of the colour; the most seen in one was %.1f), %d showing an upload before "
                           "it was whole; paused uploads shown once whole: %zu of %zu",
                           byLook, kTolerance, largestWholeDeviation, byState, shownWhole.size(), pauses.size()),
                    format("%.2f %%", 100.0 * whole / std::max(frames, 1)), "100 %",
                    goalResult(whole == frames && frames > 0)});
    if (cutAfter > 0)
        rows.push_back({"same wall: the upload cut off at half, after it joins unchanged (by design, drawn in part): "
                        "when it first shows, and its frames read back as not whole",
                        std::isfinite(cutJoined) ? format("%.1f s after its last write", cutJoined) : "never shown",
                        format("%d of the %d frames that draw it read as not whole (the read-back sees a picture "
                               "cut short)",
                               cutNotWhole, cutFrames),
                        "-", "(reported)", "-"});
}

// --- the pictures each figure needs -------------------------------------------------------------

Pictures makePictures(const Figures& wanted) {
    using fixtures::JpegKind;
    const fs::path store = pictureStore();
    Pictures p;
    p.tiny = ensurePicture(store / "tiny" / "tiny.jpg", [](const std::string& out) {
        return fixtures::writeJpegRows(out, 64, 48, photoRows(64, 48, 0), fixtures::JpegKind::Baseline, 90);
    });
    const bool photos24 = wanted(1) || wanted(2) || wanted(4) || wanted(5) || wanted(9) || wanted(10);
    if (wanted(1)) {
        p.photos12 = photoSet(store / "photos-12mp", 3, 4000, 3000, JpegKind::Baseline, 100);
        p.progressive24 = photoSet(store / "photos-24mp-progressive", 3, 6000, 4000, JpegKind::Progressive, 200);
    }
    if (photos24) p.photos24 = photoSet(store / "photos-24mp", 24, 6000, 4000, JpegKind::Baseline, 0);
    if (wanted(3)) {
        p.pngs.push_back(ensurePicture(store / "png-160mp" / "poster.png", [](const std::string& out) {
            return fixtures::writePngRows(out, kPngW, kPngH, photoRows(kPngW, kPngH, 3), fixtures::PngKind::Rgba8, 1);
        }));
        // Gradients with a little noise in two columns of five: under Source::kMemoryBytes, so the
        // decoder holds the whole file beside its pixels.
        p.pngs.push_back(ensurePicture(store / "png-160mp-smooth" / "poster.png", [](const std::string& out) {
            uint32_t state = 1;
            return fixtures::writePngRows(
                out, kPngW, kPngH,
                [&](int y, uint8_t* row) {
                    for (int x = 0; x < kPngW; ++x, row += 4) {
                        state = state * 1664525u + 1013904223u;
                        const int noise = x % 5 < 2 ? static_cast<int>(state >> 31) : 0;
                        row[0] = uint8_t(x * 255 / kPngW + noise);
                        row[1] = uint8_t(y * 255 / kPngH);
                        row[2] = uint8_t((x + y) >> 6);
                        row[3] = 255;
                    }
                },
                fixtures::PngKind::Rgba8, 1);
        }));
    }
    if (wanted(4)) {
        const fs::path folder = store / "panorama";
        p.panoramaFolder = {ensureLink(p.photos24[0], folder / "01-photo.jpg"),
                            ensureLink(p.photos24[1], folder / "02-photo.jpg"),
                            ensurePhoto(folder / "03-panorama.jpg", kPanoramaW, kPanoramaH, 7, JpegKind::Baseline),
                            ensureLink(p.photos24[2], folder / "04-photo.jpg")};
    }
    if (wanted(5))
        for (int k = 0; k < 4; ++k) {
            std::vector<std::string> folder;
            for (size_t i = 0; i < p.photos24.size(); ++i) {
                // Each instance starts a quarter of the folder further on.
                const size_t j = (i + size_t(k) * p.photos24.size() / 4) % p.photos24.size();
                folder.push_back(ensureLink(p.photos24[j], store / format("instance%d", k) / format("photo%02zu.jpg", i + 1)));
            }
            p.instanceFolders.push_back(folder);
        }
    if (wanted(6)) {
        const auto column = [](int y, uint8_t* row) {
            for (int x = 0; x < kTallW; ++x, row += 4)
                row[0] = uint8_t(y >> 8), row[1] = uint8_t(y), row[2] = uint8_t(x * 60), row[3] = 255;
        };
        p.tall.push_back(ensurePicture(store / "tall-bmp" / "column.bmp", [&](const std::string& out) {
            std::vector<uint8_t> pixels(size_t(kTallW) * kTallH * 4);
            for (int y = 0; y < kTallH; ++y) column(y, &pixels[size_t(y) * kTallW * 4]);
            return fixtures::writeBmp(out, kTallW, kTallH, pixels);
        }));
        p.tall.push_back(ensurePicture(store / "tall-png" / "column.png", [&](const std::string& out) {
            return writeTallPng(out, kTallW, kTallH, column);
        }));
    }
    if (wanted(11)) p.halves = photoSet(store / "photos-24mp-halves", 7, 6000, 4000, JpegKind::Baseline, 300, halvesRows);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) return runChildScenario(argc - 2, argv + 2);
    BenchArgs args;
    args.only = "123456789,10,11";
    if (!parseBenchArgs(argc, argv, args)) return 2;
    const bool quick = args.quick;
    const Figures wanted(args.only);
    const std::string loadBefore = loadAverage();
    const double start = nowSeconds();

    const Pictures pics = makePictures(wanted);
    Host host = makeHost();
    std::vector<Row> rows;
    if (wanted(1)) {
        const int runs = quick ? 1 : 3;
        firstPicture(host, pics, "A 4000x3000 JPEG (12 MP, quality 90)", pics.photos12, true, runs, rows);
        firstPicture(host, pics, "A 6000x4000 JPEG (24 MP, quality 90)", pics.photos24, false, runs, rows);
        firstPicture(host, pics, "A 6000x4000 progressive JPEG (24 MP, quality 90)", pics.progressive24, false,
                     runs, rows);
    }
    if (wanted(2)) flips(host, pics, quick ? 8 : 24, rows);
    if (wanted(3)) largestPng(pics, 1, rows);
    if (wanted(4)) prevDuringPanorama(host, pics, quick ? 1 : 2, rows);
    if (wanted(5)) fourInstances(pics, quick ? 1 : 2, rows);
    if (wanted(6)) tallPicture(host, pics, quick ? 1 : 3, rows);
    if (wanted(7)) {
        const fs::path folder = fs::temp_directory_path() / format("quirra-folder-bench-%d", static_cast<int>(getpid()));
        listing(folder / "many", quick ? 1000 : 5000, quick ? 3 : 7, rows);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    if (wanted(9)) {
        const fs::path folder = fs::temp_directory_path() / format("quirra-folder-bench-%d", static_cast<int>(getpid()));
        arrivalStream(host, pics, folder / "stream", quick ? 6 : 20, rows);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    if (wanted(10)) {
        const fs::path folder = fs::temp_directory_path() / format("quirra-folder-bench-%d", static_cast<int>(getpid()));
        wholeToTransition(host, pics, folder / "arrivals", quick, rows);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    if (wanted(11)) {
        const fs::path folder = fs::temp_directory_path() / format("quirra-folder-bench-%d", static_cast<int>(getpid()));
        stalledUploads(host, pics, folder / "stalled", quick, rows);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    if (wanted(8)) {
        const fs::path folder = fs::temp_directory_path() / format("quirra-folder-bench-%d", static_cast<int>(getpid()));
        bigReload(host, folder / "big", quick ? 5000 : 20000, rows);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    printTable(format("Picture folders (%s, %s, %.0f s; load average %s before, %s after, %ld cores)",
                      host.ctx->rendererString().c_str(), quick ? "quick run" : "full run", nowSeconds() - start,
                      loadBefore.c_str(), loadAverage().c_str(), cores),
               "Quirra Slides", rows, args.out, args.baseline,
               {"chosen to its first sharp frame", "Flips once a second with Fade", "the photo before on screen"});
    return 0;
}
