// Split-radix real FFT (Sorensen, Jones, Heideman, Burrus 1987) and its inverse.
#include "common/qtxfRealFFT.h"

#include <utility>

namespace {

// 1/sqrt(2) as the single-precision constant the butterflies use.
constexpr double kHalfSqrt2 = static_cast<double>(0.70710677f);

// Elements are stored as floats; every butterfly evaluates in double and
// rounds once per stored element.
inline float F(double v) { return static_cast<float>(v); }

void BitReverse(float* x, std::int64_t n) {
  if (n <= 1) return;
  std::int64_t j = 0;
  for (std::int64_t i = 0; i < n - 1; ++i) {
    if (i < j) std::swap(x[i], x[j]);
    std::int64_t k = n / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

// Calls body(b) for every block begin of the walk: begins s, s+d, ... below
// innerBound; then s = 2d - w, d = 4d while s stays below outerBound.
template <typename Body>
inline void BlockWalk(std::int64_t w, std::int64_t d, std::int64_t innerBound,
                      std::int64_t outerBound, Body body) {
  std::int64_t s = 0;
  do {
    for (std::int64_t b = s; b < innerBound; b += d) body(b);
    s = 2 * d - w;
    d *= 4;
  } while (s < outerBound);
}

void LengthTwoButterflies(float* x, std::int64_t n) {
  BlockWalk(2, 4, n - 1, n - 1, [x](std::int64_t i) {
    const double a = x[i];
    const double b = x[i + 1];
    x[i] = F(a + b);
    x[i + 1] = F(a - b);
  });
}

}  // namespace

void qtxfRealFFT(float* x, std::int64_t n, const float* sine, const float* cosine) {
  if (n <= 1) return;
  BitReverse(x, n);
  LengthTwoButterflies(x, n);
  const std::int64_t eighth = n / 8;
  for (std::int64_t m = 4; m <= n; m *= 2) {
    const std::int64_t q = m / 4;
    const std::int64_t e = m / 8;
    const std::int64_t f = n / m;
    BlockWalk(m, 2 * m, n, n, [x, q, e](std::int64_t b) {
      const std::int64_t i1 = b, i2 = b + q, i3 = b + 2 * q, i4 = b + 3 * q;
      const double x1 = x[i1], x3 = x[i3], x4 = x[i4];
      const double t = x4 + x3;
      x[i4] = F(x4 - x3);
      x[i3] = F(x1 - t);
      x[i1] = F(x1 + t);
      if (q != 1) {
        const std::int64_t j1 = i1 + e, j2 = i2 + e, j3 = i3 + e, j4 = i4 + e;
        const double y1 = x[j1], y2 = x[j2], y3 = x[j3], y4 = x[j4];
        const double u = (y3 + y4) * kHalfSqrt2;
        const double v = (y3 - y4) * kHalfSqrt2;
        x[j4] = F(y2 - u);
        x[j3] = F(-u - y2);
        x[j2] = F(y1 - v);
        x[j1] = F(y1 + v);
      }
    });
    for (std::int64_t j = 2; j <= e; ++j) {
      const std::int64_t a = (j - 1) * f;
      const double cc1 = cosine[a - 1];
      const double ss1 = sine[a - 1];
      const double cc3 = cosine[eighth - 2 + a];
      const double ss3 = sine[eighth - 2 + a];
      BlockWalk(m, 2 * m, n, n, [=](std::int64_t b) {
        const std::int64_t i1 = b + j - 1, i2 = i1 + q, i3 = i2 + q, i4 = i3 + q;
        const std::int64_t i5 = b + q - j + 1, i6 = i5 + q, i7 = i6 + q, i8 = i7 + q;
        const double x1 = x[i1], x2 = x[i2], x3 = x[i3], x4 = x[i4];
        const double x5 = x[i5], x6 = x[i6], x7 = x[i7], x8 = x[i8];
        const double t1 = x3 * cc1 + x7 * ss1;
        const double t2 = x7 * cc1 - x3 * ss1;
        const double t3 = x4 * cc3 + x8 * ss3;
        const double t4 = x8 * cc3 - x4 * ss3;
        const double p = t1 + t3;
        const double r = t2 + t4;
        const double u = t1 - t3;
        const double v = t2 - t4;
        x[i8] = F(x6 + r);
        x[i3] = F(r - x6);
        x[i4] = F(x2 - u);
        x[i7] = F(-x2 - u);
        x[i6] = F(x1 - p);
        x[i1] = F(x1 + p);
        x[i2] = F(x5 + v);
        x[i5] = F(x5 - v);
      });
    }
  }
}

void qtxfRealIFFT(float* x, std::int64_t n, const float* sine, const float* cosine) {
  if (n <= 1) return;
  const std::int64_t eighth = n / 8;
  for (std::int64_t m = n; m >= 4; m /= 2) {
    const std::int64_t q = m / 4;
    const std::int64_t e = m / 8;
    const std::int64_t f = n / m;
    BlockWalk(m, 2 * m, n, n - 1, [x, q, e](std::int64_t b) {
      const std::int64_t i1 = b, i2 = b + q, i3 = b + 2 * q, i4 = b + 3 * q;
      const double x1 = x[i1], x2 = x[i2], x3 = x[i3], x4 = x[i4];
      const double t = x1 - x3;
      x[i1] = F(x1 + x3);
      x[i2] = F(2.0 * x2);
      x[i3] = F(t - 2.0 * x4);
      x[i4] = F(t + 2.0 * x4);
      if (q != 1) {
        const std::int64_t j1 = i1 + e, j2 = i2 + e, j3 = i3 + e, j4 = i4 + e;
        const double y1 = x[j1], y2 = x[j2], y3 = x[j3], y4 = x[j4];
        const double u = (y2 - y1) * kHalfSqrt2;
        const double v = (y4 + y3) * kHalfSqrt2;
        x[j1] = F(y1 + y2);
        x[j2] = F(y4 - y3);
        x[j3] = F(2.0 * (-v - u));
        x[j4] = F(2.0 * (u - v));
      }
    });
    for (std::int64_t j = 2; j <= e; ++j) {
      const std::int64_t a = (j - 1) * f;
      const double cc1 = cosine[a - 1];
      const double ss1 = sine[a - 1];
      const double cc3 = cosine[eighth - 2 + a];
      const double ss3 = sine[eighth - 2 + a];
      BlockWalk(m, 2 * m, n, n - 1, [=](std::int64_t b) {
        const std::int64_t i1 = b + j - 1, i2 = i1 + q, i3 = i2 + q, i4 = i3 + q;
        const std::int64_t i5 = b + q - j + 1, i6 = i5 + q, i7 = i6 + q, i8 = i7 + q;
        const double x1 = x[i1], x2 = x[i2], x3 = x[i3], x4 = x[i4];
        const double x5 = x[i5], x6 = x[i6], x7 = x[i7], x8 = x[i8];
        const double t1 = x1 - x6;
        const double t2 = x5 - x2;
        const double t3 = x8 + x3;
        const double t4 = x4 + x7;
        x[i1] = F(x1 + x6);
        x[i5] = F(x5 + x2);
        x[i6] = F(x8 - x3);
        x[i2] = F(x4 - x7);
        const double p = t1 - t4;
        const double r = t1 + t4;
        const double u = t2 - t3;
        const double v = t2 + t3;
        x[i3] = F(p * cc1 + u * ss1);
        x[i7] = F(p * ss1 - u * cc1);
        x[i4] = F(r * cc3 - v * ss3);
        x[i8] = F(v * cc3 + r * ss3);
      });
    }
  }
  LengthTwoButterflies(x, n);
  BitReverse(x, n);
}
