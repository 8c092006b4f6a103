// The time-stretch engine CFlexio and the factory of CFlexioIf.
#include "loopplayer/stretch/CFlexio.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/NumericConvert.h"
#include "loopplayer/resample/CResampleFloat.h"

namespace {

float* AllocateFloats(std::size_t floats) { return new (std::nothrow) float[floats](); }

void CopyFloats(float* dst, const float* src, std::int32_t n) {
  if (n > 0) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(float));
}

// The resampler of each channel: three zero crossings, one channel.
constexpr std::int32_t kResampleZeroCrossings = 3;

}  // namespace

float* (*gFlexioAllocateFloats)(std::size_t floats) = &AllocateFloats;

ResultCode CFlexioIf::CreateInstance(CFlexioIf** out, std::int32_t blockSize,
                                     std::int32_t channels, float sampleRateHz,
                                     std::int32_t mode) {
  if (channels > 2) return ErrInvalidArgument;
  if (channels < 1) return ErrNoChannels;
  // A negative block would make the output fill grow past the buffer.
  if (blockSize < 0) return ErrInvalidArgument;
  auto* engine = new (std::nothrow) CFlexio(blockSize, channels, sampleRateHz, mode);
  if (engine == nullptr) return ErrNoMemory;
  if (!engine->Ready()) {
    delete engine;
    return ErrNoMemory;
  }
  *out = engine;
  return ErrNone;
}

std::int32_t CFlexioIf::DestroyInstance(CFlexioIf* engine) {
  delete engine;
  return 0;
}

CFlexio::CFlexio(std::int32_t blockFrames, std::int32_t channels, float sampleRateHz,
                 std::int32_t mode) {
  std::int32_t n = 16384;  // also for a NaN rate: every comparison fails
  if (sampleRateHz < 32000.0f) {
    n = 1024;
  } else if (sampleRateHz < 64000.0f) {
    n = 2048;
  } else if (sampleRateHz < 128000.0f) {
    n = 4096;
  } else if (sampleRateHz < 256000.0f) {
    n = 8192;
  }
  sampleRate = sampleRateHz;
  quarterHop = 0;
  if (mode == 1) {
    n *= 2;
  } else if (mode == 2) {
    quarterHop = 1;
  }

  StretchCoreSelectCpu();

  channelCount = channels;
  inCapacity = 32 * n;
  outCapacity = 32 * n;
  blockSize = blockFrames;
  inFill = 0;
  frameSize = n;
  inHop = quarterHop != 0 ? n / 4 : n / 2;
  outHop = inHop & ~1;
  latencyPending = 1;
  flushed = 0;
  stereoMode = 0;
  exactTempo = 0;
  ForgetSourceMap();
  // The core is told N * outHop / inHop at set-up (a value it keeps and no
  // step reads). The advances follow the hops the core works with from the
  // start: the core reads inHop and writes outHop frames per frame, so a
  // Process before the first stretch setting consumes and produces exactly
  // what the core does.
  const std::int32_t initAdvance = outHop * n / inHop;
  inAdvance = inHop;
  outAdvance = outHop;
  hopRatio = static_cast<float>(static_cast<double>(outHop) / static_cast<double>(inHop));
  resampleFactor = 1.0f;
  outFill = -GetLatency();
  stepsPerFrame = 5 * channels;

  if (StretchCoreAlloc(&core) != ErrNone) return;
  const float percent = static_cast<float>(static_cast<double>(hopRatio) * 100.0);
  if (StretchCoreInit(core, n, initAdvance, inHop, outHop, 2, percent, channels) != ErrNone) return;

  const auto frames = static_cast<std::size_t>(n);
  for (std::int32_t c = 0; c < channels; ++c) {
    inBuf[c] = gFlexioAllocateFloats(32 * frames);
    if (inBuf[c] == nullptr) return;
    outAlloc[c] = gFlexioAllocateFloats(48 * frames);
    if (outAlloc[c] == nullptr) return;
    outBuf[c] = outAlloc[c] + 16 * frames;
    if (CResampleBase::CreateInstance(&resampler[c], kResampleZeroCrossings, 32 * n, 1, 0, 0) !=
        ErrNone) {
      return;
    }
  }
  ready = true;
}

