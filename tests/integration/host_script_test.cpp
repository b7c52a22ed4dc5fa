// Session scripts of quirra-host play: parsing (table of cases) and whole runs against the
// built plugin.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include "../../tools/make_pictures.h"
#include "host_test_support.h"
#include "script.h"

namespace {

using namespace qhost;

// Each table row is split on its own and compared word by word, quotes and escapes already
// removed. The unterminated quote is tried apart from the table, because there the splitter has to
// return false and explain itself. The quoted flags are passed in but not compared here; the
// parser test below looks at one of them.
TEST(HostScript, SplitsWordsQuotesAndComments) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"set Zoom 2", {"set", "Zoom", "2"}},
        {"  set   \"Pan X\"  -0.5  ", {"set", "Pan X", "-0.5"}},
        {"set File \"my deck.pdf\" # comment", {"set", "File", "my deck.pdf"}},
        {"set Password \"a \\\"q\\\" \\\\ b\"", {"set", "Password", "a \"q\" \\ b"}},
        {"set Password \"#not a comment\"", {"set", "Password", "#not a comment"}},
        {"# only a comment", {}},
        {"", {}},
        {"set Password \"\"", {"set", "Password", ""}},
    };
    for (const Case& c : cases) {
        // Fresh vectors for each case, so words left from one line cannot turn up in the
        // comparison for the next.
        std::vector<std::string> words;
        std::vector<bool> quoted;
        std::string error;
        ASSERT_TRUE(splitScriptLine(c.line, &words, &quoted, &error)) << c.line;
        EXPECT_EQ(words, c.words) << c.line;
    }
    std::vector<std::string> words;
    std::vector<bool> quoted;
    std::string error;
    EXPECT_FALSE(splitScriptLine("set File \"open", &words, &quoted, &error));
    EXPECT_NE(error.find("quote"), std::string::npos);
}

// One long valid script covers the accepted forms, then a table of short scripts checks that a
// mistake is rejected with a message telling the writer what was expected.
TEST(HostScript, ParsesCommandsAndRejectsMistakes) {
    std::vector<ScriptCommand> commands;
    std::string error;
    // The script mixes \r\n and \n line ends, has a blank line and spells one verb in capitals,
    // all of which must be accepted. It needs to parse completely before the indexes below mean
    // anything, hence ASSERT.
    ASSERT_TRUE(parseScript("size 640 360\r\ncreate\n\nSET Zoom 2\nevent Next Page\nprint events\n"
                            "print display Page\nframes 3\nrun 0.5\ncapture a b\npng x.png\nsheet s.png 3\n"
                            "until display Page \"1 / 3\" 5\nexpect value Zoom 2\ntempo 120\ndestroy\n"
                            "instance b.2\ncheck on after save\ncheck off\nprint checks\n"
                            "expect checks b.2 flat 0\npngs out\nuntil frame white 5\n"
                            "write a.pdf b.pdf 2\noverwrite a.pdf b.pdf 2 4\nwait\ncopy a b\n"
                            "truncate b 10\nremove b\nmkdir d\nstall a b 0.4 3\nrename a b\n"
                            "expect checks b.2 half 0\nuntil frame half\npngs out bad",
                            &commands, &error))
        << error;
    // One command per non-blank line. A new line in the script above changes this count, and one
    // put in the middle also shifts the indexes used below.
    ASSERT_EQ(commands.size(), 34u);
    EXPECT_EQ(commands[29].args, (std::vector<std::string>{"a", "b", "0.4", "3"}));
    EXPECT_EQ(commands[16].args, (std::vector<std::string>{"on", "after", "save"}));
    EXPECT_EQ(commands[2].verb, "set");
    EXPECT_EQ(commands[2].line, 4);
    // An unquoted name of two words stays two arguments at this stage; the parser does not join
    // them.
    EXPECT_EQ(commands[3].args, (std::vector<std::string>{"Next", "Page"}));
    EXPECT_EQ(commands[11].verb, "until");
    // The flags run parallel to args, which leave out the verb: display is 0, Page is 1 and the
    // quoted "1 / 3" is 2.
    EXPECT_TRUE(commands[11].quoted[2]);

    struct Bad {
        const char* script;
        const char* message;
    };
    const Bad bad[] = {
        {"jump 3", "line 1: unknown command"},
        {"create\nsize 3", "line 2: wrong number of arguments"},
        {"frames", "wrong number of arguments"},
        {"print colour Page", "print what?"},
        {"print display", "needs a parameter name"},
        {"print events Page", "takes no name"},
        {"expect colour Page 1", "expect display, name, value or checks"},
        {"until value Page 1", "until display"},
        {"set File \"x", "line 1: unterminated quote"},
        {"instance a/b", "letters, digits"},
        {"instance", "wrong number of arguments"},
        {"check maybe", "check on [LABEL] or check off"},
        {"check off now", "check on [LABEL] or check off"},
        {"print checks a", "takes no name"},
        {"expect checks a grey 1", "expect checks INSTANCE transparent|white|flat|half N"},
        {"expect checks a white", "expect checks INSTANCE"},
        {"until frame purple", "until frame content|transparent|white|flat|half"},
        {"until display Page", "until display NAME TEXT"},
        {"write a.pdf b.pdf", "wrong number of arguments"},
        {"truncate a.pdf", "wrong number of arguments"},
        {"wait 1 2", "wrong number of arguments"},
        {"stall a.jpg b.jpg 0.5", "wrong number of arguments"},
        {"rename a.jpg", "wrong number of arguments"},
        {"pngs out all", "pngs DIR [bad] or pngs off"},
    };
    for (const Bad& b : bad) {
        // Cleared so that a message left by the previous row cannot satisfy the search below if
        // this script fails without giving one.
        error.clear();
        EXPECT_FALSE(parseScript(b.script, &commands, &error)) << b.script;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.script << " -> " << error;
    }
}

