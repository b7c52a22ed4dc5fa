// A small deterministic PDF writer for tests, benchmarks and the plain numbered decks: pages of chosen
// sizes and colours, each with a big page number drawn as seven-segment shapes (no fonts), a
// marker square in the top-left corner of the unrotated page, optional /Rotate, and optional
// filler shapes that make a page slow to rasterise. Same input, same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quirra::fixtures {

struct FixturePage {
    double width = 612.0;  // MediaBox, points
    double height = 792.0;
    uint32_t paper = 0xFFFFFF;  // 0xRRGGBB background filling the page
    bool drawPaper = true;      // false: nothing under the shapes
    int number = -1;            // drawn number; -1: the page's position from 1; 0: none
    uint32_t ink = 0x000000;    // colour of the number
    bool marker = true;         // square of 10% of the shorter side in the top-left corner
    uint32_t markerColour = 0xFF0000;
    int rotate = 0;        // /Rotate, written only when not 0
    int fillerShapes = 0;   // small semi-random triangles over the page (a slow page)
    int fillerColour = -1;  // 0xRRGGBB of every triangle; -1: greys
};

struct FixtureDoc {
    std::vector<FixturePage> pages;
    // When at least 0: the page tree claims this many pages but has no kids at all.
    int claimedCountWithoutKids = -1;
};

namespace detail {

inline std::string num(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", v);
    std::string s(buffer);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

inline std::string rgb(uint32_t colour) {
    return num(((colour >> 16) & 255) / 255.0) + " " + num(((colour >> 8) & 255) / 255.0) + " " +
           num((colour & 255) / 255.0) + " rg\n";
}

inline std::string rect(double x, double y, double w, double h) {
    return num(x) + " " + num(y) + " " + num(w) + " " + num(h) + " re\n";
}

// Seven segments a..g of a digit cell with its lower-left corner at (x, y).
inline std::string digit(int d, double x, double y, double w, double h) {
    static const char* const kSegments[10] = {"abcdef", "bc", "abdeg", "abcdg", "bcfg",
                                              "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"};
    const double t = h / 7.0;
    std::string out;
    for (const char* s = kSegments[d]; *s; ++s) {
        switch (*s) {
            case 'a': out += rect(x, y + h - t, w, t); break;
            case 'b': out += rect(x + w - t, y + h / 2, t, h / 2); break;
            case 'c': out += rect(x + w - t, y, t, h / 2); break;
            case 'd': out += rect(x, y, w, t); break;
            case 'e': out += rect(x, y, t, h / 2); break;
            case 'f': out += rect(x, y + h / 2, t, h / 2); break;
            case 'g': out += rect(x, y + h / 2 - t / 2, w, t); break;
        }
    }
    return out;
}

inline std::string content(const FixturePage& page, int position) {
    const double w = page.width, h = page.height;
    const double shorter = w < h ? w : h;
    std::string out;
    if (page.drawPaper) out += "q\n" + rgb(page.paper) + rect(0, 0, w, h) + "f\nQ\n";
    if (page.fillerShapes > 0) {
        uint32_t state = 12345u + static_cast<uint32_t>(position);
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) / 16777216.0;
        };
        out += "q\n";
        for (int i = 0; i < page.fillerShapes; ++i) {
            const double x = next() * w, y = next() * h, s = shorter * (0.01 + 0.04 * next());
            const double grey = 0.3 + 0.6 * next();
            if (page.fillerColour < 0) {
                out += num(grey) + " " + num(grey) + " " + num(grey) + " rg\n";
            } else {
                out += rgb(static_cast<uint32_t>(page.fillerColour));
            }
            out += num(x) + " " + num(y) + " m " + num(x + s) + " " + num(y + s * 0.3) + " l " + num(x + s * 0.4) +
                   " " + num(y + s) + " l h f\n";
        }
        out += "Q\n";
    }
    if (page.marker) {
        const double m = shorter * 0.1;
        out += "q\n" + rgb(page.markerColour) + rect(0, h - m, m, m) + "f\nQ\n";
    }
    const int value = page.number < 0 ? position + 1 : page.number;
    if (value > 0) {
        const std::string digits = std::to_string(value);
        const double dh = shorter * 0.4, dw = dh * 0.55, gap = dh * 0.2;
        const double total = digits.size() * dw + (digits.size() - 1) * gap;
        double x = (w - total) / 2;
        const double y = (h - dh) / 2;
        out += "q\n" + rgb(page.ink);
        for (char c : digits) {
            out += digit(c - '0', x, y, dw, dh);
            x += dw + gap;
        }
        out += "f\nQ\n";
    }
    return out;
}

}  // namespace detail

