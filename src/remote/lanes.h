// Where the process's render workers keep their documents: a render helper of their own each.
#pragma once

#include <memory>
#include <string>

#include "doc/worker.h"

namespace quirra::remote {

// Documents opened in the helper program at the path (started on first need), files looked at
// by it.
std::unique_ptr<DocumentHost> helperDocumentHost(const std::string& program);

}  // namespace quirra::remote
