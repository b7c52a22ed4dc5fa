// Writes the generated PDF set into a folder: quirra_make_fixtures OUTPUT_FOLDER
// Encrypted variants are made from these with qpdf where they are needed.
#include <cstdio>
#include <string>

#include "demo_deck_pdf.h"
#include "make_fixtures_pdf.h"

using namespace quirra::fixtures;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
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

    return ok ? 0 : 1;
}