// A whole file from object bodies (index = object number, 0 unused): header, objects, cross
// reference table and trailer.
inline std::string serializePdf(const std::vector<std::string>& bodies, int catalog) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets(bodies.size(), 0);
    for (size_t object = 1; object < bodies.size(); ++object) {
        offsets[object] = out.size();
        out += std::to_string(object) + " 0 obj\n" + bodies[object] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size()) + "\n0000000000 65535 f \n";
    for (size_t object = 1; object < bodies.size(); ++object) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[object]);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size()) + " /Root " + std::to_string(catalog) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The file's bytes.
inline std::string makePdf(const FixtureDoc& doc) {
    using detail::num;
    std::vector<std::string> bodies(1);  // object 0 is the free list head
    auto alloc = [&bodies]() {
        bodies.emplace_back();
        return static_cast<int>(bodies.size() - 1);
    };
    const int catalog = alloc();
    const int root = alloc();
    const size_t n = doc.pages.size();

    std::vector<int> pageObjects(n);
    for (size_t i = 0; i < n; ++i) pageObjects[i] = alloc();

    // Identical page contents share one stream.
    std::map<std::string, int> streams;
    std::vector<int> contentOf(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string text = detail::content(doc.pages[i], static_cast<int>(i));
        auto found = streams.find(text);
        if (found == streams.end()) {
            const int object = alloc();
            bodies[static_cast<size_t>(object)] =
                "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "endstream";
            found = streams.emplace(text, object).first;
        }
        contentOf[i] = found->second;
    }

    // A page tree of at most 100 kids per node.
    struct Node {
        int object;
        int count;
    };
    std::map<int, int> parentOf;
    std::map<int, std::vector<Node>> kidsOf;
    std::vector<Node> level;
    for (size_t i = 0; i < n; ++i) level.push_back({pageObjects[i], 1});
    while (level.size() > 100) {
        std::vector<Node> upper;
        for (size_t start = 0; start < level.size(); start += 100) {
            Node node{alloc(), 0};
            for (size_t k = start; k < level.size() && k < start + 100; ++k) {
                node.count += level[k].count;
                parentOf[level[k].object] = node.object;
                kidsOf[node.object].push_back(level[k]);
            }
            upper.push_back(node);
        }
        level = upper;
    }
    for (const Node& node : level) parentOf[node.object] = root;
    kidsOf[root] = level;

    bodies[static_cast<size_t>(catalog)] = "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>";
    for (const auto& [object, kids] : kidsOf) {
        std::string body = "<< /Type /Pages";
        if (object != root) body += " /Parent " + std::to_string(parentOf[object]) + " 0 R";
        int count = 0;
        body += " /Kids [";
        for (const Node& kid : kids) {
            // Appended piece by piece: GCC 12 at -O3 takes " " + std::string for an overlapping
            // copy (a false -Wrestrict).
            body += ' ';
            body += std::to_string(kid.object);
            body += " 0 R";
            count += kid.count;
        }
        body += " ] /Count " + std::to_string(count) + " >>";
        bodies[static_cast<size_t>(object)] = body;
    }
    if (n == 0 && doc.claimedCountWithoutKids >= 0) {
        bodies[static_cast<size_t>(root)] =
            "<< /Type /Pages /Kids [] /Count " + std::to_string(doc.claimedCountWithoutKids) + " >>";
    }
    for (size_t i = 0; i < n; ++i) {
        const FixturePage& page = doc.pages[i];
        std::string body = "<< /Type /Page /Parent " + std::to_string(parentOf[pageObjects[i]]) +
                           " 0 R /MediaBox [0 0 " + num(page.width) + " " + num(page.height) + "]";
        if (page.rotate != 0) body += " /Rotate " + std::to_string(page.rotate);
        body += " /Resources << >> /Contents " + std::to_string(contentOf[i]) + " 0 R >>";
        bodies[static_cast<size_t>(pageObjects[i])] = body;
    }

    return serializePdf(bodies, catalog);
}

