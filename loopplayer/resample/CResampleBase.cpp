// Factory, plain-call forms and shared bookkeeping of the windowed-sinc resamplers.
#include "loopplayer/resample/CResampleBase.h"

#include <cmath>
#include <new>

#include "loopplayer/resample/CResampleFloat.h"
#include "loopplayer/resample/CResampleInt.h"

// Holds the parts of the resampler that do not depend on the sample type: the factory, buffer
// sizes, frame and output counts, and the sinc and Kaiser values behind the coefficient table.
// CreateInstance checks its arguments, constructs, allocates and fills the table, in that order,
// before the caller gets the pointer. The constructor marks an impossible size with -1, which
// BufferSamples passes on. Between calls the counters set by ResetCounters carry the stream
// position, and GetFramesNeeded reads them to predict the next call's input.
CResampleBase::CResampleBase(std::int32_t zeroCrossings, std::int32_t capacity,
                             std::int32_t channels, std::int32_t stereoSimdFlag)
    : tableLength(zeroCrossings * kPointsPerCrossing),
      creep(0),
      historyFrames(0),
      appendBase(0),
      readIndex(0),
      outFrames(0),
      step(0),
      pointsPerCrossing(kPointsPerCrossing),
      appendCount(0),
      halfWidth(zeroCrossings + 1),
      grown(0),
      reserve((1000 * (zeroCrossings + 1) + 1) * channels),
      stride(channels),
      capacitySamples(0),
      firstCall(true),
      // 0.9 + zeroCrossings / 1280, rounded once to single precision.
      cutoff(static_cast<float>(static_cast<double>(zeroCrossings) * 0.025 * 0.03125 + 0.9)),
      beta(9.0f),
      time(0.0),
      stereoSimd(stereoSimdFlag != 0) {
  const std::int64_t samples =
      (2 * static_cast<std::int64_t>(halfWidth) + capacity) * channels + reserve;
  capacitySamples = samples <= INT32_MAX ? static_cast<std::int32_t>(samples) : -1;
  ResetCounters();
}

CResampleBase::~CResampleBase() = default;

// Input starts after 2H frames of history and time starts on that same frame, which centres the
// first output on the first input. For zeroCrossings 16 all these positions are 34. The sample
// origin is not touched here; since grown returns to 0, the caller must move the origin back too.
void CResampleBase::ResetCounters() {
  grown = 0;
  historyFrames = 2 * halfWidth;
  appendBase = historyFrames;
  readIndex = historyFrames;
  appendCount = 0;
  creep = 0;
  outFrames = 0;
  step = 0;
  time = static_cast<double>(2 * halfWidth);
  firstCall = true;
}

std::int64_t CResampleBase::BufferSamples() const {
  if (capacitySamples < 0) return -1;
  // capacitySamples already holds one reserve after the origin; this adds the one before it. Mono
  // with zeroCrossings 16 and capacity 1024 gives 34 + 1024 + 17001 = 18059, plus 17001, so 35060
  // samples.
  const std::int64_t samples = static_cast<std::int64_t>(capacitySamples) + reserve;
  // The buffer's byte count (at most 4 bytes per sample) must fit the
  // 32-bit target's size_t.
  if (samples > (INT32_MAX / 4)) return -1;
  return samples;
}

ResultCode CResampleBase::CreateInstance(CResampleBase** out, std::int32_t zeroCrossings,
                                         std::int32_t capacity, std::int32_t channels,
                                         std::int32_t type, std::int32_t stereoSimdFlag) {
  if (zeroCrossings < 1 || zeroCrossings > 120) return ErrInvalidArgument;
  if (type != 0 && type != 1) return ErrInvalidArgument;
  if (capacity < 0) return ErrInvalidArgument;
  if (channels < 1) return ErrNoChannels;
  // The reserve before the origin is (1000 H + 1) * channels samples; a
  // channel count that overflows it is as unallocatable as a huge buffer.
  if (static_cast<std::int64_t>(1000 * (zeroCrossings + 1) + 1) * channels > INT32_MAX) {
    // With zeroCrossings 120 the limit is 17747 channels. The test must come before the
    // constructor, which forms the same product in 32 bits.
    return ErrNoMemory;
  }

  CResampleBase* instance = nullptr;
  bool ready = false;
  if (type == 0) {
    auto* r = new (std::nothrow) CResampleFloat(zeroCrossings, capacity, channels, stereoSimdFlag);
    if (r != nullptr) ready = r->Allocate();
    instance = r;
  } else {
    auto* r = new (std::nothrow) CResampleInt(zeroCrossings, capacity, channels, stereoSimdFlag);
    if (r != nullptr) ready = r->Allocate();
    instance = r;
  }
  if (instance == nullptr) return ErrNoMemory;
  if (!ready) {
    // Deleting also frees the arrays that were obtained before another one failed.
    delete instance;
    return ErrNoMemory;
  }
  instance->BuildTable(instance->tableLength);
  *out = instance;
  return ErrNone;
}

std::int32_t CResampleBase::DestroyInstance(CResampleBase* instance) {
  delete instance;
  return 0;
}

std::int32_t CResampleBase::Process(CResampleBase* instance, const void* in, void* out, float a,
                                    float b, std::int32_t channels, std::int32_t count) {
  // Six arguments select the virtual member, not this static form with seven, so the call does not
  // recurse.
  return instance->Process(in, out, a, b, channels, count);
}

