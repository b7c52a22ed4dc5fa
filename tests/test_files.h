// Files the tests make at run time, shared by every test program: a scratch folder, qpdf, and
// where the real-world corpus beside the repository is (present in CI, absent in a clone of
// the repository alone, where only the conformance suite needs it).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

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

inline bool haveRealWorldFixtures() {
    std::error_code ignored;
    return std::filesystem::is_regular_file(realWorldFixtures() + "/fixtures.tsv", ignored);
}

}  // namespace quirra::testfiles
