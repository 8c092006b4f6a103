// Body of the SSE and SSE2 variants of the time-stretch core (not a header of
// its own). Each variant file includes it once inside an anonymous namespace,
// after defining:
//   namespace ipp = qtxIpp::<level>;     the vector library copy to call
//   QTX_STRETCH_FOUR_LANE_CVT (0 or 1)   the phase wrap's float-to-int conversion
//                                        in four lanes (SSE2) or two (SSE, MMX)
//   kHarmonicMinLag                      first lag of the harmonic minimum search
// Everything here has internal linkage, so nothing built with the variant's
// instruction-set flag is shared with other code.
//
// Spectra are in packed order (bin j at elements 2j, 2j + 1; Nyquist at 1).
// Every buffer is 16-byte aligned, as the four-bin groups load and store
// spectrum, phase, prevPhase, expectedAdvance, deviation and magnitude with
// aligned 16-byte accesses.

constexpr std::int32_t kPhases = 5;

std::int32_t IntegerLog2(std::int32_t n) {
  std::int32_t order = 0;
  while ((static_cast<std::int64_t>(1) << (order + 1)) <= n) {
    ++order;
  }
  return order;
}

// The processor's approximate reciprocal refined by one Newton step,
// r <- 2r - a r^2 (about 22 good bits; the first estimate differs between
// processor makers). Only for the arctangent's denominator, which lies in
// [1, 3.5): the refinement fails for tiny, denormal and infinite a.
__m128 Reciprocal(__m128 a) {
  const __m128 r = _mm_rcp_ps(a);
  return _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(a, _mm_mul_ps(r, r)));
}

__m128 Select(__m128 mask, __m128 whenSet, __m128 otherwise) {
  return _mm_or_ps(_mm_and_ps(mask, whenSet), _mm_andnot_ps(mask, otherwise));
}

// Arctangent of four lanes: the (7, 6) Pade approximant on [-1, 1] (error
// below 6e-6), with atan(x) = +-pi/2 + atan(-1/x) outside it. -1/x is a true
// division: the refined reciprocal of an infinite x is NaN (inf x 0), and
// infinite x is what the quotient of the four-quadrant form gives for bins
// whose real part is tiny.
__m128 VectorAtan(__m128 x) {
  const __m128 signMask = _mm_set1_ps(-0.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  // Not-less-or-equal, so that a NaN lane counts as big.
  const __m128 big = _mm_cmpnle_ps(_mm_andnot_ps(signMask, x), one);
  const __m128 t = Select(big, _mm_div_ps(_mm_set1_ps(-1.0f), x), x);
  const __m128 s = _mm_mul_ps(t, t);
  // 50/39, 283/715, 256/15015 over 21/13, 105/143, 35/429, as floats.
  const __m128 num = _mm_add_ps(
      one, _mm_mul_ps(s, _mm_add_ps(_mm_set1_ps(1.2820513f),
                                    _mm_mul_ps(s, _mm_add_ps(_mm_set1_ps(0.3958042f),
                                                             _mm_mul_ps(s, _mm_set1_ps(0.017049616f)))))));
  const __m128 den = _mm_add_ps(
      one, _mm_mul_ps(s, _mm_add_ps(_mm_set1_ps(1.6153846f),
                                    _mm_mul_ps(s, _mm_add_ps(_mm_set1_ps(0.73426574f),
                                                             _mm_mul_ps(s, _mm_set1_ps(0.08158508f)))))));
  const __m128 r = _mm_mul_ps(_mm_mul_ps(t, num), Reciprocal(den));
  const __m128 halfPi = _mm_set1_ps(qtxStretchCore::kHalfPi);
  const __m128 nonNegative = _mm_cmpge_ps(x, _mm_setzero_ps());
  const __m128 offset =
      _mm_and_ps(big, Select(nonNegative, halfPi, _mm_xor_ps(halfPi, signMask)));
  return _mm_add_ps(r, offset);
}

// Four-quadrant arctangent of four lanes; x = 0 (either sign) gives +pi/2
// whatever y, 0 included. y / x is a true division: the refined reciprocal
// becomes -inf once its square overflows (|x| below about 5e-20) and NaN for
// a denormal x, and a NaN phase would stay in the synthesis phases of
// every later frame.
__m128 VectorAtan2(__m128 y, __m128 x) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 signMask = _mm_set1_ps(-0.0f);
  __m128 a = VectorAtan(_mm_div_ps(y, x));
  const __m128 piWithSignOfY =
      _mm_or_ps(_mm_and_ps(y, signMask), _mm_set1_ps(qtxStretchCore::kPi));
  a = _mm_add_ps(a, _mm_and_ps(_mm_cmplt_ps(x, zero), piWithSignOfY));
  return Select(_mm_cmpeq_ps(x, zero), _mm_set1_ps(qtxStretchCore::kHalfPi), a);
}

