// A switch that makes the engine's non-throwing array allocations of one size
// fail.
#include "ArrayAllocationFailure.h"

#include <new>

namespace {

std::size_t gFailingBytes = 0;  // 0: nothing fails
int gRefused = 0;

}  // namespace

// Forwards to the throwing form (so that the matching delete[] stays
// correct) unless the size is the one switched to fail.
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (gFailingBytes != 0 && bytes == gFailingBytes) {
    ++gRefused;
    return nullptr;
  }
  try {
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}

namespace engineTest {

ArrayAllocationFailure::ArrayAllocationFailure(std::size_t bytes) {
  gFailingBytes = bytes;
  gRefused = 0;
}

ArrayAllocationFailure::~ArrayAllocationFailure() { gFailingBytes = 0; }

int ArrayAllocationFailure::Refused() const { return gRefused; }

}  // namespace engineTest