CFlexio::~CFlexio() {
  for (std::int32_t c = 0; c < 2; ++c) {
    delete[] inBuf[c];
    delete[] outAlloc[c];
    CResampleBase::DestroyInstance(resampler[c]);
  }
  if (core != nullptr) StretchCoreDestroy(core);
}

std::int32_t CFlexio::GetLatency() const {
  const std::int32_t half = frameSize / 2;
  return half + outHop * (half / inHop - 1);
}

ResultCode CFlexio::ChooseHops(double x) {
  // x is the exact product of two floats. 0.1 is the single-precision value
  // 0.100000001; a NaN fails both comparisons.
  if (!(x >= static_cast<double>(0.1f) && x <= 10.0)) return ErrInvalidArgument;
  const double xs = static_cast<double>(static_cast<float>(x));
  std::int32_t hop;
  if (xs <= 1.65) {
    hop = quarterHop != 0 ? frameSize / 4 : frameSize / 2;
  } else if (xs <= 2.2) {
    hop = frameSize / 4;
  } else if (xs <= 3.2) {
    hop = frameSize / 8;
  } else if (xs <= 4.2) {
    hop = frameSize / 16;
  } else {
    hop = frameSize / 32;
  }
  inHop = hop;
  outHop = qtxNumeric::TruncToInt32(xs * static_cast<double>(hop)) & ~1;
  hopRatio = static_cast<float>(static_cast<double>(outHop) / static_cast<double>(inHop));
  return ErrNone;
}

void CFlexio::ApplyHops() {
  outAdvance = outHop;
  // Until the first frame runs, the discard follows the hops the frames
  // will run with.
  if (latencyPending != 0) outFill = -GetLatency();
  StretchCoreSetParams(core, frameSize, outHop, inHop, outHop,
                       static_cast<float>(static_cast<double>(hopRatio) * 100.0));
  inAdvance = inHop;
}

ResultCode CFlexio::SetStretchPitch(float* stretch, float pitch) {
  // The resamplers' buffers are sized for factors within 0.1 ... 10 (as a
  // stretch is); NaN fails both comparisons.
  if (!(pitch >= 0.1f && pitch <= 10.0f)) return ErrInvalidArgument;
  const ResultCode rc = ChooseHops(static_cast<double>(*stretch) * static_cast<double>(pitch));
  if (rc != ErrNone) return rc;
  resampleFactor = pitch;
  const float inverse = static_cast<float>(1.0 / static_cast<double>(pitch));
  *stretch = static_cast<float>(static_cast<double>(hopRatio) * static_cast<double>(inverse));
  exactTempo = 0;
  ApplyHops();
  return ErrNone;
}

ResultCode CFlexio::SetTempoExact(float stretch, float* pitch) {
  const ResultCode rc = ChooseHops(static_cast<double>(stretch) * static_cast<double>(*pitch));
  if (rc != ErrNone) return rc;
  resampleFactor =
      static_cast<float>(static_cast<double>(hopRatio) / static_cast<double>(stretch));
  *pitch = resampleFactor;
  exactTempo = 1;
  ApplyHops();
  return ErrNone;
}

void CFlexio::RunFrame() {
  // The frame's centre: history element N/2, which is inHop - N/2 frames
  // after the first unconsumed input frame, lands at accumulator element N/2,
  // N/2 frames after where this frame's output is written.
  const double half = static_cast<double>(frameSize / 2);
  SourceAnchor& a = anchors[anchorNext];
  a.output = static_cast<double>(outputDone + outFill) + half;
  a.source = sourceConsumed +
             (static_cast<double>(inHop) - half) * static_cast<double>(resampleFactor);
  anchorNext = (anchorNext + 1) % kSourceAnchors;
  if (anchorCount < kSourceAnchors) ++anchorCount;

  float* dst[2] = {outBuf[0] + outFill, channelCount > 1 ? outBuf[1] + outFill : nullptr};
  for (std::int32_t k = 0; k < stepsPerFrame; ++k) StretchCoreStep(core, inBuf, dst, k);
  latencyPending = 0;
  // Each frame takes inAdvance resampled frames: inAdvance * f of the
  // caller's (flush frames take silence beyond the caller's input).
  sourceConsumed +=
      static_cast<double>(inAdvance) * static_cast<double>(resampleFactor);
}

