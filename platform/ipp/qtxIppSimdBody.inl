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

void Swap(SplitArrays& a, SplitArrays& b) {
  const SplitArrays t = a;
  a = b;
  b = t;
}

__m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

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

// Four complex values at p of split arrays, or of an interleaved array
// (re, im, re, im ...; any alignment).
struct SplitSource {
  const float* re;
  const float* im;
  void Load(std::ptrdiff_t p, __m128& r, __m128& i) const {
    r = _mm_load_ps(re + p);
    i = _mm_load_ps(im + p);
  }
};

struct InterleavedSource {
  const float* v;
  void Load(std::ptrdiff_t p, __m128& r, __m128& i) const {
    const __m128 v0 = _mm_loadu_ps(v + 2 * p), v1 = _mm_loadu_ps(v + 2 * p + 4);
    r = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    i = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
  }
};

// Four complex results at p of split arrays, or of the inverse's output: the
// imaginary parts first in each interleaved pair (the parts trade places).
struct SplitSink {
  float* re;
  float* im;
  void Store(std::ptrdiff_t p, __m128 r, __m128 i) const {
    _mm_store_ps(re + p, r);
    _mm_store_ps(im + p, i);
  }
};

struct SwappedInterleavedSink {
  float* v;
  void Store(std::ptrdiff_t p, __m128 r, __m128 i) const {
    _mm_storeu_ps(v + 2 * p, _mm_unpacklo_ps(i, r));
    _mm_storeu_ps(v + 2 * p + 4, _mm_unpackhi_ps(i, r));
  }
};

