// Every function code the plugin answers, through the headless host against the built plugin,
// with its failure cases. Tables of cases; the expected values are the plugin's identity and its
// parameter table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace {

using namespace qhost;
namespace abi = qhost::abi;  // not the C++ runtime's abi namespace
using qhost::testing::gl;
using qhost::testing::makeInstance;
using qhost::testing::plugin;

// Indices run from 0 to 38, so this count is also the first index out of range. Adding a parameter
// means changing it together with the rows of the table and the text expected by the fresh process
// test.
constexpr uint32_t kCount = 39;
// A failed call answers all ones in the low 32 bits and zero in the high 32. Tests compare the
// whole 64-bit result, so a -1 widened with its sign would not match.
constexpr uint64_t kFailBits = 0xFFFFFFFFull;

// --- Parameter table, PDF instance ------------------------------------------------------------------
struct ParamRow {
    // The number sent to the plugin. It is given explicitly in each row and equals the row's
    // position, which keeps the raw indices used further down (0, 3, 6, 7, 17) readable against
    // this table.
    uint32_t index;
    const char* name;
    // The number code 15 must answer. The tests also branch on it: 11 marks rows with options, 14
    // and 100 mark rows whose value travels as text.
    uint32_t type;
    const char* group;
    // For option rows the default is an element's number, so "Beats" with 3 starts on its fourth
    // option, "8". For text rows the 0 is a filler that is not compared, since their default is
    // checked as an empty string.
    float def;
    // What code 41 must report. Option rows mostly say 0 to 1 here although their stored values go
    // up to the last element, so this pair is not the clamping range for them: "Transition"
    // reports 0 to 1 yet can hold 8.
    float min, max;
    uint32_t elements;  // code 31
    // Option labels in element order. A label's position is both the element number sent in codes
    // 35 and 36 and the value the element has until code 37 changes it. Empty for rows of other
    // types.
    std::vector<const char*> options;
};

// Built once, on the first call, and shared by the tests as a constant, so the reference and the
// literals it points to stay valid for the whole run.
const std::vector<ParamRow>& table() {
    static const std::vector<ParamRow> rows = {
        {0, "File", 14, "PDF", 0, 0, 1, 0, {}},
        {1, "Prev Page", 1, "PDF", 0, 0, 1, 1, {}},
        {2, "Next Page", 1, "PDF", 0, 0, 1, 1, {}},
        {3, "Page", 10, "PDF", 0, 0, 1, 1, {}},
        {4, "First Page", 1, "PDF", 0, 0, 1, 1, {}},
        {5, "Last Page", 1, "PDF", 0, 0, 1, 1, {}},
        {6, "Password", 100, "PDF", 0, 0, 1, 1, {}},
        {7, "Transition", 11, "Transition", 0, 0, 1, 9,
         {"Cut", "Fade", "Slide", "Push", "Zoom", "Wipe", "Flip", "Page Curl", "Blur"}},
        {8, "Duration", 10, "Transition", 0.5f, 0, 3, 1, {}},
        {9, "Direction", 11, "Transition", 0, 0, 1, 5, {"Auto", "Left", "Right", "Up", "Down"}},
        {10, "Auto Play", 0, "Auto Play", 0, 0, 1, 0, {}},
        {11, "Timing", 11, "Auto Play", 0, 0, 1, 2, {"Seconds", "Beats (BPM)"}},
        {12, "Seconds", 10, "Auto Play", 5, 0.5f, 60, 1, {}},
        {13, "Beats", 11, "Auto Play", 3, 0, 1, 6, {"1", "2", "4", "8", "16", "32"}},
        {14, "Loop", 0, "Auto Play", 1, 0, 1, 0, {}},
        {15, "Layout", 11, "Layout", 0, 0, 1, 5,
         {"Single Page", "Two Pages", "Two Pages + Cover", "Scroll Vertical", "Scroll Horizontal"}},
        {16, "Fit", 11, "Layout", 0, 0, 1, 5, {"Fit", "Fill", "Stretch", "Fit Width", "Fit Height"}},
        {17, "Zoom", 10, "Layout", 1, 1, 8, 1, {}},
        {18, "Pan X", 10, "Layout", 0, -1, 1, 1, {}},
        {19, "Pan Y", 10, "Layout", 0, -1, 1, 1, {}},
        {20, "Rotate", 11, "Layout", 0, 0, 1, 4, {"0", "90", "180", "270"}},
        {21, "Margin", 10, "Layout", 0, 0, 0.4f, 1, {}},
        {22, "Spacing", 10, "Layout", 0.02f, 0, 0.25f, 1, {}},
        {23, "Auto Trim", 0, "Layout", 0, 0, 1, 0, {}},
        {24, "Scroll Speed", 10, "Layout", 0, -1, 1, 1, {}},
        {25, "Motion", 11, "Layout", 0, 0, 1, 4, {"Off", "Slow Zoom In", "Slow Zoom Out", "Ken Burns"}},
        {26, "Motion Amount", 10, "Layout", 0.5f, 0, 1, 1, {}},
        {27, "Paper", 11, "Look", 0, 0, 1, 4, {"White", "Transparent", "Remove White", "Dark Mode"}},
        {28, "Background", 11, "Look", 0, 0, 1, 3, {"Transparent", "Color", "Blur Fill"}},
        {29, "BG Color", 200, "Look", 0, 0, 1, 1, {}},
        {30, "BG Color_Sat", 201, "Look", 0, 0, 1, 1, {}},
        {31, "BG Color_Bri", 202, "Look", 0, 0, 1, 1, {}},
        {32, "BG Color_Alpha", 203, "Look", 1, 0, 1, 1, {}},
        {33, "Shadow", 10, "Look", 0, 0, 1, 1, {}},
        {34, "Corners", 10, "Look", 0, 0, 1, 1, {}},
        {35, "Page Number", 0, "Look", 0, 0, 1, 0, {}},
        {36, "Quality", 11, "Look", 0, 0, 1, 2, {"Sharp", "Fast"}},
        {37, "Cards", 11, "Look", 0, 0, 1, 2, {"On", "Off"}},
        {38, "Go To Page", 100, "PDF", 0, 0, 1, 1, {}},
    };
    return rows;
}

// The first two values catch an off-by-one at the end of the table. The last two are the largest
// signed value and the one that becomes -1 when read as signed, which would slip past a check made
// only against the upper limit.
const uint32_t kOutOfRange[] = {kCount, kCount + 1, 64, 1000, 0x7FFFFFFFu, 0xFFFFFFFFu};

// These types exchange their value as a pointer to characters, so their results must be read with
// text() and not with asFloat().
bool isText(uint32_t type) { return type == 14 || type == 100; }

