// Non-throwing allocation for the effect libraries, with a test hook that
// makes a chosen allocation fail.
//
// Every allocation of the lowpass filter, the phaser engine, its oscillators
// and the plug-ins goes through these, so the tests can show that each
// failure path frees what was made and leaves a defined state. Nothing
// outside the tests sets the hook; the counter is a plain int because only a
// test's own thread sets it and runs the code under test.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace qtxEffects {

// Allocations left before the one that fails; 0 means none fails.
inline int g_allocationsBeforeFailure = 0;

// Test hook: the nth allocation from now (1 = the next one) fails, once.
// 0 turns the hook off.
inline void FailAllocationForTesting(int nth) { g_allocationsBeforeFailure = nth; }

inline bool AllocationFails() {
  if (g_allocationsBeforeFailure <= 0) return false;
  return --g_allocationsBeforeFailure == 0;
}

// malloc, or null when the hook says so.
inline void* RawAlloc(std::size_t bytes) {
  return AllocationFails() ? nullptr : std::malloc(bytes);
}

// calloc (zero-filled), or null when the hook says so.
inline void* RawCalloc(std::size_t count, std::size_t size) {
  return AllocationFails() ? nullptr : std::calloc(count, size);
}

inline void RawFree(void* p) { std::free(p); }

// new (std::nothrow) T(args...), or null when the hook says so.
template <typename T, typename... Args>
T* NewObject(Args&&... args) {
  if (AllocationFails()) return nullptr;
  return new (std::nothrow) T(std::forward<Args>(args)...);
}

// new (std::nothrow) T[count]() (value-initialised), or null.
template <typename T>
T* NewArray(std::size_t count) {
  if (AllocationFails()) return nullptr;
  return new (std::nothrow) T[count]();
}

}  // namespace qtxEffects
