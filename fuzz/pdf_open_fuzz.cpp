// PDF files from outside, mutated from our generated ones: the open step (size checks, the
// block reader PDFium reads through, the password retry, page count and sizes) and a small
// sliced render of the first and last pages, all through the real PDFium beside this program.
// The bytes live in an in-memory file reached by its /proc path, so no disk is touched.
//
// The renders run in a child process watched for memory and time. PDFium parses a page's whole
// content inside the one call that loads the page, before the first slice, and a form that
// draws itself twice (fuzz/corpus/pdf_open/recursive-form.pdf) grows that parse without end: no
// cancel check between slices is ever reached, and in this process it would end the run at
// libFuzzer's memory limit on every pass over the seeds. The child is stopped once it has grown
// by kRenderMegabytes or run kRenderSeconds on one input, which then counts as a page too complex
// to show, and a new child takes the next input. Any other end of the child (a sanitizer's
// report, a failed check) aborts this process, so that libFuzzer keeps the input. (ASan's
// shadow memory rules out an address-space limit on the child: its resident size is watched.)
#include <fcntl.h>
#include <poll.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile() {
        fd = memfd_create("quirra-fuzz.pdf", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void store(const uint8_t* data, size_t size) {
        require(ftruncate(fd, 0) == 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            require(n > 0);
            done += static_cast<size_t>(n);
        }
    }
};

// Far more than a 24 x 32 render of a few kilobytes needs; low enough that each mutant of the
// explosive seeds is stopped within some 0.2 s.
constexpr long kRenderMegabytes = 64;
constexpr double kRenderSeconds = 10;
const char kPassword[] = "quirra";  // the one our encrypted seeds use

// A small render of the first and last pages, given up after a few slices.
void renderEnds(quirra::PdfDoc& doc) {
    using namespace quirra;
    for (int page : {0, doc.pageCount() - 1}) {
        RenderRequest request;
        request.page = page;
        request.width = 24;
        request.height = 32;
        request.transparent = page != 0;
        PageBitmap bitmap;
        int slices = 0;
        if (doc.renderPage(request, bitmap, [&] { return ++slices > 8; })) {
            require(bitmap.width == 24 && bitmap.height == 32 && bitmap.pixels.size() == 24u * 32u * 4u);
        }
    }
}

long residentMegabytes(pid_t pid) {
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (file == nullptr) return 0;
    long size = 0, resident = 0;
    const bool read = std::fscanf(file, "%ld %ld", &size, &resident) == 2;
    std::fclose(file);
    return read ? resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024 : 0;
}

// One byte from a non-blocking pipe: read in a loop for up to spinSeconds (a child or parent
// answering at once is taken without a sleep and wake-up, which cost more than a small render),
// then waited for up to waitMilliseconds. 1 read, 0 none yet, -1 the other end is gone.
int readByte(int fd, char& byte, double spinSeconds, int waitMilliseconds) {
    const auto begun = std::chrono::steady_clock::now();
    for (;;) {
        const ssize_t n = read(fd, &byte, 1);
        if (n == 1) return 1;
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() > spinSeconds) break;
    }
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, waitMilliseconds) <= 0) return 0;
    const ssize_t n = read(fd, &byte, 1);
    return n == 1 ? 1 : n == 0 || (errno != EAGAIN && errno != EINTR) ? -1 : 0;
}

// The child that renders: told by a byte that the memory file holds the next document, it opens
// it, renders its ends and answers with a byte. Started again after it was stopped.
class RenderChild {
public:
    explicit RenderChild(const MemoryFile& file) : file_(file) {}

