// Abstract base of the windowed-sinc resamplers CResampleFloat and CResampleInt.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/NumericConvert.h"
#include "common/ResultCode.h"

// A streaming sample-rate converter over interleaved frames, by bandlimited
// interpolation: every output sample is the input convolved with a
// Kaiser-windowed sinc (beta 9) of zeroCrossings zero crossings per side,
// taken from a table of 256 points per crossing with 7-bit linear
// interpolation between points. The ratio may change from call to call:
// a call at (a, b) makes b / a output frames per input frame. When it makes
// fewer output frames than it takes (b / a < 1) the kernel widens so that
// its cut-off follows the output's Nyquist frequency.
//
// Gain 0.99 (times b / a when downsampling); the cut-off is
// 0.9 + zeroCrossings / 1280 of the input's Nyquist frequency, so even at
// a = b the output is a lowpass-filtered copy of the input, not the input.
// Latency: the first call holds back a few frames as look-ahead (see
// GetFramesNeeded); its first output is centred on the first input frame.
//
// Caller's limits, not checked: every call gives the channel count given at
// creation and at most the creation capacity in frames, and the output array
// holds what the call writes (about count * b / a frames, see Process).
// Process refuses (nothing happens, 0 outputs) a ratio b / a that is not a
// positive finite number, and one so far below 1 that the history its wider
// kernel needs would not fit the reserve kept before the buffer's origin
// (which holds (1002 H + 1) / 2 frames, H = zeroCrossings + 1: b / a below
// about 1/501).
//
// Threads: none; one owner calls an instance from one thread. Only
// CreateInstance allocates; Process, GetFramesNeeded and Reset do not.
//
// The order of the virtual functions is the order of the slots and must not
// change.
class CResampleBase {
 public:
  // Makes a resampler. zeroCrossings: 1 ... 120; capacity: the most input
  // frames one Process call gives (>= 0); channels: samples per frame (>= 1);
  // type 0 a CResampleFloat (float samples), type 1 a CResampleInt (16-bit
  // samples); stereoSimd non-zero processes a two-channel call in one paired
  // loop in place of one loop per channel (same counts, results equal up to
  // rounding).
  // Results: ErrNone with the instance in *out; ErrInvalidArgument for
  // zeroCrossings outside 1 ... 120, a type other than 0 or 1, or a negative
  // capacity; ErrNoChannels for channels below 1; ErrNoMemory when the
  // object or one of its arrays cannot be allocated. *out is written only on
  // success.
  static ResultCode CreateInstance(CResampleBase** out, std::int32_t zeroCrossings,
                                   std::int32_t capacity, std::int32_t channels, std::int32_t type,
                                   std::int32_t stereoSimd);

  // Deletes the instance (nothing for null); the caller clears its pointer.
  // Returns 0.
  static std::int32_t DestroyInstance(CResampleBase* instance);

  // Plain-call forms of the members below, the instance first.
  static std::int32_t Process(CResampleBase* instance, const void* in, void* out, float a, float b,
                              std::int32_t channels, std::int32_t count);
  static std::int32_t GetFramesNeeded(CResampleBase* instance, std::int32_t n, float a, float b);
  static std::int32_t Reset(CResampleBase* instance);

  // Appends count interleaved frames from in and writes to out as many
  // output frames as the input so far allows, at b / a output frames per
  // input frame; returns the output frames per channel written. The samples
  // are float (CResampleFloat) or int16_t (CResampleInt). The number of
  // outputs: with d = b / a >= 1, d times the frames consumed rounded to two
  // decimals and then up; with d < 1, one output per 1/d input frames
  // started within the frames consumed. The frames consumed are count, less
  // the look-ahead on the first call.
  virtual std::int32_t Process(const void* in, void* out, float a, float b, std::int32_t channels,
                               std::int32_t count) = 0;

  // Back to the state after construction; the table stays. Returns 0.
  virtual std::int32_t Reset() = 0;

  virtual ~CResampleBase();

  // Fills the coefficient table and its deltas for length points; the
  // constructor's set-up calls it with zeroCrossings * 256. Returns 0.
  virtual std::int32_t BuildTable(std::int32_t length) = 0;

  // Input frames that the next Process call at the same a and b needs to
  // yield n output frames (until the first call has completed the
  // look-ahead: including it, less what a shorter first call has stored).
  std::int32_t GetFramesNeeded(std::int32_t n, float a, float b) const;

