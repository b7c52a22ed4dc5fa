// Text and path helpers: trimming, suffix checks, splitting and joining paths.
#include <gtest/gtest.h>

#include <string>

#include "doc/text.h"

namespace quirra {
namespace {

// Runs tables of literal paths and names through the text helpers and compares each result with
// the text written beside it. Tests with one input share this input/expected pair, while the
// suffix and join tests declare wider rows of their own. Rows are checked with EXPECT_EQ, which
// doesn't stop the test, so one bad row leaves the later ones running, and the failure message
// prints its input. The last test chains both splitters into joinPath, so a change to how one of
// them treats separators can break it too.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(TextPaths, TrimSpacesRemovesControlBytesButNotMultiByteSequences) {
    // Both bytes, 194 and 160, exceed 32 only when read as unsigned; a comparison on signed char
    // would see negatives and strip them.
    const std::string nbsp = "\xC2\xA0";
    // The row of NUL bytes needs its explicit length 3, because a plain literal would end at the
    // first NUL and give an empty input.
    const TextCase cases[] = {
        {"  C:\\a.pdf\t\n", "C:\\a.pdf"},
        {"C:\\a.pdf" + nbsp, "C:\\a.pdf" + nbsp},     // U+00A0 is not a byte of value <= 32
        {nbsp + "x" + nbsp, nbsp + "x" + nbsp},
        {std::string("\x01\x1F a b \x7F", 8), "a b \x7F"},  // DEL (127) is kept
        {std::string("\0x\0", 3), "x"},
        {" \t\r\n ", ""},
        {"", ""},
        {"/tmp/\xC3\xA9t\xC3\xA9.pdf ", "/tmp/\xC3\xA9t\xC3\xA9.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimSpaces(c.input), c.expected) << "input: " << c.input;
}

TEST(TextPaths, EndsWithNoCaseFoldsAsciiOnly) {
    struct Case {
        std::string text, suffix;
        bool expected;
    };
    // É and é end in 0x89 and 0xA9, exactly 0x20 apart like ASCII case pairs, as are @ and ` or [
    // and {. Folding by that bit without a range check would match them wrongly.
    const Case cases[] = {
        {"Slides.PDF", ".pdf", true},
        {"slides.pdf", ".PdF", true},
        {"slides.pdfx", ".pdf", false},
        {"pdf", ".pdf", false},  // shorter than the suffix
        {"", "", true},
        {"a.jpg", "", true},
        {"", ".jpg", false},
        {"x.JPEG", ".jpeg", true},
        {"x.jpg", ".jpeg", false},
        {"caf\xC3\x89", "caf\xC3\xA9", false},  // É and é differ: only A-Z fold
        {"\xC3\x89.png", "\xC3\x89.PNG", true},
        {"a@", "`", false},  // neighbours of the letter range do not fold
        {"a[", "{", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(endsWithNoCase(c.text, c.suffix), c.expected) << c.text << " / " << c.suffix;
    }
}

TEST(TextPaths, ParentFolderIsTheTextBeforeTheLastSeparator) {
    // A separator at index 0 is kept as the folder, since an empty result already means the path
    // has none.
    const TextCase cases[] = {
        {"C:\\pics\\a.jpg", "C:\\pics"},
        {"C:\\a.jpg", "C:"},
        {"\\a.jpg", "\\"},
        {"/a.jpg", "/"},
        {"a.jpg", ""},
        {"", ""},
        {"/home/u/pics/a.jpg", "/home/u/pics"},
        {"C:/pics\\sub/a.jpg", "C:/pics\\sub"},  // both separators count
        {"C:\\pics/sub\\a.jpg", "C:\\pics/sub"},
        {"C:\\pics\\", "C:\\pics"},
        {"\\\\server\\share\\a.pdf", "\\\\server\\share"},
    };
    for (const auto& c : cases) EXPECT_EQ(parentFolder(c.input), c.expected) << "input: " << c.input;
}

TEST(TextPaths, FileNameOfIsTheTextAfterTheLastSeparator) {
    const TextCase cases[] = {
        {"C:\\pics\\a.jpg", "a.jpg"},
        {"C:/pics/b.png", "b.png"},
        {"C:/pics\\c.gif", "c.gif"},
        {"C:\\pics/d.bmp", "d.bmp"},
        {"a.jpg", "a.jpg"},
        {"\\a.jpg", "a.jpg"},
        {"C:\\pics\\", ""},
        {"", ""},
        {"/home/u/\xE5\x86\x99\xE7\x9C\x9F.jpg", "\xE5\x86\x99\xE7\x9C\x9F.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileNameOf(c.input), c.expected) << "input: " << c.input;
}

TEST(TextPaths, JoinPath) {
    struct Case {
        std::string folder, name, expected;
    };
    // The folder's last separator picks the one added: C:\pics/sub gets a slash, C:/pics\sub a
    // backslash. With no separator, as in C:, it is a backslash; an empty folder adds nothing.
    const Case cases[] = {
        {"C:/pics/", "a.jpg", "C:/pics/a.jpg"},
        {"C:\\pics\\", "a.jpg", "C:\\pics\\a.jpg"},
        {"C:\\pics", "a.jpg", "C:\\pics\\a.jpg"},
        {"C:", "a.jpg", "C:\\a.jpg"},
        {"", "a.jpg", "a.jpg"},
        {"\\\\server\\share", "a.pdf", "\\\\server\\share\\a.pdf"},
        // Folders written with forward slashes go on with one, so POSIX paths stay usable.
        {"/home/u/plugins", "Quirra-pdfium.bin", "/home/u/plugins/Quirra-pdfium.bin"},
        {"/", "a.jpg", "/a.jpg"},
        {"C:/pics", "a.jpg", "C:/pics/a.jpg"},
        {"C:\\pics/sub", "*", "C:\\pics/sub/*"},
        {"C:/pics\\sub", "*", "C:/pics\\sub\\*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinPath(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
    }
}

TEST(TextPaths, SplittingAndJoiningGiveThePathBack) {
    // The round trip needs matching separators around the folder's last part: C:/pics\a.jpg would
    // split into C:/pics and come back as C:/pics/a.jpg.
    for (const std::string path : {"C:\\pics\\a.jpg", "/home/u/a.jpg", "C:/x/y/z.pdf"}) {
        EXPECT_EQ(joinPath(parentFolder(path), fileNameOf(path)), path);
    }
}

}  // namespace
}  // namespace quirra
