// quirra-render: the helper process the plugins start beside themselves to open documents and
// draw their pages, so that no file can take the host down. Talks to the plugin over its
// standard input and output (remote/protocol.h); started as `quirra-render --parent PID`.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ffgl/plugin.h"
#include "remote/child_process.h"
#include "service.h"

namespace ffgl {
// The helper's log hook: the lines go to the plugin, which hands them to the host.
void logMessage(const char* message) { quirra::remote::sendLog(message); }
}  // namespace ffgl

int main(int argc, char** argv) {
    quirra::remote::ParentPipe pipe = quirra::remote::ParentPipe::take();
    long long parent = 0, memory = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--parent") == 0) parent = std::strtoll(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--memory") == 0) memory = std::strtoll(argv[i + 1], nullptr, 10);
    }
    if (parent <= 0 || !quirra::remote::endWithParent(parent)) return 1;
    // The limit the plugin set, held to by the helper itself as well (before it reads anything).
    if (!quirra::remote::limitOwnMemory(memory)) return 1;
#ifdef QUIRRA_HELPER_FAULTS
    // QUIRRA_RENDER_FAULT=KIND:PAGE[:MILLISECONDS], KIND one of crash, hang, grow, slow and PAGE
    // a page index or "open": what the plugin's tests can also send as a message.
    const bool faults = true;
    if (const char* setting = std::getenv("QUIRRA_RENDER_FAULT")) {
        const std::string text = setting;
        const size_t a = text.find(':');
        const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
        if (a != std::string::npos) {
            const std::string kind = text.substr(0, a);
            const std::string page = text.substr(a + 1, b == std::string::npos ? b : b - a - 1);
            const int ms = b == std::string::npos ? 0 : std::atoi(text.c_str() + b + 1);
            using quirra::remote::Fault;
            const Fault f = kind == "crash" ? Fault::Crash
                            : kind == "hang" ? Fault::Hang
                            : kind == "grow" ? Fault::Grow
                            : kind == "slow" ? Fault::Slow
                                             : Fault::None;
            quirra::remote::setStartingFault(f, page == "open" ? -1 : std::atoi(page.c_str()), ms);
        }
    }
#else
    const bool faults = false;
#endif
    return quirra::remote::runRenderService(pipe, faults);
}
