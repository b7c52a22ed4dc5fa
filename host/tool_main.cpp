// quirra-host: the command-line tool on the headless FFGL host library.
//
//   quirra-host info PLUGIN                 identity, capabilities, thumbnail size, parameters
//   quirra-host thumbnail PLUGIN OUT.png    the plugin's thumbnail as a PNG
//   quirra-host play PLUGIN SCRIPT [--root DIR] [--size W H] [--fps F] [--fast]
//                                           a scripted session (see script.h); Linux builds
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ffgl_host.h"
#include "platform.h"
#include "png_writer.h"
#include "script.h"

namespace {

// Returns 2, the exit status for a command line that cannot be used, so that callers can print the
// help and leave in one statement. A plugin that fails to load gives 1 instead.
int usage() {
    std::fputs(
        "usage:\n"
        "  quirra-host info PLUGIN\n"
        "  quirra-host thumbnail PLUGIN OUT.png\n"
        "  quirra-host play PLUGIN SCRIPT [--root DIR] [--size W H] [--fps F] [--fast]\n",
        stderr);
    return 2;
}

// Prints the reason itself when loading fails and then hands back null, so each command only has
// to test the pointer and return 1.
std::unique_ptr<qhost::PluginLibrary> loadPlugin(const std::string& path) {
    std::string error;
    auto lib = qhost::PluginLibrary::load(path, &error);
    if (!lib) std::fprintf(stderr, "quirra-host: cannot load %s: %s\n", path.c_str(), error.c_str());
    return lib;
}

int cmdInfo(const std::string& pluginPath) {
    auto lib = loadPlugin(pluginPath);
    if (!lib) return 1;
    // The result is kept, not acted on: a plugin that fails to initialise still has its identity
    // and parameters printed, with the failure shown on a line of its own.
    const qhost::Result init = lib->initialise();
    const qhost::PluginInfoView info = qhost::readPluginInfo(*lib);
    std::fputs(qhost::formatPluginInfo(info).c_str(), stdout);
    std::printf("%-18s%s\n", "Initialise:", init.succeeded() ? "ok" : "FAILED (code 34)");
    const auto table = qhost::readParamTable(*lib);
    std::printf("%-18s%zu\n\n", "Parameters:", table.size());
    std::fputs(qhost::formatParamTable(table).c_str(), stdout);
    // Taken after the initialise call and both reads, so that messages logged during any of them
    // can be listed.
    const auto log = lib->takeLogMessages();
    if (!log.empty()) {
        std::printf("\nLog (%zu):\n", log.size());
        for (const auto& m : log) std::printf("  %s\n", m.c_str());
    }
    // The exit status depends on the plugin information alone; a failed initialise is reported in
    // the text but does not change it.
    return info.hasInfo ? 0 : 1;
}

int cmdThumbnail(const std::string& pluginPath, const std::string& outPath) {
    auto lib = loadPlugin(pluginPath);
    if (!lib) return 1;
    const qhost::PluginInfoView info = qhost::readPluginInfo(*lib);
    if (!info.hasThumbnail) {
        std::fprintf(stderr, "quirra-host: the plugin has no thumbnail\n");
        return 1;
    }
    const std::vector<uint8_t> rgba = info.thumbnailRgba();
    std::string error;
    if (!qhost::writePng(outPath, static_cast<int>(info.thumbnailWidth),
                         static_cast<int>(info.thumbnailHeight), rgba.data(), &error)) {
        std::fprintf(stderr, "quirra-host: %s\n", error.c_str());
        return 1;
    }
    std::printf("thumbnail %u x %u -> %s\n", info.thumbnailWidth, info.thumbnailHeight, outPath.c_str());
    return 0;
}

int cmdPlay(const std::string& pluginPath, const std::string& scriptPath,
            const std::vector<std::string>& flags) {
#if QHOST_HAVE_GL
    qhost::SessionOptions options;
    std::string root;
    // An option with values is matched only when enough arguments follow it, then moves i past
    // them. With "--size 640 360" at index 0, indexes 1 and 2 are read, i becomes 2 and the loop
    // goes on at 3. An option cut short fails its bounds test and ends in the unknown option
    // branch.
    for (size_t i = 0; i < flags.size(); ++i) {
        const std::string& f = flags[i];
        if (f == "--root" && i + 1 < flags.size()) {
            root = flags[++i];
        } else if (f == "--size" && i + 2 < flags.size()) {
            options.width = std::atoi(flags[i + 1].c_str());
            options.height = std::atoi(flags[i + 2].c_str());
            i += 2;
            // atoi gives 0 for text that does not start with a number, so this test refuses words
            // as well as zero and negative sizes.
            if (options.width <= 0 || options.height <= 0) return usage();
        } else if (f == "--fps" && i + 1 < flags.size()) {
            options.fps = std::atof(flags[++i].c_str());
            if (options.fps <= 0) return usage();
        } else if (f == "--fast") {
            options.realTime = false;
        } else {
            std::fprintf(stderr, "quirra-host: unknown option %s\n", f.c_str());
            return usage();
        }
    }
    // Opened through the platform layer: a UTF-8 path with non-ASCII letters works on Windows too.
    FILE* in = qhost::platform::openFile(scriptPath, "rb");
    if (!in) {
        std::fprintf(stderr, "quirra-host: cannot read %s\n", scriptPath.c_str());
        return 1;
    }
    std::string text;
    char buffer[4096];
    // Appends by count, not as a C string, so zero bytes in the script are kept; the loop ends at
    // the first read that returns nothing.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
    std::vector<qhost::ScriptCommand> commands;
    std::string error;
    // The script is parsed before the plugin is loaded, so a script with errors ends with status 2
    // without running any plugin code.
    if (!qhost::parseScript(text, &commands, &error)) {
        std::fprintf(stderr, "quirra-host: %s: %s\n", scriptPath.c_str(), error.c_str());
        return 2;
    }
    if (root.empty()) {
        // Both separators are accepted: "shows/a.txt" gives "shows", and a bare "a.txt" gives ".".
        const size_t slash = scriptPath.find_last_of("/\\");
        root = slash == std::string::npos ? "." : scriptPath.substr(0, slash);
    }
    // Hosts hand plugins absolute paths; so does a session, whatever folder it is run from.
    if (qhost::resolvePath("/", root) != root) {
        // u8string yields char8_t text, which does not convert to std::string, hence the copies
        // through iterators.
        const std::u8string cwd = std::filesystem::current_path().u8string();
        root = qhost::resolvePath(std::string(cwd.begin(), cwd.end()), root == "." ? std::string() : root);
        if (root.empty()) root = std::string(cwd.begin(), cwd.end());
    }
    options.root = root;
    auto lib = loadPlugin(pluginPath);
    if (!lib) return 1;
    const qhost::PluginInfoView info = qhost::readPluginInfo(*lib, false);
    std::printf("plugin: %s %u.%u (%s)\n", info.name.c_str(), info.pluginMajor, info.pluginMinor,
                qhost::pluginTypeName(info.pluginType).c_str());
    const int failures = qhost::runScript(*lib, commands, options);
    const auto log = lib->takeLogMessages();
    for (const auto& m : log) std::printf("log: %s\n", m.c_str());
    if (failures) std::printf("%d command%s failed\n", failures, failures == 1 ? "" : "s");
    // The number of failed commands is only printed; the exit status is 1 however many there were.
    return failures ? 1 : 0;
#else
    (void)pluginPath;
    (void)scriptPath;
    (void)flags;
    std::fprintf(stderr, "quirra-host: play needs an OpenGL context, which this build lacks\n");
    return 2;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = qhost::platform::utf8Arguments(argc, argv);
    // Guarantees that args[1] and args[2] exist before they are read below.
    if (args.size() < 3) return usage();
    const std::string& cmd = args[1];
    if (cmd == "info" && args.size() == 3) return cmdInfo(args[2]);
    if (cmd == "thumbnail" && args.size() == 4) return cmdThumbnail(args[2], args[3]);
    // The flags start at index 4; with exactly four arguments the range is empty and the default
    // options apply.
    if (cmd == "play" && args.size() >= 4)
        return cmdPlay(args[2], args[3], std::vector<std::string>(args.begin() + 4, args.end()));
    return usage();
}
