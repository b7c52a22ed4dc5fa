// Loading the PDF engine: the failure texts, the order in which entry points are resolved,
// and the once-per-process rule seen from whole processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "../../tools/make_form_pdf.h"
#include "doc/pdf_engine.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;

// Builds the path from the bare suffix: "no_init" gives stand_in_no_init.so in the folder set by
// QUIRRA_STAND_IN_DIR.
std::string standIn(const std::string& name) { return std::string(QUIRRA_STAND_IN_DIR) + "/stand_in_" + name + ".so"; }

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "quirra-engine-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so the pattern holds the real folder name only
        // after success. On failure path_ stays empty, which valid() reports and the destructor
        // takes as nothing to delete.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        // With an error code, remove_all reports a failed deletion here instead of throwing out of
        // the destructor.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool valid() const { return !path_.empty(); }

private:
    std::string path_;
};

TEST(PdfEngineLoad, ReportsTheFirstMissingEntryPointOrTheMissingFile) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string notALibrary = scratch.file("not-a-library.bin");
    {
        FILE* file = std::fopen(notALibrary.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("text, not code\n", file);
        std::fclose(file);
    }
    const std::string nowhere = scratch.file("nowhere/Quirra-pdfium.bin");
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {nowhere, "PDF engine missing: " + nowhere},
        {notALibrary, "PDF engine missing: " + notALibrary},
        {standIn("no_init"), "PDF engine incomplete (FPDF_InitLibraryWithConfig)"},
        // Required although the plugin never calls it.
        {standIn("no_render_bitmap"), "PDF engine incomplete (FPDF_RenderPageBitmap)"},
        // Two missing: the earlier in resolving order is named.
        {standIn("no_load_page_no_close"), "PDF engine incomplete (FPDF_LoadPage)"},
        // The last one: every other name resolved.
        {standIn("no_render_close"), "PDF engine incomplete (FPDF_RenderPage_Close)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PdfEngine engine;
        engine.load(c.path);
        EXPECT_FALSE(engine.ready);
        EXPECT_EQ(engine.failureText, c.text);
    }

    PdfEngine real;
    real.load(QUIRRA_PDFIUM_LIBRARY);
    EXPECT_TRUE(real.ready);
    EXPECT_EQ(real.failureText, "");
    EXPECT_TRUE(real.drawsForms());
    EXPECT_EQ(real.formsText, "");

    // The form layer is optional: an engine without it is ready and says what it lacks.
    PdfEngine bare;
    bare.load(standIn("forwarding"));
    EXPECT_TRUE(bare.ready);
    EXPECT_EQ(bare.failureText, "");
    EXPECT_FALSE(bare.drawsForms());
    EXPECT_EQ(bare.formsText, "Quirra PDF engine without FPDFDOC_InitFormFillEnvironment: form fields are not drawn");
}

// Runs a copy of the probe program placed in its own folder with the given engine file beside
// it (none when empty) and returns its output lines.
class ProbeFolder {
public:
    explicit ProbeFolder(const std::string& engineFile) {
        probe_ = scratch_.file("probe");
        std::error_code error;
        fs::copy_file(QUIRRA_ENGINE_PROBE, probe_, error);
        EXPECT_FALSE(error) << error.message();
        if (!engineFile.empty()) {
            fs::copy_file(engineFile, engineBeside(), error);
            EXPECT_FALSE(error) << error.message();
        }
        deck_ = scratch_.file("deck.pdf");
        EXPECT_TRUE(fixtures::writePdf(deck_, fixtures::makeDeck(2, 300, 200)));
    }
    std::string engineBeside() const { return scratch_.file(kPdfEngineFileName); }
    std::string file(const std::string& name) const { return scratch_.file(name); }
    const std::string& deck() const { return deck_; }

