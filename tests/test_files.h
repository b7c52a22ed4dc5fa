// Files the tests make at run time, shared by every test program: a scratch folder, qpdf, and
// where the real-world corpus beside the repository is (present in CI, absent in a clone of
// the repository alone, where only the conformance suite needs it).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace quirra::testfiles {

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quirra-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// qpdf with the given arguments; true when it succeeded.
inline bool runQpdf(const std::string& arguments) {
    const std::string command = "qpdf " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Encrypts `in` into `out` with AES-256; an empty user password makes an owner-only file.
inline bool encrypt(const std::string& in, const std::string& out, const std::string& user, const std::string& owner) {
    return runQpdf("--allow-weak-crypto --encrypt " + quoted(user) + " " + quoted(owner) + " 256 -- " + quoted(in) +
                   " " + quoted(out));
}

// The real-world corpus: $QUIRRA_SHARED_FIXTURES, else ../shared/fixtures beside the source.
inline std::string realWorldFixtures() {
    const char* chosen = std::getenv("QUIRRA_SHARED_FIXTURES");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return std::string(QUIRRA_SOURCE_DIR) + "/../shared/fixtures";
}

// The fields of a line between its separators; one field when there is none.
inline std::vector<std::string> splitFields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find(separator, start)) != std::string::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The rows of the real-world set's manifest (fixtures.tsv), each split at its tabs; false when
// the manifest cannot be read.
inline bool readRealWorldManifest(const std::string& root, std::vector<std::vector<std::string>>& rows) {
    FILE* manifest = std::fopen((root + "/fixtures.tsv").c_str(), "rb");
    if (manifest == nullptr) return false;
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, manifest)) > 0;) text.append(buffer, n);
    std::fclose(manifest);
    rows.clear();
    for (const std::string& line : splitFields(text, '\n')) rows.push_back(splitFields(line, '\t'));
    return true;
}

inline bool haveRealWorldFixtures() {
    std::error_code ignored;
    return std::filesystem::is_regular_file(realWorldFixtures() + "/fixtures.tsv", ignored);
}

}  // namespace quirra::testfiles