// Building a std::string from a null pointer is undefined, so a missing name becomes a visible
// marker that makes the comparison fail with a readable message.
std::string nameOf(uint32_t i) {
    const char* s = plugin().getParameterName(i).text();
    return s ? s : "<null>";
}

// --- identity: codes 0, 13, 10, 42, 33 ------------------------------------------------------

TEST(FfglCodes, Code0PluginInformation) {
    const Result r = plugin().getInfo();
    // Fatal on purpose: the pointer is dereferenced next, and a failed result must end the test
    // before that.
    ASSERT_FALSE(r.pointerFailed());
    const auto* info = static_cast<const abi::PluginInfo*>(r.pointer());
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 3u);
    // The id is read by length, four characters, so the test does not depend on a terminator after
    // them.
    EXPECT_EQ(std::string(info->uniqueId, 4), "QRLA");
    // Ten characters are given and the language sets the other six to zero. The comparison covers
    // all 16 bytes, so leftovers behind the name would fail even though the name itself reads
    // correctly.
    const char expectedName[16] = {'Q', 'u', 'i', 'r', 'r', 'a', ' ', 'P', 'D', 'F'};  // zero-filled
    EXPECT_EQ(std::memcmp(info->name, expectedName, 16), 0);
    EXPECT_EQ(info->pluginType, 1u);
    // The same record every time (owned by the plugin for the life of the library).
    EXPECT_EQ(plugin().getInfo().pointer(), r.pointer());
}

TEST(FfglCodes, Code13ExtendedInformation) {
    const Result r = plugin().getExtendedInfo();
    ASSERT_FALSE(r.pointerFailed());
    const auto* ext = static_cast<const abi::PluginExtendedInfo*>(r.pointer());
    EXPECT_EQ(ext->pluginMajor, 1u);
    EXPECT_EQ(ext->pluginMinor, 0u);
    ASSERT_NE(ext->description, nullptr);
    EXPECT_STREQ(ext->description,
                 "Play PDF pages in Resolume: Prev/Next/Page, transitions, auto play, BPM, "
                 "two-page and scroll layouts.");
    // Only the presence of this text is fixed here, so its wording can change without touching the
    // test, unlike the description above.
    EXPECT_NE(ext->about, nullptr);
    EXPECT_EQ(ext->extendedDataSize, 0u);
    EXPECT_EQ(ext->extendedDataBlock, nullptr);
}

