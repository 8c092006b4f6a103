// The generic copy of qtxIpp: plain C++ for any processor (x87 on the 32-bit
// baseline). The SIMD copies hand their smallest transforms to this one.
#include <cmath>
#include <cstddef>
#include <limits>

#include "platform/ipp/qtxIppSpec.h"

namespace qtxIpp::generic {

namespace {

struct SplitArrays {
  float* re;
  float* im;
};

// One radix-4 decimation-in-frequency stage of the self-sorting transform:
// n points per sub-transform, s interleaved sub-transforms.
void Radix4Stage(SplitArrays x, SplitArrays y, std::ptrdiff_t n, std::ptrdiff_t s,
                 const float* tw, std::ptrdiff_t rowStride) {
  const std::ptrdiff_t n1 = n / 4;
  for (std::ptrdiff_t p = 0; p < n1; ++p) {
    const float w1r = tw[p], w1i = tw[rowStride + p];
    const float w2r = tw[2 * rowStride + p], w2i = tw[3 * rowStride + p];
    const float w3r = tw[4 * rowStride + p], w3i = tw[5 * rowStride + p];
    for (std::ptrdiff_t q = 0; q < s; ++q) {
      const std::ptrdiff_t ia = q + s * p;
      const float ar = x.re[ia], ai = x.im[ia];
      const float br = x.re[ia + s * n1], bi = x.im[ia + s * n1];
      const float cr = x.re[ia + 2 * s * n1], ci = x.im[ia + 2 * s * n1];
      const float dr = x.re[ia + 3 * s * n1], di = x.im[ia + 3 * s * n1];
      const float apcR = ar + cr, apcI = ai + ci;
      const float amcR = ar - cr, amcI = ai - ci;
      const float bpdR = br + dr, bpdI = bi + di;
      // i (b - d)
      const float jbmdR = di - bi, jbmdI = br - dr;
      const float u1r = amcR - jbmdR, u1i = amcI - jbmdI;
      const float u2r = apcR - bpdR, u2i = apcI - bpdI;
      const float u3r = amcR + jbmdR, u3i = amcI + jbmdI;
      const std::ptrdiff_t io = q + s * 4 * p;
      y.re[io] = apcR + bpdR;
      y.im[io] = apcI + bpdI;
      y.re[io + s] = w1r * u1r - w1i * u1i;
      y.im[io + s] = w1r * u1i + w1i * u1r;
      y.re[io + 2 * s] = w2r * u2r - w2i * u2i;
      y.im[io + 2 * s] = w2r * u2i + w2i * u2r;
      y.re[io + 3 * s] = w3r * u3r - w3i * u3i;
      y.im[io + 3 * s] = w3r * u3i + w3i * u3r;
    }
  }
}

void Radix2Stage(SplitArrays x, SplitArrays y, std::ptrdiff_t s) {
  for (std::ptrdiff_t q = 0; q < s; ++q) {
    const float ar = x.re[q], ai = x.im[q];
    const float br = x.re[q + s], bi = x.im[q + s];
    y.re[q] = ar + br;
    y.im[q] = ai + bi;
    y.re[q + s] = ar - br;
    y.im[q + s] = ai - bi;
  }
}

// Unscaled forward complex transform of M points held in a; b is the other
// ping-pong buffer. Returns the buffer that holds the result.
SplitArrays ComplexForward(const IppsFFTSpec_R_32f& spec, SplitArrays a, SplitArrays b) {
  std::ptrdiff_t n = spec.half;
  std::ptrdiff_t s = 1;
  for (int i = 0; i < spec.radix4Stages; ++i) {
    Radix4Stage(a, b, n, s, spec.stageTwiddles + spec.stageOffset[i], spec.stageRowStride[i]);
    const SplitArrays t = a;
    a = b;
    b = t;
    n /= 4;
    s *= 4;
  }
  if (spec.radix2Last) {
    Radix2Stage(a, b, s);
    a = b;
  }
  return a;
}

IppStatus CheckTransform(const Ipp32f* src, const Ipp32f* dst, const IppsFFTSpec_R_32f* spec) {
  if (!src || !dst || !spec) return kStatusNullPointer;
  if (spec->tag != detail::kSpecTag) return kStatusWrongSpec;
  return kStatusOk;
}

}  // namespace

IppStatus ippsFFTFwd_RToPerm_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec,
                                 Ipp8u* buffer) {
  if (const IppStatus st = CheckTransform(src, dst, spec); st != kStatusOk) return st;
  const std::ptrdiff_t m = spec->half;
  if (m == 0) {
    dst[0] = src[0];
    return kStatusOk;
  }
  float* scratch = detail::AcquireScratch(spec, buffer);
  const std::ptrdiff_t st = spec->scratchStride;
  const SplitArrays a{scratch, scratch + st};
  const SplitArrays b{scratch + 2 * st, scratch + 3 * st};
  for (std::ptrdiff_t i = 0; i < m; ++i) {
    a.re[i] = src[2 * i];
    a.im[i] = src[2 * i + 1];
  }
  const SplitArrays z = ComplexForward(*spec, a, b);
  // Split Z (the transform of even + i odd samples) into the real spectrum:
  // X(k) = E + W^k O and X(M-k) = conj(E - W^k O), W = e^(-2 pi i / N).
  const float z0r = z.re[0], z0i = z.im[0];
  dst[0] = z0r + z0i;
  dst[1] = z0r - z0i;
  for (std::ptrdiff_t k = 1; k <= m / 2; ++k) {
    const std::ptrdiff_t j = m - k;
    const float ar = z.re[k], ai = z.im[k];
    const float br = z.re[j], bi = -z.im[j];
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
    const float c = spec->postCos[k], sn = spec->postSin[k];
    const float tr = c * orr + sn * oi;
    const float ti = c * oi - sn * orr;
    dst[2 * k] = er + tr;
    dst[2 * k + 1] = ei + ti;
    dst[2 * j] = er - tr;
    dst[2 * j + 1] = ti - ei;
  }
  return kStatusOk;
}

