// Parsing of session scripts (see script.h).
#include "script.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>

namespace qhost {

// Turns script text into checked commands and judges frame pixels. parseScript cuts the text into
// lines, has splitScriptLine break each into words, then tests the verb, the argument count and
// last the argument words, stopping at the first error. The two classifyFrame forms share one
// path: the sized one first asks the plain one and looks for a cut-off picture only when that
// answers Content. Nothing here keeps state between calls; results go out through the caller's
// pointers or the return value.
bool splitScriptLine(const std::string& line, std::vector<std::string>* words,
                     std::vector<bool>* quoted, std::string* error) {
    words->clear();
    quoted->clear();
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // A # counts only where a word would begin, so a#b stays one word.
        if (i >= n || line[i] == '#') break;
        std::string word;
        bool wasQuoted = false;
        // Quotes may open and close inside a word: ab"c d"e becomes the single word abc de, marked
        // as quoted.
        while (i < n && !std::isspace(static_cast<unsigned char>(line[i]))) {
            if (line[i] == '"') {
                wasQuoted = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    // A backslash escapes only a quote or another backslash. Before other
                    // characters it is kept, so "C:\media" needs no doubling.
                    if (line[i] == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                        word.push_back(line[i + 1]);
                        i += 2;
                    } else if (line[i] == '"') {
                        closed = true;
                        ++i;
                        break;
                    } else {
                        word.push_back(line[i++]);
                    }
                }
                if (!closed) {
                    if (error) *error = "unterminated quote";
                    return false;
                }
            } else {
                word.push_back(line[i++]);
            }
        }
        // Pushed even when empty, so "" gives an empty argument; the two lists stay the same
        // length.
        words->push_back(word);
        quoted->push_back(wasQuoted);
    }
    return true;
}