// This form of classifyFrame sees a bare run of pixels without width or height, so it can judge
// uniformity and coverage but not where in the frame something lies. Half needs the form with
// dimensions, tested further down.
TEST(HostScript, ClassifiesFrames) {
    struct Case {
        const char* what;
        std::vector<uint8_t> rgba;  // pixels
        FrameKind kind;
    };
    // Three RGBA pixels per row. The pairs mark out the tolerances: alpha up to 3 still counts as
    // transparent while 40 is content, white may dip to 252, and a flat colour may vary by 3 in a
    // channel (198 to 201) but not from 255 to 200 in alpha. Colour bytes under alpha 0 are
    // ignored. A white frame is uniform too, yet must be reported as White and not as Flat.
    const Case cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, FrameKind::Transparent},
        {"alpha 0 under colour bytes", {9, 80, 0, 0, 255, 3, 3, 2, 0, 0, 0, 0}, FrameKind::Transparent},
        {"alpha within the tolerance", {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0}, FrameKind::Transparent},
        {"one pixel showing", {0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0}, FrameKind::Content},
        {"white", {255, 255, 255, 255, 253, 254, 255, 255, 255, 255, 252, 255}, FrameKind::White},
        {"white with a hole", {255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255}, FrameKind::Content},
        {"flat colour with noise", {200, 10, 10, 255, 198, 12, 13, 254, 201, 9, 10, 255}, FrameKind::Flat},
        {"flat grey half covered", {60, 60, 60, 128, 60, 60, 60, 128, 61, 59, 60, 128}, FrameKind::Flat},
        {"a page on a colour", {200, 10, 10, 255, 200, 10, 10, 255, 20, 20, 90, 255}, FrameKind::Content},
        {"differs in alpha only", {200, 10, 10, 255, 200, 10, 10, 200, 200, 10, 10, 255}, FrameKind::Content},
    };
    // The second argument counts pixels, not bytes: 12 bytes / 4 = 3.
    for (const Case& c : cases)
        EXPECT_EQ(classifyFrame(c.rgba.data(), c.rgba.size() / 4), c.kind) << c.what;
    EXPECT_STREQ(frameKindName(FrameKind::Flat), "flat");
}

