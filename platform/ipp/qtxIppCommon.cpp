// Baseline parts shared by every processor-level copy of qtxIpp: the aligned
// allocator and the real-FFT specification (its tables are computed here in
// double precision, once, so every copy transforms with the same values).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include "platform/ipp/qtxIppSpec.h"

namespace qtxIpp::detail {

namespace {

constexpr std::size_t kAlign = 32;

std::ptrdiff_t RoundUp8(std::ptrdiff_t n) { return (n + 7) & ~std::ptrdiff_t{7}; }

}  // namespace

void* AlignedAlloc(std::size_t bytes) {
  // Room for the alignment and for the original pointer kept just below the
  // aligned block.
  constexpr std::size_t kExtra = kAlign + sizeof(void*);
  if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() - kExtra) return nullptr;
  void* raw = std::malloc(bytes + kExtra);
  if (!raw) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const std::uintptr_t aligned = (base + (kAlign - 1)) & ~static_cast<std::uintptr_t>(kAlign - 1);
  std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof raw);
  return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* block) {
  if (!block) return;
  void* raw;
  std::memcpy(&raw, reinterpret_cast<const unsigned char*>(block) - sizeof(void*), sizeof raw);
  std::free(raw);
}

IppStatus FFTInitAlloc(IppsFFTSpec_R_32f** spec, int order, int flag) {
  if (!spec) return kStatusNullPointer;
  *spec = nullptr;
  if (order < 0 || order > kMaxFftOrder) return kStatusBadFftOrder;
  if (flag != IPP_FFT_NODIV_BY_ANY) return kStatusBadFftFlag;

  const std::ptrdiff_t n = std::ptrdiff_t{1} << order;
  const std::ptrdiff_t m = n / 2;
  // 16 floats of padding per array, so that the arrays (whose lengths are
  // powers of two) do not start at the same offset within a 4 KiB page.
  const std::ptrdiff_t stride = RoundUp8(m > 8 ? m : 8) + 16;
  // The work size is reported as an int: a transform whose four scratch
  // arrays exceed that cannot be run.
  const double bufferBytes = 4.0 * static_cast<double>(stride) * 4.0 + static_cast<double>(kAlign);
  if (bufferBytes > static_cast<double>(std::numeric_limits<int>::max())) return kStatusNoMemory;

  auto* s = new (std::nothrow) IppsFFTSpec_R_32f{};
  if (!s) return kStatusNoMemory;
  s->order = order;
  s->length = static_cast<int>(n);
  s->half = static_cast<int>(m);
  s->scratchStride = stride;
  s->bufferBytes = static_cast<int>(bufferBytes);

  // Table sizes in floats: the radix-4 stages, then cos and sin.
  std::ptrdiff_t total = 0;
  int stages = 0;
  std::ptrdiff_t len = m;
  while (len >= 4) {
    s->stageOffset[stages] = total;
    s->stageRowStride[stages] = RoundUp8(len / 4);
    total += 6 * s->stageRowStride[stages];
    ++stages;
    len /= 4;
  }
  s->radix4Stages = stages;
  s->radix2Last = len == 2 ? 1 : 0;
  len = m / 4;
  for (int i = 1; i < stages; ++i) {
    s->laterOffset[i] = total;
    total += 24 * (len / 4);
    len /= 4;
  }
  const std::ptrdiff_t postOffset = total;
  const std::ptrdiff_t postStride = RoundUp8(m / 2 + 1);
  total += 2 * postStride;

  if (static_cast<std::size_t>(total) > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
    delete s;
    return kStatusNoMemory;
  }
  auto* tables = static_cast<float*>(AlignedAlloc(static_cast<std::size_t>(total) * sizeof(float)));
  auto* scratch = static_cast<float*>(AlignedAlloc(static_cast<std::size_t>(s->bufferBytes)));
  if (!tables || !scratch) {
    AlignedFree(tables);
    AlignedFree(scratch);
    delete s;
    return kStatusNoMemory;
  }
  std::memset(tables, 0, static_cast<std::size_t>(total) * sizeof(float));

  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  len = m;
  for (int i = 0; i < stages; ++i, len /= 4) {
    float* row = tables + s->stageOffset[i];
    const std::ptrdiff_t rs = s->stageRowStride[i];
    const double step = kTwoPi / static_cast<double>(len);
    for (std::ptrdiff_t p = 0; p < len / 4; ++p) {
      for (int r = 1; r <= 3; ++r) {
        // Angles reduced modulo the stage length first, so r p stays exact.
        const double angle = step * static_cast<double>((r * p) % len);
        row[(2 * r - 2) * rs + p] = static_cast<float>(std::cos(angle));
        row[(2 * r - 1) * rs + p] = static_cast<float>(-std::sin(angle));
      }
    }
  }
  len = m / 4;
  for (int i = 1; i < stages; ++i, len /= 4) {
    const float* row = tables + s->stageOffset[i];
    const std::ptrdiff_t rs = s->stageRowStride[i];
    float* out = tables + s->laterOffset[i];
    for (std::ptrdiff_t p = 0; p < len / 4; ++p)
      for (int r = 0; r < 6; ++r)
        for (int lane = 0; lane < 4; ++lane) out[24 * p + 4 * r + lane] = row[r * rs + p];
  }
  float* postCos = tables + postOffset;
  float* postSin = postCos + postStride;
  for (std::ptrdiff_t k = 0; k <= m / 2; ++k) {
    const double angle = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
    postCos[k] = static_cast<float>(std::cos(angle));
    postSin[k] = static_cast<float>(std::sin(angle));
  }
  s->stageTwiddles = tables;
  s->laterTwiddles = tables;
  s->postCos = postCos;
  s->postSin = postSin;
  s->tables = tables;
  s->ownScratch = scratch;
  s->tag = kSpecTag;
  *spec = s;
  return kStatusOk;
}

IppStatus FFTFree(IppsFFTSpec_R_32f* spec) {
  if (!spec) return kStatusNullPointer;
  if (spec->tag != kSpecTag) return kStatusWrongSpec;
  spec->tag = 0;
  AlignedFree(spec->ownScratch);
  AlignedFree(spec->tables);
  delete spec;
  return kStatusOk;
}

IppStatus FFTGetBufSize(const IppsFFTSpec_R_32f* spec, int* size) {
  if (!spec || !size) return kStatusNullPointer;
  if (spec->tag != kSpecTag) return kStatusWrongSpec;
  *size = spec->bufferBytes;
  return kStatusOk;
}

float* AcquireScratch(const IppsFFTSpec_R_32f* spec, Ipp8u* buffer) {
  if (!buffer) return spec->ownScratch;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t aligned = (base + (kAlign - 1)) & ~static_cast<std::uintptr_t>(kAlign - 1);
  return reinterpret_cast<float*>(aligned);
}

}  // namespace qtxIpp::detail