    // Renders the document in the memory file in the child; false when the child had to be
    // stopped at a limit.
    bool render() {
        if (pid_ <= 0) start();
        const long base = residentMegabytes(pid_);
        const auto begun = std::chrono::steady_clock::now();
        const char go = 'r';
        if (write(toChild_, &go, 1) != 1) return ended();
        for (;;) {
            char done = 0;
            const int answered = readByte(fromChild_, done, 0.0005, 5);
            if (answered == 1 && done == 'd') return true;
            if (answered != 0) return ended();  // the child ended without answering
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            if (residentMegabytes(pid_) - base > kRenderMegabytes || seconds > kRenderSeconds) {
                stop();
                if (stopped_++ == 0) std::atexit(sayStopped);
                return false;
            }
        }
    }

private:
    void start() {
        signal(SIGPIPE, SIG_IGN);  // a child that is gone shows as a failed write
        int down[2], up[2];
        require(pipe(down) == 0 && pipe(up) == 0);
        std::fflush(nullptr);
        pid_ = fork();
        require(pid_ >= 0);
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // libFuzzer's crash handlers would write the input it held when the child was
            // started; the parent writes the right one when this child dies.
            __sanitizer_set_death_callback(nullptr);
            signal(SIGABRT, SIG_DFL);
            close(down[1]);
            close(up[0]);
            serve(down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        require(fcntl(up[0], F_SETFL, O_NONBLOCK) == 0);
        toChild_ = down[1];
        fromChild_ = up[0];
    }

    [[noreturn]] void serve(int in, int out) {
        using namespace quirra;
        const PdfEngine& engine = PdfEngine::ensure();
        require(fcntl(in, F_SETFL, O_NONBLOCK) == 0);
        char go = 0;
        int got = 0;
        while ((got = readByte(in, go, 0.0005, 1000)) >= 0) {
            if (got == 0) continue;
            OpenedPdf opened = PdfDoc::open(engine, file_.path, kPassword);
            require(opened.code == DocError::Ok);  // the parent opened these very bytes
            renderEnds(*opened.doc);
            opened.doc.reset();
            const char done = 'd';
            require(write(out, &done, 1) == 1);
        }
        _exit(0);  // no exit handlers: they are the parent's
    }

    // The child ended on its own. Killed (the system's out-of-memory killer): as if stopped
    // here, false. Anything else (a crash, a sanitizer's report, a failed check) aborts.
    bool ended() {
        int status = 0;
        waitpid(pid_, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            close(toChild_);
            close(fromChild_);
            pid_ = -1;
            return false;
        }
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "The render child ended with signal %d\n", WTERMSIG(status));
        } else {
            std::fprintf(stderr, "The render child exited with status %d\n", WEXITSTATUS(status));
        }
        std::abort();
    }

    void stop() {
        kill(pid_, SIGKILL);
        ended();
    }

    // Said at the end of a run, beside libFuzzer's own figures.
    static void sayStopped() {
        std::fprintf(stderr, "stat::renders_stopped_at_a_limit: %d (%ld MB or %.0f s)\n", stopped_, kRenderMegabytes,
                     kRenderSeconds);
    }

    static inline int stopped_ = 0;
    const MemoryFile& file_;
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quirra;
    static MemoryFile file;
    static const PdfEngine& engine = PdfEngine::ensure();
    if (!engine.ready) {
        std::fprintf(stderr, "The PDF engine did not load: %s\n", engine.failureText.c_str());
        std::abort();
    }
    static RenderChild child(file);
    file.store(data, size);

    // A wrong password must fall back or ask, never crash.
    OpenedPdf opened = PdfDoc::open(engine, file.path, kPassword);
    if (opened.code != DocError::Ok) {
        require(opened.doc == nullptr);
        require(size > 0 || opened.code == DocError::CannotOpen);
        return 0;
    }
    PdfDoc& doc = *opened.doc;
    require(doc.pageCount() >= 1 && doc.pageCount() <= PdfDoc::kMaxPages);
    for (int i = 0; i < doc.pageCount(); ++i) {
        const auto [w, h] = doc.pageSize(i);
        require(std::isfinite(w) && std::isfinite(h) && w > 0.5f && h > 0.5f);
        require(w <= PdfDoc::kMaxPageSide && h <= PdfDoc::kMaxPageSide);
    }
    child.render();  // stopped at a limit: a page too complex to show, a clear result
    return 0;
}