// Of the capabilities asked, 5 is the one answered with 1. Unknown numbers, including the extreme
// ones, must answer a plain 0 and not the failure bits.
TEST(FfglCodes, Code10CapabilityTable) {
    struct Case {
        uint32_t cap;
        uint32_t answer;
    };
    const Case cases[] = {{5, 1},  {10, 0}, {11, 0}, {16, 0}, {0, 0},   {1, 0},
                          {2, 0},  {3, 0},  {4, 0},  {6, 0},  {12, 0},  {15, 0},
                          {17, 0}, {49, 0}, {100, 0}, {0x7FFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(plugin().getPluginCaps(c.cap).bits(), c.answer) << "capability " << c.cap;
    }
}

TEST(FfglCodes, Code42ThumbnailWithoutBuffer) {
    abi::Thumbnail t{};
    // Width and height start with wrong values, so finding 160 and 120 afterwards proves that the
    // plugin wrote them. With a null pixel pointer the call is a question about the size and still
    // succeeds.
    t.width = 7;
    t.height = 9;
    t.rgbaPixels = nullptr;
    EXPECT_TRUE(plugin().getThumbnail(&t).succeeded());
    EXPECT_EQ(t.width, 160u);
    EXPECT_EQ(t.height, 120u);
    EXPECT_EQ(t.rgbaPixels, nullptr);
}

TEST(FfglCodes, Code42ThumbnailCopiesExactly76800Bytes) {
    // 160 times 120 pixels at 4 bytes each gives 76800 bytes. The assertion below ties this
    // product to the number in the test's name.
    constexpr size_t kBytes = 160 * 120 * 4;
    static_assert(kBytes == 76800);
    // Extra room behind the image, filled with a known byte. Without it an overrun would land in
    // foreign memory and might pass unnoticed.
    constexpr size_t kGuard = 4096;
    std::vector<uint8_t> buffer(kBytes + kGuard, 0xAB);
    abi::Thumbnail t{};
    // Width and height are left at zero: the caller supplies a buffer that is large enough, and
    // the plugin fills in the size itself.
    t.rgbaPixels = buffer.data();
    ASSERT_TRUE(plugin().getThumbnail(&t).succeeded());
    EXPECT_EQ(t.width, 160u);
    EXPECT_EQ(t.height, 120u);
    // Starts at the first byte past the image. The assertion is fatal so that an overrun reports
    // its first byte and not thousands of them.
    for (size_t i = kBytes; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xAB) << "byte " << i << " beyond the thumbnail was written";
    // Words as they lie in memory: alpha in bits 0-7, so byte 0 of each little-endian word.
    size_t opaque = 0;
    for (size_t i = 0; i < kBytes; i += 4) {
        uint32_t word;
        // Copying the four bytes avoids reading a byte buffer through a uint32_t pointer, which
        // the aliasing rules do not allow.
        std::memcpy(&word, &buffer[i], 4);
        if ((word & 0xFF) == 0xFF) ++opaque;
    }
    // There are 19200 pixels, so more than 17280 of them must be opaque. The margin leaves room
    // for some pixels that are not, while swapped byte order or an empty image would very likely
    // miss the limit.
    EXPECT_GT(opaque, static_cast<size_t>(19200 * 9 / 10)) << "nearly all pixels are opaque";
    // And a second copy gives the same words.
    std::vector<uint8_t> again(kBytes + kGuard, 0xCD);
    // The second buffer has a different fill from the first. Equal contents can then come only
    // from two real copies, not from two buffers left as they were.
    t.rgbaPixels = again.data();
    ASSERT_TRUE(plugin().getThumbnail(&t).succeeded());
    EXPECT_EQ(std::memcmp(buffer.data(), again.data(), kBytes), 0);
    EXPECT_EQ(again[kBytes], 0xCD);
}

// For this code a null answer is the expected one: the plugin offers no short name, and the host
// has to cope with that.
TEST(FfglCodes, Code33ShortNameIsNull) {
    EXPECT_TRUE(plugin().getPluginShortName().pointerFailed());
}

// Initialising an already initialised plugin must succeed and leave the parameters as they were,
// because a host may send the code more than once.
TEST(FfglCodes, Code34InitialiseSucceedsAgain) {
    EXPECT_TRUE(plugin().initialise().succeeded());
    EXPECT_TRUE(plugin().initialise().succeeded());
    EXPECT_EQ(plugin().getNumParameters().bits(), kCount);
}

TEST(FfglCodes, Code2DeinitialiseThenPrototypeOnDemand) {
    EXPECT_TRUE(plugin().deinitialise().succeeded());
    // Parameter queries after code 2 make the prototype again on demand.
    EXPECT_EQ(plugin().getNumParameters().bits(), kCount);
    // The count alone could come from a constant. Asking for a name as well shows that the
    // parameter data is there again after code 2.
    EXPECT_EQ(nameOf(7), "Transition");
    // The library stays loaded for the rest of the process, so the test puts it back into the
    // initialised state for whichever test runs next.
    EXPECT_TRUE(plugin().initialise().succeeded());
    EXPECT_EQ(plugin().getNumParameters().bits(), kCount);
}

TEST(FfglCodes, UnlistedCodesFail) {
    // Codes not answered: 1, 3, 11, 12, 14, 24-30 and above 51.
    const uint32_t codes[] = {1, 3, 11, 12, 14, 24, 25, 26, 27, 28, 29, 30,
                              52, 53, 60, 100, 1000, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t code : codes) {
        // The codes go through the raw call because they are sent as bare numbers. Each must give
        // the failure bits, so that a host can tell an unanswered code from a real answer of 0.
        EXPECT_EQ(plugin().callUInt(code, 0, nullptr).bits(), kFailBits) << "code " << code;
    }
}

TEST(FfglCodes, Code16InputStatusFailsForEveryIndex) {
    for (uint32_t input : {0u, 1u, 2u, 36u, 100u, 0xFFFFFFFFu}) {
        // The plugin is a source without inputs to report on, so even index 0 fails. The same is
        // checked with an instance further down.
        EXPECT_EQ(plugin().getInputStatus(input, nullptr).bits(), kFailBits) << "input " << input;
    }
}

TEST(FfglCodes, Code49EnableCapabilityFailsAndChangesNothing) {
    for (uint32_t cap : {0u, 4u, 5u, 10u, 11u, 16u, 100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(plugin().enablePluginCap(cap, nullptr).bits(), kFailBits) << "capability " << cap;
    }
    // After the refused requests two answers are read again: 16 is still 0, so the request did not
    // switch it on, and 5 is still 1, so it did not switch that off.
    EXPECT_EQ(plugin().getPluginCaps(16).bits(), 0u);
    EXPECT_EQ(plugin().getPluginCaps(5).bits(), 1u);
}

// --- the parameter table through the prototype: 4, 5, 6, 15, 31, 32, 35, 36, 41, 43-45, 47, 48, 50

TEST(FfglCodes, Code4ParameterCount) { EXPECT_EQ(plugin().getNumParameters().bits(), kCount); }

TEST(FfglCodes, Code5NamesAndOutOfRange) {
    // The loops in these tests run over the rows, so a missing row would quietly shrink what they
    // cover. This check fails first and stops that.
    ASSERT_EQ(table().size(), kCount);
    for (const auto& row : table()) EXPECT_EQ(nameOf(row.index), row.name) << "index " << row.index;
    for (uint32_t i : kOutOfRange)
        EXPECT_TRUE(plugin().getParameterName(i).pointerFailed()) << "index " << i;
}

TEST(FfglCodes, Code15TypesAndOutOfRange) {
    for (const auto& row : table())
        EXPECT_EQ(plugin().getParameterType(row.index).bits(), row.type) << row.name;
    for (uint32_t i : kOutOfRange)
        EXPECT_EQ(plugin().getParameterType(i).bits(), kFailBits) << "index " << i;
}

TEST(FfglCodes, Code6DefaultsAndOutOfRange) {
    for (const auto& row : table()) {
        const Result r = plugin().getParameterDefault(row.index);
        if (isText(row.type)) {
            // An empty default is still a valid pointer to an empty string. A null or failure
            // answer here would be a different result, so it is ruled out before the text is read.
            ASSERT_FALSE(r.pointerFailed()) << row.name << ": pointer to the (empty) default text";
            EXPECT_STREQ(r.text(), "") << row.name;
        } else {
            // The float occupies the low 32 bits of the 64-bit result. Anything left in the upper
            // half would be invisible to asFloat(), hence the separate check.
            EXPECT_EQ(r.bits() >> 32, 0u) << row.name << ": upper half zero";
            // Exact comparison is meant: the value is passed as bits without arithmetic, so 0.02f
            // has to come back as the very same float.
            EXPECT_EQ(r.asFloat(), row.def) << row.name;
        }
    }
    // The failure bits read as a float are a NaN, which compares unequal to everything, itself
    // included. The check therefore looks at the bits.
    for (uint32_t i : kOutOfRange)
        EXPECT_EQ(plugin().getParameterDefault(i).bits(), kFailBits) << "index " << i;
}

TEST(FfglCodes, Code41Ranges) {
    for (const auto& row : table()) {
        abi::GetRange range{};
        range.parameterNumber = row.index;
        // No row has these limits, so a call that reports success without writing the record is
        // caught.
        range.range = {-123, -456};
        ASSERT_TRUE(plugin().getRange(&range).succeeded()) << row.name;
        EXPECT_EQ(range.range.min, row.min) << row.name;
        EXPECT_EQ(range.range.max, row.max) << row.name;
    }
    // Ranges worth naming: given ranges, and none given (0..1).
    struct Named {
        const char* name;
        float min, max;
    };
    // The same ranges again, this time through the host's own table reader and looked up by name,
    // so the reader's handling of the answers is covered along with the plugin.
    for (const Named& n : {Named{"Seconds", 0.5f, 60}, Named{"Zoom", 1, 8}, Named{"Page", 0, 1},
                           Named{"Duration", 0, 3}, Named{"Pan X", -1, 1}, Named{"Margin", 0, 0.4f}}) {
        const auto params = readParamTable(plugin());
        const int i = findParam(params, n.name);
        // The result becomes an array index just below, so a name that was not found, reported as
        // a negative number, must end the test here.
        ASSERT_GE(i, 0) << n.name;
        EXPECT_TRUE(params[static_cast<size_t>(i)].rangeOk);
        EXPECT_EQ(params[static_cast<size_t>(i)].minimum, n.min) << n.name;
        EXPECT_EQ(params[static_cast<size_t>(i)].maximum, n.max) << n.name;
    }
    for (uint32_t i : kOutOfRange) {
        abi::GetRange range{};
        range.parameterNumber = i;
        EXPECT_EQ(plugin().getRange(&range).bits(), kFailBits) << "index " << i;
    }
}

TEST(FfglCodes, Code31ElementCountsByType) {
    for (const auto& row : table()) {
        EXPECT_EQ(plugin().getNumParameterElements(row.index).bits(), row.elements) << row.name;
        if (row.type == 11) {
            EXPECT_EQ(row.elements, row.options.size()) << row.name;
        }
    }
    // By type: boolean and file 0; standard, event, colour, text 1.
    for (const auto& row : table()) {
        // Recomputes the count from the type to catch slips in the table itself. "Transition" has
        // type 11 and nine labels and so needs 9, "File" has type 14 and needs 0, and "Page" falls
        // through to 1.
        uint32_t want = 1;
        if (row.type == 0 || row.type == 14) want = 0;
        if (row.type == 11) want = static_cast<uint32_t>(row.options.size());
        EXPECT_EQ(row.elements, want) << row.name << " (table self-check)";
    }
}

TEST(FfglCodes, Code35ElementNamesAndOutOfRange) {
    for (const auto& row : table()) {
        if (row.type != 11) continue;
        for (uint32_t e = 0; e < row.options.size(); ++e) {
            abi::ElementRef ref{row.index, e};
            const char* got = plugin().getParameterElementName(&ref).text();
            ASSERT_NE(got, nullptr) << row.name << " element " << e;
            EXPECT_STREQ(got, row.options[e]) << row.name << " element " << e;
        }
        // The first value is one past the last option: "Direction" has elements 0 to 4, so 5 must
        // already fail. The others are far outside.
        for (uint32_t e : {static_cast<uint32_t>(row.options.size()), 100u, 0xFFFFFFFFu}) {
            abi::ElementRef ref{row.index, e};
            EXPECT_TRUE(plugin().getParameterElementName(&ref).pointerFailed()) << row.name << " element " << e;
        }
    }
    for (uint32_t i : kOutOfRange) {
        abi::ElementRef ref{i, 0};
        EXPECT_TRUE(plugin().getParameterElementName(&ref).pointerFailed()) << "index " << i;
    }
}

TEST(FfglCodes, Code36ElementValuesAndOutOfRange) {
    for (const auto& row : table()) {
        if (row.type != 11) continue;
        for (uint32_t e = 0; e < row.options.size(); ++e) {
            abi::ElementRef ref{row.index, e};
            const Result r = plugin().getParameterElementValue(&ref);
            ASSERT_FALSE(r.failed()) << row.name << " element " << e;
            // Untouched elements are worth their own number, so element 3 answers 3.0. Code 37 can
            // change this for an instance, but these queries name no instance and see the
            // prototype's values.
            EXPECT_EQ(r.asFloat(), static_cast<float>(e)) << row.name << " element " << e;
        }
        // One past the end. The failure is compared as bits, since code 36 answers a float and the
        // failure pattern would read as a NaN.
        abi::ElementRef past{row.index, static_cast<uint32_t>(row.options.size())};
        EXPECT_EQ(plugin().getParameterElementValue(&past).bits(), kFailBits) << row.name;
    }
    for (uint32_t i : kOutOfRange) {
        abi::ElementRef ref{i, 0};
        EXPECT_EQ(plugin().getParameterElementValue(&ref).bits(), kFailBits) << "index " << i;
    }
}

TEST(FfglCodes, Code32UsageIsZero) {
    for (const auto& row : table()) EXPECT_EQ(plugin().getParameterUsage(row.index).bits(), 0u) << row.name;
}

TEST(FfglCodes, Code45VisibilityIsOne) {
    for (const auto& row : table())
        EXPECT_EQ(plugin().getParameterVisibility(row.index).bits(), 1u) << row.name;
}

TEST(FfglCodes, Code43And44FileExtensions) {
    for (const auto& row : table()) {
        // Only parameter 0, the file parameter, has an extension to offer. Every other row must
        // answer a count of 0, not a failure.
        const uint32_t want = row.index == 0 ? 1u : 0u;
        EXPECT_EQ(plugin().getNumFileExtensions(row.index).bits(), want) << row.name;
    }
    abi::ElementRef pdf{0, 0};
    const char* ext = plugin().getFileExtension(&pdf).text();
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(ext, "pdf");
    struct Case {
        uint32_t param, element;
    };
    // The cases cover a valid parameter with extension numbers past its single one, parameters
    // that exist but take no file, and parameters out of range.
    for (const Case& c : {Case{0, 1}, Case{0, 7}, Case{0, 0xFFFFFFFFu}, Case{6, 0}, Case{1, 0},
                          Case{kCount, 0}, Case{0xFFFFFFFFu, 0}}) {
        abi::ElementRef ref{c.param, c.element};
        EXPECT_TRUE(plugin().getFileExtension(&ref).pointerFailed())
            << "parameter " << c.param << " extension " << c.element;
    }
}

TEST(FfglCodes, Code47And48NoSeparators) {
    for (const auto& row : table()) {
        EXPECT_EQ(plugin().getNumElementSeparators(row.index).bits(), 0u) << row.name;
        abi::ElementRef ref{row.index, 0};
        // With a separator count of 0, even the first separator does not exist, so asking for its
        // position fails.
        EXPECT_EQ(plugin().getSeparatorElementIndex(&ref).bits(), kFailBits) << row.name;
    }
}

TEST(FfglCodes, Code50Groups) {
    for (const auto& row : table()) {
        // A null instance directs the question to the prototype. The helper gives an empty
        // optional on failure, which is checked before the value is used.
        auto g = plugin().readGetString(abi::kGetParameterGroup, row.index, nullptr);
        ASSERT_TRUE(g.has_value()) << row.name;
        EXPECT_EQ(*g, row.group) << row.name;
    }
}

// Codes 50 and 51 copy min(maxToWrite, length) bytes and never a terminating NUL.
void checkCopySemantics(uint32_t code, uint32_t index, void* inst, const std::string& text) {
    SCOPED_TRACE("code " + std::to_string(code) + " text \"" + text + "\"");
    // The case with maxToWrite 4 expects exactly four bytes copied, so a shorter text would break
    // the table of cases rather than show anything about the plugin.
    ASSERT_GE(text.size(), 4u);
    struct Case {
        uint32_t maxToWrite;
        size_t copied;
    };
    // With "Auto Play", nine characters long, limits of 1, 4 and 8 cut the text, 9 fits it
    // exactly, and 10 and 200 still copy nine. The largest limit stays below the buffer's 256
    // bytes, so even a copy that ignored the text's length would stay inside it.
    const Case cases[] = {{1, 1},
                          {4, 4},
                          {static_cast<uint32_t>(text.size() - 1), text.size() - 1},
                          {static_cast<uint32_t>(text.size()), text.size()},
                          {static_cast<uint32_t>(text.size() + 1), text.size()},
                          {200, text.size()}};
    for (const Case& c : cases) {
        // The filler is neither zero nor a character of the texts used, so both a stray terminator
        // and an extra character show up against it.
        std::vector<char> buffer(256, '\x7F');
        abi::GetString request{};
        request.parameterNumber = index;
        request.buffer.address = buffer.data();
        request.buffer.maxToWrite = c.maxToWrite;
        ASSERT_TRUE(plugin().callPointer(code, &request, inst).succeeded()) << "maxToWrite " << c.maxToWrite;
        EXPECT_EQ(std::string(buffer.data(), c.copied), text.substr(0, c.copied)) << "maxToWrite " << c.maxToWrite;
        // The byte directly behind the copy is included, and there a terminating NUL would show. A
        // caller has to know the length or clear its buffer beforehand.
        for (size_t i = c.copied; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '\x7F') << "maxToWrite " << c.maxToWrite << ": byte " << i << " written";
    }
    // maxToWrite 0 and a null record fail and write nothing.
    std::vector<char> buffer(16, '\x7F');
    abi::GetString zero{};
    zero.parameterNumber = index;
    zero.buffer.address = buffer.data();
    zero.buffer.maxToWrite = 0;
    EXPECT_EQ(plugin().callPointer(code, &zero, inst).bits(), kFailBits) << "maxToWrite 0";
    EXPECT_EQ(buffer[0], '\x7F');
    EXPECT_EQ(plugin().callPointer(code, nullptr, inst).bits(), kFailBits) << "null record";
}

TEST(FfglCodes, Code50CopySemantics) {
    checkCopySemantics(abi::kGetParameterGroup, 7, nullptr, "Transition");
    checkCopySemantics(abi::kGetParameterGroup, 10, nullptr, "Auto Play");
}

TEST(FfglCodes, Code50OutOfRangeFails) {
    for (uint32_t i : kOutOfRange) {
        char buffer[32] = {};
        // One byte less than the buffer holds. As it starts zeroed and the copy adds no
        // terminator, the last byte keeps the text terminated.
        abi::GetString request{i, {buffer, 31}};
        EXPECT_EQ(plugin().getParameterGroup(&request).bits(), kFailBits) << "index " << i;
    }
}

// --- codes that need an instance, without one ------------------------------------------------

TEST(FfglCodes, InstanceCodesFailWithoutInstance) {
    abi::SetParameter set{};
    set.parameterNumber = 17;
    // Parameter 17, "Zoom", accepts 1 to 8, so 2.0 is a valid value. The call can then fail only
    // for want of an instance, not because of what it carries.
    set.newValue = abi::fromFloat(2.0f);
    abi::ProcessOpenGL frame{};
    abi::ParamEvent events[4] = {};
    abi::GetParamEvents query{4, events};
    // The two event queries stand for the two uses of code 46, asking for the number of events and
    // fetching them. Both need an instance.
    abi::GetParamEvents count{0, nullptr};
    char name[32] = {};
    abi::GetString displayName{3, {name, 31}};
    abi::BeatInfo beat{120, 0.5f};
    double time = 1.5;
    abi::Viewport vp{0, 0, 64, 64};
    abi::HostInfo host{"quirra-host", "1"};
    abi::SetElementValue element{};
    element.parameterNumber = 7;  // Transition
    element.elementNumber = 2;
    // An otherwise valid change of element 2, with a value that differs clearly from its default
    // of 2. If it reached the prototype in spite of the failure, the last check of this test would
    // see 42.
    element.value = abi::fromFloat(42.0f);
    struct Case {
        const char* what;
        Result r;
    };
    // The calls run while this array is being filled, in the order listed. The loop afterwards
    // only compares the results, so one failure does not keep the other calls from being made.
    const Case cases[] = {
        {"7 display", plugin().getParameterDisplay(3, nullptr)},
        {"8 set", plugin().setParameter(&set, nullptr)},
        {"9 get", plugin().getParameter(17, nullptr)},
        {"17 frame", plugin().processOpenGL(&frame, nullptr)},
        {"19 destroy", plugin().deinstantiateGL(nullptr)},
        {"20 time", plugin().setTime(&time, nullptr)},
        {"21 connect", plugin().connect(nullptr)},
        {"22 disconnect", plugin().disconnect(nullptr)},
        {"23 resize", plugin().resize(&vp, nullptr)},
        {"37 set element value", plugin().setParameterElementValue(&element, nullptr)},
        {"38 beat", plugin().setBeatInfo(&beat, nullptr)},
        {"39 host info", plugin().setHostInfo(&host, nullptr)},
        {"40 sample rate", plugin().setSampleRate(48000, nullptr)},
        {"46 events (count)", plugin().getParameterEvents(&count, nullptr)},
        {"46 events (fill)", plugin().getParameterEvents(&query, nullptr)},
        {"51 display name", plugin().getParameterDisplayName(&displayName, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.r.bits(), kFailBits) << c.what;
    // The refused display name request must not have touched the caller's buffer, which was zeroed
    // at the start.
    EXPECT_EQ(name[0], '\0');
    abi::ElementRef ref{7, 2};
    EXPECT_EQ(plugin().getParameterElementValue(&ref).asFloat(), 2.0f) << "the prototype's values stay";
}

TEST(FfglCodes, Code18FailsWithoutViewport) {
    // Called first so that a missing GL context cannot be the cause of the failure. What remains
    // is the null viewport.
    gl();
    const Result r = plugin().instantiateGL(nullptr);
    EXPECT_TRUE(r.pointerFailed());
    // The pointer form and the raw form of a failure are both fixed here: a null check alone would
    // not recognise this answer, because the low half is all ones.
    EXPECT_EQ(r.bits(), kFailBits) << "a failed create answers 0x00000000FFFFFFFF";
}

// --- with an instance ---------------------------------------------------------------------------

TEST(FfglCodes, Code18And19CreateAndDestroy) {
    gl();
    abi::Viewport vp{0, 0, 320, 180};
    const Result r = plugin().instantiateGL(&vp);
    ASSERT_FALSE(r.pointerFailed());
    void* inst = r.pointer();
    EXPECT_EQ(plugin().getNumParameters(inst).bits(), kCount);
    // The frame record names the host's framebuffer, and the next line binds it as a host would
    // before asking for a frame. The plugin needs both to draw into the right target.
    abi::ProcessOpenGL frame{0, nullptr, gl().fbo()};
    gl().bindHostFramebuffer();
    EXPECT_TRUE(plugin().processOpenGL(&frame, inst).succeeded());
    // The handle is finished after this call and must not be passed on again. The log is read last
    // so that it includes messages from creation, drawing and destruction.
    EXPECT_TRUE(plugin().deinstantiateGL(inst).succeeded());
    EXPECT_TRUE(plugin().logMessages().empty()) << "the log hook carries only shader errors";
}

TEST(FfglCodes, Code17ProcessOpenGL) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    // The instance is valid here, so the failure comes from the missing record. Drawing afterwards
    // shows that the refused call did no harm to the instance.
    EXPECT_EQ(plugin().processOpenGL(nullptr, inst->handle()).bits(), kFailBits) << "null frame record";
    EXPECT_TRUE(inst->processFrame(gl()).succeeded());
    EXPECT_TRUE(inst->processFrame(gl()).succeeded());
    // Destroyed explicitly so that the result of the call can be checked.
    EXPECT_TRUE(inst->destroy().succeeded());
}

TEST(FfglCodes, InstanceFreshValuesAreTheDefaults) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    for (const auto& row : table()) {
        if (isText(row.type)) {
            auto t = inst->getText(row.index);
            ASSERT_TRUE(t.has_value()) << row.name;
            EXPECT_EQ(*t, "") << row.name;
        } else {
            // An empty optional means that the read failed, which is reported separately from a
            // value that was read but differs from the default.
            auto v = inst->getFloat(row.index);
            ASSERT_TRUE(v.has_value()) << row.name;
            EXPECT_EQ(*v, row.def) << row.name;
        }
    }
}

TEST(FfglCodes, Codes8And9SetAndGet) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    void* h = inst->handle();
    struct Case {
        const char* name;
        float set, stored;
    };
    // Each case gives the value sent and the value read back. Numbers are clamped to their range,
    // so "Zoom" 0 becomes 1 and "Seconds" 100 becomes 60. Options become whole element numbers:
    // "Transition" 2.4 is stored as 2, and 99 as 8, the last of nine. Out of range values still
    // report success.
    const Case cases[] = {{"Zoom", 2.5f, 2.5f},   {"Zoom", 0, 1},         {"Seconds", 100, 60},
                          {"Page", 1.5f, 1},      {"Transition", 2.4f, 2}, {"Transition", 99, 8},
                          {"Transition", -3, 0},  {"BG Color", -0.2f, 0},  {"Duration", 1.25f, 1.25f}};
    for (const Case& c : cases) {
        const int i = inst->indexOf(c.name);
        ASSERT_GE(i, 0) << c.name;
        EXPECT_TRUE(plugin().setParameterFloat(static_cast<uint32_t>(i), c.set, h).succeeded()) << c.name;
        const Result r = plugin().getParameter(static_cast<uint32_t>(i), h);
        EXPECT_EQ(r.asFloat(), c.stored) << c.name << " set to " << c.set;
    }
    // Text through a pointer for "File" and "Password"; null counts as empty.
    EXPECT_TRUE(plugin().setParameterText(6, "secret", h).succeeded());
    EXPECT_STREQ(plugin().getParameter(6, h).text(), "secret");
    EXPECT_TRUE(plugin().setParameterText(6, nullptr, h).succeeded());
    const Result empty = plugin().getParameter(6, h);
    // Either form of empty is accepted, a null pointer or an empty string, and the null is tested
    // first because text() would not be usable for the comparison then.
    EXPECT_TRUE(empty.pointer() == nullptr || std::string(empty.text()) == "");
    // The path is stored and given back as sent, even though no such file exists. Whether the
    // document can be opened is a separate matter from setting the parameter.
    EXPECT_TRUE(plugin().setParameterText(0, "/nonexistent/x.pdf", h).succeeded());
    EXPECT_STREQ(plugin().getParameter(0, h).text(), "/nonexistent/x.pdf");
    // Out of range and non-finite values fail; reading out of range answers 0, not a NaN.
    for (uint32_t i : kOutOfRange) {
        EXPECT_EQ(plugin().setParameterFloat(i, 0.5f, h).bits(), kFailBits) << "index " << i;
        // Reading differs from setting here: a failure pattern would be a NaN to a host that
        // expects a float, so an unknown index answers 0.
        EXPECT_EQ(plugin().getParameter(i, h).bits(), 0u) << "index " << i;
    }
    EXPECT_EQ(plugin().setParameterFloat(17, NAN, h).bits(), kFailBits);
    EXPECT_EQ(plugin().setParameterFloat(17, INFINITY, h).bits(), kFailBits);
    // The value 1 comes from the earlier case that set "Zoom" to 0 and was clamped. It would have
    // to change if the cases above left another value behind.
    EXPECT_EQ(plugin().getParameter(17, h).asFloat(), 1.0f) << "Zoom unchanged by the failed calls";
}

TEST(FfglCodes, Code7DisplayTexts) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    struct Case {
        const char* name;
        const char* value;  // set through setValue unless null
        const char* display;
    };
    // A null value leaves the default in place, so "Beats" shows "8", the label of element 3, and
    // "Loop" shows "On". For halves the types differ: 0.5 selects element 1, "Left", for
    // "Direction", but still counts as off for "Auto Play".
    const Case cases[] = {{"Duration", nullptr, "0.50 s"}, {"Seconds", nullptr, "5.0 s"},
                          {"Zoom", "2", "2.00x"},           {"Transition", "Fade", "Fade"},
                          {"Direction", "0.5", "Left"},      {"Auto Play", "0.5", "Off"},
                          {"Loop", nullptr, "On"},           {"Shadow", "0.25", "0.25"},
                          {"File", "/x/deck.pdf", "/x/deck.pdf"}, {"Beats", nullptr, "8"}};
    for (const Case& c : cases) {
        if (c.value) {
            ASSERT_TRUE(inst->setValue(c.name, c.value)) << c.name;
        }
        auto d = inst->getDisplay(c.name);
        // The texts are what a user reads, so units and decimals are part of the expectation:
        // "0.50 s" and "5.0 s" use different precision for two parameters that are both times.
        ASSERT_TRUE(d.has_value()) << c.name;
        EXPECT_EQ(*d, c.display) << c.name;
    }
    for (uint32_t i : kOutOfRange)
        EXPECT_TRUE(plugin().getParameterDisplay(i, inst->handle()).pointerFailed()) << "index " << i;
}

