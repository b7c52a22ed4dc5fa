// PDFium alone, through its own C interface from the engine file beside the plugin: the
// reference the open and limits benchmarks hold the plugin's opening against. It does what the
// plugin's open does with the engine - load the file, count its pages, read the size of each
// page up to the plugin's cap (stopping where the plugin stops) - and nothing else.
//
// PDFium is not thread-safe, and in a process that has loaded the plugin this is the plugin's
// own engine: call open() only while the plugin's worker holds no document and runs nothing.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "doc/pdf_doc.h"

namespace quirra::benchsupport {

class PdfiumReference {
public:
    // Loads and initialises the library; false when it or an entry point is missing.
    bool load(const std::string& enginePath) {
        lib_ = dlopen(enginePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return false;
        auto init = reinterpret_cast<void (*)()>(dlsym(lib_, "FPDF_InitLibrary"));
        load_ = reinterpret_cast<void* (*)(const char*, const char*)>(dlsym(lib_, "FPDF_LoadDocument"));
        count_ = reinterpret_cast<int (*)(void*)>(dlsym(lib_, "FPDF_GetPageCount"));
        size_ = reinterpret_cast<int (*)(void*, int, Size*)>(dlsym(lib_, "FPDF_GetPageSizeByIndexF"));
        close_ = reinterpret_cast<void (*)(void*)>(dlsym(lib_, "FPDF_CloseDocument"));
        if (!init || !load_ || !count_ || !size_ || !close_) return false;
        init();
        return true;
    }

    // Seconds to load the file, count its pages and read their sizes; *pages is the count the
    // plugin would show (-1 when the file does not open).
    double open(const std::string& file, int* pages) {
        const auto t0 = std::chrono::steady_clock::now();
        *pages = -1;
        if (void* doc = load_(file.c_str(), nullptr)) {
            const int claimed = std::min(count_(doc), PdfDoc::kMaxPages);
            int readable = 0, unreadableRun = 0;
            for (int i = 0; i < claimed && unreadableRun < PdfDoc::kMaxUnreadablePagesInARow; ++i) {
                Size s{0.f, 0.f};
                if (size_(doc, i, &s)) {
                    readable = i + 1;
                    unreadableRun = 0;
                } else {
                    unreadableRun += 1;
                }
            }
            *pages = readable;
            close_(doc);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

private:
    struct Size {
        float width, height;
    };
    void* lib_ = nullptr;
    void* (*load_)(const char*, const char*) = nullptr;
    int (*count_)(void*) = nullptr;
    int (*size_)(void*, int, Size*) = nullptr;
    void (*close_)(void*) = nullptr;
};

}  // namespace quirra::benchsupport