  // Observers for owners and tests.
  std::int32_t GetHistoryFrames() const { return historyFrames; }
  std::int32_t GetTableLength() const { return tableLength; }
  std::int32_t GetOutFrames() const { return outFrames; }
  std::int32_t GetStep() const { return step; }
  float GetCutoff() const { return cutoff; }
  double GetTime() const { return time; }

  CResampleBase(const CResampleBase&) = delete;
  CResampleBase& operator=(const CResampleBase&) = delete;

 protected:
  CResampleBase(std::int32_t zeroCrossings, std::int32_t capacity, std::int32_t channels,
                std::int32_t stereoSimd);

  // Table points per zero crossing, and the sub-point resolution of the
  // table position (7 bits).
  static constexpr std::int32_t kPointsPerCrossing = 256;
  static constexpr std::int32_t kSubPoints = 128;

  // Samples of the sample buffer (capacitySamples + reserve), or -1 when
  // that count does not fit the address space of the 32-bit target.
  std::int64_t BufferSamples() const;

  // The bookkeeping of one Process call that both sample types share. Loop
  // is called as loop(frames, d, gain, increment) and returns the outputs
  // per channel it wrote, leaving `time` where its last channel left it.
  template <typename Sample, typename Loop>
  std::int32_t RunProcess(Sample*& origin, const Sample* in, float a, float b,
                          std::int32_t channels, std::int32_t count, Loop&& loop);

  // Output frames per channel for frames input frames at ratio d.
  static std::int32_t OutputCount(float d, std::int32_t frames);

  // The output loop of one call: n outputs per channel, `time` advancing by
  // increment after each. A two-channel call with the stereo flag makes both
  // channels' output j at once by pair(j); otherwise every channel c runs
  // from the time before the call, output j made by single(c, j), and the
  // time the last channel leaves stands. Returns n.
  template <typename Pair, typename Single>
  std::int32_t RunOutputs(std::int32_t n, std::int32_t channels, double increment, Pair&& pair,
                          Single&& single);

  // The state after construction, except the sample buffer's contents.
  void ResetCounters();

  // Where the two wings of the output at `time` start: frame, the frame at
  // or before it (time in 15-bit fixed point, shifted down); backward, the
  // first table position of the backward wing (at frame) and forward that
  // of the forward wing (at frame + 1), in 1/128 table points.
  struct WingStart {
    std::int64_t frame;
    std::int32_t backward;
    std::int32_t forward;
  };
  WingStart Wings() const {
    // 64 bits: the fixed-point position of a long call's later outputs
    // (time beyond 65535 frames) does not fit 32 bits.
    const auto t = static_cast<std::int64_t>(time * 32768.0);
    const auto phi = static_cast<std::int32_t>(t & 32767);
    const auto psi = static_cast<std::int32_t>((-t) & 32767);
    std::int32_t forward = (psi * step) >> 15;
    if (psi == 0) forward += step;
    return {t >> 15, (phi * step) >> 15, forward};
  }

  std::int32_t tableLength;        // L = zeroCrossings * 256 points
  std::int32_t creep;              // whole-frame time correction of the last call
  std::int32_t historyFrames;      // R: frames kept before the read position
  std::int32_t appendBase;         // frame index where new input is placed ...
  std::int32_t readIndex;          // ... and the read position
  std::int32_t outFrames;          // outputs per channel of the last call
  std::int32_t step;               // table increment per input frame, in 1/128 points
  std::int32_t pointsPerCrossing;  // 256
  std::int32_t appendCount;        // frames beyond appendBase (between calls: the look-ahead surplus)
  std::int32_t halfWidth;          // H = zeroCrossings + 1
  std::int32_t grown;              // samples the history has grown since construction or reset
  std::int32_t reserve;            // samples kept free before the origin
  std::int32_t stride;             // channel count of the current call
  std::int32_t capacitySamples;    // (2H + capacity) * channels + reserve
  bool firstCall;
  float cutoff;                    // fraction of the input Nyquist frequency
  float beta;                      // Kaiser window parameter, 9
  double time;                     // next output position in input frames from the origin
  bool stereoSimd;
};

// Kaiser half window from the centre (i = 0, 1) to the last point
// (i = length - 1, 1 / I0(beta)), every step in single precision.
float ResampleKaiser(std::int32_t i, std::int32_t length, float beta);

// The sinc of table point i (1 ... ), i / 256 zero crossings from the
// centre: sin(x pi cutoff) / (x pi) with x = i / 256, x pi in double
// precision from the single-precision pi, the sine's argument, the sine and
// the quotient rounded to single precision.
float ResampleSinc(std::int32_t i, float cutoff);