// "Password" is a secret: its display is a fixed mask, its value stays for the host to save.
TEST(FfglCodes, Code7PasswordIsMaskedButKeptForTheHostToSave) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    // An empty password shows an empty display, so a user can see that none is set. The fallback
    // text keeps a failed call from being taken for an empty display.
    EXPECT_EQ(inst->getDisplay("Password").value_or("<failed>"), "");
    ASSERT_TRUE(inst->setText("Password", "pw"));
    // The mask has eight characters although the password has two. The real text is still returned
    // by code 9, because the host needs it to store and restore the parameter.
    EXPECT_EQ(inst->getDisplay("Password").value_or("<failed>"), "********");
    EXPECT_EQ(inst->getText("Password").value_or("<failed>"), "pw");
    ASSERT_TRUE(inst->setText("Password", "a much longer secret"));
    EXPECT_EQ(inst->getDisplay("Password").value_or("<failed>"), "********");  // length not shown
}

TEST(FfglCodes, InstanceParameterQueriesMatchThePrototype) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    const auto withInstance = readParamTable(plugin(), inst->handle());
    const auto prototype = readParamTable(plugin());
    // Sizes first, then the formatted text of both tables. Comparing text makes a difference show
    // up as a readable line of the table.
    ASSERT_EQ(withInstance.size(), prototype.size());
    EXPECT_EQ(formatParamTable(withInstance), formatParamTable(prototype));
}

