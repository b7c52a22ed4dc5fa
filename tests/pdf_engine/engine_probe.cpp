// Opens documents the way the render worker does, in a process of its own, so that the
// once-per-process PDF engine can be tried in a folder with a chosen engine file beside it.
// Steps, in order of the arguments:
//   open PATH      prints "open<TAB>code<TAB>engine text"
//   render PATH    opens PATH and renders its first page at 200 x 150 on paper; prints
//                  "render<TAB>1 or 0<TAB>pixels that are not white"
//   install FILE   copies FILE beside this program as the engine library
//   remove         deletes the engine library beside this program
#include <cstdio>
#include <filesystem>
#include <string>

#include "doc/doc.h"
#include "doc/render_request.h"
#include "ffgl/abi.h"
#include "doc/pdf_engine.h"
#include "doc/platform.h"
#include "doc/text.h"

// The plugin's log hook, as a host installs it. Messages are printed as "log<TAB>message".
extern "C" void SetLogCallback(FFLogCallback callback);

namespace {

void printLog(char* message) { std::printf("log\t%s\n", message); }

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    SetLogCallback(&printLog);
    const std::string engineFile = quirra::joinPath(quirra::moduleFolder(), quirra::kPdfEngineFileName);
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "open" && i + 1 < argc) {
            const quirra::OpenedDocument opened = quirra::openDocument(quirra::kDocKindPdf, argv[++i], "", 0, 0);
            std::printf("open\t%d\t%s\n", static_cast<int>(opened.code), opened.engineText.c_str());
        } else if (step == "render" && i + 1 < argc) {
            const quirra::OpenedDocument opened = quirra::openDocument(quirra::kDocKindPdf, argv[++i], "", 0, 0);
            quirra::RenderRequest request;
            request.width = 200;
            request.height = 150;
            quirra::PageBitmap bitmap;
            const bool rendered = opened.doc != nullptr && opened.doc->renderPage(request, bitmap, {});
            long ink = 0;
            for (size_t p = 0; rendered && p + 3 < bitmap.pixels.size(); p += 4) {
                ink += bitmap.pixels[p] != 255 || bitmap.pixels[p + 1] != 255 || bitmap.pixels[p + 2] != 255;
            }
            std::printf("render\t%d\t%ld\n", rendered ? 1 : 0, ink);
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
