// PNG writer and contact sheet: decoded again here with zlib and checked byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png_writer.h"

namespace {

using namespace qhost;

// PNG stores its numbers with the highest byte first: 00 00 01 01 is 257. Each byte is widened
// before the shift because a plain int would overflow at p[0] of 128 or more.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Minimal decoder for 8-bit RGBA, non-interlaced PNGs (all five filters).
bool decodePng(const std::vector<uint8_t>& file, int* w, int* h, std::vector<uint8_t>* rgba, std::string* why) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The comma operator stores the reason and then returns false; the later failures use the same
    // form.
    if (file.size() < 8 || std::memcmp(file.data(), sig, 8) != 0) return *why = "signature", false;
    size_t pos = 8;
    std::vector<uint8_t> idat;
    bool sawEnd = false;
    // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each.
    while (pos + 12 <= file.size()) {
        const uint32_t len = be32(&file[pos]);
        // The chunk must fit in the file before its data or checksum is touched, since len comes
        // from the file itself.
        if (pos + 12 + len > file.size()) return *why = "chunk length", false;
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        const uint8_t* data = &file[pos + 8];
        // The checksum covers the type and the data but not the length, hence the start at pos + 4
        // and the length of len + 4.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[pos + 4], len + 4));
        if (crc != be32(&file[pos + 8 + len])) return *why = "crc of " + type, false;
        if (type == "IHDR") {
            *w = static_cast<int>(be32(data));
            *h = static_cast<int>(be32(data + 4));
            // Bytes 8, 9 and 12 of the header are bit depth, colour type and interlacing; 8, 6 and
            // 0 mean plain 8-bit RGBA.
            if (data[8] != 8 || data[9] != 6 || data[12] != 0) return *why = "format", false;
        } else if (type == "IDAT") {
            // The compressed data may be split over several IDAT chunks that form one zlib stream,
            // so they are joined before inflating.
            idat.insert(idat.end(), data, data + len);
        } else if (type == "IEND") {
            sawEnd = true;
        }
        pos += 12 + len;
    }
    if (!sawEnd) return *why = "no IEND", false;
    const size_t row = static_cast<size_t>(*w) * 4;
    // Every row is preceded by one filter byte: a 3 x 2 picture inflates to (12 + 1) * 2 = 26
    // bytes.
    std::vector<uint8_t> raw((row + 1) * static_cast<size_t>(*h));
    uLongf rawLen = raw.size();
    // rawLen goes in as the capacity and comes back as the size written, so a stream that ends
    // early is rejected too.
    if (uncompress(raw.data(), &rawLen, idat.data(), idat.size()) != Z_OK || rawLen != raw.size())
        return *why = "inflate", false;
    rgba->assign(row * static_cast<size_t>(*h), 0);
    for (int y = 0; y < *h; ++y) {
        const uint8_t filter = raw[static_cast<size_t>(y) * (row + 1)];
        const uint8_t* in = &raw[static_cast<size_t>(y) * (row + 1) + 1];
        uint8_t* out = &(*rgba)[static_cast<size_t>(y) * row];
        // Points into the finished output, because filters refer to decoded bytes. The first row
        // has nothing above it and reads zeros instead.
        const uint8_t* up = y ? out - row : nullptr;
        for (size_t i = 0; i < row; ++i) {
            // a is the same channel one pixel to the left, b the one above, c the one above and to
            // the left; outside the picture they count as 0.
            const int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
            int pred = 0;
            switch (filter) {
                case 0: pred = 0; break;
                case 1: pred = a; break;
                case 2: pred = b; break;
                // The sum is formed in int, so 200 and 100 give 150 instead of wrapping first.
                case 3: pred = (a + b) / 2; break;
                case 4: {
                    // The Paeth filter takes the neighbour closest to a + b - c. With a = 10, b =
                    // 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is used. Ties go
                    // to a, then b.
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default: return *why = "filter", false;
            }
            // Filter sums wrap at 256: 200 plus a prediction of 100 gives 44.
            out[i] = static_cast<uint8_t>(in[i] + pred);
        }
    }
    return true;
}

// Each channel follows its own pattern, so swapped channels, rows or columns show up in a
// comparison. Values wrap in the cast: x = 40 gives a red of 280 - 256 = 24.
std::vector<uint8_t> gradient(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 13);
            p[2] = static_cast<uint8_t>((x ^ y) * 3);
            p[3] = static_cast<uint8_t>(255 - x);
        }
    return px;
}

TEST(HostPng, RoundTripsExactly) {
    struct Size {
        int w, h;
    };
    // The sizes run from a single pixel to a width and a height above 255, which need more than
    // the lowest byte of their header fields.
    for (const Size s : {Size{1, 1}, Size{3, 2}, Size{160, 120}, Size{257, 5}, Size{4, 300}}) {
        const auto px = gradient(s.w, s.h);
        const auto file = encodePng(s.w, s.h, px.data());
        int w = 0, h = 0;
        std::vector<uint8_t> back;
        std::string why;
        ASSERT_TRUE(decodePng(file, &w, &h, &back, &why)) << why << " at " << s.w << "x" << s.h;
        EXPECT_EQ(w, s.w);
        EXPECT_EQ(h, s.h);
        EXPECT_EQ(back, px) << s.w << "x" << s.h;
    }
}

