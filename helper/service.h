// The render helper's side: the loop that answers the plugin's messages, holding the documents
// the plugin opened in this process.
#pragma once

#include "remote/child_process.h"
#include "remote/protocol.h"

namespace quirra::remote {

// Answers messages until the plugin closes the pipe (returns 0) or sends a frame that cannot be
// read (returns 2). Faults are obeyed only when the build allows them (test builds).
int runRenderService(ParentPipe& pipe, bool faultsAllowed);
// The fault a test build starts with (from its environment), before any message.
void setStartingFault(Fault fault, int page, int milliseconds);

// Sends a line to the plugin's log (which hands it to the host's), from the helper's thread.
void sendLog(const char* text);

}  // namespace quirra::remote
