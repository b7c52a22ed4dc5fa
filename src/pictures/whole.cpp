#include "pictures/whole.h"

namespace quirra::pictures {

// Until the readers of each format's end are in, every file counts as one that tells nothing.
Wholeness checkWhole(FILE*, uint64_t, Format, uint64_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    return Wholeness::NoEnd;
}

}  // namespace quirra::pictures
