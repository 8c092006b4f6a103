// Element-wise operations, reductions and the packed-spectrum product of one
// processor-level copy of qtxIpp, as plain loops that the compiler
// vectorises for the level its variant file is built for. Included by each
// variant file inside its level's namespace (never by a header), so every
// copy is compiled on its own with its own instruction-set flags.
//
// Sums are formed in double precision and rounded once where stored.

IppStatus ippsZero_32f(Ipp32f* dst, int len) {
  if (!dst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) dst[i] = 0.0f;
  return kStatusOk;
}

IppStatus ippsMul_32f(const Ipp32f* src1, const Ipp32f* src2, Ipp32f* dst, int len) {
  if (!src1 || !src2 || !dst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) dst[i] = src1[i] * src2[i];
  return kStatusOk;
}

IppStatus ippsSub_32f_I(const Ipp32f* src, Ipp32f* srcDst, int len) {
  if (!src || !srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = srcDst[i] - src[i];
  return kStatusOk;
}

IppStatus ippsDiv_32f_I(const Ipp32f* src, Ipp32f* srcDst, int len) {
  if (!src || !srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  int zero = 0;
  for (int i = 0; i < len; ++i) {
    zero |= src[i] == 0.0f;
    srcDst[i] = srcDst[i] / src[i];
  }
  return zero ? kWarnDivByZero : kStatusOk;
}

IppStatus ippsAddProduct_32f(const Ipp32f* src1, const Ipp32f* src2, Ipp32f* srcDst, int len) {
  if (!src1 || !src2 || !srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) {
    const float product = src1[i] * src2[i];
    srcDst[i] = srcDst[i] + product;
  }
  return kStatusOk;
}

IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* srcDst, int len) {
  if (!srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = srcDst[i] * val;
  return kStatusOk;
}

IppStatus ippsAddC_32f_I(Ipp32f val, Ipp32f* srcDst, int len) {
  if (!srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = srcDst[i] + val;
  return kStatusOk;
}

IppStatus ippsAbs_32f_I(Ipp32f* srcDst, int len) {
  if (!srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = std::fabs(srcDst[i]);
  return kStatusOk;
}

IppStatus ippsExp_32f_I(Ipp32f* srcDst, int len) {
  if (!srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) {
    const double v = static_cast<double>(srcDst[i]);
    srcDst[i] = static_cast<float>(std::exp(v));
  }
  return kStatusOk;
}

IppStatus ippsLn_32f_I(Ipp32f* srcDst, int len) {
  if (!srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  bool zero = false;
  bool negative = false;
  for (int i = 0; i < len; ++i) {
    const double v = static_cast<double>(srcDst[i]);
    zero = zero || v == 0.0;
    negative = negative || v < 0.0;
    srcDst[i] = static_cast<float>(std::log(v));
  }
  return negative ? kWarnLnOfNegative : zero ? kWarnLnOfZero : kStatusOk;
}

IppStatus ippsThreshold_LTVal_32f_I(Ipp32f* srcDst, int len, Ipp32f level, Ipp32f value) {
  if (!srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = srcDst[i] < level ? value : srcDst[i];
  return kStatusOk;
}

IppStatus ippsThreshold_GTVal_32f_I(Ipp32f* srcDst, int len, Ipp32f level, Ipp32f value) {
  if (!srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = srcDst[i] > level ? value : srcDst[i];
  return kStatusOk;
}

IppStatus ippsMaxEvery_32f_I(const Ipp32f* src, Ipp32f* srcDst, int len) {
  if (!src || !srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = src[i] > srcDst[i] ? src[i] : srcDst[i];
  return kStatusOk;
}

IppStatus ippsMulPerm_32f_I(const Ipp32f* src, Ipp32f* srcDst, int len) {
  if (!src || !srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  srcDst[0] = srcDst[0] * src[0];
  int first = 1;
  if (len % 2 == 0) {
    srcDst[1] = srcDst[1] * src[1];
    first = 2;
  }
  for (int i = first; i + 1 < len; i += 2) {
    const float ar = srcDst[i];
    const float ai = srcDst[i + 1];
    const float br = src[i];
    const float bi = src[i + 1];
    srcDst[i] = ar * br - ai * bi;
    srcDst[i + 1] = ar * bi + ai * br;
  }
  return kStatusOk;
}

IppStatus ippsPhase_32fc(const Ipp32fc* src, Ipp32f* dst, int len) {
  if (!src || !dst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int k = 0; k < len; ++k) {
    const double re = static_cast<double>(src[k].re);
    const double im = static_cast<double>(src[k].im);
    dst[k] = static_cast<float>(std::atan2(im, re));
  }
  return kStatusOk;
}

IppStatus ippsMean_32f(const Ipp32f* src, int len, Ipp32f* mean, IppHintAlgorithm) {
  if (!src || !mean) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  double sum = 0.0;
  for (int i = 0; i < len; ++i) sum += static_cast<double>(src[i]);
  *mean = static_cast<float>(sum / static_cast<double>(len));
  return kStatusOk;
}

IppStatus ippsStdDev_32f(const Ipp32f* src, int len, Ipp32f* stdDev, IppHintAlgorithm) {
  if (!src || !stdDev) return kStatusNullPointer;
  if (len < 2) return kStatusBadLength;
  double sum = 0.0;
  for (int i = 0; i < len; ++i) sum += static_cast<double>(src[i]);
  const double mean = sum / static_cast<double>(len);
  double squares = 0.0;
  for (int i = 0; i < len; ++i) {
    const double d = static_cast<double>(src[i]) - mean;
    squares += d * d;
  }
  *stdDev = static_cast<float>(std::sqrt(squares / static_cast<double>(len - 1)));
  return kStatusOk;
}

IppStatus ippsDotProd_32f(const Ipp32f* src1, const Ipp32f* src2, int len, Ipp32f* dp) {
  if (!src1 || !src2 || !dp) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  double sum = 0.0;
  for (int i = 0; i < len; ++i) sum += static_cast<double>(src1[i]) * static_cast<double>(src2[i]);
  *dp = static_cast<float>(sum);
  return kStatusOk;
}

IppStatus ippsMaxIndx_32f(const Ipp32f* src, int len, Ipp32f* max, int* index) {
  if (!src || !max || !index) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  float best = src[0];
  int at = 0;
  for (int i = 1; i < len; ++i) {
    // A later value wins only when strictly larger, or when the best so far
    // is a NaN: the first maximum is reported and NaNs never win.
    if (src[i] > best || (best != best && src[i] == src[i])) {
      best = src[i];
      at = i;
    }
  }
  *max = best;
  *index = at;
  return kStatusOk;
}

IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** spec, int order, int flag, IppHintAlgorithm) {
  return detail::FFTInitAlloc(spec, order, flag);
}

IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* spec) { return detail::FFTFree(spec); }

IppStatus ippsFFTGetBufSize_R_32f(const IppsFFTSpec_R_32f* spec, int* size) {
  return detail::FFTGetBufSize(spec, size);
}

Ipp32f* ippsMalloc_32f(int len) {
  if (len < 1) return nullptr;
  const auto count = static_cast<std::size_t>(len);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(Ipp32f)) return nullptr;
  return static_cast<Ipp32f*>(detail::AlignedAlloc(count * sizeof(Ipp32f)));
}

void ippsFree(void* ptr) { detail::AlignedFree(ptr); }
