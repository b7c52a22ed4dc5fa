// Picture folders, measured side by side in one run and printed as one table:
//
//  1. A folder of 24 JPEG photos of 12 megapixels at 1920 x 1080: time from choosing one in
//     "File" to its first sharp frame (the detail drawn; and with its fade from the preview
//     done), against the decoder and resampler alone doing what that frame needs: read the
//     header, decode the picture, resample it to the preview and to the detail size.
//  2. Flips once a second through that folder: the share of flips whose first frame shows the
//     new picture sharp.
//  3. Memory of the decode cache while every photo is drawn in turn (preview and detail of
//     each), against its 400 MiB limit; and with the decode in progress counted in.
//  4. Listing a folder of 5000 small pictures with every header probed, and a refresh of it
//     that finds nothing changed.
//
// The plugin's code is linked in, registered as Quirra Slides and driven through plugMain as a
// host drives it; the benchmark inspects the instance between frames to tell a sharp picture
// from its preview. Figures 3 and 4 call the folder document directly on this thread. A
// benchmark reports: the exit code is 0 whether or not goals are met.
//
//   quirra_folder_bench [--quick] [--only 1234] [--out FILE]
//     --quick  fewer photos, runs and flips, a smaller folder to list: a smoke run
//     --only   the numbered figures to measure
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tools/make_pictures.h"
#include "bench_session.h"
#include "doc/folder_doc.h"
#include "legacy_pictures.h"
#include "ffgl/abi.h"
#include "play/requests.h"
#include "shell/identity.h"

namespace {

using namespace quirra;
using namespace quirra::benchsupport;
namespace fs = std::filesystem;

constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;

// A photo-like picture: smooth light, hills, and fine grain that JPEG has to keep.
bool writePhoto(const std::string& path, int index) {
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(index * 7919);
    const float hue = static_cast<float>(index % 6) / 6.f;
    const auto pixels = fixtures::makePixels(kPhotoWidth, kPhotoHeight, [&](int x, int y) {
        state = state * 1664525u + 1013904223u;
        const int grain = static_cast<int>(state >> 27) - 16;
        const float fx = static_cast<float>(x) / kPhotoWidth, fy = static_cast<float>(y) / kPhotoHeight;
        const float hill = 0.6f + 0.1f * std::sin(fx * 9.f + hue * 6.f) + 0.05f * std::sin(fx * 31.f);
        float r, g, b;
        if (fy > hill) {
            r = 40 + 60 * fy;
            g = 90 + 80 * (1 - fy);
            b = 40;
        } else {
            r = 120 + 120 * hue + 60 * fy;
            g = 140 + 60 * fy;
            b = 230 - 80 * fy;
        }
        auto c = [&](float v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + grain, 0, 255)); };
        return fixtures::Rgba{c(r), c(g), c(b), 255};
    });
    return fixtures::writeJpeg(path, kPhotoWidth, kPhotoHeight, pixels, 0, false, 90);
}

// The decoder and resampler alone: what the first sharp frame of a picture needs.
double directSeconds(const std::string& path, int pw, int ph, int dw, int dh, std::vector<uint8_t>& out) {
    const double t0 = nowSeconds();
    legacy::Picture picture;
    if (!legacy::decode(path, FolderDoc::kMaxPixels, picture)) return -1.0;
    out.resize(std::max(size_t(pw) * ph, size_t(dw) * dh) * 4);
    if (!legacy::resize(picture, out.data(), pw, ph) || !legacy::resize(picture, out.data(), dw, dh)) return -1.0;
    return nowSeconds() - t0;
}

// --- 1. Choosing a photo to its first sharp frame -------------------------------------------------

