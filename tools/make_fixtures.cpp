// Writes the generated PDF set into a folder: quirra_make_fixtures OUTPUT_FOLDER
// Encrypted variants are made from these with qpdf where they are needed.
// quirra_make_fixtures --pictures OUTPUT_FOLDER writes a small picture folder instead: three 16:9
// pictures, "slide 1.png", "slide 2.jpg" and "slide 3.webp", each a colour with a lighter square.
// quirra_make_fixtures --jpeg-page JPEG OUTPUT.pdf writes a one-page PDF whose page is that JPEG.
// The subfolder "hostile" holds files made to exhaust a PDF engine's memory or time (see
// make_fixtures_pdf.h); nothing plays them but tests and programs run under limits.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_deck_pdf.h"
#include "make_fixtures_pdf.h"
#include "make_pictures.h"

using namespace quirra::fixtures;

namespace {

bool writePictures(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const uint32_t colours[3] = {0x1F4E79, 0xC00000, 0x548235};
    const int w = 480, h = 270;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool square = x >= 40 + 60 * i && x < 160 + 60 * i && y >= 70 && y < 190;
                uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                for (int c = 0; c < 3; ++c) {
                    const int v = (colours[i] >> (16 - 8 * c)) & 255;
                    p[c] = static_cast<uint8_t>(square ? (v + 255) / 2 : v);
                }
                p[3] = 255;
            }
        }
        const std::string path = folder + "/slide " + std::to_string(i + 1) + (i == 0 ? ".png" : i == 1 ? ".jpg" : ".webp");
        const bool ok = i == 0   ? writePng(path, w, h, rgba)
                        : i == 1 ? writeJpegKind(path, w, h, rgba, JpegKind::Baseline, 95)
                                 : writeWebp(path, w, h, rgba, false, 95);
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

int writeJpegPage(const std::string& jpegPath, const std::string& pdfPath) {
    std::vector<uint8_t> jpeg;
    if (FILE* file = std::fopen(jpegPath.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) jpeg.insert(jpeg.end(), buffer, buffer + n);
        std::fclose(file);
    }
    int width = 0, height = 0, components = 0;
    if (!jpegFrame(jpeg, width, height, components)) {
        std::fprintf(stderr, "%s: not a JPEG with a frame header\n", jpegPath.c_str());
        return 1;
    }
    if (!writeBytes(pdfPath, jpegPagePdf(jpeg, width, height))) {
        std::fprintf(stderr, "cannot write %s\n", pdfPath.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--pictures") == 0) return writePictures(argv[2]) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--jpeg-page") == 0) return writeJpegPage(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER | --pictures OUTPUT_FOLDER | --jpeg-page JPEG OUTPUT.pdf\n",
                     argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    auto write = [&](const char* name, const FixtureDoc& doc) {
        if (!writePdf(folder + "/" + name, doc)) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name);
            ok = false;
        }
    };

    // The demo deck: a talk of twelve 16:9 slides with text, charts and a picture.
    if (!writeBytes(folder + "/demo-deck.pdf", makeDemoDeckPdf())) {
        std::fprintf(stderr, "cannot write %s/demo-deck.pdf\n", folder.c_str());
        ok = false;
    }
    // Twelve numbered 16:9 slides in plain colours.
    write("deck-16x9.pdf", makeDeck(12, 960, 540));

    FixtureDoc mixed;
    const double sizes[][2] = {{595.276, 841.89}, {792, 612}, {960, 540}, {500, 500}, {226.772, 1700}};
    for (const auto& size : sizes) {
        FixturePage page;
        page.width = size[0];
        page.height = size[1];
        page.paper = 0xDDE8F0;
        mixed.pages.push_back(page);
    }
    write("mixed-sizes.pdf", mixed);

    FixtureDoc rotated;
    for (int rotate : {0, 90, 180, 270}) {
        FixturePage page;
        page.width = 400;
        page.height = 600;
        page.rotate = rotate;
        rotated.pages.push_back(page);
    }
    write("rotate-0-90-180-270.pdf", rotated);

    FixtureDoc heavy;
    FixturePage slow;
    slow.width = 960;
    slow.height = 540;
    slow.fillerShapes = 40000;
    heavy.pages.push_back(slow);
    write("heavy-vector.pdf", heavy);

    FixtureDoc phantom;
    phantom.claimedCountWithoutKids = 7;
    write("count-7-no-kids.pdf", phantom);

    // Files that exhaust the engine when their page is drawn.
    const std::string hostile = folder + "/hostile";
    std::error_code ignored;
    std::filesystem::create_directories(hostile, ignored);
    auto writeHostile = [&](const char* name, const std::string& bytes) {
        if (!writeBytes(hostile + "/" + name, bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", hostile.c_str(), name);
            ok = false;
        }
    };
    writeHostile("recursive-form.pdf", recursiveFormPdf());
    writeHostile("form-chain-40.pdf", formChainPdf(40));
    writeHostile("type4-shading.pdf", type4ShadingPdf());
    writeHostile("paths-2000000.pdf", manyPathsPdf(2000000));

    return ok ? 0 : 1;
}