// The phase wrap in single precision with a truncating floor: equal to the
// scalar wrap except at x = pi, 3 pi ... (q a negative whole number), where it
// gives -pi instead of +pi. A quotient beyond 32 bits converts to -2^31.
__m128 VectorWrapPhase(__m128 x) {
  const __m128 pi = _mm_set1_ps(qtxStretchCore::kPi);
  const __m128 u = _mm_add_ps(x, pi);
  const __m128 q = _mm_mul_ps(u, _mm_set1_ps(-qtxStretchCore::kInvTwoPi));
#if QTX_STRETCH_FOUR_LANE_CVT
  __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(q));
#else
  // Two lanes at a time through the multimedia registers, whose state is
  // cleared before any x87 code can run.
  const __m64 low = _mm_cvttps_pi32(q);
  const __m64 high = _mm_cvttps_pi32(_mm_movehl_ps(q, q));
  __m128 whole = _mm_cvtpi32x2_ps(low, high);
  _mm_empty();
#endif
  whole = _mm_sub_ps(whole, _mm_and_ps(_mm_cmplt_ps(q, _mm_setzero_ps()), _mm_set1_ps(1.0f)));
  return _mm_add_ps(_mm_add_ps(u, _mm_mul_ps(_mm_set1_ps(qtxStretchCore::kTwoPi), whole)), pi);
}

ResultCode SimdInit(StretchCore* core, std::int32_t frameSize, std::int32_t aux,
                    std::int32_t inHop, std::int32_t outHop, std::int32_t zeroPad,
                    float stretchPercent, std::int32_t channels) {
  const ResultCode rc = qtxStretchCore::SetUpRecord(core, frameSize, aux, inHop, outHop, zeroPad,
                                                    stretchPercent, channels,
                                                    &qtxStretchCore::AllocAligned);
  if (rc != ErrNone) {
    return rc;
  }
  const std::int32_t fftSize = frameSize * zeroPad;

  ipp::ippsFFTInitAlloc_R_32f(&core->fftSpec, IntegerLog2(fftSize), qtxIpp::IPP_FFT_NODIV_BY_ANY,
                              qtxIpp::ippAlgHintFast);
  // Without a specification no transform would run and every frame would
  // come out of stale buffers: a failed set-up is reported, not hidden.
  if (core->fftSpec == nullptr) {
    return ErrNoMemory;
  }
  int workBytes = 0;
  ipp::ippsFFTGetBufSize_R_32f(core->fftSpec, &workBytes);
  // A missing work buffer is harmless: the transforms then work in the
  // specification's own scratch.
  if (workBytes > 0) {
    core->fftWork = static_cast<unsigned char*>(
        qtxStretchCore::AllocAligned(static_cast<std::size_t>(workBytes)));
  }
  return ErrNone;
}

std::int32_t SimdHarmonicPeaks(StretchCore* core) {
  const std::int32_t fftSize = core->frameSize * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  // The autocorrelation lands in the record's fixed scratch: a longer
  // transform would run past it, so such a frame has no peaks.
  if (fftSize > kStretchCoreHarmonicScratch) {
    return 0;
  }
  float* power = core->scratch;
  std::memset(power, 0, static_cast<std::size_t>(fftSize) * sizeof(float));
  for (std::int32_t i = 0; i < bins; ++i) {
    const double m = static_cast<double>(core->magnitude[i]);
    power[2 * i] = static_cast<float>(m * m);
  }
  ipp::ippsFFTInv_PermToR_32f(power, core->harmonicScratch, core->fftSpec, core->fftWork);
  return qtxStretchCore::FinishHarmonicPeaks(core, core->harmonicScratch, kHarmonicMinLag);
}

