/*
 * Seeks with fseeko, which takes an off_t.
 */
#include "doc/pdf_file.h"

#include <sys/types.h>

namespace quirra {

bool seekFileTo(FILE* file, uint64_t position) {
    // A 32-bit off_t would cut off larger positions.
    static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace quirra
