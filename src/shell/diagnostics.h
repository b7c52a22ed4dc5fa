// What a library holds right now, read by a test host through the QuirraCounters entry point
// that builds made for testing on Linux export beside plugMain (QUIRRA_DIAGNOSTICS). The
// shipped libraries export plugMain and SetLogCallback alone.
#pragma once

#include <cstdint>

extern "C" {

struct QuirraCountersRecord {
    uint32_t size;              // set by the caller to sizeof(QuirraCountersRecord)
    uint32_t workerBusy;        // 1 while the worker runs a pass
    int64_t workerSlots;        // slots registered with the worker (the prototype's included)
    int64_t documents;          // documents open
    int64_t requests;           // render requests waiting in the slots
    int64_t results;            // finished renders not yet taken
    int64_t resultBytes;        // their pixels
    int64_t heldDetailBytes;    // detail pixels instances keep for upload
};

// Fills *out; 0 on success, -1 when out is null or its size does not match.
using QuirraCountersFn = int (*)(QuirraCountersRecord* out);
}