void AnalyseGroups(StretchCore* core, std::int32_t c, const float* spec) {
  const std::int32_t limit = core->binLimit;
  const float* prev = core->prevPhase[c];
  const float* expected = core->expectedAdvance;
  for (std::int32_t j = 4; j < limit; j += 4) {
    const __m128 a = _mm_load_ps(spec + 2 * j);
    const __m128 b = _mm_load_ps(spec + 2 * j + 4);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 ph = VectorAtan2(im, re);
    _mm_store_ps(core->phase + j, ph);
    const __m128 e = _mm_load_ps(expected + j);
    const __m128 d = _mm_sub_ps(ph, _mm_add_ps(_mm_load_ps(prev + j), e));
    _mm_store_ps(core->deviation + j, _mm_add_ps(VectorWrapPhase(d), e));
  }
}

void MagnitudeGroups(StretchCore* core, const float* spec) {
  const std::int32_t limit = core->binLimit;
  for (std::int32_t j = 4; j < limit; j += 4) {
    const __m128 a = _mm_load_ps(spec + 2 * j);
    const __m128 b = _mm_load_ps(spec + 2 * j + 4);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_store_ps(core->magnitude + j,
                 _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
  }
}

ResultCode SimdStep(StretchCore* core, float* const in[], float* const out[], std::int32_t k) {
  if (k < 0) {
    return ErrNone;
  }
  const std::int32_t c = k / kPhases;
  const std::int32_t phaseIndex = k - kPhases * c;
  const std::int32_t n = core->frameSize;
  const std::int32_t half = n / 2;
  const std::int32_t fftSize = n * core->zeroPad;
  const std::int32_t bins = fftSize / 2;
  const float* window = core->window;
  float* scratch = core->scratch;

  switch (phaseIndex) {
    case 0: {
      float* hist = core->history[c];
      const std::int32_t hop = core->inHop;
      std::memcpy(hist + (n - hop), in[c], static_cast<std::size_t>(hop) * sizeof(float));
      std::memset(scratch + half, 0, static_cast<std::size_t>(fftSize - n) * sizeof(float));
      ipp::ippsMul_32f(hist + half, window + half, scratch, half);
      ipp::ippsMul_32f(hist, window, scratch + (fftSize - half), half);
      ipp::ippsFFTFwd_RToPerm_32f(scratch, core->spectrum[c], core->fftSpec, core->fftWork);
      ipp::ippsMulC_32f_I(static_cast<float>(1.0 / static_cast<double>(bins)), core->spectrum[c],
                          fftSize);
      break;
    }
    case 1: {
      const float* spec = core->spectrum[c];
      // Bins 1 to 3 one at a time as in the generic variant (whatever the
      // limit, but never past B), then groups of four from bin 4.
      const std::int32_t scalarEnd = bins < 4 ? bins : 4;
      qtxStretchCore::ShiftHistoryAndEdgePhases(core, c, spec, true);
      qtxStretchCore::AnalyseBins(core, c, spec, 1, scalarEnd, true);
      AnalyseGroups(core, c, spec);
      if (qtxStretchCore::EdgeMagnitudes(core, c, spec, true)) {
        qtxStretchCore::BinMagnitudes(core, spec, 1, scalarEnd, true);
        MagnitudeGroups(core, spec);
      }
      break;
    }
    case 2:
      qtxStretchCore::PeakSearch(core, c, &SimdHarmonicPeaks);
      break;
    case 3:
      qtxStretchCore::BuildSynthesisSpectrum(core, c, true);
      break;
    case 4: {
      float* acc = core->accumulator[c];
      ipp::ippsFFTInv_PermToR_32f(core->synthSpectrum[c], scratch, core->fftSpec, core->fftWork);
      // Halving before the window product, in single precision, differs
      // from the generic double-precision product in the last bits only.
      ipp::ippsMulC_32f_I(0.5f, scratch, fftSize);
      ipp::ippsAddProduct_32f(scratch + (fftSize - half), window, acc, half);
      ipp::ippsAddProduct_32f(scratch, window + half, acc + half, half);
      ipp::ippsMul_32f(acc, core->normalization, scratch, core->outHop);
      qtxStretchCore::EmitAndShift(core, c, out[c]);
      break;
    }
    default:
      break;
  }
  return ErrNone;
}

ResultCode SimdDestroy(StretchCore* core) {
  if (core == nullptr) {
    return ErrNone;
  }
  qtxStretchCore::ReleaseBuffers(core, &qtxStretchCore::FreeAligned);
  qtxStretchCore::FreeAligned(core->fftWork);
  if (core->fftSpec != nullptr) {
    ipp::ippsFFTFree_R_32f(core->fftSpec);
  }
  std::free(core);
  return ErrNone;
}
