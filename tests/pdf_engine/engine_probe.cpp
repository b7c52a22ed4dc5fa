// Opens documents the way the render worker does, in a process of its own, so that the
// once-per-process PDF engine can be tried in a folder with a chosen engine file beside it.
// Steps, in order of the arguments:
//   open PATH      prints "open<TAB>code<TAB>engine text"
//   install FILE   copies FILE beside this program as the engine library
//   remove         deletes the engine library beside this program
#include <cstdio>
#include <filesystem>
#include <string>

#include "doc/doc.h"
#include "doc/pdf_engine.h"
#include "doc/platform.h"
#include "doc/text.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::string engineFile = quirra::joinPath(quirra::moduleFolder(), quirra::kPdfEngineFileName);
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "open" && i + 1 < argc) {
            const quirra::OpenedDocument opened = quirra::openDocument(quirra::kDocKindPdf, argv[++i], "", 0, 0);
            std::printf("open\t%d\t%s\n", static_cast<int>(opened.code), opened.engineText.c_str());
        } else if (step == "install" && i + 1 < argc) {
            std::error_code error;
            fs::copy_file(argv[++i], engineFile, fs::copy_options::overwrite_existing, error);
            if (error) return 3;
        } else if (step == "remove") {
            std::error_code error;
            if (!fs::remove(engineFile, error)) return 3;
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