// I0, the zeroth-order modified Bessel function of the first kind, by its
// power series in single precision.
float ResampleBesselI0(float x);

template <typename Pair, typename Single>
std::int32_t CResampleBase::RunOutputs(std::int32_t n, std::int32_t channels, double increment,
                                       Pair&& pair, Single&& single) {
  if (channels == 2 && stereoSimd) {
    for (std::int32_t j = 0; j < n; ++j) {
      pair(j);
      time += increment;
    }
    return n;
  }
  const double start = time;
  for (std::int32_t c = 0; c < channels; ++c) {
    time = start;
    for (std::int32_t j = 0; j < n; ++j) {
      single(c, j);
      time += increment;
    }
  }
  return n;
}

template <typename Sample, typename Loop>
std::int32_t CResampleBase::RunProcess(Sample*& origin, const Sample* in, float a, float b,
                                       std::int32_t channels, std::int32_t count, Loop&& loop) {
  const double aD = static_cast<double>(a);
  const double bD = static_cast<double>(b);
  const float d = static_cast<float>(bD / aD);
  const double dD = static_cast<double>(d);
  // A NaN, infinite, zero or negative ratio has no meaning and would make
  // the output count unbounded: the call is refused before it changes
  // anything.
  if (!(dD > 0.0) || !std::isfinite(dD)) return 0;

  // The kernel spans halfWidth / d frames on each side when downsampling;
  // the history before the read position must cover it.
  const double stretch = 1.0 / dD >= 1.0 ? 1.0 / dD : 1.0;
  double wanted = stretch * static_cast<double>(halfWidth) + 1.0;
  if (wanted < static_cast<double>(historyFrames)) wanted = static_cast<double>(historyFrames);
  const std::int32_t newHistory = qtxNumeric::TruncToInt32(wanted);
  if (newHistory > historyFrames) {
    const std::int32_t delta = newHistory - historyFrames;
    // The history grows into the reserve before the origin; a ratio so far
    // below 1 that the wider history would not fit there is refused before
    // anything changes (the history would start before the buffer).
    const std::int64_t room = static_cast<std::int64_t>(reserve) - grown -
                              static_cast<std::int64_t>(delta) * channels;
    if (room < static_cast<std::int64_t>(newHistory) * channels) return 0;
    appendBase += delta;
    readIndex += delta;
    time += static_cast<double>(delta);
    origin -= static_cast<std::ptrdiff_t>(delta) * channels;
    grown += delta * channels;
    historyFrames = newHistory;
  }
  const std::int32_t R = historyFrames;

  const float gain = dD >= 1.0 ? 0.99f : static_cast<float>(dD * static_cast<double>(0.99f));

  stride = channels;
  if (count > 0) {
    std::memcpy(origin + static_cast<std::ptrdiff_t>(appendBase + appendCount) * channels, in,
                static_cast<std::size_t>(count) * static_cast<std::size_t>(channels) * sizeof(Sample));
  }
  appendCount += count;

  std::int32_t frames = appendCount;
  if (firstCall) {
    // Until the look-ahead is complete the input is only stored: a first
    // call shorter than R frames would otherwise lose the look-ahead for
    // good, and every later call would end on taps beyond its input.
    if (frames < R) {
      outFrames = 0;
      return 0;
    }
    frames -= R;
  }
  firstCall = false;
  appendCount = appendBase + appendCount;

  const double point = 256.0 * dD < 256.0 ? 256.0 * dD : 256.0;
  step = qtxNumeric::TruncToInt32(point * kSubPoints + 0.5);

  const std::int32_t result = loop(frames, d, gain, 1.0 / dD);

  readIndex += frames;
  time -= static_cast<double>(frames);
  appendCount -= frames + 2 * R;
  creep = qtxNumeric::TruncToInt32(time - static_cast<double>(R));
  if (creep != 0) {
    readIndex += creep;
    time -= static_cast<double>(creep);
  }

  // Keep the 2R frames before the new read position and the unconsumed
  // input after it at the front of the buffer.
  const std::int32_t end = 3 * R - readIndex + appendCount + frames;
  if (end > -R) {
    const std::int32_t shift = readIndex - R;
    std::memmove(origin - static_cast<std::ptrdiff_t>(R) * channels,
                 origin + static_cast<std::ptrdiff_t>(shift - R) * channels,
                 static_cast<std::size_t>(end + R) * static_cast<std::size_t>(channels) * sizeof(Sample));
  }
  appendBase = 3 * R - readIndex + frames;
  readIndex = R;
  outFrames = result;
  return result;
}