TEST(FfglCodes, Code37SetsWhatCode36Reports) {
    // Two instances are alive at once, so the test can tell a value stored per instance from one
    // shared by the whole library.
    auto a = makeInstance();
    auto b = makeInstance();
    ASSERT_TRUE(a && b);
    abi::SetElementValue set{};
    set.parameterNumber = 7;  // Transition
    set.elementNumber = 2;
    set.value = abi::fromFloat(42.0f);
    ASSERT_TRUE(plugin().setParameterElementValue(&set, a->handle()).succeeded());
    abi::ElementRef ref{7, 2};
    EXPECT_EQ(plugin().getParameterElementValue(&ref, a->handle()).asFloat(), 42.0f);
    EXPECT_EQ(plugin().getParameterElementValue(&ref, b->handle()).asFloat(), 2.0f)
        << "another instance keeps its own element values";
    abi::ElementRef other{7, 3};
    // The neighbouring element keeps its default, so the change reached element 2 alone.
    EXPECT_EQ(plugin().getParameterElementValue(&other, a->handle()).asFloat(), 3.0f);
    // Out of range.
    abi::SetElementValue past = set;
    // "Transition" has elements 0 to 8, so 9 is the first that does not exist.
    past.elementNumber = 9;
    EXPECT_EQ(plugin().setParameterElementValue(&past, a->handle()).bits(), kFailBits);
    past.parameterNumber = kCount;
    // Back to a number that would be valid for any option parameter, so that this failure is due
    // to the parameter index and not to the element.
    past.elementNumber = 0;
    EXPECT_EQ(plugin().setParameterElementValue(&past, a->handle()).bits(), kFailBits);
}