void firstPicture(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const std::vector<std::string>& photos, int runs,
                  std::vector<Row>& rows) {
    constexpr int W = 1920, H = 1080;
    Session s(ctx, lib, W, H);
    s.set("Auto Play", "off");
    s.set("Transition", "Cut");
    // A plain background: on a software renderer the blurred fill would compete for the CPU
    // with the decoding being measured.
    s.set("Background", "Transparent");
    std::vector<double> drawn, sharp, reference, frameCounts;
    std::vector<uint8_t> scratch;
    int pw = 0, ph = 0, dw = 0, dh = 0;
    for (int run = -1; run < runs; ++run) {  // run -1 warms up the shaders and the upload rate
        // Each run opens the folder anew at another photo: nothing is decoded yet.
        const int pick = (run + 1) * 5 % static_cast<int>(photos.size());
        s.frame();
        const double t0 = nowSeconds();
        s.set("File", photos[pick]);
        double tDrawn = -1.0;
        int frames = 0;
        const bool ok = s.frameUntil(
            [&] {
                frames += 1;
                const int page = s.player().navigator().currentView;
                if (s.player().navigator().pageCount == 0 || page != pick) return false;
                if (tDrawn < 0 && s.detailDrawn(page, false)) tDrawn = nowSeconds() - t0;
                return s.detailDrawn(page, true);
            },
            60.0);
        const double tSharp = nowSeconds() - t0;
        if (!ok) {
            std::fprintf(stderr, "%s never became sharp\n", photos[pick].c_str());
            std::exit(1);
        }
        const PageTextures* e = s.cache().findPageTextures(pick);
        pw = e->previewKey.width;
        ph = e->previewKey.height;
        dw = e->current.width;
        dh = e->current.height;
        s.set("File", "");
        s.frameUntil([&] { return s.player().navigator().pageCount == 0; }, 30.0);
        const double ref = directSeconds(photos[pick], pw, ph, dw, dh, scratch);
        if (ref < 0) {
            std::fprintf(stderr, "%s: cannot decode and resample it directly\n", photos[pick].c_str());
            std::exit(1);
        }
        if (run < 0) continue;
        drawn.push_back(tDrawn);
        sharp.push_back(tSharp);
        frameCounts.push_back(frames);
        reference.push_back(ref);
    }
    const double r = median(reference), a = median(drawn), b = median(sharp);
    const std::string ref =
        format("%.1f (decode, preview %dx%d, detail %dx%d)", r * 1000, pw, ph, dw, dh);
    const std::string scenario =
        format("%zu JPEG photos of %dx%d, plain background", photos.size(), kPhotoWidth, kPhotoHeight);
    rows.push_back({format("Choosing a photo to its first sharp frame (ms), %s, median of %d", scenario.c_str(), runs),
                    format("%.1f (%.0f frames)", a * 1000, median(frameCounts)), ref, format("%.2fx", a / r),
                    "within 1.3x", goalResult(a <= 1.3 * r)});
    rows.push_back({"same runs: until its fade from the preview is done (ms)", format("%.1f", b * 1000), ref,
                    format("%.2fx", b / r), "(shown for comparison)", "-"});
}

// --- 2. A flip a second ------------------------------------------------------------------------

void flips(qhost::GlContext& ctx, qhost::PluginLibrary& lib, const std::vector<std::string>& photos, int count,
           std::vector<Row>& rows) {
    Session s(ctx, lib, 1920, 1080);
    s.set("Auto Play", "off");
    s.set("Transition", "Cut");
    s.set("Background", "Transparent");
    s.set("File", photos[0]);
    if (!s.frameUntil([&] { return s.player().navigator().pageCount > 0 && s.detailDrawn(0, true); }, 60.0)) {
        std::fprintf(stderr, "the first photo never became sharp\n");
        std::exit(1);
    }
    const FlipCount f = flipOnceASecond(s, "Next Slide", count);
    rows.push_back({format("Flips once a second through %zu photos (frames at %.1f fps): first frame sharp",
                           photos.size(), f.fps),
                    format("%d of %d", f.sharp, f.done), "-",
                    format("%.0f %%", f.done ? 100.0 * f.sharp / f.done : 0.0), "100 %", goalResult(f.sharp == f.done)});
}

// --- 3. Decode cache memory -------------------------------------------------------------------

void decodeMemory(const std::vector<std::string>& photos, std::vector<Row>& rows) {
    auto opened = FolderDoc::open(photos[0], FolderDoc::kName, 1);
    if (!opened.first) {
        std::fprintf(stderr, "cannot open the photo folder\n");
        std::exit(1);
    }
    FolderDoc& doc = *opened.first;
    int64_t peakKept = 0;
    PageBitmap bitmap;
    for (int i = 0; i < doc.pageCount(); ++i) {
        // What a shown picture asks for at 1920 x 1080: its preview and its detail.
        for (const auto& [w, h] : {std::pair{kPreviewSide * 4 / 3, kPreviewSide}, std::pair{1440, 1080}}) {
            RenderRequest r;
            r.page = i;
            r.width = w;
            r.height = h;
            if (!doc.renderPage(r, bitmap, nullptr)) {
                std::fprintf(stderr, "%s does not render\n", doc.pageName(i).c_str());
                std::exit(1);
            }
            peakKept = std::max(peakKept, doc.decodedBytes());
        }
    }
    const double limit = static_cast<double>(FolderDoc::kDecodedBytes);
    rows.push_back({format("Decode cache while %d photos are drawn in turn: peak kept (MiB), %d decodes", doc.pageCount(),
                           doc.decodeCount()),
                    format("%.1f", peakKept / kMiB), format("%.0f (limit)", limit / kMiB),
                    format("%.2f", peakKept / limit), "within 400 MiB", goalResult(peakKept <= limit)});
    rows.push_back({"same run: peak with the decode in progress (its buffer and upright copy)",
                    format("%.1f", doc.peakDecodeBytes() / kMiB), format("%.0f (limit)", limit / kMiB),
                    format("%.2f", doc.peakDecodeBytes() / limit), "(shown for comparison)", "-"});
}

