// The demo deck: twelve 16:9 slides that look like a real talk - titles and body text in the
// standard PDF fonts (Helvetica, Helvetica-Bold), a bar chart, a line chart, a table, a
// timeline and a vector picture - so that the demo's contact sheet shows what a VJ would
// show. Deterministic: same bytes every time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "make_fixtures_pdf.h"

namespace quirra::fixtures {

namespace demo {

// Builds a twelve-page PDF in memory. Small helpers return page-drawing operators as strings,
// slides() joins them into one content stream per slide, and makeDemoDeckPdf() wraps each stream
// in PDF objects for serializePdf(). Callers measure y downwards from the top; the helpers flip it
// against kH, because PDF's origin is the bottom-left corner. Later operators paint over earlier
// ones, so each slide must start with its background. Helpers leave their colour set behind them,
// which is harmless because each sets its own before painting.
constexpr double kW = 960, kH = 540;

inline std::string n(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    // "%.2f" guarantees a decimal point, so trimming zeros stops there at the latest: 960.00
    // becomes "960." and then "960", never "96", while 0.50 becomes "0.5".
    std::string s(buffer);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

inline std::string fill(uint32_t rgb) {
    return n(((rgb >> 16) & 255) / 255.0) + " " + n(((rgb >> 8) & 255) / 255.0) + " " + n((rgb & 255) / 255.0) + " rg\n";
}

// PDF keeps the stroke colour (RG) apart from the fill colour (rg), so line() needs this one and
// fill() would not affect it.
inline std::string stroke(uint32_t rgb) {
    return n(((rgb >> 16) & 255) / 255.0) + " " + n(((rgb >> 8) & 255) / 255.0) + " " + n((rgb & 255) / 255.0) + " RG\n";
}

// A filled rectangle; y from the top of the slide.
inline std::string box(double x, double yTop, double w, double h, uint32_t rgb) {
    // The re operator wants the lower-left corner, so the height is subtracted too: a box 6 high
    // at yTop 58 starts at 540 - 58 - 6 = 476.
    return fill(rgb) + n(x) + " " + n(kH - yTop - h) + " " + n(w) + " " + n(h) + " re f\n";
}

// One line of text with its baseline `yTop` points below the top; font 1 regular, 2 bold.
inline std::string text(double x, double yTop, double size, int font, uint32_t rgb, const std::string& s) {
    std::string escaped;
    for (char c : s) {
        // Parentheses delimit a PDF string and the backslash is its escape character; an unescaped
        // ")" could end the string early and corrupt the stream.
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // BT resets the text position, so Td counts from the page origin and not from the previous
    // text. The font number must be 1 or 2, as the page resources define only /F1 and /F2.
    return "BT\n" + fill(rgb) + "/F" + std::to_string(font) + " " + n(size) + " Tf\n" + n(x) + " " + n(kH - yTop) +
           " Td\n(" + escaped + ") Tj\nET\n";
}

// A polyline (stroked); points given with y from the top.
inline std::string line(const std::vector<std::pair<double, double>>& points, double width, uint32_t rgb) {
    // "1 J 1 j" selects round caps and round joins, so sharp bends in a chart line get no spikes.
    std::string out = stroke(rgb) + n(width) + " w 1 J 1 j\n";
    for (size_t i = 0; i < points.size(); ++i)
        out += n(points[i].first) + " " + n(kH - points[i].second) + (i == 0 ? " m\n" : " l\n");
    return out + "S\n";
}

inline std::string polygon(const std::vector<std::pair<double, double>>& points, uint32_t rgb) {
    std::string out = fill(rgb);
    for (size_t i = 0; i < points.size(); ++i)
        out += n(points[i].first) + " " + n(kH - points[i].second) + (i == 0 ? " m\n" : " l\n");
    // h closes the outline, so callers need not repeat the first point.
    return out + "h f\n";
}

constexpr uint32_t kInk = 0x1B2430, kMuted = 0x5A6472, kAccent = 0xE4572E, kBlue = 0x2E86AB, kPaper = 0xFAF8F3,
                   kNight = 0x14192A, kGold = 0xF3A712, kGreen = 0x3BB273;

// Title bar, slide number and footer shared by the content slides.
inline std::string frame(const std::string& title, int number) {
    // The paper rectangle covers the whole slide, so frame() has to come before any other content.
    // The total "/ 12" is fixed text and the number comes from the caller: adding or moving a
    // slide means editing both by hand.
    return box(0, 0, kW, kH, kPaper) + box(60, 58, 56, 6, kAccent) + text(60, 110, 40, 2, kInk, title) +
           box(0, kH - 40, kW, 40, 0xEDEAE2) + text(60, kH - 15, 13, 1, kMuted, "Quirra Live - Spring Tour 2027") +
           text(kW - 90, kH - 15, 13, 2, kMuted, std::to_string(number) + " / 12");
}

inline std::string bullets(double x, double yTop, const std::vector<std::string>& items, double size = 24) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // Baselines lie 1.9 text sizes apart: at size 24 that is 45.6 points, so five items from
        // 180 end at 362.4. Long items are not wrapped.
        const double y = yTop + i * size * 1.9;
        out += box(x, y - size * 0.45, size * 0.3, size * 0.3, kAccent) + text(x + size * 0.8, y, size, 1, kInk, items[i]);
    }
    return out;
}

// The order of push_back calls is the page order.
inline std::vector<std::string> slides() {
    std::vector<std::string> s;
    // 1 - title
    s.push_back(box(0, 0, kW, kH, kNight) + box(0, 330, kW, 4, kAccent) +
                text(70, 230, 66, 2, 0xFFFFFF, "Quirra Live") +
                text(72, 290, 28, 1, 0xC9CED8, "Visuals for the Spring Tour 2027") +
                text(72, 395, 18, 1, 0x9AA3B2, "Production meeting - March 2027") +
                polygon({{700, 150}, {860, 150}, {780, 290}}, kGold) + polygon({{760, 200}, {900, 200}, {830, 320}}, kAccent));
    // 2 - agenda
    s.push_back(frame("Agenda", 2) + bullets(80, 180, {"Where we played last season", "What the audience told us",
                                                       "The new stage and screens", "Show flow and cues",
                                                       "Budget and timeline"}));
    // 3 - bar chart
    {
        std::string c = frame("Audience by city", 3);
        const char* cities[] = {"Lyon", "Ghent", "Porto", "Leeds", "Graz", "Turin"};
        const double values[] = {4.2, 3.1, 5.6, 2.8, 3.9, 4.8};
        // One polyline draws both axes: down the left side to the baseline at y 440, then right.
        c += line({{120, 170}, {120, 440}, {880, 440}}, 1.5, kMuted);
        // The scale is 40 points per thousand, so gridlines 80 points apart stand for 2k, 4k and
        // 6k.
        for (int g = 1; g <= 3; ++g) {
            c += line({{120, 440 - g * 80.0}, {880, 440 - g * 80.0}}, 0.5, 0xCCCCCC);
            c += text(84, 445 - g * 80.0, 14, 1, kMuted, std::to_string(g * 2) + "k");
        }
        for (int i = 0; i < 6; ++i) {
            // Porto's 5.6 gives a bar 224 high with its top at y 216. Values above 6.75 would rise
            // past the axis top at 170.
            const double x = 160 + i * 120, h = values[i] * 40;
            c += box(x, 440 - h, 70, h, i == 2 ? kAccent : kBlue);
            c += text(x + 4, 462, 16, 1, kInk, cities[i]);
            c += text(x + 14, 432 - h, 16, 2, kInk, n(values[i]) + "k");
        }
        s.push_back(c);
    }
    // 4 - line chart
    {
        std::string c = frame("Tickets sold per week", 4);
        c += line({{120, 170}, {120, 440}, {880, 440}}, 1.5, kMuted);
        const double sold[] = {12, 18, 15, 26, 31, 29, 40, 52, 49, 63, 71, 80};
        const double last[] = {10, 11, 14, 16, 18, 21, 20, 25, 27, 30, 34, 37};
        std::vector<std::pair<double, double>> a, b;
        for (int i = 0; i < 12; ++i) {
            // At 3.2 points per unit the largest value, 80, lands at y 184, just below the axis
            // top; the twelfth point is at x 866, inside the axis end at 880.
            a.push_back({140 + i * 66.0, 440 - sold[i] * 3.2});
            b.push_back({140 + i * 66.0, 440 - last[i] * 3.2});
            if (i % 2 == 0) c += text(130 + i * 66.0, 462, 14, 1, kMuted, "W" + std::to_string(i + 1));
        }
        // Last season goes first so that this season's thicker line stays on top where they meet.
        c += line(b, 3, 0xA9B1BD) + line(a, 5, kAccent);
        c += box(640, 170, 16, 4, kAccent) + text(664, 176, 16, 1, kInk, "This season");
        c += box(640, 196, 16, 4, 0xA9B1BD) + text(664, 202, 16, 1, kInk, "Last season");
        s.push_back(c);
    }
    // 5 - a picture: landscape at dusk
    {
        std::string c = box(0, 0, kW, kH, 0x2B2D5C) + box(0, 180, kW, 120, 0x5B3A78) + box(0, 260, kW, 80, 0xC2547A);
        // Each strip is 8 wider and starts 4 further left than the one above, which keeps the
        // stepped shape centred on x 600.
        for (int r = 0; r < 6; ++r) c += box(540 - r * 4.0, 170 + r * 14.0, 120 + r * 8.0, 14, kGold);
        // Both hill outlines include the bottom corners, so they fill down to the slide's edge;
        // the darker, nearer one is painted second.
        c += polygon({{0, 540}, {0, 330}, {180, 250}, {330, 340}, {470, 270}, {640, 360}, {800, 280}, {960, 350}, {960, 540}}, 0x1E1B3A);
        c += polygon({{0, 540}, {0, 420}, {240, 370}, {520, 440}, {760, 390}, {960, 430}, {960, 540}}, 0x0F0E20);
        c += box(0, 470, kW, 70, 0x000000) + text(60, 515, 28, 2, 0xFFFFFF, "Opening look: \"Dusk\"");
        s.push_back(c);
    }
    // 6 - quote
    s.push_back(box(0, 0, kW, kH, kBlue) + text(80, 130, 120, 2, 0xFFFFFF, "\"") +
                text(120, 240, 40, 2, 0xFFFFFF, "The screens were part of the band.") +
                text(120, 300, 22, 1, 0xDCEBF3, "- a visitor in Porto, after the second show"));
    // 7 - two columns
    s.push_back(frame("The new stage", 7) + text(80, 180, 26, 2, kAccent, "Screens") +
                bullets(80, 230, {"Three LED walls, 5 x 3 m", "One output per wall", "Slides and live camera"}, 20) +
                text(520, 180, 26, 2, kAccent, "Cues") +
                bullets(520, 230, {"Next page on the beat", "Fades of two bars", "Backup laptop in sync"}, 20));
    // 8 - table
    {
        std::string c = frame("Show flow", 8);
        const char* rows[][3] = {{"Part", "Look", "Length"}, {"Intro", "Dusk", "4 min"}, {"Set one", "City lights", "28 min"},
                                 {"Interlude", "Slides", "6 min"}, {"Set two", "Storm", "31 min"}, {"Encore", "Gold", "9 min"}};
        for (int r = 0; r < 6; ++r) {
            const double y = 150 + r * 50.0;
            // Row 0 is the dark header, then white and tinted rows alternate. A height of 46 on a
            // pitch of 50 leaves a 4-point gap.
            c += box(80, y, 800, 46, r == 0 ? kInk : (r % 2 ? 0xFFFFFF : 0xF0EDE6));
            for (int k = 0; k < 3; ++k)
                c += text(100 + k * 280.0, y + 31, 20, r == 0 ? 2 : 1, r == 0 ? 0xFFFFFF : kInk, rows[r][k]);
        }
        s.push_back(c);
    }
    // 9 - timeline
    {
        std::string c = frame("Timeline", 9);
        c += box(100, 300, 760, 6, kMuted);
        const char* steps[] = {"Concept", "Content", "Rehearsal", "Premiere"};
        const char* dates[] = {"January", "February", "March", "April 4"};
        for (int i = 0; i < 4; ++i) {
            const double x = 120 + i * 240.0;
            // The 28-point square is centred on x, and on y 303, the middle of the 6-point bar.
            c += box(x - 14, 289, 28, 28, i == 3 ? kAccent : kBlue);
            c += text(x - 40, 260, 22, 2, kInk, steps[i]) + text(x - 40, 350, 18, 1, kMuted, dates[i]);
        }
        s.push_back(c);
    }
    // 10 - big number
    s.push_back(box(0, 0, kW, kH, kPaper) + text(80, 330, 220, 2, kAccent, "48") +
                text(420, 260, 44, 2, kInk, "shows in") + text(420, 320, 44, 2, kInk, "eleven countries") +
                text(420, 370, 20, 1, kMuted, "April to September 2027"));
    // 11 - credits
    s.push_back(frame("Who does what", 11) +
                bullets(80, 180, {"Visuals: Mira Okafor", "Stage and light: Jonas Brandt", "Camera: Lea Duarte",
                                  "Tour office: Sam Whitfield"}) +
                polygon({{700, 330}, {820, 190}, {900, 330}}, kGreen) + polygon({{640, 400}, {760, 260}, {860, 400}}, kGold));
    // 12 - end
    s.push_back(box(0, 0, kW, kH, kNight) + text(70, 260, 66, 2, 0xFFFFFF, "Thank you") +
                text(72, 320, 26, 1, 0xC9CED8, "Questions, ideas, cues: visuals@quirra.example") +
                box(72, 360, 120, 6, kAccent));
    return s;
}

}  // namespace demo

// The file's bytes.
inline std::string makeDemoDeckPdf() {
    const std::vector<std::string> contents = demo::slides();
    const size_t count = contents.size();
    // Objects: 1 catalog, 2 pages, 3 and 4 fonts, then a page and its content per slide.
    std::vector<std::string> bodies(5 + 2 * count);
    bodies[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    // Pages take the odd object numbers 5 to 27, and each page's content takes the number after
    // it.
    for (size_t i = 0; i < count; ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
    bodies[2] = "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(count) + " >>";
    bodies[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    bodies[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
    for (size_t i = 0; i < count; ++i) {
        const size_t page = 5 + 2 * i, content = page + 1;
        // The MediaBox repeats kW and kH as literals, so the three must change together.
        bodies[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 960 540] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
                       "/Contents " + std::to_string(content) + " 0 R >>";
        // Every helper ends its output with a newline, which puts "endstream" on its own line;
        // that newline is counted in /Length.
        bodies[content] = "<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" + contents[i] + "endstream";
    }
    return serializePdf(bodies, 1);
}

}  // namespace quirra::fixtures
