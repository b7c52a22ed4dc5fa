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

#include "host_test_support.h"
#include "script.h"

namespace {

using namespace qhost;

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

TEST(HostScript, ParsesCommandsAndRejectsMistakes) {
    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(parseScript("size 640 360\r\ncreate\n\nSET Zoom 2\nevent Next Page\nprint events\n"
                            "print display Page\nframes 3\nrun 0.5\ncapture a b\npng x.png\nsheet s.png 3\n"
                            "until display Page \"1 / 3\" 5\nexpect value Zoom 2\ntempo 120\ndestroy",
                            &commands, &error))
        << error;
    ASSERT_EQ(commands.size(), 15u);
    EXPECT_EQ(commands[2].verb, "set");
    EXPECT_EQ(commands[2].line, 4);
    EXPECT_EQ(commands[3].args, (std::vector<std::string>{"Next", "Page"}));
    EXPECT_EQ(commands[11].verb, "until");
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
        {"expect colour Page 1", "expect display, name or value"},
        {"until value Page 1", "until display"},
        {"set File \"x", "line 1: unterminated quote"},
    };
    for (const Bad& b : bad) {
        error.clear();
        EXPECT_FALSE(parseScript(b.script, &commands, &error)) << b.script;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.script << " -> " << error;
    }
}

TEST(HostScript, ResolvesPaths) {
    EXPECT_EQ(resolvePath("/root/demo", "deck.pdf"), "/root/demo/deck.pdf");
    EXPECT_EQ(resolvePath("/root/demo/", "a/b.pdf"), "/root/demo/a/b.pdf");
    EXPECT_EQ(resolvePath("/root/demo", "/abs/x.pdf"), "/abs/x.pdf");
    EXPECT_EQ(resolvePath("C:\\demo", "C:\\x.pdf"), "C:\\x.pdf");
    EXPECT_EQ(resolvePath(".", "x.pdf"), "x.pdf");
    EXPECT_EQ(resolvePath("/root", ""), "");
}

struct SessionRun {
    int failures = 0;
    std::string output;
};

SessionRun runText(const std::string& text, const std::string& root) {
    SessionRun run;
    std::vector<ScriptCommand> commands;
    std::string error;
    EXPECT_TRUE(parseScript(text, &commands, &error)) << error;
    FILE* out = std::tmpfile();
    SessionOptions options;
    options.root = root;
    options.realTime = true;
    options.out = out;
    run.failures = runScript(qhost::testing::plugin(), commands, options);
    std::rewind(out);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) run.output.append(buf, n);
    std::fclose(out);
    return run;
}

TEST(HostScript, PlaysASessionAgainstThePlugin) {
    const auto dir = std::filesystem::temp_directory_path() / ("qhost-script-test-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string pdf = qhost::testing::deck(3);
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
    EXPECT_NE(run.output.find("value \"Page\" = 0.5"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("destroy: ok"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "frame.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "sheet.png"));
    std::filesystem::remove_all(dir);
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
    EXPECT_NE(run.output.find("destroy (end of script): ok"), std::string::npos) << run.output;
}

}  // namespace

// The tool itself, as the demo and the Windows comparison use it.
namespace {

std::string runTool(const std::string& args, int* status) {
    const std::string tool = std::string(QUIRRA_BINARY_DIR) + "/host/quirra-host";
    static int counter = 0;
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("qhost-tool-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".txt"))
                                .string();
    const std::string cmd = "'" + tool + "' " + args + " > '" + out + "' 2>&1";
    *status = std::system(cmd.c_str());
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return text;
}

TEST(HostTool, InfoIsCompleteAndDeterministic) {
    ASSERT_TRUE(std::filesystem::exists(std::string(QUIRRA_BINARY_DIR) + "/host/quirra-host"))
        << "build the quirra-host target";
    int status = -1;
    const std::string first = runTool("info '" + qhost::testing::pluginPath() + "'", &status);
    EXPECT_EQ(status, 0) << first;
    for (const char* line : {"Name:             Quirra PDF\n", "Unique ID:        QRLA\n",
                             "API version:      2.3\n", "Type:             1 (source)\n",
                             "Plugin version:   1.0\n", "Thumbnail:        160 x 120\n",
                             "Parameters:       39\n", "extensions: pdf\n",
                             "Cut, Fade, Slide, Push, Zoom, Wipe, Flip, Page Curl, Blur\n"}) {
        EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
    }
    const std::string second = runTool("info '" + qhost::testing::pluginPath() + "'", &status);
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
    runTool("bogus", &status);
    EXPECT_NE(status, 0);
    const std::string missing = runTool("info /nonexistent/plugin.so", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(missing.find("cannot load"), std::string::npos) << missing;
}

}  // namespace