// Frames 16 x 16 drawn from rows: 'p' a row of picture (differs from its neighbours and across),
// 'n' a narrow shape (two columns of ink) on the ground, 'g' the plain ground.
std::vector<uint8_t> frameOfRows(const std::string& rows, int width) {
    // Tightly packed RGBA, one character of rows per line of pixels, first character first in
    // memory. Which end of the picture that is depends on how the caller reads the buffer.
    std::vector<uint8_t> px;
    for (size_t y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t r = 20, g = 30, b = 40;
            // The casts wrap at 256. At x = 15, y = 15 red is 240 + 135 = 375, stored as 119, and
            // green is 600 + 15 = 615, stored as 103. Neighbours differ by 16 in red across and by
            // 40 in green down (both modulo 256), well beyond the tolerance for a flat colour.
            if (rows[y] == 'p') r = static_cast<uint8_t>(x * 16 + y * 9), g = static_cast<uint8_t>(y * 40 + x);
            // Columns 7 and 8 are the middle of a 16 pixel frame; with a width of 7 or less the
            // shape would vanish and the row would be plain ground.
            if (rows[y] == 'n' && (x == 7 || x == 8)) r = g = b = 250;
            for (uint8_t v : {r, g, b, uint8_t{255}}) px.push_back(v);
        }
    }
    return px;
}

// The frame kind here depends on where the ground lies, so each layout is classified twice, stored
// top row first and bottom row first, and both must agree.
TEST(HostScript, TellsAPictureCutShortFromWholeOnes) {
    struct Case {
        const char* what;
        std::string rows;  // top to bottom
        FrameKind kind;
    };
    // Ground missing from the bottom is what makes a Half. Four empty rows of 16 are enough, three
    // are not. Bars are told apart by comparing both ends: 4 above and 4 below is a centred
    // picture, 2 and 3 is rounding, but 3 above and 9 below is a picture cut short. Ground at the
    // top alone is Content. The page number has six rows of ground beneath it and still counts as
    // Content, as its ink is just two columns wide.
    const Case cases[] = {
        {"a picture filling the frame", "pppppppppppppppp", FrameKind::Content},
        {"the lower half missing", "ppppppppgggggggg", FrameKind::Half},
        {"a quarter missing", "ppppppppppppgggg", FrameKind::Half},
        {"less than a quarter missing", "pppppppppppppggg", FrameKind::Content},
        {"centred between bars", "ggggppppppppgggg", FrameKind::Content},
        {"bars, the lower half of the picture missing", "gggppppggggggggg", FrameKind::Half},
        {"bars a row apart in height", "ggpppppppppppggg", FrameKind::Content},
        {"the upper half missing", "ggggggggpppppppp", FrameKind::Content},
        {"a page number over the ground", "ppggnnnnnngggggg", FrameKind::Content},
        {"the ground alone", "gggggggggggggggg", FrameKind::Flat},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> px = frameOfRows(c.rows, 16);
        EXPECT_EQ(classifyFrame(px.data(), 16, 16, false), c.kind) << c.what;
        // The same frame as OpenGL reads it back, rows from the bottom.
        std::string flipped(c.rows.rbegin(), c.rows.rend());
        // The flag is what separates the two readings. "ppppppppgggggggg" reversed is
        // "ggggggggpppppppp", the same string as the upper half missing, which is Content when
        // read from the top and must be Half when read from the bottom. Only the kinds of row are
        // mirrored; the picture colours are computed again from the stored row number.
        const std::vector<uint8_t> up = frameOfRows(flipped, 16);
        EXPECT_EQ(classifyFrame(up.data(), 16, 16, true), c.kind) << c.what << " (bottom up)";
    }
    EXPECT_STREQ(frameKindName(FrameKind::Half), "half");
}

// Relative names are joined to the root without doubling a slash, and a root of "." adds no
// prefix. Absolute paths pass through, including ones with a Windows drive letter, whatever
// platform the test runs on. An empty name stays empty instead of turning into the root folder, so
// clearing a file parameter remains possible.
TEST(HostScript, ResolvesPaths) {
    EXPECT_EQ(resolvePath("/root/demo", "deck.pdf"), "/root/demo/deck.pdf");
    EXPECT_EQ(resolvePath("/root/demo/", "a/b.pdf"), "/root/demo/a/b.pdf");
    EXPECT_EQ(resolvePath("/root/demo", "/abs/x.pdf"), "/abs/x.pdf");
    EXPECT_EQ(resolvePath("C:\\demo", "C:\\x.pdf"), "C:\\x.pdf");
    EXPECT_EQ(resolvePath(".", "x.pdf"), "x.pdf");
    EXPECT_EQ(resolvePath("/root", ""), "");
}

// The failure count returned by runScript together with everything the session printed; the tests
// check both, because a right count could come from the wrong lines.
struct SessionRun {
    int failures = 0;
    std::string output;
};

