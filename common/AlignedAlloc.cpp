// The C run time's 16-byte-aligned allocator.
#include "common/AlignedAlloc.h"

#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace qtxAligned {

void* Allocate16(std::size_t bytes) {
  if (bytes == 0) bytes = 16;
#if defined(_WIN32)
  return _aligned_malloc(bytes, 16);
#else
  void* block = nullptr;
  if (posix_memalign(&block, 16, bytes) != 0) return nullptr;
  return block;
#endif
}

void Free16(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

}  // namespace qtxAligned