namespace {

bool isOneOf(const std::string& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

// What is wrong with the arguments of a command whose count is right; empty when nothing.
std::string checkArguments(const ScriptCommand& c) {
    const size_t count = c.args.size();
    // The conditional yields a temporary string in either case, and binding it to the reference
    // keeps it alive until the function returns.
    const std::string& first = c.args.empty() ? std::string() : c.args[0];
    if (c.verb == "print") {
        if (!isOneOf(first, {"display", "name", "value", "events", "log", "params", "checks"}))
            return "print what? \"" + first + "\"";
        const bool needsName = isOneOf(first, {"display", "name", "value"});
        // Both sides must agree: "print value" without a name fails, and so does "print log x"
        // with one.
        if (needsName != (count >= 2))
            return "print " + first + (needsName ? " needs a parameter name" : " takes no name");
    }
    if (c.verb == "expect") {
        if (first == "checks") {
            // The count includes the word checks itself, as in "checks A half 3". The count table
            // already demands three words, so args[2] exists here.
            if (count != 4 || !isOneOf(c.args[2], {"transparent", "white", "flat", "half"}))
                return "expect checks INSTANCE transparent|white|flat|half N";
        } else if (!isOneOf(first, {"display", "name", "value"})) {
            return "expect display, name, value or checks";
        }
    }
    if (c.verb == "until") {
        // Two words are guaranteed by the count table, which makes args[1] readable. The optional
        // third is the seconds.
        if (first == "frame") {
            if (count > 3 || !isOneOf(c.args[1], {"content", "transparent", "white", "flat", "half"}))
                return "until frame content|transparent|white|flat|half [SECONDS]";
        } else if (first != "display" || count < 3) {
            return "until display NAME TEXT [SECONDS] or until frame KIND [SECONDS]";
        }
    }
    if (c.verb == "instance") {
        for (unsigned char ch : first)
            if (!std::isalnum(ch) && ch != '-' && ch != '_' && ch != '.')
                return "instance NAME: letters, digits, - _ and . only";
    }
    if (c.verb == "check" && !(first == "on" || (first == "off" && count == 1)))
        return "check on [LABEL] or check off";
    if (c.verb == "pngs" && count == 2 && c.args[1] != "bad") return "pngs DIR [bad] or pngs off";
    return {};
}

}  // namespace

bool parseScript(const std::string& text, std::vector<ScriptCommand>* commands, std::string* error) {
    // verb -> minimum and maximum number of words after it (-1: any).
    static const std::map<std::string, std::pair<int, int>> kVerbs = {
        {"size", {2, 2}},    {"fps", {1, 1}},     {"create", {0, 0}},  {"set", {2, -1}},
        {"event", {1, -1}},  {"beat", {2, 2}},    {"tempo", {1, 2}},   {"frames", {1, 1}},
        {"run", {1, 1}},     {"sleep", {1, 1}},   {"until", {2, -1}},  {"print", {1, -1}},
        {"expect", {3, -1}}, {"capture", {0, -1}}, {"png", {1, 1}},    {"sheet", {1, 2}},
        {"destroy", {0, 0}}, {"instance", {1, 1}}, {"check", {1, -1}}, {"pngs", {1, 2}},
        {"write", {3, 4}},   {"overwrite", {3, 4}}, {"wait", {0, 1}}, {"copy", {2, 2}},
        {"truncate", {2, 2}}, {"remove", {1, 1}}, {"mkdir", {1, 1}}, {"stall", {4, 4}},
        {"rename", {2, 2}},
    };
    // Cleared at the start only: after a failure the list still holds the commands parsed before
    // the bad line.
    commands->clear();
    size_t pos = 0;
    int lineNo = 0;
    // The test is <= so that empty text, or text ending in a newline, still passes through once
    // with an empty last line and ends at the break below.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Drops the carriage return of files with Windows line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        ++lineNo;
        std::vector<std::string> words;
        std::vector<bool> quoted;
        std::string why;
        if (!splitScriptLine(line, &words, &quoted, &why)) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
        // Blank and comment-only lines stop here, so words[0] and begin() + 1 below are valid.
        if (words.empty()) {
            if (end == text.size()) break;
            continue;
        }
        ScriptCommand c;
        c.line = lineNo;
        c.verb = words[0];
        // Only the verb is folded to lower case. Argument keywords keep their spelling, so "PRINT
        // log" passes and "print LOG" does not.
        std::transform(c.verb.begin(), c.verb.end(), c.verb.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        c.args.assign(words.begin() + 1, words.end());
        c.quoted.assign(quoted.begin() + 1, quoted.end());
        auto it = kVerbs.find(c.verb);
        if (it == kVerbs.end()) {
            if (error) *error = "line " + std::to_string(lineNo) + ": unknown command \"" + words[0] + "\"";
            return false;
        }
        const int count = static_cast<int>(c.args.size());
        // A negative maximum means no upper limit: "set" takes two words or more.
        if (count < it->second.first || (it->second.second >= 0 && count > it->second.second)) {
            if (error)
                *error = "line " + std::to_string(lineNo) + ": wrong number of arguments for \"" +
                         c.verb + "\"";
            return false;
        }
        // Must follow the count test, because checkArguments indexes arguments on the strength of
        // the table's minimum.
        const std::string problem = checkArguments(c);
        if (!problem.empty()) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + problem;
            return false;
        }
        commands->push_back(std::move(c));
        if (end == text.size()) break;
    }
    return true;
}

// One pass in which each pixel can only rule kinds out; it ends early once all three are gone.
// With tolerance 3, alpha up to 3 counts as transparent and bytes from 252 up as white. Zero
// pixels rule nothing out and give Transparent.
FrameKind classifyFrame(const uint8_t* rgba, size_t pixels, int tolerance) {
    const int low = tolerance, high = 255 - tolerance;
    const uint8_t* ref = rgba;
    auto near = [tolerance](int a, int b) { return a - b <= tolerance && b - a <= tolerance; };
    bool transparent = true, white = true, flat = true;
    for (size_t i = 0; i < pixels && (transparent || white || flat); ++i) {
        const uint8_t* p = rgba + i * 4;
        if (transparent && p[3] > low) transparent = false;
        if (white && (p[0] < high || p[1] < high || p[2] < high || p[3] < high)) white = false;
        if (flat && !(near(p[0], ref[0]) && near(p[1], ref[1]) && near(p[2], ref[2]) &&
                      near(p[3], ref[3])))
            flat = false;
    }
    // The order of the tests sets the precedence: an all-white frame is also flat but is reported
    // as White.
    if (transparent) return FrameKind::Transparent;
    if (white) return FrameKind::White;
    if (flat) return FrameKind::Flat;
    return FrameKind::Content;
}

