// The time-stretch engine: input staging, hop choice, mid/side coding and
// resampling around the phase-vocoder core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loopplayer/resample/CResampleBase.h"
#include "loopplayer/stretch/CFlexioIf.h"
#include "loopplayer/stretch/StretchCore.h"

// Allocation entry of the engine's float buffers: new (std::nothrow)
// float[n]() unless a test replaces it to make an allocation fail. A
// replacement returns memory that delete[] releases, or null. Nothing but
// tests may change it.
extern float* (*gFlexioAllocateFloats)(std::size_t floats);

// CFlexioIf over a StretchCore, for one or two channels.
//
// Frame length N from the sample rate (see CreateInstance); the analysis hop
// is N/2 for stretches up to 1.65 (N/4 in mode 2), N/4 up to 2.2, N/8 up to
// 3.2, N/16 up to 4.2 and N/32 up to 10; the synthesis hop is the stretch
// times the analysis hop, made even. The stretch achieved is their ratio;
// SetTempoExact makes up the difference by resampling the input. A stereo
// pair is coded as mid and side unless SetStereoMode(1).
//
// Latency: L0 = N/2 + outHop * ((N/2) / inHop - 1) output frames, discarded
// after construction and after every Reset (for the hops of the first frame
// that runs after them). Buffers: 32 N frames of input staging and of output per channel
// (plus 16 N frames of headroom before the output for the discarded
// frames), taken at construction; nothing is allocated afterwards.
class CFlexio : public CFlexioIf {
 public:
  // Sets up everything; Ready() tells whether every buffer, the core and
  // the resamplers could be made. Use CFlexioIf::CreateInstance.
  CFlexio(std::int32_t blockSize, std::int32_t channels, float sampleRateHz, std::int32_t mode);
  ~CFlexio() override;
  CFlexio(const CFlexio&) = delete;
  CFlexio& operator=(const CFlexio&) = delete;

  bool Ready() const { return ready; }

  std::int32_t Process(float** in, std::int32_t inFrames, float** out) override;
  std::int32_t GetFramesNeeded() override;
  std::int32_t SetBlockSize(std::int32_t frames) override;
  ResultCode SetStretchPitch(float* stretch, float pitch) override;
  ResultCode SetTempoExact(float stretch, float* pitch) override;
  ResultCode Reset() override;
  std::int32_t Flush(float** out) override;
  std::int32_t GetOutputFill() override;
  ResultCode SetStereoMode(std::int32_t mode) override;
  ResultCode SetBandwidth(float hz) override;
  std::int32_t GetSourceLag(std::int32_t outputFrames) override;

  // Observers for owners and tests.
  std::int32_t GetFrameSize() const { return frameSize; }
  std::int32_t GetInHop() const { return inHop; }
  std::int32_t GetOutHop() const { return outHop; }
  std::int32_t GetInFill() const { return inFill; }
  std::int32_t GetBlockSize() const { return blockSize; }
  std::int32_t GetLatency() const;
  float GetHopRatio() const { return hopRatio; }
  float GetResampleFactor() const { return resampleFactor; }
  const StretchCore* GetCore() const { return core; }

 private:
  // Steps 1 to 3 of a stretch setting for the product x: the hops and
  // hopRatio. ErrInvalidArgument (nothing changed) outside [0.1, 10] or NaN.
  ResultCode ChooseHops(double x);
  // Steps 5 to 7: the advances, the latency and the core's parameters.
  void ApplyHops();
  // One core frame of stepsPerFrame steps writing at outBuf + outFill; it
  // notes where the frame's centre lies in the input and in the output.
  void RunFrame();
  // Back to no input, no output and no frame since the last Reset.
  void ForgetSourceMap();
  // The caller's input frame (since the last Reset, fractional) that output
  // frame `output` (since the last Reset, after the discarded latency)
  // comes from.
  double SourceOf(double output) const;

  // Writes frames finished frames from the front of outBuf to out.
  void WriteOutput(float** out, std::int32_t frames);

  StretchCore* core = nullptr;
  float* inBuf[2] = {nullptr, nullptr};
  float* outBuf[2] = {nullptr, nullptr};
  float hopRatio;
  float resampleFactor;
  float sampleRate;
  std::int32_t channelCount;
  std::int32_t inCapacity;
  std::int32_t outCapacity;
  std::int32_t blockSize;
  std::int32_t inFill;
  std::int32_t outFill;
  std::int32_t flushed;
  std::int32_t inHop;
  std::int32_t outHop;
  std::int32_t inAdvance;
  std::int32_t outAdvance;
  std::int32_t frameSize;
  std::int32_t stepsPerFrame;
  std::int32_t latencyPending;  // no frame has run since construction or Reset
  std::int32_t quarterHop;
  std::int32_t exactTempo;
  CResampleBase* resampler[2] = {nullptr, nullptr};
  std::int32_t stereoMode;
  // Start of each outBuf allocation, 16 N floats before outBuf[c].
  float* outAlloc[2] = {nullptr, nullptr};
  bool ready = false;

  // Where output comes from in the input, since the last Reset: the
  // centres of the latest frames in output and in caller input frames.
  // Between two centres the map is linear. 128 frames cover 8192 frames
  // of output and the fill beyond them at the shortest synthesis hop (102
  // frames at 44.1 kHz); further back the map goes on at its oldest slope.
  struct SourceAnchor {
    double output;
    double source;
  };
  static constexpr std::int32_t kSourceAnchors = 128;
  SourceAnchor anchors[kSourceAnchors] = {};
  std::int32_t anchorCount = 0;
  std::int32_t anchorNext = 0;
  double sourceConsumed = 0.0;   // caller frames behind the consumed input
  std::int64_t sourceGiven = 0;  // caller frames handed to Process
  std::int64_t outputDone = 0;   // output frames written
};
