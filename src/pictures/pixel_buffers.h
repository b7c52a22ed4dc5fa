// Large pixel buffers kept after use and handed out again: a decode, a rendered bitmap and the
// copy the GL thread uploads from are the same few sizes over and over, and memory a process
// touches for the first time can cost more than filling it (page faults; on some virtual
// machines about 3 ms a megabyte). Any thread may take and return buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quirra::pictures {

// Buffers smaller than this are left to the allocator.
constexpr size_t kKeptBufferMinBytes = size_t{1} << 20;
// The most the kept buffers hold together, and how many are kept.
constexpr size_t kKeptBufferBytes = size_t{32} << 20;
constexpr size_t kKeptBuffers = 4;

// A buffer of exactly bytes: a kept one that is large enough (and not more than a quarter
// larger) when there is one, else a new one. Its bytes are zero when zeroed, else unspecified.
// Throws std::bad_alloc like the allocation it stands for.
std::vector<uint8_t> takeBuffer(size_t bytes, bool zeroed);
// A kept buffer of exactly bytes (contents unspecified) when one fits as above, else an empty
// vector: nothing is allocated.
std::vector<uint8_t> takeKeptBuffer(size_t bytes);
// Keeps the buffer for a later takeBuffer when it is large enough and there is room (dropping
// the smallest kept ones for a larger one), else frees it. buffer is left empty.
void returnBuffer(std::vector<uint8_t>& buffer);
// Frees every kept buffer.
void releaseKeptBuffers();
// Frees the buffers kept for longer than seconds without being taken.
void releaseUnusedBuffers(double seconds);
size_t keptBufferBytes();

}  // namespace quirra::pictures