// First stage (one sub-transform of n points): four consecutive p at a time,
// the four outputs of each p transposed into consecutive places. n / 4 must
// be a multiple of 4; y and the tables 16-byte aligned.
template <class Source>
void Radix4First(Source x, SplitArrays y, std::ptrdiff_t n, const float* tw, std::ptrdiff_t rs) {
  const std::ptrdiff_t n1 = n / 4;
  for (std::ptrdiff_t p = 0; p < n1; p += 4) {
    __m128 ar, ai, br, bi, cr, ci, dr, di;
    x.Load(p, ar, ai);
    x.Load(p + n1, br, bi);
    x.Load(p + 2 * n1, cr, ci);
    x.Load(p + 3 * n1, dr, di);
    Butterfly o = Radix4(ar, ai, br, bi, cr, ci, dr, di, _mm_load_ps(tw + p),
                         _mm_load_ps(tw + rs + p), _mm_load_ps(tw + 2 * rs + p),
                         _mm_load_ps(tw + 3 * rs + p), _mm_load_ps(tw + 4 * rs + p),
                         _mm_load_ps(tw + 5 * rs + p));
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

// Later stages (s a multiple of 4): four consecutive q of one p at a time,
// with the stage's twiddles already repeated across the lanes.
void Radix4Later(SplitArrays x, SplitArrays y, std::ptrdiff_t n, std::ptrdiff_t s,
                 const float* tw) {
  const std::ptrdiff_t n1 = n / 4;
  const std::ptrdiff_t sn1 = s * n1;
  for (std::ptrdiff_t p = 0; p < n1; ++p) {
    const float* w = tw + 24 * p;
    const __m128 w1r = _mm_load_ps(w), w1i = _mm_load_ps(w + 4);
    const __m128 w2r = _mm_load_ps(w + 8), w2i = _mm_load_ps(w + 12);
    const __m128 w3r = _mm_load_ps(w + 16), w3i = _mm_load_ps(w + 20);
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

// The later stage with s = 4, which has one group of four q per p: the
// butterflies of Radix4Later without its loop over q.
void Radix4LaterOfFourQ(SplitArrays x, SplitArrays y, std::ptrdiff_t n, const float* tw) {
  constexpr std::ptrdiff_t s = 4;
  const std::ptrdiff_t n1 = n / 4;
  const std::ptrdiff_t sn1 = s * n1;
  for (std::ptrdiff_t p = 0; p < n1; ++p) {
    const float* w = tw + 24 * p;
    const float* xr = x.re + s * p;
    const float* xi = x.im + s * p;
    float* yr = y.re + 4 * s * p;
    float* yi = y.im + 4 * s * p;
    const Butterfly o = Radix4(
        _mm_load_ps(xr), _mm_load_ps(xi), _mm_load_ps(xr + sn1), _mm_load_ps(xi + sn1),
        _mm_load_ps(xr + 2 * sn1), _mm_load_ps(xi + 2 * sn1), _mm_load_ps(xr + 3 * sn1),
        _mm_load_ps(xi + 3 * sn1), _mm_load_ps(w), _mm_load_ps(w + 4), _mm_load_ps(w + 8),
        _mm_load_ps(w + 12), _mm_load_ps(w + 16), _mm_load_ps(w + 20));
    _mm_store_ps(yr, o.r0);
    _mm_store_ps(yi, o.i0);
    _mm_store_ps(yr + s, o.r1);
    _mm_store_ps(yi + s, o.i1);
    _mm_store_ps(yr + 2 * s, o.r2);
    _mm_store_ps(yi + 2 * s, o.i2);
    _mm_store_ps(yr + 3 * s, o.r3);
    _mm_store_ps(yi + 3 * s, o.i3);
  }
}

// Last radix-4 stage of 4 points (its twiddles are all 1, so it only adds):
// sub-transform q reads and writes places q, q + s, q + 2s, q + 3s.
template <class Sink>
void Radix4LastOfFour(SplitArrays x, Sink y, std::ptrdiff_t s) {
  for (std::ptrdiff_t q = 0; q < s; q += 4) {
    const __m128 ar = _mm_load_ps(x.re + q), ai = _mm_load_ps(x.im + q);
    const __m128 br = _mm_load_ps(x.re + q + s), bi = _mm_load_ps(x.im + q + s);
    const __m128 cr = _mm_load_ps(x.re + q + 2 * s), ci = _mm_load_ps(x.im + q + 2 * s);
    const __m128 dr = _mm_load_ps(x.re + q + 3 * s), di = _mm_load_ps(x.im + q + 3 * s);
    const __m128 apcR = _mm_add_ps(ar, cr), apcI = _mm_add_ps(ai, ci);
    const __m128 amcR = _mm_sub_ps(ar, cr), amcI = _mm_sub_ps(ai, ci);
    const __m128 bpdR = _mm_add_ps(br, dr), bpdI = _mm_add_ps(bi, di);
    const __m128 jbmdR = _mm_sub_ps(di, bi), jbmdI = _mm_sub_ps(br, dr);
    y.Store(q, _mm_add_ps(apcR, bpdR), _mm_add_ps(apcI, bpdI));
    y.Store(q + s, _mm_sub_ps(amcR, jbmdR), _mm_sub_ps(amcI, jbmdI));
    y.Store(q + 2 * s, _mm_sub_ps(apcR, bpdR), _mm_sub_ps(apcI, bpdI));
    y.Store(q + 3 * s, _mm_add_ps(amcR, jbmdR), _mm_add_ps(amcI, jbmdI));
  }
}

template <class Sink>
void Radix2Last(SplitArrays x, Sink y, std::ptrdiff_t s) {
  for (std::ptrdiff_t q = 0; q < s; q += 4) {
    const __m128 ar = _mm_load_ps(x.re + q), ai = _mm_load_ps(x.im + q);
    const __m128 br = _mm_load_ps(x.re + q + s), bi = _mm_load_ps(x.im + q + s);
    y.Store(q, _mm_add_ps(ar, br), _mm_add_ps(ai, bi));
    y.Store(q + s, _mm_sub_ps(ar, br), _mm_sub_ps(ai, bi));
  }
}

// Unscaled forward complex transform of M >= 16 points read from x; a and b
// are the two ping-pong buffers (x may be a). The stages after the first run
// on a and b; the last writes to the sink out when toOut, else to whichever
// of a and b is free, and the result's arrays are returned.
template <class Source, class Sink>
SplitArrays ComplexForward(const IppsFFTSpec_R_32f& spec, Source x, SplitArrays a, SplitArrays b,
                           Sink out, bool toOut) {
  std::ptrdiff_t n = spec.half;
  Radix4First(x, b, n, spec.stageTwiddles, spec.stageRowStride[0]);
  Swap(a, b);  // a: the data
  n /= 4;
  std::ptrdiff_t s = 4;
  const int stages = spec.radix4Stages;
  // The last stage runs apart when it has no twiddles or is the radix-2 one.
  const int general = spec.radix2Last ? stages : stages - 1;
  for (int i = 1; i < general; ++i) {
    if (s == 4)
      Radix4LaterOfFourQ(a, b, n, spec.laterTwiddles + spec.laterOffset[i]);
    else
      Radix4Later(a, b, n, s, spec.laterTwiddles + spec.laterOffset[i]);
    Swap(a, b);
    n /= 4;
    s *= 4;
  }
  const SplitSink free{b.re, b.im};
  if (spec.radix2Last) {
    if (toOut)
      Radix2Last(a, out, s);
    else
      Radix2Last(a, free, s);
  } else {
    if (toOut)
      Radix4LastOfFour(a, out, s);
    else
      Radix4LastOfFour(a, free, s);
  }
  return b;
}

// One k of the forward split (and its mirror M - k), as the SIMD loop forms
// it.
void SplitForwardOne(SplitArrays z, float* dst, const float* postCos, const float* postSin,
                     std::ptrdiff_t m, std::ptrdiff_t k) {
  const std::ptrdiff_t j = m - k;
  const float ar = z.re[k], ai = z.im[k];
  const float br = z.re[j], bi = -z.im[j];
  const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
  const float orr = 0.5f * (ai - bi), oi = -(0.5f * (ar - br));
  const float c = postCos[k], sn = postSin[k];
  const float tr = c * orr + sn * oi;
  const float ti = c * oi - sn * orr;
  dst[2 * k] = er + tr;
  dst[2 * k + 1] = ei + ti;
  dst[2 * j] = er - tr;
  dst[2 * j + 1] = ti - ei;
}

// One k of the inverse's merge (and its mirror M - k).
void SplitInverseOne(const float* src, SplitArrays a, const float* postCos, const float* postSin,
                     std::ptrdiff_t m, std::ptrdiff_t k) {
  const std::ptrdiff_t j = m - k;
  const float ar = src[2 * k], ai = src[2 * k + 1];
  const float br = src[2 * j], bi = -src[2 * j + 1];
  const float sr = ar + br, si = ai + bi;
  const float ddr = ar - br, ddi = ai - bi;
  const float c = postCos[k], sn = postSin[k];
  const float dr = c * ddr - sn * ddi;
  const float di = c * ddi + sn * ddr;
  a.im[k] = sr - di;
  a.re[k] = si + dr;
  a.im[j] = sr + di;
  a.re[j] = dr - si;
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
  // The first stage reads the samples in place: even ones as real parts, odd
  // ones as imaginary parts.
  const SplitArrays z =
      ComplexForward(*spec, InterleavedSource{src}, a, b, SplitSink{nullptr, nullptr}, false);

  // X(k) = E + W^k O and X(M-k) = conj(E - W^k O) for four k at a time while
  // k + 3 < M/2, so that the two groups never meet; the rest one at a time.
  const float z0r = z.re[0], z0i = z.im[0];
  dst[0] = z0r + z0i;
  dst[1] = z0r - z0i;
  // Held in locals: the stores to dst could otherwise reload them.
  const float* const postCos = spec->postCos;
  const float* const postSin = spec->postSin;
  const __m128 half = _mm_set1_ps(0.5f);
  // k = 1 ... 3 one at a time, then four k at a time from k = 4 (aligned
  // in z, postCos and postSin) while k + 3 < M/2, so that the two groups
  // never meet; the rest one at a time.
  std::ptrdiff_t k = 1;
  for (; k < 4; ++k) SplitForwardOne(z, dst, postCos, postSin, m, k);
  for (; k + 3 < m / 2; k += 4) {
    const std::ptrdiff_t j = m - k - 3;  // lowest of the mirrored group
    const __m128 ar = _mm_load_ps(z.re + k), ai = _mm_load_ps(z.im + k);
    const __m128 br = Reverse(_mm_loadu_ps(z.re + j));
    const __m128 nbi = Reverse(_mm_loadu_ps(z.im + j));  // -bi
    const __m128 er = _mm_mul_ps(half, _mm_add_ps(ar, br));
    const __m128 ei = _mm_mul_ps(half, _mm_sub_ps(ai, nbi));
    const __m128 orr = _mm_mul_ps(half, _mm_add_ps(ai, nbi));
    const __m128 oi = _mm_mul_ps(half, _mm_sub_ps(br, ar));
    const __m128 c = _mm_load_ps(postCos + k), sn = _mm_load_ps(postSin + k);
    const __m128 tr = _mm_add_ps(_mm_mul_ps(c, orr), _mm_mul_ps(sn, oi));
    const __m128 ti = _mm_sub_ps(_mm_mul_ps(c, oi), _mm_mul_ps(sn, orr));
    const __m128 xr = _mm_add_ps(er, tr), xi = _mm_add_ps(ei, ti);
    _mm_storeu_ps(dst + 2 * k, _mm_unpacklo_ps(xr, xi));
    _mm_storeu_ps(dst + 2 * k + 4, _mm_unpackhi_ps(xr, xi));
    const __m128 mr = Reverse(_mm_sub_ps(er, tr)), mi = Reverse(_mm_sub_ps(ti, ei));
    _mm_storeu_ps(dst + 2 * j, _mm_unpacklo_ps(mr, mi));
    _mm_storeu_ps(dst + 2 * j + 4, _mm_unpackhi_ps(mr, mi));
  }
  for (; k <= m / 2; ++k) SplitForwardOne(z, dst, postCos, postSin, m, k);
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
  const float* const postCos = spec->postCos;
  const float* const postSin = spec->postSin;
  // As the forward split: k = 1 ... 3 alone, then aligned groups of four.
  std::ptrdiff_t k = 1;
  for (; k < 4; ++k) SplitInverseOne(src, a, postCos, postSin, m, k);
  for (; k + 3 < m / 2; k += 4) {
    const std::ptrdiff_t j = m - k - 3;
    const __m128 p0 = _mm_loadu_ps(src + 2 * k), p1 = _mm_loadu_ps(src + 2 * k + 4);
    const __m128 ar = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 ai = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 q0 = _mm_loadu_ps(src + 2 * j), q1 = _mm_loadu_ps(src + 2 * j + 4);
    const __m128 br = Reverse(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128 nbi = Reverse(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1)));  // -bi
    const __m128 sr = _mm_add_ps(ar, br), si = _mm_sub_ps(ai, nbi);
    const __m128 ddr = _mm_sub_ps(ar, br), ddi = _mm_add_ps(ai, nbi);
    const __m128 c = _mm_load_ps(postCos + k), sn = _mm_load_ps(postSin + k);
    const __m128 dr = _mm_sub_ps(_mm_mul_ps(c, ddr), _mm_mul_ps(sn, ddi));
    const __m128 di = _mm_add_ps(_mm_mul_ps(c, ddi), _mm_mul_ps(sn, ddr));
    _mm_store_ps(a.im + k, _mm_sub_ps(sr, di));
    _mm_store_ps(a.re + k, _mm_add_ps(si, dr));
    _mm_storeu_ps(a.im + j, Reverse(_mm_add_ps(sr, di)));
    _mm_storeu_ps(a.re + j, Reverse(_mm_sub_ps(dr, si)));
  }
  for (; k <= m / 2; ++k) SplitInverseOne(src, a, postCos, postSin, m, k);
  // The last stage writes the samples, the parts trading places back.
  ComplexForward(*spec, SplitSource{a.re, a.im}, a, b, SwappedInterleavedSink{dst}, true);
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
