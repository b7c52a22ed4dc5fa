// What both platforms' shared memory has in common: the names, and the object for a mapping.
#include "remote/shared_memory.h"
#include "remote/shared_memory_name.h"

#include <cstdio>
#include <utility>

namespace quirra::remote {

namespace {

constexpr size_t kRandomDigits = 16;
constexpr size_t kMostNumberDigits = 20;  // 2^64 in decimal

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// Reads one or more decimal digits (at most kMostNumberDigits) then '-' from the front of text.
bool takeNumberAndDash(std::string_view& text) {
    // The scan may run one digit past the limit, so a run of 21 digits stops at n = 21 and is
    // refused below instead of being cut to 20.
    size_t n = 0;
    while (n < text.size() && n <= kMostNumberDigits && isDigit(text[n])) ++n;
    if (n == 0 || n > kMostNumberDigits || n >= text.size() || text[n] != '-') return false;
    text.remove_prefix(n + 1);
    return true;
}

}  // namespace

std::string sharedMemoryName(std::string_view prefix, int64_t processId, uint64_t counter, uint64_t random) {
    // The longest tail is 20 + 1 + 20 + 1 + 16 characters and the NUL, 59 bytes, so snprintf never
    // cuts it.
    char tail[80];
    // The zero padding matters: random 0x2a becomes 000000000000002a, and isSharedMemoryName takes
    // exactly 16 digits.
    std::snprintf(tail, sizeof tail, "%lld-%llu-%016llx", static_cast<long long>(processId),
                  static_cast<unsigned long long>(counter), static_cast<unsigned long long>(random));
    return std::string(prefix) + tail;
}

bool isSharedMemoryName(std::string_view prefix, std::string_view name) {
    // A name shorter than the prefix compares unequal here, so the substr below cannot start past
    // the end.
    if (name.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = name.substr(prefix.size());
    // Each call strips its number and dash from rest, left to right, so the size is tested on what
    // follows both.
    if (!takeNumberAndDash(rest) || !takeNumberAndDash(rest) || rest.size() != kRandomDigits) return false;
    for (char c : rest)
        if (!isHexDigit(c)) return false;
    return true;
}

std::unique_ptr<SharedMemory> SharedMemory::adopt(uint8_t* data, size_t size, std::string name, bool owner,
                                                  intptr_t handle) {
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<SharedMemory> block(new SharedMemory);
    block->data_ = data;
    block->size_ = size;
    block->name_ = std::move(name);
    block->owner_ = owner;
    block->handle_ = handle;
    return block;
}

}  // namespace quirra::remote