IppStatus ippsFFTInv_PermToR_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec,
                                 Ipp8u* buffer) {
  if (const IppStatus st = CheckTransform(src, dst, spec); st != kStatusOk) return st;
  const std::ptrdiff_t m = spec->half;
  if (m == 0) {
    dst[0] = src[0];
    return kStatusOk;
  }
  float* scratch = detail::AcquireScratch(spec, buffer);
  const std::ptrdiff_t st = spec->scratchStride;
  // Real and imaginary parts trade places: the forward complex transform of
  // (im, re) is the inverse transform with its parts swapped.
  const SplitArrays a{scratch + st, scratch};
  const SplitArrays b{scratch + 3 * st, scratch + 2 * st};
  // Z'(k) = S + i D and Z'(M-k) = conj(S - i D), S = X(k) + conj X(M-k),
  // D = conj(W^k) (X(k) - conj X(M-k)): twice the transform of
  // even + i odd samples.
  const float x0 = src[0], xm = src[1];
  a.im[0] = x0 + xm;
  a.re[0] = x0 - xm;
  for (std::ptrdiff_t k = 1; k <= m / 2; ++k) {
    const std::ptrdiff_t j = m - k;
    const float ar = src[2 * k], ai = src[2 * k + 1];
    const float br = src[2 * j], bi = -src[2 * j + 1];
    const float sr = ar + br, si = ai + bi;
    const float ddr = ar - br, ddi = ai - bi;
    const float c = spec->postCos[k], sn = spec->postSin[k];
    const float dr = c * ddr - sn * ddi;
    const float di = c * ddi + sn * ddr;
    a.im[k] = sr - di;
    a.re[k] = si + dr;
    a.im[j] = sr + di;
    a.re[j] = dr - si;
  }
  const SplitArrays z = ComplexForward(*spec, a, b);
  for (std::ptrdiff_t i = 0; i < m; ++i) {
    dst[2 * i] = z.im[i];
    dst[2 * i + 1] = z.re[i];
  }
  return kStatusOk;
}

IppStatus ippsMagnitude_32fc(const Ipp32fc* src, Ipp32f* dst, int len) {
  if (!src || !dst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int k = 0; k < len; ++k) {
    const double re = static_cast<double>(src[k].re);
    const double im = static_cast<double>(src[k].im);
    dst[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
  return kStatusOk;
}

#include "platform/ipp/qtxIppOpsBody.inl"
#include "platform/ipp/qtxIppAddMulBody.inl"

}  // namespace qtxIpp::generic
