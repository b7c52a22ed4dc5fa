/*
 * Copies the worker's process-wide counters into a record the caller owns.
 */
#include "shell/diagnostics.h"

#ifdef QUIRRA_DIAGNOSTICS

#include "doc/worker.h"
#include "ffgl/export.h"

FFGL_EXPORT int QuirraCounters(QuirraCountersRecord* out) {
    // Checked before any write, so a caller whose record has another size keeps its memory
    // untouched.
    if (out == nullptr || out->size != sizeof(QuirraCountersRecord)) return -1;
    try {
        const quirra::WorkerCounters c = quirra::RenderWorker::processCounters();
        out->workerBusy = c.busy ? 1 : 0;
        out->workerSlots = c.slots;
        out->documents = c.documents;
        out->requests = c.requests;
        out->results = c.results;
        out->resultBytes = c.resultBytes;
        out->heldDetailBytes = c.heldDetailBytes;
        return 0;
    } catch (...) {
        // Keeps exceptions from reaching the host, which sees only -1.
        return -1;
    }
}

#endif
