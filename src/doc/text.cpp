#include "doc/text.h"

namespace quirra {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of the last "/" or "\", or npos.
std::string::size_type lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

std::string trimSpaces(const std::string& text) {
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they are never cut.
    auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string::size_type offset = text.size() - suffix.size();
    for (std::string::size_type i = 0; i < suffix.size(); ++i) {
        if (lowerAscii(text[offset + i]) != lowerAscii(suffix[i])) return false;
    }
    return true;
}

std::string parentFolder(const std::string& path) {
    const auto pos = lastSeparator(path);
    if (pos == std::string::npos) return std::string();
    if (pos == 0) return path.substr(0, 1);
    return path.substr(0, pos);
}

std::string fileNameOf(const std::string& path) {
    const auto pos = lastSeparator(path);
    if (pos == std::string::npos) return path;
    return path.substr(pos + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (isSeparator(folder.back())) return folder + name;
    // A folder written with forward slashes (every absolute POSIX path, and Windows paths typed
    // that way) is continued with "/", which Windows accepts as well; otherwise "\".
    const auto last = lastSeparator(folder);
    const bool forward = folder.front() == '/' || (last != std::string::npos && folder[last] == '/');
    return folder + (forward ? "/" : "\\") + name;
}

}  // namespace quirra
