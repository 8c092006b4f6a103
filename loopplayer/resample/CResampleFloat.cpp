// Windowed-sinc resampler over float samples: table, taps and output loops.
#include "loopplayer/resample/CResampleFloat.h"

#include <cmath>
#include <cstring>
#include <new>

// Resamples float frames by summing, for each output, table coefficients times input samples over
// two wings that run backward and forward from the output's time. BuildTable prepares the
// coefficients once; Process then hands the buffer origin to RunProcess, which stores the input,
// calls back the output loop and afterwards moves the history to the front. ProcessPair nests two
// such calls, so that two single-channel resamplers at the same position share one walk over the
// table. Allocate and BuildTable must both have run before the first Process call.
CResampleFloat::CResampleFloat(std::int32_t zeroCrossings, std::int32_t capacity,
                               std::int32_t channels, std::int32_t stereoSimdFlag)
    : CResampleBase(zeroCrossings, capacity, channels, stereoSimdFlag) {}

CResampleFloat::~CResampleFloat() {
  delete[] table;
  delete[] deltas;
  delete[] points;
  delete[] buffer;
}

bool CResampleFloat::Allocate() {
  const std::int64_t samples = BufferSamples();
  if (samples < 0) return false;
  table = new (std::nothrow) float[static_cast<std::size_t>(tableLength)]();
  deltas = new (std::nothrow) float[static_cast<std::size_t>(tableLength)]();
  points = new (std::nothrow) double[2 * static_cast<std::size_t>(tableLength)]();
  buffer = new (std::nothrow) float[static_cast<std::size_t>(samples)]();
  // All four arrays are requested before this test, so after a partial failure each pointer is
  // either null or owned, and the destructor can free them all.
  if (table == nullptr || deltas == nullptr || points == nullptr || buffer == nullptr) return false;
  origin = buffer + reserve;
  return true;
}

std::int32_t CResampleFloat::BuildTable(std::int32_t length) {
  // Point 0 is the limit of sin(x pi cutoff) / (x pi) at the centre, where ResampleSinc would
  // divide by zero; the window is 1 there.
  table[0] = cutoff;
  for (std::int32_t i = 1; i < length; ++i) {
    const float s = ResampleSinc(i, cutoff);
    const float w = ResampleKaiser(i, length, beta);
    table[i] = static_cast<float>(static_cast<double>(w) * static_cast<double>(s));
    deltas[i - 1] =
        static_cast<float>(static_cast<double>(table[i]) - static_cast<double>(table[i - 1]));
  }
  // The last point has no successor to interpolate towards, so its value is held.
  deltas[length - 1] = 0.0f;
  // (i & 127) / 128 * delta equals (i & 127) * (delta / 128): both products
  // are exact in double (7 and 24 significant bits).
  for (std::int32_t k = 0; k < length; ++k) {
    // Value and scaled delta sit side by side, so one interpolated coefficient reads two
    // neighbouring doubles.
    points[2 * k] = static_cast<double>(table[k]);
    points[2 * k + 1] = static_cast<double>(deltas[k]) / kSubPoints;
  }
  return 0;
}

std::int32_t CResampleFloat::Reset() {
  // RunProcess moves the origin down when the history grows, so it must return together with the
  // grown counter that ResetCounters clears; otherwise the room left in the reserve would be
  // miscounted. Clearing the buffer makes the history silent again.
  origin = buffer + reserve;
  std::memset(buffer, 0, static_cast<std::size_t>(BufferSamples()) * sizeof(float));
  ResetCounters();
  return 0;
}

