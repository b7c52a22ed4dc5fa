/*
 * Seeks with _fseeki64, since long has 32 bits on Windows.
 */
#include "doc/pdf_file.h"

namespace quirra {

bool seekFileTo(FILE* file, uint64_t position) {
    return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
}

}  // namespace quirra