// A zero side or missing pixels give an empty result rather than a file without a picture.
TEST(HostPng, RejectsEmptyPictures) {
    const uint8_t px[4] = {};
    EXPECT_TRUE(encodePng(0, 1, px).empty());
    EXPECT_TRUE(encodePng(1, 0, px).empty());
    EXPECT_TRUE(encodePng(1, 1, nullptr).empty());
}

TEST(HostPng, WritesAFile) {
    // The process id keeps test runs at the same time out of each other's folders.
    const auto dir = std::filesystem::temp_directory_path() / ("qhost-png-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "g.png").string();
    const auto px = gradient(33, 17);
    ASSERT_TRUE(writePng(path, 33, 17, px.data()));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0;
    std::vector<uint8_t> back;
    std::string why;
    ASSERT_TRUE(decodePng(file, &w, &h, &back, &why)) << why;
    EXPECT_EQ(back, px);
    std::string error;
    // The writer does not create missing folders: it returns false and fills in the error.
    EXPECT_FALSE(writePng((dir / "missing-folder" / "x.png").string(), 33, 17, px.data(), &error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

// The colour is stored exactly as given, so a caller who wants half-transparent red passes it
// premultiplied, as 128, 0, 0, 128.
Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a, const std::string& label = "") {
    Image img;
    img.width = w;
    img.height = h;
    img.label = label;
    img.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = r;
        img.rgba[i + 1] = g;
        img.rgba[i + 2] = b;
        img.rgba[i + 3] = a;
    }
    return img;
}

// Row 0 is the top. Coordinates are not checked, and the pointer holds only while the image's
// pixels stay in place.
const uint8_t* at(const Image& img, int x, int y) {
    return &img.rgba[(static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)) * 4];
}

TEST(HostContactSheet, GridWithGaps) {
    std::vector<Image> frames = {solid(20, 10, 255, 0, 0, 255), solid(20, 10, 0, 255, 0, 255),
                                 solid(20, 10, 0, 0, 255, 255)};
    ContactSheetOptions o;
    // Three frames in two columns make two rows and leave the fourth cell empty, which the last
    // check uses.
    o.columns = 2;
    o.gap = 4;
    o.labels = false;
    const Image sheet = makeContactSheet(frames, o);
    ASSERT_TRUE(sheet.valid());
    // One gap at the edge and one after each frame: 4 + 2 * 24 = 52 wide and 4 + 2 * 14 = 32 high.
    EXPECT_EQ(sheet.width, 4 + 2 * (20 + 4));
    EXPECT_EQ(sheet.height, 4 + 2 * (10 + 4));
    EXPECT_EQ(at(sheet, 4, 4)[0], 255);            // first frame, top-left pixel
    EXPECT_EQ(at(sheet, 4 + 24, 4)[1], 255);       // second frame
    EXPECT_EQ(at(sheet, 4, 4 + 14)[2], 255);       // third frame, second row
    EXPECT_EQ(at(sheet, 2, 2)[0], o.background[0]);  // the gap
    EXPECT_EQ(at(sheet, 4 + 24, 4 + 14)[0], o.background[0]);  // the empty cell
}

TEST(HostContactSheet, TransparencyOverCheckerboardAndLabels) {
    std::vector<Image> frames = {solid(32, 16, 0, 0, 0, 0, "f1"), solid(32, 16, 128, 0, 0, 128, "f2")};
    ContactSheetOptions o;
    o.columns = 2;
    const Image sheet = makeContactSheet(frames, o);
    ASSERT_TRUE(sheet.valid());
    // A transparent frame shows the checkerboard: 204 and 153 greys.
    const int g0 = at(sheet, o.gap, o.gap)[0];
    // Eight pixels further right lies in a neighbouring square of the other grey.
    const int g1 = at(sheet, o.gap + 8, o.gap)[0];
    EXPECT_EQ(g0, 204);
    EXPECT_EQ(g1, 153);
    // Premultiplied half red over 204 grey: 128 + 204 * 127 / 255.
    EXPECT_EQ(at(sheet, o.gap + 32 + o.gap, o.gap)[0], 128 + 204 * 127 / 255);
    // The sheet is opaque even where a frame is not, since the checkerboard has been blended in.
    // The integer division above gives 101, so red comes to 229.
    EXPECT_EQ(at(sheet, o.gap + 32 + o.gap, o.gap)[3], 255);
    // The label row below the frames has some light pixels.
    bool lit = false;
    // The search starts below the 16-pixel-high frames, because the checkerboard's 204 would
    // itself pass the limit of 200.
    for (int y = o.gap + 16; y < sheet.height; ++y)
        for (int x = 0; x < sheet.width; ++x) lit = lit || at(sheet, x, y)[0] > 200;
    EXPECT_TRUE(lit);
}

TEST(HostContactSheet, EmptyAndScaled) {
    EXPECT_FALSE(makeContactSheet({}).valid());
    ContactSheetOptions o;
    // Scaling keeps the proportions: 200 x 100 limited to a width of 50 becomes 50 x 25. With no
    // gap and no labels the sheet is exactly as large as the frame.
    o.maxFrameWidth = 50;
    o.gap = 0;
    o.labels = false;
    const Image sheet = makeContactSheet({solid(200, 100, 1, 2, 3, 255)}, o);
    EXPECT_EQ(sheet.width, 50);
    EXPECT_EQ(sheet.height, 25);
}

}  // namespace