TEST(FfglCodes, CodesStoredOnTheInstanceSucceed) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    void* h = inst->handle();
    double time = 12.5;
    abi::HostInfo host{"quirra-host", "1.0"};
    abi::Viewport vp{0, 0, 128, 96};
    abi::BeatInfo beat{128, 0.25f};
    EXPECT_TRUE(plugin().setTime(&time, h).succeeded()) << "20";
    EXPECT_TRUE(plugin().connect(h).succeeded()) << "21";
    EXPECT_TRUE(plugin().disconnect(h).succeeded()) << "22";
    EXPECT_TRUE(plugin().resize(&vp, h).succeeded()) << "23";
    EXPECT_TRUE(plugin().setBeatInfo(&beat, h).succeeded()) << "38";
    EXPECT_TRUE(plugin().setHostInfo(&host, h).succeeded()) << "39";
    EXPECT_TRUE(plugin().setSampleRate(48000, h).succeeded()) << "40";
    // Some codes fail for everyone. Having an instance turns the codes above from failing to
    // succeeding but makes no difference to inputs or capabilities.
    EXPECT_EQ(plugin().getInputStatus(0, h).bits(), kFailBits) << "16 with an instance";
    EXPECT_EQ(plugin().enablePluginCap(16, h).bits(), kFailBits) << "49 with an instance";
}

