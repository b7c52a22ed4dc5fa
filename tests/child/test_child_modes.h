// What the test child and its tests agree on: exit codes and the patterns written into shared
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quirra::remote {

constexpr int kUnknownMode = 64;
constexpr int kEchoTooLarge = 65;
constexpr int kEchoCutShort = 66;
constexpr int kCrashSurvived = 67;
constexpr int kParentAlreadyGone = 68;
constexpr int kCouldNotStart = 69;
constexpr int kGrowStopped = 70;       // an allocation failed: the limit held
constexpr int kGrowNeverStopped = 71;  // kGrowMostSteps allocations all succeeded
constexpr int kSharedRefused = 72;
constexpr int kSharedWrong = 73;

constexpr uint32_t kLargestEchoFrame = 64u << 20;
constexpr size_t kGrowMostSteps = 64;  // 1 GiB: far past any limit a test sets

inline uint8_t parentPattern(size_t i) { return static_cast<uint8_t>(i * 3 + (i >> 12)); }
inline uint8_t childPattern(size_t i) { return static_cast<uint8_t>(i * 7 + 1 + (i >> 16)); }

}  // namespace quirra::remote