std::int32_t CResampleBase::GetFramesNeeded(CResampleBase* instance, std::int32_t n, float a,
                                            float b) {
  return instance->GetFramesNeeded(n, a, b);
}

std::int32_t CResampleBase::Reset(CResampleBase* instance) { return instance->Reset(); }

std::int32_t CResampleBase::GetFramesNeeded(std::int32_t n, float a, float b) const {
  const float r = static_cast<float>(static_cast<double>(a) / static_cast<double>(b));
  const double rD = static_cast<double>(r);
  // The first call must also bring the look-ahead, derived as RunProcess derives its history:
  // halfWidth stretched by a / b when downsampling, plus one, but at least historyFrames. For
  // zeroCrossings 16 at a = b, 256 outputs need 34 + 256 = 290 frames; at a / b = 3 they need 52 +
  // 768 = 820.
  if (firstCall) {
    const double m = rD >= 1.0 ? rD : 1.0;
    double v = m * static_cast<double>(halfWidth) + 1.0;
    if (v < static_cast<double>(historyFrames)) v = static_cast<double>(historyFrames);
    // appendCount: the frames of a first call too short for the look-ahead,
    // stored and waiting (0 otherwise).
    return qtxNumeric::TruncToInt32(std::ceil(v + rD * static_cast<double>(n))) - appendCount;
  }
  const float rest =
      static_cast<float>(rD * static_cast<double>(n) - static_cast<double>(appendCount));
  return qtxNumeric::TruncToInt32(std::ceil(static_cast<double>(rest)));
}

std::int32_t CResampleBase::OutputCount(float d, std::int32_t frames) {
  if (frames <= 0) return 0;
  const double dD = static_cast<double>(d);
  if (dD >= 1.0) {
    // d * frames to two decimals, then up: 256.004 makes 256, 256.006 257.
    const std::int32_t k = qtxNumeric::RoundToInt32(
        static_cast<double>(static_cast<float>(dD * static_cast<double>(frames) * 100.0)));
    return k > 0 ? static_cast<std::int32_t>((static_cast<std::int64_t>(k) + 99) / 100) : 0;
  }
  // Below 1 the outputs lie 1 / d input frames apart; g counts those that start before the end,
  // compared in hundredths of a frame. For d = 0.5 and 5 frames g stops at 3 (600 is not below
  // 500): outputs at 0, 2 and 4.
  const double u = static_cast<double>(static_cast<float>(1.0 / dD));
  const std::int64_t limit = static_cast<std::int64_t>(frames) * 100;
  std::int32_t g = 0;
  while (qtxNumeric::RoundToInt32(static_cast<double>(
             static_cast<float>(static_cast<double>(g) * u * 100.0))) < limit) {
    ++g;
  }
  return g;
}

namespace {

// The single-precision pi, held as a double.
constexpr double kPiSingle = 3.1415927410125732;

}  // namespace

// i must not be 0, where the quotient would be 0 / 0; BuildTable stores the limit, cutoff, there.
// With zeroCrossings 16 the cutoff is 0.9125 and point 256 is about 0.0864.
float ResampleSinc(std::int32_t i, float cutoff) {
  const float x = static_cast<float>(static_cast<double>(i) / 256.0);
  const double xPi = static_cast<double>(x) * kPiSingle;
  const float arg = static_cast<float>(xPi * static_cast<double>(cutoff));
  const float sine = static_cast<float>(std::sin(static_cast<double>(arg)));
  return static_cast<float>(static_cast<double>(sine) / xPi);
}

// Each term is the previous one times (x / 2k) squared, so no factorial is formed. For x = 0 the
// first added term is 0 and the result is exactly 1.
float ResampleBesselI0(float x) {
  const float h = static_cast<float>(static_cast<double>(x) / 2.0);
  float term = 1.0f;
  float sum = 1.0f;
  for (int k = 1;; ++k) {
    const float q = static_cast<float>(static_cast<double>(h) / static_cast<double>(k));
    const float q2 = static_cast<float>(static_cast<double>(q) * static_cast<double>(q));
    term = static_cast<float>(static_cast<double>(term) * static_cast<double>(q2));
    sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(term));
    // The terms fall to zero eventually (they underflow), so this ends.
    if (static_cast<double>(term) <
        static_cast<double>(static_cast<float>(static_cast<double>(sum) * 1e-21))) {
      break;
    }
  }
  return sum;
}

// Computes I0(beta * sqrt(1 - t * t)) / I0(beta), with t running from 0 to 1. For beta 9 the last
// point is about 0.0009, so the window does not end at zero.
float ResampleKaiser(std::int32_t i, std::int32_t length, float beta) {
  const float reciprocal = static_cast<float>(1.0 / static_cast<double>(length - 1));
  const float t = static_cast<float>(static_cast<double>(i) * static_cast<double>(reciprocal));
  const float t2 = static_cast<float>(static_cast<double>(t) * static_cast<double>(t));
  // For every length the factory allows (256 ... 30720), t rounds to at
  // most 1 at the last point, so the root's argument is never negative.
  const float rest = static_cast<float>(1.0 - static_cast<double>(t2));
  const float root = static_cast<float>(std::sqrt(static_cast<double>(rest)));
  const float arg = static_cast<float>(static_cast<double>(beta) * static_cast<double>(root));
  const float inverse = static_cast<float>(1.0 / static_cast<double>(ResampleBesselI0(beta)));
  return static_cast<float>(static_cast<double>(ResampleBesselI0(arg)) *
                            static_cast<double>(inverse));
}