TEST(FfglCodes, Code51EmptyUntilThePluginSetsOne) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    for (uint32_t i : {0u, 3u, 7u, 36u}) {
        std::vector<char> buffer(64, '\x7F');
        abi::GetString request{i, {buffer.data(), 63}};
        EXPECT_TRUE(plugin().getParameterDisplayName(&request, inst->handle()).succeeded()) << "index " << i;
        // Index 3, "Page", is exempt because the plugin gives it display names of its own. For the
        // others a success with nothing copied means that no special name is set.
        if (i != 3) {
            EXPECT_EQ(buffer[0], '\x7F') << "index " << i << ": nothing copied";
        }
    }
}

TEST(FfglCodes, Code46WithoutEventsCountsZero) {
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    // Take whatever the creation raised, then nothing is pending.
    inst->takeEvents();
    // Starts at 99 so that the 0 expected below must have been written by the plugin.
    abi::GetParamEvents count{99, nullptr};
    ASSERT_TRUE(plugin().getParameterEvents(&count, inst->handle()).succeeded());
    EXPECT_EQ(count.numEvents, 0u);
}

// --- with a document: display name (51) and events (46) --------------------------------------

class WithDocument : public ::testing::Test {
protected:
    // Loading goes on across frames, so the fixture draws frames until the display name shows page
    // 1 of 3. Tests can then rely on a loaded three-page document. A fatal failure here also keeps
    // the test body from running.
    void SetUp() override {
        inst_ = makeInstance(320, 240);
        ASSERT_TRUE(inst_);
        ASSERT_TRUE(inst_->setText("File", qhost::testing::deck(3)));
        const bool loaded = qhost::testing::runFramesUntil(*inst_, [&] {
            auto d = inst_->displayName("Page");
            return d && *d == "Page 1 / 3";
        });
        ASSERT_TRUE(loaded) << "display name of Page: " << inst_->displayName("Page").value_or("<failed>")
                            << ", display: " << inst_->getDisplay("Page").value_or("<failed>");
    }
    // Created anew for each test and released with the fixture, so page position and pending
    // events do not carry over from one test to another.
    std::unique_ptr<Instance> inst_;
};

TEST_F(WithDocument, Code51CopySemantics) {
    checkCopySemantics(abi::kGetParameterDisplayName, 3, inst_->handle(), "Page 1 / 3");
}

