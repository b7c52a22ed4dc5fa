// Positioning the PDF file for PDFium's block reads, beyond the 2 GiB a `long` offset reaches
// on some platforms (pdf_file_posix.cpp, pdf_file_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

namespace quirra {

// Seeks to the byte position from the start of the file; false on failure.
bool seekFileTo(FILE* file, uint64_t position);

}  // namespace quirra
