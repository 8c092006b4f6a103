// Test support for the CFFT family: forcing a class through the processor
// probe's test hook, and 16-byte-aligned float buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "analysis/fft/CFFT.h"
#include "common/AlignedAlloc.h"
#include "common/CpuFeatures.h"

namespace qtxCfftTest {

// The three classes, by the cpuid word that makes the factory choose them.
struct FftClass {
  const char* name;
  std::uint32_t edx;
};
inline constexpr FftClass kFftClasses[] = {
    {"CFFT", 0u},
    {"CFFT_SSE", CpuFeatureSSE},
    {"CFFT_SSE2", CpuFeatureSSE | CpuFeatureSSE2},
};

// While alive, every CFFT::CreateInstance makes the class of `edx`.
class ForcedFftClass {
 public:
  explicit ForcedFftClass(std::uint32_t edx) { qtxCpuFeaturesTest::InjectCpuid(edx, false); }
  ~ForcedFftClass() { qtxCpuFeaturesTest::ClearInjection(); }
  ForcedFftClass(const ForcedFftClass&) = delete;
  ForcedFftClass& operator=(const ForcedFftClass&) = delete;
};

// n floats from the aligned allocator, zeroed, with four guard values past
// the end that tests may check.
class AlignedFloats {
 public:
  static constexpr float kGuard = -12345.0f;
  explicit AlignedFloats(std::size_t n)
      : m_n(n), m_p(static_cast<float*>(qtxAligned::Allocate16((n + 4) * sizeof(float)))) {
    if (m_p != nullptr) {
      std::memset(m_p, 0, n * sizeof(float));
      for (std::size_t i = 0; i < 4; ++i) m_p[n + i] = kGuard;
    }
  }
  ~AlignedFloats() { qtxAligned::Free16(m_p); }
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;

  float* data() { return m_p; }
  std::size_t size() const { return m_n; }
  float& operator[](std::size_t i) { return m_p[i]; }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < 4; ++i) {
      if (m_p[m_n + i] != kGuard) return false;
    }
    return true;
  }

 private:
  std::size_t m_n;
  float* m_p;
};

}  // namespace qtxCfftTest