// Parses the script, plays it against lib with relative paths resolved under root, and returns the
// printed text. A parse error is an EXPECT since ASSERT cannot be used in a function that returns
// a value; the run then goes on with whatever commands were parsed.
SessionRun runText(const std::string& text, const std::string& root, PluginLibrary& lib = qhost::testing::plugin()) {
    SessionRun run;
    std::vector<ScriptCommand> commands;
    std::string error;
    EXPECT_TRUE(parseScript(text, &commands, &error)) << error;
    // The session writes to a C stream, so its output is collected in an unnamed temporary file,
    // which disappears when closed.
    FILE* out = std::tmpfile();
    SessionOptions options;
    options.root = root;
    options.realTime = true;
    options.out = out;
    run.failures = runScript(lib, commands, options);
    // Needed between writing and reading the same stream: it moves back to the start and pushes
    // out buffered text, without which the loop below would find nothing to read.
    std::rewind(out);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) run.output.append(buf, n);
    std::fclose(out);
    return run;
}

TEST(HostScript, PlaysASessionAgainstThePlugin) {
    // The process id keeps test runs side by side out of each other's folder. The folder is
    // emptied first, in case an earlier process with the same id left one behind.
    const auto dir = std::filesystem::temp_directory_path() / ("qhost-script-test-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string pdf = qhost::testing::deck(3);
    // The until lines come before the steps that rely on them, since a document opens while frames
    // go on and the page count is not there at once. Names of several words work unquoted in set
    // and event, but a text with spaces after a name is quoted. Nothing here creates the out
    // folder; the png command has to do that.
    const SessionRun run = runText(
        "size 320 240\n"
        "create\n"
        "set File \"" + pdf + "\"\n"
        "set Transition Fade\n"
        "set Pan X 0\n"
        "until display Page \"1 / 3\" 15\n"
        "frames 3\n"
        "capture first\n"
        "event Next Page\n"
        "until display Page \"2 / 3\" 15\n"
        "print name Page\n"
        "print value Page\n"
        "print events\n"
        "beat 120 0.5\n"
        "tempo 120\n"
        "run 0.2\n"
        "capture second\n"
        "png out/frame.png\n"
        "sheet out/sheet.png 2\n"
        "expect display Transition Fade\n"
        "expect value Zoom 1\n"
        "expect name Page \"Page 2 / 3\"\n"
        "destroy\n",
        dir.string());
    EXPECT_EQ(run.failures, 0) << run.output;
    EXPECT_NE(run.output.find("create 320 x 240: ok, 39 parameters"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("display name \"Page\" = \"Page 2 / 3\""), std::string::npos) << run.output;
    // Page 2 of 3 lies half way through the deck: (2 - 1) / (3 - 1) = 0.5.
    EXPECT_NE(run.output.find("value \"Page\" = 0.5"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("destroy: ok"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "frame.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "sheet.png"));
    // The checks above are all EXPECTs, so a failed one does not skip this clean-up.
    std::filesystem::remove_all(dir);
}

// A one-page 16:9 deck with nothing on its page but its paper (or not even that).
std::string blankDeck(const std::string& name, bool drawPaper) {
    // The file is kept in the scratch folder and reused by name. When it exists drawPaper is not
    // looked at, so a name must go with one value of drawPaper: white.pdf with true, clear.pdf
    // with false.
    const std::string path = qhost::testing::scratch().file(name);
    if (std::filesystem::exists(path)) return path;
    quirra::fixtures::FixtureDoc doc;
    quirra::fixtures::FixturePage page;
    // 960 x 540 has the shape of the 320 x 180 output, so the page covers the frame with no bars.
    // Bars would make a white page count as content.
    page.width = 960;
    page.height = 540;
    page.drawPaper = drawPaper;
    page.number = 0;
    page.marker = false;
    doc.pages.push_back(page);
    EXPECT_TRUE(quirra::fixtures::writePdf(path, doc));
    return path;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a missing file shows up as a failed comparison with the expected bytes.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Four instances at once, one of each kind of frame: a deck (counted as neither), a white page
// filling the output, a page without paper on a transparent ground, and the same on a colour.
TEST(HostScript, FrameChecksCountEachInstancesFrames) {
    const auto dir = std::filesystem::path(qhost::testing::scratch().file("checks-session"));
    std::filesystem::create_directories(dir);
    // The instance command creates an instance or returns to an existing one, and later set, until
    // and destroy lines act on it, while frames draws all of them. That is why each instance
    // reaches 12. "check on four" starts the counts afresh, dropping the frames drawn during the
    // until lines, and the 2 frames after "check off" are not counted.
    const SessionRun run = runText(
        "size 320 180\n"
        "check on prompt\n"
        "instance deck\n"
        "pngs shots\n"
        "frames 3\n"
        "pngs off\n"
        "print checks\n"
        "expect checks deck transparent 0\n"  // the prompt to choose a file
        "expect checks deck flat 0\n"
        "set File \"" + qhost::testing::deck(3) + "\"\n"
        "until display Page \"1 / 3\" 30\n"
        "until frame content 30\n"
        "instance white\n"
        "set File \"" + blankDeck("white.pdf", true) + "\"\n"
        "until display Page \"1 / 1\" 30\n"
        "until frame white 30\n"
        "instance clear\n"
        "set Paper Transparent\n"
        "set File \"" + blankDeck("clear.pdf", false) + "\"\n"
        "until display Page \"1 / 1\" 30\n"
        "instance flat\n"
        "set Paper Transparent\n"
        "set Background Color\n"
        "set BG Color_Sat 1\n"
        "set BG Color_Bri 1\n"
        "set File \"" + blankDeck("clear.pdf", false) + "\"\n"
        "until display Page \"1 / 1\" 30\n"
        "until frame flat 30\n"
        "check on four\n"
        "frames 12\n"
        "check off\n"
        "frames 2\n"
        "print checks\n"
        "expect checks deck transparent 0\n"
        "expect checks deck white 0\n"
        "expect checks deck flat 0\n"
        "expect checks white white 12\n"
        "expect checks clear transparent 12\n"
        "expect checks flat flat 12\n"
        "expect checks flat white 1\n"   // wrong on purpose
        "expect checks nobody flat 0\n"  // no such instance
        "instance deck\n"
        "destroy\n"
        "print checks\n",
        dir.string());
    EXPECT_EQ(run.failures, 2) << run.output;
    // Several lines stop at "(frame " because the frame numbers that follow depend on how many
    // frames the until lines needed, which differs from run to run.
    for (const char* line : {"  deck: 3 frames checked: transparent 0, white 0, flat 0, half 0\n",
                             "  deck: 12 frames checked: transparent 0, white 0, flat 0, half 0\n",
                             "  white: 12 frames checked: transparent 0, white 12 (frame ",
                             "  flat: 12 frames checked: transparent 0, white 0, flat 12 (frame ",
                             "  deck: 12 frames checked: transparent 0, white 0, flat 0, half 0 (destroyed)\n",
                             "error: line 40: expected 1 white frames, counted 0",
                             "error: line 41: no instance named \"nobody\"",
                             "white: destroy (end of script): ok"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    for (const char* png : {"deck-00001.png", "deck-00003.png"})
        EXPECT_GT(std::filesystem::file_size(dir / "shots" / png), 100u) << png;
    // Saving was switched off after three frames, so the many frames the deck draws later must
    // leave no fourth picture.
    EXPECT_FALSE(std::filesystem::exists(dir / "shots" / "deck-00004.png"));
}

// A deck saved again in place bit by bit while it plays, and the other file commands.
TEST(HostScript, ChangesFilesWhileTheSessionPlays) {
    const auto dir = std::filesystem::path(qhost::testing::scratch().file("files-session"));
    std::filesystem::create_directories(dir);
    const std::string three = qhost::testing::deck(3), five = qhost::testing::deck(5);
    // longer.pdf starts as the five-page deck, so that overwriting it with the shorter one leaves
    // old bytes at the end. Without overwrite_existing copy_file throws when the target is already
    // there.
    std::filesystem::copy_file(five, dir / "longer.pdf", std::filesystem::copy_options::overwrite_existing);
    // write and overwrite go on in the background while frames are drawn; wait holds the script
    // until they are done. The second until proves the plugin picked up the five pages, and the
    // checks in between that no blank or flat frame appeared on the way. The overwrite and the 300
    // second write are both unfinished when the script runs out, which gives the "2 background
    // writes" below.
    const SessionRun run = runText(
        "copy \"" + three + "\" playing.pdf\n"
        "size 320 180\n"
        "create\n"
        "set File playing.pdf\n"
        "until display Page \"1 / 3\" 30\n"
        "until frame content 30\n"
        "check on saved again\n"
        "write \"" + five + "\" playing.pdf 0.5 4\n"
        "wait 60\n"
        "until display Page \"1 / 5\" 30\n"
        "print checks\n"
        "expect checks default transparent 0\n"
        "expect checks default flat 0\n"
        "overwrite \"" + three + "\" longer.pdf 0.2 2\n"
        "mkdir wall/new\n"
        "copy \"" + three + "\" wall/new/a.pdf\n"
        "truncate wall/new/a.pdf 10\n"
        "remove wall/new\n"   // not empty
        "copy nothing.pdf x.pdf\n"
        "write nothing.pdf x.pdf 1\n"
        "remove nothing.pdf\n"
        "write \"" + five + "\" late.pdf 300 3\n",  // finished at once when the script ends
        dir.string());
    EXPECT_EQ(run.failures, 4) << run.output;
    for (const char* line : {"write playing.pdf: done, ", "error: line 18: remove: ", "error: line 19: copy: cannot read",
                             "error: line 20: write: cannot read", "error: line 21: remove: ",
                             "end of script: finishing 2 background writes", "write late.pdf: done, "})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    const std::string threeBytes = readBytes(three), fiveBytes = readBytes(five);
    EXPECT_EQ(readBytes(dir / "playing.pdf"), fiveBytes);
    EXPECT_EQ(readBytes(dir / "late.pdf"), fiveBytes);
    const std::string overwritten = readBytes(dir / "longer.pdf");  // the old tail stays
    // An ASSERT because the comparison of the tails depends on it: substr throws when its start
    // lies beyond the end of the string.
    ASSERT_GT(fiveBytes.size(), threeBytes.size());
    EXPECT_EQ(overwritten.size(), fiveBytes.size());
    EXPECT_EQ(overwritten.substr(0, threeBytes.size()), threeBytes);
    EXPECT_EQ(overwritten.substr(threeBytes.size()), fiveBytes.substr(threeBytes.size()));
    // Ten bytes show that truncate worked, and that the refused remove left the folder's contents
    // alone.
    EXPECT_EQ(std::filesystem::file_size(dir / "wall/new/a.pdf"), 10u);
}

// An upload that pauses part way and a file renamed into place: what another reader sees in
// the pause (a copy taken then), and the files after.
TEST(HostScript, StallsAndRenamesFilesWhileTheSessionPlays) {
    const auto dir = std::filesystem::path(qhost::testing::scratch().file("stall-session"));
    std::filesystem::create_directories(dir / "wall");
    const std::string three = qhost::testing::deck(3), five = qhost::testing::deck(5);
    // The first stall writes 40 % of the file, pauses 2 seconds and then writes the rest. The run
    // of 0.5 seconds puts the copy inside that pause; a run longer than the pause would copy the
    // whole file and break the check on paused.pdf. The fraction 1.5 passes the parser and is
    // refused when the command is played.
    const SessionRun run = runText(
        "size 320 180\n"
        "create\n"
        "set File \"" + three + "\"\n"
        "until display Page \"1 / 3\" 30\n"
        "stall \"" + five + "\" wall/upload.pdf 0.4 2\n"
        "run 0.5\n"
        "copy wall/upload.pdf paused.pdf\n"  // what a reader finds in the pause
        "wait 60\n"
        "copy \"" + three + "\" staged.pdf\n"
        "rename staged.pdf wall/renamed.pdf\n"
        "rename staged.pdf wall/again.pdf\n"  // gone already
        "stall \"" + five + "\" wall/x.pdf 1.5 2\n"
        "stall nothing.pdf wall/x.pdf 0.5 2\n"
        "stall \"" + five + "\" late.pdf 0.25 300\n",  // finished at once when the script ends
        dir.string());
    EXPECT_EQ(run.failures, 3) << run.output;
    for (const char* line : {"stall wall/upload.pdf: done, ", "rename staged.pdf to wall/renamed.pdf",
                             "error: line 11: rename: ", "error: line 12: stall SRC DEST FRACTION SECONDS",
                             "error: line 13: stall: cannot read", "stall late.pdf: done, "})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    const std::string threeBytes = readBytes(three), fiveBytes = readBytes(five);
    // The cast drops the fraction of a byte, and the stall command has to round the same way: of
    // 1001 bytes, 400.4 becomes 400.
    EXPECT_EQ(readBytes(dir / "paused.pdf"), fiveBytes.substr(0, static_cast<size_t>(fiveBytes.size() * 0.4)));
    EXPECT_EQ(readBytes(dir / "wall/upload.pdf"), fiveBytes);
    EXPECT_EQ(readBytes(dir / "wall/renamed.pdf"), threeBytes);
    EXPECT_FALSE(std::filesystem::exists(dir / "staged.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "wall/again.pdf"));
    // Both refused stalls named this file, so a rejected command must not leave an empty target
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "wall/x.pdf"));
    EXPECT_EQ(readBytes(dir / "late.pdf"), fiveBytes);
}

PluginLibrary& slidesPlugin() {
    // Loaded on first use and kept in a static, so later calls get the same library. release()
    // gives up ownership, so no destructor unloads it at exit.
    static PluginLibrary* const lib = [] {
        std::string error;
        PluginLibrary* loaded = PluginLibrary::load(QUIRRA_SLIDES_PATH, &error).release();
        if (!loaded) {
            ADD_FAILURE() << "cannot load " << QUIRRA_SLIDES_PATH << ": " << error;
            // The function returns a reference and has nothing to return without a library; the
            // failure is recorded first so that the reason is printed.
            std::abort();
        }
        loaded->initialise();
        return loaded;  // held for the process, like every library loaded here
    }();
    return *lib;
}

// Real frames of Quirra Slides: a JPEG that ends at 40 % of its bytes is drawn in part and
// counts as half; the whole JPEG and a wide picture between bars do not.
TEST(HostScript, FrameChecksCountPicturesCutShort) {
    const auto dir = std::filesystem::path(qhost::testing::scratch().file("half-session"));
    std::filesystem::create_directories(dir);
    // Colours change from pixel to pixel both ways, so the drawn part cannot pass for plain
    // ground. At x = 100, y = 10 red is 310, stored as 54, green is 50 ^ 100 = 86 and blue is 1000
    // >> 4 = 62.
    const auto pattern = [](int x, int y) {
        return quirra::fixtures::Rgba{static_cast<uint8_t>(x * 3 + y), static_cast<uint8_t>((y * 5) ^ x),
                                      static_cast<uint8_t>((x * y) >> 4), 255};
    };
    ASSERT_TRUE(quirra::fixtures::writeJpeg((dir / "whole.jpg").string(), 640, 360,
                                            quirra::fixtures::makePixels(640, 360, pattern)));
    // Scaled to the 320 pixel width this picture is 60 rows high, which leaves 120 of the 180 rows
    // for the bars.
    ASSERT_TRUE(quirra::fixtures::writeJpeg((dir / "wide.jpg").string(), 640, 120,
                                            quirra::fixtures::makePixels(640, 120, pattern)));
    const std::string whole = readBytes(dir / "whole.jpg");
    // The temporary stream is closed at the end of this statement, so the cut file is complete on
    // disk before the session opens it.
    std::ofstream(dir / "cut.jpg", std::ios::binary) << whole.substr(0, whole.size() * 2 / 5);
    std::string script = "size 320 180\n";
    // cut comes last, so it is the current instance when the first until line below runs. The
    // counts need each instance to stay on its own picture through all the frames, although the
    // three files share a folder.
    for (const char* name : {"whole", "wide", "cut"})
        script += std::string("instance ") + name + "\nset Watch Folder off\nset Auto Play off\nset File " + name +
                  ".jpg\n";
    script +=
        "until frame half 30\n"  // the cut one
        "instance whole\nuntil frame content 30\n"
        "instance wide\nuntil frame content 30\n"
        "run 1\n"
        "check on\n"
        "pngs shots bad\n"  // the cut frames only
        "frames 20\n"
        "print checks\n"
        "expect checks whole half 0\n"
        "expect checks wide half 0\n"
        "expect checks cut half 20\n";
    const SessionRun run = runText(script, dir.string(), slidesPlugin());
    EXPECT_EQ(run.failures, 0) << run.output;
    EXPECT_NE(run.output.find("  cut: 20 frames checked: transparent 0, white 0, flat 0, half 20 (frame "),
              std::string::npos)
        << run.output;
    std::vector<std::string> shots;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "shots"))
        shots.push_back(entry.path().filename().string());
    // Twenty frames of three instances give 60 pictures in all; with "bad" the 20 of the cut one
    // are kept.
    EXPECT_EQ(shots.size(), 20u);
    // rfind with position 0 can match at the very start only, so this tests for the prefix.
    for (const std::string& name : shots) EXPECT_EQ(name.rfind("cut-", 0), 0u) << name;
}

TEST(HostScript, FailedExpectationsAndMistakesCount) {
    const SessionRun run = runText(
        "frames 1\n"              // no instance yet
        "create\n"
        "expect value Zoom 2\n"   // it is 1
        "set Nope 1\n"            // no such parameter
        "set Transition Sideways\n"
        "expect value Zoom 1\n",  // fine
        ".");
    EXPECT_EQ(run.failures, 4) << run.output;
    EXPECT_NE(run.output.find("error: line 1: no instance"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("error: line 3: expected \"2\", got \"1\""), std::string::npos) << run.output;
    // The script has no destroy, so the session must clean up the instance itself and say so.
    EXPECT_NE(run.output.find("destroy (end of script): ok"), std::string::npos) << run.output;
}

}  // namespace

// The tool itself, as the demo and the Windows comparison use it.
namespace {

// Runs the tool through the shell and returns its standard output and error as one text. args is
// inserted as it stands, so callers quote their own paths. status is the raw result of
// std::system, which the tests compare with zero and nothing else.
std::string runTool(const std::string& args, int* status) {
    const std::string tool = std::string(QUIRRA_BINARY_DIR) + "/host/quirra-host";
    // Process id and counter together give each call its own output file, also when several test
    // processes run at once.
    static int counter = 0;
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("qhost-tool-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".txt"))
                                .string();
    // 2>&1 must follow the redirection to the file; put before it, errors would go to the old
    // standard output and the "cannot load" check would find nothing.
    const std::string cmd = "'" + tool + "' " + args + " > '" + out + "' 2>&1";
    *status = std::system(cmd.c_str());
    std::ifstream in(out);
    // The extra parentheses round the first argument keep this from being read as the declaration
    // of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return text;
}

TEST(HostTool, InfoIsCompleteAndDeterministic) {
    // Checked first because a missing tool would otherwise show up merely as a shell error and a
    // non-zero status.
    ASSERT_TRUE(std::filesystem::exists(std::string(QUIRRA_BINARY_DIR) + "/host/quirra-host"))
        << "build the quirra-host target";
    int status = -1;
    const std::string first = runTool("info '" + qhost::testing::pluginPath() + "'", &status);
    EXPECT_EQ(status, 0) << first;
    // The spaces and line ends are part of the match, so the column layout of the report is fixed
    // here as well as its values.
    for (const char* line : {"Name:             Quirra PDF\n", "Unique ID:        QRLA\n",
                             "API version:      2.3\n", "Type:             1 (source)\n",
                             "Plugin version:   1.0\n", "Thumbnail:        160 x 120\n",
                             "Parameters:       39\n", "extensions: pdf\n",
                             "Cut, Fade, Slide, Push, Zoom, Wipe, Flip, Page Curl, Blur\n"}) {
        EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
    }
    const std::string second = runTool("info '" + qhost::testing::pluginPath() + "'", &status);
    // The two texts come from separate processes, so anything that varies between runs, such as an
    // address or a time, would make them differ.
    EXPECT_EQ(first, second);
}

TEST(HostTool, ThumbnailAndUsage) {
    int status = -1;
    const std::string png =
        (std::filesystem::temp_directory_path() / ("qhost-thumb-" + std::to_string(getpid()) + ".png")).string();
    const std::string text = runTool("thumbnail '" + qhost::testing::pluginPath() + "' '" + png + "'", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_GT(std::filesystem::file_size(png), 100u);
    std::filesystem::remove(png);
    // An unknown command has to fail through the exit status; its text is left unchecked.
    runTool("bogus", &status);
    EXPECT_NE(status, 0);
    const std::string missing = runTool("info /nonexistent/plugin.so", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(missing.find("cannot load"), std::string::npos) << missing;
}

}  // namespace