// --- 4. Listing a large folder ----------------------------------------------------------------

void listing(const fs::path& folder, int count, int runs, std::vector<Row>& rows) {
    // Camera-sized files cost what matters here: a probe reads the first 128 KiB of each JPEG.
    // 25 distinct grainy pictures of a few hundred KiB, the other names hard links to them.
    fs::create_directories(folder);
    constexpr int kDistinct = 25;
    uint32_t state = 12345u;
    for (int i = 0; i < count; ++i) {
        const std::string path = (folder / format("img%05d.jpg", i)).string();
        bool ok;
        if (i < kDistinct) {
            const auto pixels = fixtures::makePixels(640, 480, [&](int x, int y) {
                state = state * 1664525u + 1013904223u;
                return fixtures::Rgba{uint8_t(i * 37 + (state >> 26)), uint8_t(x / 3), uint8_t(y / 2), 255};
            });
            ok = fixtures::writeJpeg(path, 640, 480, pixels, i % 9, false, 95);  // EXIF orientations among them
        } else {
            std::error_code error;
            fs::create_hard_link(folder / format("img%05d.jpg", i % kDistinct), path, error);
            ok = !error;
        }
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
    }
    std::vector<double> opens, refreshes, bare;
    for (int run = -1; run < runs; ++run) {  // run -1 warms up the file system's cache
        const double t0 = nowSeconds();
        auto opened = FolderDoc::open((folder / "img00000.jpg").string(), FolderDoc::kName, 1);
        const double t1 = nowSeconds();
        if (!opened.first || opened.first->pageCount() != count || opened.first->probeCount() != count) {
            std::fprintf(stderr, "the folder of %d pictures did not list in full\n", count);
            std::exit(1);
        }
        const bool changed = opened.first->refresh();
        const double t2 = nowSeconds();
        if (changed) {
            std::fprintf(stderr, "a refresh found a change where there was none\n");
            std::exit(1);
        }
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
    rows.push_back({format("Listing %d JPEG pictures of %.0f KiB, every header probed (ms), median of %d", count,
                           bytes / 1024.0, runs),
                    format("%.1f", a * 1000), "-", "-", "(reported)", "-"});
    rows.push_back({"same folder: a refresh that finds nothing changed (ms)", format("%.2f", b * 1000),
                    format("%.1f (the listing)", a * 1000), format("%.1f %%", 100.0 * b / a), "under 5 %",
                    goalResult(b < 0.05 * a)});
    const double c = median(bare);
    rows.push_back({"same folder: the system's listing alone, names with times and sizes (ms)", format("%.2f", c * 1000),
                    format("%.1f (the listing)", a * 1000), format("%.1f %%", 100.0 * c / a), "(shown for comparison)",
                    "-"});
}

}  // namespace

int main(int argc, char** argv) {
    BenchArgs args;
    args.only = "1234";
    if (!parseBenchArgs(argc, argv, args)) return 2;
    const bool quick = args.quick;

    const fs::path folder = fs::temp_directory_path() / format("quirra-folder-bench-%d", static_cast<int>(getpid()));
    const fs::path photoFolder = folder / "photos";
    fs::create_directories(photoFolder);
    const int photoCount = quick ? 6 : 24;
    std::vector<std::string> photos;
    for (int i = 0; i < photoCount; ++i) {
        photos.push_back((photoFolder / format("photo%02d.jpg", i + 1)).string());
        if (!writePhoto(photos.back(), i)) {
            std::fprintf(stderr, "cannot write %s\n", photos.back().c_str());
            return 1;
        }
    }

    std::string error;
    auto ctx = qhost::GlContext::create(1920, 1080, &error);
    if (!ctx) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The plugin's code is linked in; registered here as the Quirra Slides library registers.
    ffgl::registerPlugin(makeRegistration(kKindFolder));
    auto lib = qhost::PluginLibrary::fromEntryPoints(
        reinterpret_cast<qhost::abi::PlugMainFn>(reinterpret_cast<void (*)()>(&plugMain)),
        reinterpret_cast<qhost::abi::SetLogCallbackFn>(reinterpret_cast<void (*)()>(&SetLogCallback)), "QuirraSlides");

    std::vector<Row> rows;
    if (args.wanted('1')) firstPicture(*ctx, *lib, photos, quick ? 3 : 9, rows);
    if (args.wanted('2')) flips(*ctx, *lib, photos, quick ? 6 : 24, rows);
    if (args.wanted('3')) decodeMemory(photos, rows);
    if (args.wanted('4')) listing(folder / "many", quick ? 1000 : 5000, quick ? 3 : 7, rows);

    printTable(format("Picture folders (%s, %s)", ctx->rendererString().c_str(), quick ? "quick run" : "full run"),
               "Quirra Slides", rows, args.out);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