float CResampleFloat::Sample(const float* base, std::int32_t channels, float gain) const {
  // At time 34.25 and equal rates (step 32768) the backward wing starts at frame 34 with position
  // 8192, table point 64, and the forward wing at frame 35 with 24576, point 192: a quarter and
  // three quarters of a crossing. On a whole frame the backward wing alone takes the centre, and
  // the forward wing starts one step out.
  const WingStart w = Wings();
  const std::int32_t end = tableLength * kSubPoints;

  float backward = 0.0f;
  const float* p = base + w.frame * channels;
  // Halving the rate halves step to 16384, so each wing covers twice as many frames. With
  // zeroCrossings 16 and a start at 0, this wing has 16 taps at equal rates and 32 at half rate.
  for (std::int32_t i = w.backward; i < end; i += step, p -= channels) {
    backward = static_cast<float>(static_cast<double>(backward) +
                                  static_cast<double>(Coefficient(i)) * static_cast<double>(*p));
  }

  // One table point short of the backward wing's bound.
  float forward = 0.0f;
  p = base + (w.frame + 1) * channels;
  for (std::int32_t i = w.forward; i < end - kSubPoints; i += step, p += channels) {
    forward = static_cast<float>(static_cast<double>(forward) +
                                 static_cast<double>(Coefficient(i)) * static_cast<double>(*p));
  }

  const float sum = static_cast<float>(static_cast<double>(backward) + static_cast<double>(forward));
  return static_cast<float>(static_cast<double>(gain) * static_cast<double>(sum));
}

// Both channels of a stereo frame in one pass over the taps: each tap is a
// single-precision product added to a single-precision sum, and each wing's
// pair of sums takes the gain on its own before the wings are added.
void CResampleFloat::SampleStereo(const float* base, float gain, float* out) const {
  const WingStart w = Wings();
  const std::int32_t end = tableLength * kSubPoints;
  // Unlike in Sample, the product is rounded before it is added, so the two paths can differ in
  // the last bits.
  auto tap = [](float sum, float c, float x) {
    const float product = static_cast<float>(static_cast<double>(c) * static_cast<double>(x));
    return static_cast<float>(static_cast<double>(sum) + static_cast<double>(product));
  };

  float backward[2] = {0.0f, 0.0f};
  const float* p = base + w.frame * 2;
  for (std::int32_t i = w.backward; i < end; i += step, p -= 2) {
    const float c = Coefficient(i);
    backward[0] = tap(backward[0], c, p[0]);
    backward[1] = tap(backward[1], c, p[1]);
  }
  float forward[2] = {0.0f, 0.0f};
  p = base + (w.frame + 1) * 2;
  for (std::int32_t i = w.forward; i < end - kSubPoints; i += step, p += 2) {
    const float c = Coefficient(i);
    forward[0] = tap(forward[0], c, p[0]);
    forward[1] = tap(forward[1], c, p[1]);
  }
  const double g = static_cast<double>(gain);
  for (int ch = 0; ch < 2; ++ch) {
    const float bw = static_cast<float>(g * static_cast<double>(backward[ch]));
    const float fw = static_cast<float>(g * static_cast<double>(forward[ch]));
    out[ch] = static_cast<float>(static_cast<double>(bw) + static_cast<double>(fw));
  }
}

std::int32_t CResampleFloat::Process(const void* in, void* out, float a, float b,
                                     std::int32_t channels, std::int32_t count) {
  auto* dst = static_cast<float*>(out);
  // The origin goes in by reference and the lambdas read the member again, so they see its new
  // place when RunProcess has just grown the history. A copy taken before this call would point at
  // the wrong frames.
  return RunProcess(origin, static_cast<const float*>(in), a, b, channels, count,
                    [&](std::int32_t frames, float d, float gain, double increment) {
                      return RunOutputs(
                          OutputCount(d, frames), channels, increment,
                          [&](std::int32_t j) { SampleStereo(origin, gain, dst + 2 * j); },
                          [&](std::int32_t c, std::int32_t j) {
                            // Sample starts at channel c of the origin and strides over the other
                            // channels, so the output is interleaved in the same way as the input.
                            dst[j * channels + c] = Sample(origin + c, channels, gain);
                          });
                    });
}

