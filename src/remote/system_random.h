// Random bits from the operating system, for names another process must not guess.
#pragma once

#include <cstdint>

namespace quirra::remote {

// 64 bits from the system's random source (getrandom, RtlGenRandom); 0 when it has none to give.
uint64_t systemRandomBits();

}  // namespace quirra::remote
