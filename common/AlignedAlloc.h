// The C run time's 16-byte-aligned allocator, shared by the SIMD FFT classes,
// the tempo estimator and the time-stretch core.
#pragma once

#include <cstddef>

namespace qtxAligned {

// A block of at least `bytes` bytes aligned to 16 (a 0-byte request gets a
// 16-byte block, so null always means failure), or null. Never throws;
// contents undefined. Release with Free16 only.
void* Allocate16(std::size_t bytes);

// Releases a block of Allocate16; null does nothing.
void Free16(void* block);

}  // namespace qtxAligned