namespace {

bool near(const uint8_t* a, const uint8_t* b, int tolerance) {
    for (int c = 0; c < 4; ++c) {
        // Subtracted as int, so 2 - 5 is -3 and does not wrap round as a byte would.
        const int d = static_cast<int>(a[c]) - static_cast<int>(b[c]);
        if (d > tolerance || -d > tolerance) return false;
    }
    return true;
}

// Rows of a frame counted from the top, whichever way they are stored.
struct Rows {
    const uint8_t* rgba;
    int width, height;
    bool bottomUp;
    const uint8_t* row(int fromTop) const {
        // With height 4 and bottomUp, row 0 from the top is stored row 3.
        const int y = bottomUp ? height - 1 - fromTop : fromTop;
        return rgba + static_cast<size_t>(width) * 4 * static_cast<size_t>(y);
    }
    bool same(const uint8_t* a, const uint8_t* b, int tolerance) const {
        for (int x = 0; x < width; ++x)
            if (!near(a + x * 4, b + x * 4, tolerance)) return false;
        return true;
    }
};

// How many rows from the top (or the bottom) edge repeat that edge's row.
int edgeBand(const Rows& rows, bool fromTop, int tolerance) {
    const uint8_t* ref = rows.row(fromTop ? 0 : rows.height - 1);
    // The edge row matches itself, so the result runs from 1 to the height. Rows are compared with
    // the edge row, not with their neighbour, so a slow gradient cannot creep along within the
    // tolerance.
    int band = 1;
    while (band < rows.height && rows.same(ref, rows.row(fromTop ? band : rows.height - 1 - band), tolerance))
        ++band;
    return band;
}

}  // namespace

FrameKind classifyFrame(const uint8_t* rgba, int width, int height, bool bottomUp, int tolerance) {
    // A frame without area is Content here, before the plain form could call zero pixels
    // transparent.
    if (width <= 0 || height <= 0) return FrameKind::Content;
    const FrameKind plain =
        classifyFrame(rgba, static_cast<size_t>(width) * static_cast<size_t>(height), tolerance);
    if (plain != FrameKind::Content) return plain;
    const Rows rows{rgba, width, height, bottomUp};
    const int top = edgeBand(rows, true, tolerance);
    const int bottom = edgeBand(rows, false, tolerance);
    // Fractions in whole numbers: at height 720 the bottom band needs 180 rows and must exceed the
    // top band by 90. Equal bars of 100 rows fail both tests.
    if (bottom * 4 < height || (bottom - top) * 8 < height) return FrameKind::Content;
    // A picture cut short ends in a straight edge across it: in the rows just above the band,
    // at least 30 % of the columns differ from the band. A few narrow shapes above a plain
    // ground (a page number) do not.
    const uint8_t* band = rows.row(height - 1);
    const int edge = height - bottom;  // the band's first row from the top
    // At height 720 with a band of 200 rows, edge is 520 and rows 475 to 519 are searched. The
    // inner max gives at least one row in frames under 16 high; the outer one keeps the start
    // inside the frame.
    const int from = std::max(0, edge - std::max(1, height / 16));
    int differing = 0;
    for (int x = 0; x < width; ++x) {
        for (int y = from; y < edge; ++y) {
            if (!near(rows.row(y) + x * 4, band + x * 4, tolerance)) {
                ++differing;
                // A column counts once, however many of its rows differ.
                break;
            }
        }
    }
    // At width 1280, 384 differing columns are enough for Half.
    return differing * 10 >= width * 3 ? FrameKind::Half : FrameKind::Content;
}

const char* frameKindName(FrameKind kind) {
    switch (kind) {
        case FrameKind::Half: return "half";
        case FrameKind::Transparent: return "transparent";
        case FrameKind::White: return "white";
        case FrameKind::Flat: return "flat";
        // Content, and a value outside the enum, end in the final return.
        case FrameKind::Content: break;
    }
    return "content";
}

std::string resolvePath(const std::string& root, const std::string& path) {
    // An empty path stays empty instead of turning into the root folder; it also makes path[0]
    // below readable.
    if (path.empty()) return path;
    // Both forms count on every platform, and a drive letter with a colon is enough, even with no
    // slash after it.
    const bool absolute = path[0] == '/' || path[0] == '\\' ||
                          (path.size() > 1 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
    if (absolute || root.empty() || root == ".") return path;
    const char last = root.back();
    return (last == '/' || last == '\\') ? root + path : root + "/" + path;
}

}  // namespace qhost
