// The switches that make the non-throwing allocations of a test executable
// fail, and the replacements of those allocation functions.
#include "NothrowNewFailure.h"

#include <new>

namespace {

bool gFailNothrowNew = false;
std::size_t gFailingArrayBytes = 0;  // 0: no array size fails
int gRefusedArrays = 0;

}  // namespace

// Replacements of the non-throwing allocation functions for the executable:
// they forward to the throwing forms (so the matching delete stays correct)
// unless a switch makes them fail.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (gFailNothrowNew) return nullptr;
  try {
    return ::operator new(bytes);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (gFailNothrowNew) return nullptr;
  if (gFailingArrayBytes != 0 && bytes == gFailingArrayBytes) {
    ++gRefusedArrays;
    return nullptr;
  }
  try {
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}

namespace marksTest {

NothrowNewFailure::NothrowNewFailure() { gFailNothrowNew = true; }

NothrowNewFailure::~NothrowNewFailure() { gFailNothrowNew = false; }

ArrayAllocationFailure::ArrayAllocationFailure(std::size_t bytes) {
  gFailingArrayBytes = bytes;
  gRefusedArrays = 0;
}

ArrayAllocationFailure::~ArrayAllocationFailure() { gFailingArrayBytes = 0; }

int ArrayAllocationFailure::Refused() const { return gRefusedArrays; }

}  // namespace marksTest
