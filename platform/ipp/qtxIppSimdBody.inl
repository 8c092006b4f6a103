// The real FFT and the magnitude of one SIMD copy of qtxIpp, written with
// SSE intrinsics only (4 floats a register). Included by each SIMD variant
// file inside its level's namespace, after <xmmintrin.h>, so that each copy
// is compiled on its own for its level; the helpers stay in an anonymous
// namespace of that file.
//
// The transform is the generic copy's algorithm (see qtxIppSpec.h), four
// butterflies at a time, on the same tables: split real and imaginary arrays,
// radix-4 self-sorting stages and the real split-up, with the same rounding
// in every operation. Transforms below 32 points go to the generic copy.

namespace {

struct SplitArrays {
  float* re;
  float* im;
};

constexpr std::ptrdiff_t kMinSimdHalf = 16;

__m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

__m128 Negate(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

// The four outputs of radix-4 butterflies on four lanes: out0 = (a + c) +
// (b + d) and out_r = w_r u_r with u1 = (a - c) - i (b - d),
// u2 = (a + c) - (b + d), u3 = (a - c) + i (b - d).
struct Butterfly {
  __m128 r0, i0, r1, i1, r2, i2, r3, i3;
};

Butterfly Radix4(__m128 ar, __m128 ai, __m128 br, __m128 bi, __m128 cr, __m128 ci, __m128 dr,
                 __m128 di, __m128 w1r, __m128 w1i, __m128 w2r, __m128 w2i, __m128 w3r,
                 __m128 w3i) {
  const __m128 apcR = _mm_add_ps(ar, cr), apcI = _mm_add_ps(ai, ci);
  const __m128 amcR = _mm_sub_ps(ar, cr), amcI = _mm_sub_ps(ai, ci);
  const __m128 bpdR = _mm_add_ps(br, dr), bpdI = _mm_add_ps(bi, di);
  const __m128 jbmdR = _mm_sub_ps(di, bi), jbmdI = _mm_sub_ps(br, dr);
  const __m128 u1r = _mm_sub_ps(amcR, jbmdR), u1i = _mm_sub_ps(amcI, jbmdI);
  const __m128 u2r = _mm_sub_ps(apcR, bpdR), u2i = _mm_sub_ps(apcI, bpdI);
  const __m128 u3r = _mm_add_ps(amcR, jbmdR), u3i = _mm_add_ps(amcI, jbmdI);
  Butterfly o;
  o.r0 = _mm_add_ps(apcR, bpdR);
  o.i0 = _mm_add_ps(apcI, bpdI);
  o.r1 = _mm_sub_ps(_mm_mul_ps(w1r, u1r), _mm_mul_ps(w1i, u1i));
  o.i1 = _mm_add_ps(_mm_mul_ps(w1r, u1i), _mm_mul_ps(w1i, u1r));
  o.r2 = _mm_sub_ps(_mm_mul_ps(w2r, u2r), _mm_mul_ps(w2i, u2i));
  o.i2 = _mm_add_ps(_mm_mul_ps(w2r, u2i), _mm_mul_ps(w2i, u2r));
  o.r3 = _mm_sub_ps(_mm_mul_ps(w3r, u3r), _mm_mul_ps(w3i, u3i));
  o.i3 = _mm_add_ps(_mm_mul_ps(w3r, u3i), _mm_mul_ps(w3i, u3r));
  return o;
}

// First stage (one sub-transform of n points): four consecutive p at a time,
// the four outputs of each p transposed into consecutive places. n / 4 must
// be a multiple of 4; all arrays 16-byte aligned.
void Radix4First(SplitArrays x, SplitArrays y, std::ptrdiff_t n, const float* tw,
                 std::ptrdiff_t rs) {
  const std::ptrdiff_t n1 = n / 4;
  for (std::ptrdiff_t p = 0; p < n1; p += 4) {
    Butterfly o = Radix4(
        _mm_load_ps(x.re + p), _mm_load_ps(x.im + p), _mm_load_ps(x.re + p + n1),
        _mm_load_ps(x.im + p + n1), _mm_load_ps(x.re + p + 2 * n1), _mm_load_ps(x.im + p + 2 * n1),
        _mm_load_ps(x.re + p + 3 * n1), _mm_load_ps(x.im + p + 3 * n1), _mm_load_ps(tw + p),
        _mm_load_ps(tw + rs + p), _mm_load_ps(tw + 2 * rs + p), _mm_load_ps(tw + 3 * rs + p),
        _mm_load_ps(tw + 4 * rs + p), _mm_load_ps(tw + 5 * rs + p));
    _MM_TRANSPOSE4_PS(o.r0, o.r1, o.r2, o.r3);
    _MM_TRANSPOSE4_PS(o.i0, o.i1, o.i2, o.i3);
    float* yr = y.re + 4 * p;
    float* yi = y.im + 4 * p;
    _mm_store_ps(yr, o.r0);
    _mm_store_ps(yr + 4, o.r1);
    _mm_store_ps(yr + 8, o.r2);
    _mm_store_ps(yr + 12, o.r3);
    _mm_store_ps(yi, o.i0);
    _mm_store_ps(yi + 4, o.i1);
    _mm_store_ps(yi + 8, o.i2);
    _mm_store_ps(yi + 12, o.i3);
  }
}

// Later stages (s a multiple of 4): four consecutive q of one p at a time.
void Radix4Later(SplitArrays x, SplitArrays y, std::ptrdiff_t n, std::ptrdiff_t s,
                 const float* tw, std::ptrdiff_t rs) {
  const std::ptrdiff_t n1 = n / 4;
  const std::ptrdiff_t sn1 = s * n1;
  for (std::ptrdiff_t p = 0; p < n1; ++p) {
    const __m128 w1r = _mm_set1_ps(tw[p]), w1i = _mm_set1_ps(tw[rs + p]);
    const __m128 w2r = _mm_set1_ps(tw[2 * rs + p]), w2i = _mm_set1_ps(tw[3 * rs + p]);
    const __m128 w3r = _mm_set1_ps(tw[4 * rs + p]), w3i = _mm_set1_ps(tw[5 * rs + p]);
    const float* xr = x.re + s * p;
    const float* xi = x.im + s * p;
    float* yr = y.re + 4 * s * p;
    float* yi = y.im + 4 * s * p;
    for (std::ptrdiff_t q = 0; q < s; q += 4) {
      const Butterfly o = Radix4(
          _mm_load_ps(xr + q), _mm_load_ps(xi + q), _mm_load_ps(xr + q + sn1),
          _mm_load_ps(xi + q + sn1), _mm_load_ps(xr + q + 2 * sn1), _mm_load_ps(xi + q + 2 * sn1),
          _mm_load_ps(xr + q + 3 * sn1), _mm_load_ps(xi + q + 3 * sn1), w1r, w1i, w2r, w2i, w3r,
          w3i);
      _mm_store_ps(yr + q, o.r0);
      _mm_store_ps(yi + q, o.i0);
      _mm_store_ps(yr + q + s, o.r1);
      _mm_store_ps(yi + q + s, o.i1);
      _mm_store_ps(yr + q + 2 * s, o.r2);
      _mm_store_ps(yi + q + 2 * s, o.i2);
      _mm_store_ps(yr + q + 3 * s, o.r3);
      _mm_store_ps(yi + q + 3 * s, o.i3);
    }
  }
}

void Radix2Last(SplitArrays x, SplitArrays y, std::ptrdiff_t s) {
  for (std::ptrdiff_t q = 0; q < s; q += 4) {
    const __m128 ar = _mm_load_ps(x.re + q), ai = _mm_load_ps(x.im + q);
    const __m128 br = _mm_load_ps(x.re + q + s), bi = _mm_load_ps(x.im + q + s);
    _mm_store_ps(y.re + q, _mm_add_ps(ar, br));
    _mm_store_ps(y.im + q, _mm_add_ps(ai, bi));
    _mm_store_ps(y.re + q + s, _mm_sub_ps(ar, br));
    _mm_store_ps(y.im + q + s, _mm_sub_ps(ai, bi));
  }
}

// Unscaled forward complex transform of M >= 16 points held in a; b is the
// other ping-pong buffer. Returns the buffer that holds the result.
SplitArrays ComplexForward(const IppsFFTSpec_R_32f& spec, SplitArrays a, SplitArrays b) {
  std::ptrdiff_t n = spec.half;
  std::ptrdiff_t s = 1;
  for (int i = 0; i < spec.radix4Stages; ++i) {
    const float* tw = spec.stageTwiddles + spec.stageOffset[i];
    if (s == 1)
      Radix4First(a, b, n, tw, spec.stageRowStride[i]);
    else
      Radix4Later(a, b, n, s, tw, spec.stageRowStride[i]);
    const SplitArrays t = a;
    a = b;
    b = t;
    n /= 4;
    s *= 4;
  }
  if (spec.radix2Last) {
    Radix2Last(a, b, s);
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
  if (m < kMinSimdHalf) return generic::ippsFFTFwd_RToPerm_32f(src, dst, spec, buffer);
  float* scratch = detail::AcquireScratch(spec, buffer);
  const std::ptrdiff_t st = spec->scratchStride;
  const SplitArrays a{scratch, scratch + st};
  const SplitArrays b{scratch + 2 * st, scratch + 3 * st};
  for (std::ptrdiff_t i = 0; i < m; i += 4) {
    const __m128 v0 = _mm_loadu_ps(src + 2 * i);
    const __m128 v1 = _mm_loadu_ps(src + 2 * i + 4);
    _mm_store_ps(a.re + i, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_store_ps(a.im + i, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  const SplitArrays z = ComplexForward(*spec, a, b);

  // X(k) = E + W^k O and X(M-k) = conj(E - W^k O) for four k at a time while
  // k + 3 < M/2, so that the two groups never meet; the rest one at a time.
  const float z0r = z.re[0], z0i = z.im[0];
  dst[0] = z0r + z0i;
  dst[1] = z0r - z0i;
  const __m128 half = _mm_set1_ps(0.5f);
  std::ptrdiff_t k = 1;
  for (; k + 3 < m / 2; k += 4) {
    const std::ptrdiff_t j = m - k - 3;  // lowest of the mirrored group
    const __m128 ar = _mm_loadu_ps(z.re + k), ai = _mm_loadu_ps(z.im + k);
    const __m128 br = Reverse(_mm_loadu_ps(z.re + j));
    const __m128 bi = Negate(Reverse(_mm_loadu_ps(z.im + j)));
    const __m128 er = _mm_mul_ps(half, _mm_add_ps(ar, br));
    const __m128 ei = _mm_mul_ps(half, _mm_add_ps(ai, bi));
    const __m128 orr = _mm_mul_ps(half, _mm_sub_ps(ai, bi));
    const __m128 oi = Negate(_mm_mul_ps(half, _mm_sub_ps(ar, br)));
    const __m128 c = _mm_loadu_ps(spec->postCos + k), sn = _mm_loadu_ps(spec->postSin + k);
    const __m128 tr = _mm_add_ps(_mm_mul_ps(c, orr), _mm_mul_ps(sn, oi));
    const __m128 ti = _mm_sub_ps(_mm_mul_ps(c, oi), _mm_mul_ps(sn, orr));
    const __m128 xr = _mm_add_ps(er, tr), xi = _mm_add_ps(ei, ti);
    _mm_storeu_ps(dst + 2 * k, _mm_unpacklo_ps(xr, xi));
    _mm_storeu_ps(dst + 2 * k + 4, _mm_unpackhi_ps(xr, xi));
    const __m128 mr = Reverse(_mm_sub_ps(er, tr)), mi = Reverse(_mm_sub_ps(ti, ei));
    _mm_storeu_ps(dst + 2 * j, _mm_unpacklo_ps(mr, mi));
    _mm_storeu_ps(dst + 2 * j + 4, _mm_unpackhi_ps(mr, mi));
  }
  for (; k <= m / 2; ++k) {
    const std::ptrdiff_t j = m - k;
    const float ar = z.re[k], ai = z.im[k];
    const float br = z.re[j], bi = -z.im[j];
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    const float orr = 0.5f * (ai - bi), oi = -(0.5f * (ar - br));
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
  if (m < kMinSimdHalf) return generic::ippsFFTInv_PermToR_32f(src, dst, spec, buffer);
  float* scratch = detail::AcquireScratch(spec, buffer);
  const std::ptrdiff_t st = spec->scratchStride;
  // Real and imaginary parts trade places, as in the generic copy.
  const SplitArrays a{scratch + st, scratch};
  const SplitArrays b{scratch + 3 * st, scratch + 2 * st};
  const float x0 = src[0], xm = src[1];
  a.im[0] = x0 + xm;
  a.re[0] = x0 - xm;
  std::ptrdiff_t k = 1;
  for (; k + 3 < m / 2; k += 4) {
    const std::ptrdiff_t j = m - k - 3;
    const __m128 p0 = _mm_loadu_ps(src + 2 * k), p1 = _mm_loadu_ps(src + 2 * k + 4);
    const __m128 ar = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 ai = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 q0 = _mm_loadu_ps(src + 2 * j), q1 = _mm_loadu_ps(src + 2 * j + 4);
    const __m128 br = Reverse(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128 bi = Negate(Reverse(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128 sr = _mm_add_ps(ar, br), si = _mm_add_ps(ai, bi);
    const __m128 ddr = _mm_sub_ps(ar, br), ddi = _mm_sub_ps(ai, bi);
    const __m128 c = _mm_loadu_ps(spec->postCos + k), sn = _mm_loadu_ps(spec->postSin + k);
    const __m128 dr = _mm_sub_ps(_mm_mul_ps(c, ddr), _mm_mul_ps(sn, ddi));
    const __m128 di = _mm_add_ps(_mm_mul_ps(c, ddi), _mm_mul_ps(sn, ddr));
    _mm_storeu_ps(a.im + k, _mm_sub_ps(sr, di));
    _mm_storeu_ps(a.re + k, _mm_add_ps(si, dr));
    _mm_storeu_ps(a.im + j, Reverse(_mm_add_ps(sr, di)));
    _mm_storeu_ps(a.re + j, Reverse(_mm_sub_ps(dr, si)));
  }
  for (; k <= m / 2; ++k) {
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
  for (std::ptrdiff_t i = 0; i < m; i += 4) {
    const __m128 re = _mm_load_ps(z.im + i), im = _mm_load_ps(z.re + i);
    _mm_storeu_ps(dst + 2 * i, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(dst + 2 * i + 4, _mm_unpackhi_ps(re, im));
  }
  return kStatusOk;
}

// Squares, sum and root in single precision, four values at a time; each
// group of four outputs is stored after its eight input floats are loaded,
// which keeps the in-place use (dst = the floats of src) correct.
IppStatus ippsMagnitude_32fc(const Ipp32fc* src, Ipp32f* dst, int len) {
  if (!src || !dst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  const float* s = &src[0].re;
  int k = 0;
  for (; k + 4 <= len; k += 4) {
    const __m128 v0 = _mm_loadu_ps(s + 2 * k), v1 = _mm_loadu_ps(s + 2 * k + 4);
    const __m128 re = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(dst + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
  }
  for (; k < len; ++k) {
    const float re = s[2 * k], im = s[2 * k + 1];
    dst[k] = std::sqrt(re * re + im * im);
  }
  return kStatusOk;
}
