// The names SharedMemory gives its blocks, and the check that a name handed over by the other
// side is one of them, before any system call sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quirra::remote {

// prefix + "<process id>-<counter>-<16 lowercase hex digits>".
std::string sharedMemoryName(std::string_view prefix, int64_t processId, uint64_t counter, uint64_t random);

// True when name is exactly of the form sharedMemoryName makes with this prefix: decimal
// digits, '-', decimal digits, '-', 16 hex digits, nothing else (no separators, no NUL, no dots).
bool isSharedMemoryName(std::string_view prefix, std::string_view name);

}  // namespace quirra::remote