// One page that takes the engine a long time to draw, yet is quick to parse and pauses often:
// `layers` full-page rectangles, each half transparent and multiplied onto what lies below.
inline std::string makeSlowPagePdf(int layers) {
    std::string page = "1 1 1 rg 0 0 960 540 re f\n";
    for (int i = 0; i < layers; ++i) page += "q /G gs 0." + std::to_string(i % 10) + " 0.5 0.5 rg 0 0 960 540 re f Q\n";
    const std::vector<std::string> bodies = {
        "",
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 960 540] /Resources << /ExtGState << /G 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream",
        "<< /Type /ExtGState /BM /Multiply /ca 0.5 >>",
    };
    return serializePdf(bodies, 1);
}

// A page tree that lies about its count: its root claims `claimedCount` pages over the kids
// listed, where 'P' is a real 200 x 100 page and 'x' a kid that names an object the file does
// not hold (the engine cannot size that page). Small whatever the claim.
inline std::string makeLyingPageTreePdf(const std::string& kids, int claimedCount) {
    std::vector<std::string> bodies = {"", "<< /Type /Catalog /Pages 2 0 R >>", ""};
    const int missing = static_cast<int>(kids.size()) + 3;  // past every object written
    std::string list;
    for (char kid : kids) {
        int object = missing;
        if (kid == 'P') {
            object = static_cast<int>(bodies.size());
            bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
        }
        list += ' ';
        list += std::to_string(object);
        list += " 0 R";
    }
    bodies[2] = "<< /Type /Pages /Kids [" + list + " ] /Count " + std::to_string(claimedCount) + " >>";
    return serializePdf(bodies, 1);
}

// ---- Hostile files: small, well formed, and ruinous to draw --------------------------------------
// Each opens quickly (only the page tree is read) and explodes or crawls only once a page's
// content is parsed or drawn: exercise them only in a process with memory and time limits.

namespace detail {

// A one-page file whose page has these resources and this content; further objects (from 5 on)
// follow in `more`.
inline std::string onePagePdf(double width, double height, const std::string& resources, const std::string& page,
                              const std::vector<std::string>& more = {}) {
    std::vector<std::string> bodies = {
        "",
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(width) + " " + num(height) + "] /Resources " +
            resources + " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "endstream",
    };
    bodies.insert(bodies.end(), more.begin(), more.end());
    return serializePdf(bodies, 1);
}

inline std::string formXObject(const std::string& resources, const std::string& content) {
    return "<< /Subtype /Form /BBox [0 0 612 792] /Resources " + resources + " /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
}

}  // namespace detail

// A Letter page that draws form 5, which draws itself twice (the second time at half size):
// a parser that follows form references without noticing the cycle grows without end.
inline std::string recursiveFormPdf() {
    const std::string self = "<< /XObject << /F 5 0 R >> >>";
    return detail::onePagePdf(612, 792, self, "/F Do\n",
                              {detail::formXObject(self, "0 0 1 rg 0 0 306 396 re f\nq /F Do Q\nq 0.5 0 0 0.5 0 0 cm /F Do Q\n")});
}

// A Letter page that draws the first of `forms` form XObjects, each of which draws the next
// twice; the last fills a small square. No cycle, but 2^forms copies of that square.
inline std::string formChainPdf(int forms) {
    std::vector<std::string> more;
    for (int i = 0; i < forms; ++i) {
        const int object = 5 + i;
        if (i + 1 == forms) {
            more.push_back(detail::formXObject("<< >>", "0 0 1 rg 0 0 10 10 re f\n"));
        } else {
            more.push_back(detail::formXObject("<< /XObject << /N " + std::to_string(object + 1) + " 0 R >> >>",
                                               "q /N Do Q\nq 1 0 0 1 1 1 cm /N Do Q\n"));
        }
    }
    return detail::onePagePdf(612, 792, "<< /XObject << /N 5 0 R >> >>", forms > 0 ? "/N Do\n" : "", more);
}