bool CResampleFloat::InStep(const CResampleFloat& other) const {
  // Equal tableLength and cutoff mean equal tables. The remaining counters are those that
  // RunProcess decides and places input by, so equal values send both calls down the same path.
  // Time is compared exactly, because both must hit the same taps; the stored samples may differ.
  return tableLength == other.tableLength && cutoff == other.cutoff &&
         historyFrames == other.historyFrames && appendBase == other.appendBase &&
         readIndex == other.readIndex && appendCount == other.appendCount &&
         grown == other.grown && reserve == other.reserve && firstCall == other.firstCall &&
         time == other.time && !stereoSimd && !other.stereoSimd;
}

std::int32_t CResampleFloat::ProcessPair(CResampleFloat* first, CResampleFloat* second,
                                         const float* inFirst, const float* inSecond,
                                         float* outFirst, float* outSecond, float a, float b,
                                         std::int32_t count) {
  if (!first->InStep(*second)) {
    // Resamplers out of step run one after the other, and the second one's output count is
    // returned.
    first->Process(inFirst, outFirst, a, b, 1, count);
    return second->Process(inSecond, outSecond, a, b, 1, count);
  }
  // Each call's bookkeeping runs as in Process; inside the second call, where
  // both have taken their input, one loop makes both outputs, each channel
  // with the arithmetic of Sample. A call that ends before its output loop
  // (a refused ratio, a look-ahead not yet complete) ends so for the second
  // resampler too.
  bool looped = false;
  const std::int32_t made = first->RunProcess(
      first->origin, inFirst, a, b, 1, count,
      [&](std::int32_t, float, float, double) {
        looped = true;
        // The second call starts while the first is paused before its closing memmove, so both
        // buffers still hold the full input and history that the taps read.
        return second->RunProcess(
            second->origin, inSecond, a, b, 1, count,
            [&](std::int32_t frames, float d, float gain, double increment) {
              const std::int32_t n = OutputCount(d, frames);
              const std::int32_t end = second->tableLength * kSubPoints;
              const std::int32_t step = second->step;
              const double g = static_cast<double>(gain);
              for (std::int32_t j = 0; j < n; ++j) {
                const WingStart w = second->Wings();
                float backward[2] = {0.0f, 0.0f};
                const float* p0 = first->origin + w.frame;
                const float* p1 = second->origin + w.frame;
                for (std::int32_t i = w.backward; i < end; i += step, --p0, --p1) {
                  // One coefficient serves both channels, since InStep has established that the
                  // tables match.
                  const double c = static_cast<double>(second->Coefficient(i));
                  backward[0] = static_cast<float>(static_cast<double>(backward[0]) +
                                                   c * static_cast<double>(*p0));
                  backward[1] = static_cast<float>(static_cast<double>(backward[1]) +
                                                   c * static_cast<double>(*p1));
                }
                float forward[2] = {0.0f, 0.0f};
                p0 = first->origin + w.frame + 1;
                p1 = second->origin + w.frame + 1;
                for (std::int32_t i = w.forward; i < end - kSubPoints; i += step, ++p0, ++p1) {
                  const double c = static_cast<double>(second->Coefficient(i));
                  forward[0] = static_cast<float>(static_cast<double>(forward[0]) +
                                                  c * static_cast<double>(*p0));
                  forward[1] = static_cast<float>(static_cast<double>(forward[1]) +
                                                  c * static_cast<double>(*p1));
                }
                float* out[2] = {outFirst, outSecond};
                for (int ch = 0; ch < 2; ++ch) {
                  const float sum = static_cast<float>(static_cast<double>(backward[ch]) +
                                                       static_cast<double>(forward[ch]));
                  out[ch][j] = static_cast<float>(g * static_cast<double>(sum));
                }
                // Wings reads the second resampler's time, so only that one advances here. It is
                // copied to the first before this callback returns, because the second call then
                // subtracts the consumed frames from its own time, and the first call does the
                // same subtraction for itself.
                second->time += increment;
              }
              // The first resampler's outputs fell at the same times.
              first->time = second->time;
              first->step = second->step;
              return n;
            });
      });
  // Without a loop the second resampler has not seen its input yet. This call lets it store the
  // same short look-ahead, or refuse the same ratio, and so keeps the two in step.
  return looped ? made : second->Process(inSecond, outSecond, a, b, 1, count);
}
