// Writes the demo's picture folder: quirra_make_pictures FOLDER
#include <cstdio>
#include <filesystem>

#include "make_pictures.h"

// Creates the folder, calls writeDemoPictures on it and prints the string that returns; exit
// status 2 means wrong usage, 1 an empty result.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Passing an error_code keeps create_directories from throwing on a filesystem error; the exit
    // status depends only on first.
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    const std::string first = quirra::fixtures::writeDemoPictures(argv[1]);
    if (first.empty()) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", first.c_str());
    return 0;
}