// A 960 x 540 page that draws one form XObject painting a function-based shading `repeats`
// times over the whole page; the shading's colour comes from a PostScript calculator function
// of some 120 operators evaluated for every device pixel each time. The form is one drawing
// step, which the renderer cannot pause: at 1920 x 1080 the default takes PDFium some 25 s.
inline std::string type4ShadingPdf(int repeats = 20) {
    std::string code = "{";
    for (int i = 0; i < 40; ++i) code += " dup sin add";  // x y -> x y', the stack stays two deep
    code += " 2 copy mul sin abs 3 1 roll sin abs exch cos abs }";
    std::string form;
    for (int i = 0; i < repeats; ++i) form += "/S sh\n";
    const std::vector<std::string> more = {
        "<< /Type /XObject /Subtype /Form /BBox [0 0 960 540] /Resources << /Shading << /S 6 0 R >> >> /Length " +
            std::to_string(form.size()) + " >>\nstream\n" + form + "endstream",
        "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [960 0 0 540 0 0] /Function 7 0 R >>",
        "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length " + std::to_string(code.size()) +
            " >>\nstream\n" + code + "\nendstream",
    };
    return detail::onePagePdf(960, 540, "<< /XObject << /F 5 0 R >> >>", "/F Do\n", more);
}

// The pixel size and component count from a JPEG's frame header; false when no frame header
// comes before the first scan.
inline bool jpegFrame(const std::vector<uint8_t>& jpeg, int& width, int& height, int& components) {
    for (size_t i = 2; i + 9 < jpeg.size() && jpeg[i] == 0xFF;) {
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xDA) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            height = (jpeg[i + 5] << 8) | jpeg[i + 6];
            width = (jpeg[i + 7] << 8) | jpeg[i + 8];
            components = jpeg[i + 9];
            return width > 0 && height > 0;
        }
        i += 2 + ((static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3]);
    }
    return false;
}

// A page whose picture is a JPEG (`width` x `height` pixels, its bytes stored as they are,
// DCTDecode) filling it; the page is the picture at 72 dpi, scaled down to 14 400 points on the
// longer side when it is larger (the largest page PDF readers are asked to handle). The colour
// space follows the frame header's component count (1 grey, 4 CMYK, else RGB).
inline std::string jpegPagePdf(const std::vector<uint8_t>& jpeg, int width, int height) {
    int frameWidth = 0, frameHeight = 0, components = 3;
    jpegFrame(jpeg, frameWidth, frameHeight, components);
    const char* space = components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
    const double longer = width > height ? width : height;
    const double scale = longer > 14400 ? 14400 / longer : 1.0;
    const double w = width * scale, h = height * scale;
    const std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                              std::to_string(height) + " /ColorSpace " + space +
                              " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) +
                              " >>\nstream\n" + std::string(jpeg.begin(), jpeg.end()) + "\nendstream";
    return detail::onePagePdf(w, h, "<< /XObject << /I 5 0 R >> >>",
                              "q " + detail::num(w) + " 0 0 " + detail::num(h) + " 0 0 cm /I Do Q\n", {image});
}

// A 960 x 540 page of `paths` separately filled small squares at semi-random places (some
// 14 bytes each, uncompressed): slow to parse and to draw, but drawn in pausable steps.
inline std::string manyPathsPdf(int paths) {
    std::string page = "0.2 0.3 0.6 rg\n";
    page.reserve(page.size() + static_cast<size_t>(paths > 0 ? paths : 0) * 15);
    uint32_t state = 2024u;
    char line[48];
    for (int i = 0; i < paths; ++i) {
        state = state * 1664525u + 1013904223u;
        const unsigned x = (state >> 8) % 958u, y = (state >> 20) % 538u;
        std::snprintf(line, sizeof line, "%u %u 2 2 re f\n", x, y);
        page += line;
    }
    return detail::onePagePdf(960, 540, "<< >>", page);
}

inline bool writeBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

inline bool writePdf(const std::string& path, const FixtureDoc& doc) { return writeBytes(path, makePdf(doc)); }

// A deck of `count` pages of one size, each a different colour with its number.
inline FixtureDoc makeDeck(int count, double width, double height) {
    static const uint32_t kPapers[] = {0x1F4E79, 0xC00000, 0x548235, 0x7030A0, 0xED7D31, 0x2E75B6, 0xBF9000, 0x404040};
    FixtureDoc doc;
    for (int i = 0; i < count; ++i) {
        FixturePage page;
        page.width = width;
        page.height = height;
        page.paper = kPapers[i % 8];
        page.ink = 0xFFFFFF;
        page.markerColour = 0xFFFF00;
        doc.pages.push_back(page);
    }
    return doc;
}

}  // namespace quirra::fixtures