void CFlexio::ForgetSourceMap() {
  sourceConsumed = 0.0;
  sourceGiven = 0;
  outputDone = 0;
  anchorCount = 0;
  anchorNext = 0;
}

double CFlexio::SourceOf(double output) const {
  // The output between two frame centres comes from the input between
  // theirs, in proportion; before the oldest centre kept and after the
  // newest the map goes on at the slope nearest to it (the nominal one
  // after the newest, or when a single centre is kept).
  const double slope = static_cast<double>(inHop) * static_cast<double>(resampleFactor) /
                       static_cast<double>(outHop);
  if (anchorCount == 0) return output * slope;
  // From the newest centre back to the latest one at or before output, or
  // to the oldest kept.
  std::int32_t at = (anchorNext + kSourceAnchors - 1) % kSourceAnchors;
  const SourceAnchor* later = nullptr;
  for (std::int32_t i = 1; i < anchorCount && anchors[at].output > output; ++i) {
    later = &anchors[at];
    at = (at + kSourceAnchors - 1) % kSourceAnchors;
  }
  const SourceAnchor& a = anchors[at];
  if (later == nullptr) return a.source + (output - a.output) * slope;
  return a.source +
         (output - a.output) * (later->source - a.source) / (later->output - a.output);
}

void CFlexio::WriteOutput(float** out, std::int32_t frames) {
  if (channelCount == 1) {
    CopyFloats(out[0], outBuf[0], frames);
  } else if (stereoMode == 1) {
    CopyFloats(out[0], outBuf[0], frames);
    CopyFloats(out[1], outBuf[1], frames);
  } else {
    const float* mid = outBuf[0];
    const float* side = outBuf[1];
    for (std::int32_t i = 0; i < frames; ++i) {
      const double m = static_cast<double>(mid[i]);
      const double s = static_cast<double>(side[i]);
      out[0][i] = static_cast<float>(m + s);
      out[1][i] = static_cast<float>(m - s);
    }
  }
}

std::int32_t CFlexio::Process(float** in, std::int32_t inFrames, float** out) {
  if (inFrames > 0) {
    sourceGiven += inFrames;
    if (resampleFactor == 1.0f && exactTempo == 0) {
      if (channelCount == 1) {
        CopyFloats(inBuf[0] + inFill, in[0], inFrames);
      } else if (stereoMode == 1) {
        CopyFloats(inBuf[0] + inFill, in[0], inFrames);
        CopyFloats(inBuf[1] + inFill, in[1], inFrames);
      } else {
        float* mid = inBuf[0] + inFill;
        float* side = inBuf[1] + inFill;
        for (std::int32_t i = 0; i < inFrames; ++i) {
          const double l = static_cast<double>(in[0][i]);
          const double r = static_cast<double>(in[1][i]);
          mid[i] = static_cast<float>(0.5 * l + 0.5 * r);
          side[i] = static_cast<float>(0.5 * l - 0.5 * r);
        }
      }
      inFill += inFrames;
    } else if (channelCount == 1) {
      inFill += CResampleBase::Process(resampler[0], in[0], inBuf[0] + inFill, resampleFactor,
                                       1.0f, 1, inFrames);
    } else {
      // The caller's arrays hold mid and side while they are resampled.
      if (stereoMode == 0) {
        for (std::int32_t i = 0; i < inFrames; ++i) {
          const double l = static_cast<double>(in[0][i]);
          const double r = static_cast<double>(in[1][i]);
          in[0][i] = static_cast<float>((l + r) * 0.5);
          in[1][i] = static_cast<float>((l - r) * 0.5);
        }
      }
      // Both channels' resamplers are made alike and fed alike: one pass
      // serves both (type 0 makes a CResampleFloat).
      const std::int32_t made = CResampleFloat::ProcessPair(
          static_cast<CResampleFloat*>(resampler[0]), static_cast<CResampleFloat*>(resampler[1]),
          in[0], in[1], inBuf[0] + inFill, inBuf[1] + inFill, resampleFactor, 1.0f, inFrames);
      if (stereoMode == 0) {
        for (std::int32_t i = 0; i < inFrames; ++i) {
          const double m = static_cast<double>(in[0][i]);
          const double s = static_cast<double>(in[1][i]);
          in[0][i] = static_cast<float>(m + s);
          in[1][i] = static_cast<float>(m - s);
        }
      }
      inFill += made;
    }
  }

  if (inFill >= inAdvance) {
    while (outFill < blockSize && inFill >= inAdvance) {
      RunFrame();
      inFill -= inAdvance;
      for (std::int32_t c = 0; c < channelCount; ++c) {
        CopyFloats(inBuf[c], inBuf[c] + inAdvance, inFill);
      }
      outFill += outAdvance;
    }
  } else if (in == nullptr && flushed < GetLatency()) {
    for (std::int32_t c = 0; c < channelCount; ++c) {
      std::memset(inBuf[c], 0, static_cast<std::size_t>(inAdvance) * sizeof(float));
    }
    RunFrame();
    flushed += outAdvance;
    outFill += outAdvance;
    const std::int32_t latency = GetLatency();
    if (flushed > latency) outFill -= flushed - latency;
  }

  if (outFill < blockSize) return -1;
  WriteOutput(out, blockSize);
  outputDone += blockSize;
  outFill -= blockSize;
  for (std::int32_t c = 0; c < channelCount; ++c) {
    CopyFloats(outBuf[c], outBuf[c] + blockSize, outFill);
  }
  return 0;
}