TEST_F(WithDocument, Code46CountsFillsAndClears) {
    void* h = inst_->handle();
    // Drained before the page change, otherwise events left from loading would be counted with
    // those the test is about.
    inst_->takeEvents();  // the load's events
    ASSERT_TRUE(inst_->fireEvent("Next Page"));
    // The new page takes effect while frames are processed, so the test waits for its visible
    // result before it looks at the events.
    ASSERT_TRUE(qhost::testing::runFramesUntil(*inst_, [&] {
        auto d = inst_->displayName("Page");
        return d && *d == "Page 2 / 3";
    }));
    // Count: only "Page" has pending events.
    abi::GetParamEvents count{0, nullptr};
    ASSERT_TRUE(plugin().getParameterEvents(&count, h).succeeded());
    EXPECT_EQ(count.numEvents, 1u);
    // Capacity 0 with a buffer fills nothing and clears nothing.
    abi::ParamEvent events[8];
    // Every byte gets a known value, so an entry that the plugin did not write reads as
    // 0xEEEEEEEE.
    std::memset(events, 0xEE, sizeof events);
    abi::GetParamEvents none{0, events};
    ASSERT_TRUE(plugin().getParameterEvents(&none, h).succeeded());
    EXPECT_EQ(none.numEvents, 0u);
    EXPECT_EQ(events[0].parameterNumber, 0xEEEEEEEEu);
    count = {0, nullptr};
    ASSERT_TRUE(plugin().getParameterEvents(&count, h).succeeded());
    EXPECT_EQ(count.numEvents, 1u);
    // Capacity 8: one entry, value and display name changed; nothing beyond it written.
    abi::GetParamEvents fill{8, events};
    ASSERT_TRUE(plugin().getParameterEvents(&fill, h).succeeded());
    ASSERT_EQ(fill.numEvents, 1u);
    EXPECT_EQ(events[0].parameterNumber, 3u);
    // Compared for equality, so exactly these two flags are set. Value and name changed in one
    // step and are merged into a single entry for the parameter.
    EXPECT_EQ(events[0].eventFlags, abi::kEventValue | abi::kEventDisplayName);
    EXPECT_EQ(events[1].parameterNumber, 0xEEEEEEEEu);
    // Cleared.
    count = {0, nullptr};
    ASSERT_TRUE(plugin().getParameterEvents(&count, h).succeeded());
    EXPECT_EQ(count.numEvents, 0u);
    EXPECT_TRUE(inst_->takeEvents().empty());
    // The page is reported as a fraction of the way through the document: page 2 of 3 gives (2 -
    // 1) / (3 - 1), which is 0.5. The fallback of -1 lies outside the range and marks a failed
    // read.
    EXPECT_EQ(inst_->getFloat("Page").value_or(-1), 0.5f);
}

TEST_F(WithDocument, Code46CapacityOneOfOne) {
    inst_->takeEvents();
    ASSERT_TRUE(inst_->fireEvent("Last Page"));
    ASSERT_TRUE(qhost::testing::runFramesUntil(*inst_, [&] {
        auto d = inst_->displayName("Page");
        return d && *d == "Page 3 / 3";
    }));
    // Room for two entries while the query announces one, so the second can show whether the
    // announced capacity is kept.
    abi::ParamEvent events[2];
    std::memset(events, 0xEE, sizeof events);
    abi::GetParamEvents fill{1, events};
    ASSERT_TRUE(plugin().getParameterEvents(&fill, inst_->handle()).succeeded());
    ASSERT_EQ(fill.numEvents, 1u);
    EXPECT_EQ(events[0].parameterNumber, 3u);
    EXPECT_NE(events[0].eventFlags & abi::kEventDisplayName, 0u);
    EXPECT_EQ(events[1].parameterNumber, 0xEEEEEEEEu) << "nothing beyond the capacity";
    // The last page is the end of the range: (3 - 1) / (3 - 1) gives 1.
    EXPECT_EQ(inst_->getFloat("Page").value_or(-1), 1.0f);
}

}  // namespace

// --- a fresh process: parameter questions before code 34 ------------------------------------
// The library stays loaded for the rest of a test process, so this runs in a child process of
// its own: the "threadsafe" death-test style re-executes this binary for just this test.
namespace {

// The plugin loaded in the child process, with nothing sent to it yet.
std::unique_ptr<PluginLibrary> loadUntouched(std::string* error) {
    // Done before the library is loaded, so that it is in place for any GL work that follows.
    qhost::testing::holdMesaTo41();
    LoadOptions options;
    // Both options are off so that the helper adds no calls of its own: no log hook ahead of the
    // first question, and no code 2 at unload.
    options.installLogCallback = false;
    options.deinitialiseOnUnload = false;
    return PluginLibrary::load(qhost::testing::pluginPath(), error, options);
}

TEST(FfglFreshProcess, Code4Before34AnswersThroughAPrototypeOnDemand) {
    // Has to be set before EXPECT_EXIT starts the child, since the style decides how the child
    // comes about.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string error;
            auto lib = loadUntouched(&error);
            if (!lib) {
                std::fprintf(stderr, "load failed: %s\n", error.c_str());
                // Leaves the child at once, without static destructors or exit handlers that could
                // change the exit code. 3 stands for a library that did not load, 1 for wrong
                // answers.
                std::_Exit(3);
            }
            const uint64_t count = lib->getNumParameters().bits();
            const char* name = lib->getParameterName(12).text();
            const uint64_t type = lib->getParameterType(12).bits();
            const float def = lib->getParameterDefault(12).asFloat();
            std::fprintf(stderr, "code 4: %llu, code 5(12): %s, code 15(12): %llu, code 6(12): %g\n",
                         static_cast<unsigned long long>(count), name ? name : "<null>",
                         static_cast<unsigned long long>(type), static_cast<double>(def));
            const bool ok = count == kCount && name && std::string(name) == "Seconds" && type == 10 &&
                            def == 5.0f;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "code 4: 39, code 5\\(12\\): Seconds");
}


// --- a fresh process: creation before any GL context is current ---------------------------------

// Code 18 with no context current, then with one: the exit code says how it went.
int createWithoutThenWithContext() {
    std::string error;
    auto lib = loadUntouched(&error);
    // Unlike the test above, this one sends code 34 first, so the creation that follows can fail
    // only for want of a context. Exit code 3 means that the setup itself went wrong.
    if (!lib || !lib->initialise().succeeded()) return 3;
    abi::Viewport vp{0, 0, 64, 64};
    const Result without = lib->instantiateGL(&vp);
    std::fprintf(stderr, "without a context: %s\n", without.pointerFailed() ? "failed" : "created");
    // Made only after the first attempt, because the child must have no context until then. It is
    // declared after the library and so is destroyed before it.
    auto ctx = GlContext::create(64, 64, &error);
    if (!ctx) return 4;
    const Result with = lib->instantiateGL(&vp);
    std::fprintf(stderr, "with a context: %s\n", with.pointerFailed() ? "failed" : "created");
    abi::ProcessOpenGL frame{0, nullptr, ctx->fbo()};
    // The order matters: the pointer is used only once creation is known to have worked, and the
    // instance is destroyed only after the frame has been drawn.
    const bool drawn = !with.pointerFailed() && lib->processOpenGL(&frame, with.pointer()).succeeded() &&
                       lib->deinstantiateGL(with.pointer()).succeeded();
    // The condition covers both halves, so 0 needs the first creation to fail and the second to
    // create, draw and destroy. Anything else gives 1.
    return without.pointerFailed() && drawn ? 0 : 1;
}

TEST(FfglFreshProcess, Code18WithoutContextFailsCleanlyAndALaterOneWorks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function returns before _Exit is called, so its context and library are released
    // normally. The parent checks the exit code as well as the message on stderr.
    EXPECT_EXIT(std::_Exit(createWithoutThenWithContext()), ::testing::ExitedWithCode(0),
                "with a context: created");
}

}  // namespace