    // One call is one process, so steps that must share an engine attempt belong in the same call.
    // The single quotes keep an empty step as an argument of its own, but a step must not contain
    // a single quote itself.
    std::vector<std::string> run(const std::vector<std::string>& steps) const {
        std::string command = "'" + probe_ + "'";
        for (const std::string& step : steps) command += " '" + step + "'";
        std::vector<std::string> lines;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return lines;
        char buffer[4096];
        // A line longer than 4095 characters would arrive as two entries.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        // Zero means that the probe exited normally with status 0. A failed install or remove (3)
        // or an unknown step (2) shows up here.
        EXPECT_EQ(pclose(pipe), 0) << command;
        return lines;
    }

private:
    ScratchFolder scratch_;
    std::string probe_;
    std::string deck_;
};

TEST(PdfEngineProcess, MissingEngineGivesCode4AndAddingItLaterChangesNothing) {
    ProbeFolder folder("");
    const std::string missing = "PDF engine missing: " + folder.engineBeside();
    // Four steps give three lines, since install prints nothing.
    const auto lines = folder.run({"open", "", "open", folder.deck(), "install", QUIRRA_PDFIUM_LIBRARY, "open",
                                   folder.deck()});
    const std::vector<std::string> expected = {
        "open\t1\t",               // no file chosen: the engine is not consulted
        "open\t4\t" + missing,     // the first attempt fails
        "open\t4\t" + missing,     // and is not repeated once the file is there
    };
    EXPECT_EQ(lines, expected);
}

TEST(PdfEngineProcess, IncompleteEngineGivesCode4WithTheMissingName) {
    ProbeFolder folder(standIn("no_render_bitmap"));
    const auto lines = folder.run({"open", folder.deck()});
    const std::vector<std::string> expected = {"open\t4\tPDF engine incomplete (FPDF_RenderPageBitmap)"};
    EXPECT_EQ(lines, expected);
}

TEST(PdfEngineProcess, EngineStaysLoadedWhenItsFileIsRemoved) {
    ProbeFolder folder(QUIRRA_PDFIUM_LIBRARY);
    // An unlinked library stays mapped in the process that loaded it. The last open tells the two
    // failures apart: code 1 with no engine text blames the absent document, where an engine
    // failure would give 4.
    const auto lines =
        folder.run({"open", folder.deck(), "remove", "open", folder.deck(), "open", folder.deck() + ".missing"});
    const std::vector<std::string> expected = {"open\t0\t", "open\t0\t", "open\t1\t"};
    EXPECT_EQ(lines, expected);
}

TEST(PdfEngineProcess, EngineWithoutFormLayerRendersPagesAndSaysSoOnce) {
    ProbeFolder bare(standIn("forwarding"));
    const std::string form = bare.file("form.pdf");
    ASSERT_TRUE(fixtures::writeBytes(form, fixtures::makeFormPdf()));
    const auto lines = bare.run({"render", form, "render", bare.deck(), "render", form});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "log\tQuirra PDF engine without FPDFDOC_InitFormFillEnvironment: form fields are not drawn");
    // The page's own content (a grey band over the lowest 20 of 150 rows) and no field.
    const int band = 200 * 20;
    EXPECT_EQ(lines[1], "render\t1\t" + std::to_string(band));
    EXPECT_EQ(lines[2].rfind("render\t1\t", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], lines[1]);

    // The real engine draws the fields over the same content and logs nothing.
    ProbeFolder real(QUIRRA_PDFIUM_LIBRARY);
    const std::string sameForm = real.file("form.pdf");
    ASSERT_TRUE(fixtures::writeBytes(sameForm, fixtures::makeFormPdf()));
    const auto realLines = real.run({"render", sameForm});
    ASSERT_EQ(realLines.size(), 1u);
    const std::string prefix = "render\t1\t";
    ASSERT_EQ(realLines[0].rfind(prefix, 0), 0u) << realLines[0];
    EXPECT_GT(std::stol(realLines[0].substr(prefix.size())), band + 1000);
}

}  // namespace
}  // namespace quirra