std::int32_t CFlexio::GetFramesNeeded() {
  std::int32_t a = outFill;
  std::int32_t c = -inFill;
  while (a < blockSize) {
    a += outAdvance;
    c += inAdvance;
  }
  if ((resampleFactor != 1.0f || exactTempo != 0) && c > 0) {
    return CResampleBase::GetFramesNeeded(resampler[0], c, resampleFactor, 1.0f);
  }
  return c < 0 ? 0 : c;
}

std::int32_t CFlexio::SetBlockSize(std::int32_t frames) {
  // A negative size would make the output fill grow past the buffer with
  // every block; the size then stays.
  if (frames >= 0) blockSize = frames;
  return GetFramesNeeded();
}

ResultCode CFlexio::Reset() {
  inFill = 0;
  flushed = 0;
  // The latency is discarded again, so that the first output frame is the
  // first input frame at its full level; a setting before the first frame
  // re-arms it for its own hops. The resampling path (exactTempo) stays.
  outFill = -GetLatency();
  latencyPending = 1;
  ForgetSourceMap();
  for (std::int32_t c = 0; c < channelCount; ++c) CResampleBase::Reset(resampler[c]);
  StretchCoreReset(core);
  return ErrNone;
}

std::int32_t CFlexio::Flush(float** out) {
  if (Process(nullptr, 0, out) == 0) return blockSize;
  if (outFill >= 0 && outFill < blockSize) {
    const std::int32_t frames = outFill;
    WriteOutput(out, frames);
    outputDone += frames;
    outFill = 0;
    return frames;
  }
  return -1;
}

std::int32_t CFlexio::GetOutputFill() { return outFill; }

std::int32_t CFlexio::GetSourceLag(std::int32_t outputFrames) {
  // Output before the first frame since the reset comes from before its
  // first input frame: the first frame stands for it.
  std::int64_t frame = outputDone - (outputFrames > 0 ? outputFrames : 0);
  if (frame < 0) frame = 0;
  const double source = outputDone > 0 ? SourceOf(static_cast<double>(frame)) : 0.0;
  return qtxNumeric::RoundToInt32(static_cast<double>(sourceGiven) - source);
}

ResultCode CFlexio::SetStereoMode(std::int32_t mode) {
  if (channelCount != 2) return ErrNotAllowed;
  // Only the two codings exist; any other value would code the input one
  // way and decode the output the other.
  if (mode != 0 && mode != 1) return ErrInvalidArgument;
  stereoMode = mode;
  return ErrNone;
}

ResultCode CFlexio::SetBandwidth(float hz) {
  const float bins = static_cast<float>(static_cast<double>(hz) / static_cast<double>(sampleRate) *
                                        2.0 * static_cast<double>(frameSize));
  std::int32_t limit = qtxNumeric::TruncToInt32(std::ceil(static_cast<double>(bins)));
  if (limit < 0) limit = 0;
  if (limit > frameSize) limit = frameSize;
  StretchCoreSetBinLimit(core, limit);
  return ErrNone;
}
