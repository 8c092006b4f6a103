// Abstract interface of the time-stretch engine that the loop player drives.
#pragma once

#include <cstdint>

#include "common/ResultCode.h"

// A time-stretch engine: turns blocks of planar float input (one or two
// channels, one array per channel) into output blocks of a fixed number of
// frames, stretched in time by a factor (output duration over input
// duration, 0.1 ... 10) and, independently, resampled to move the pitch.
// Implemented by CFlexio, a phase vocoder with spectral-peak phase locking.
//
// Latency: after construction and after every Reset the engine discards its
// first output frames (the analysis/synthesis delay), so the first block it
// returns starts with the first input frame given since then, at its full
// level. The frames discarded are the latency of the hops the first frame
// runs with (1024 at 44100 Hz and stretches up to 1.65): a stretch setting
// before that frame re-arms the discard for its own hops; later settings
// change the hops but not what is discarded, so the output runs on without
// a jump.
//
// Threads: one thread at a time uses an engine. Construction allocates every
// buffer; Process, GetFramesNeeded, Reset, Flush and the settings allocate
// nothing and never block, so they may run in an audio callback. The first
// engine of a process must be fully constructed before another is
// constructed on another thread (the processor variant is chosen once).
//
// The order of the virtual functions is the order of the slots and must not
// change.
class CFlexioIf {
 public:
  // Makes an engine. blockSize: output frames per Process block (>= 0;
  // blockSize plus one synthesis hop must stay within 32 frame lengths).
  // channels: 1 or 2. sampleRateHz: chooses the frame length N (below 32000
  // Hz 1024, below 64000 2048, below 128000 4096, below 256000 8192, else
  // 16384). mode: 0 normal; 1 doubles N; 2 quarter-frame analysis hop for
  // small stretches; any other value is 0.
  // Results: ErrNone with the engine in *out; ErrInvalidArgument for more
  // than 2 channels or a negative blockSize, ErrNoChannels for fewer than 1
  // channel, ErrNoMemory when a buffer, the core or a resampler cannot be
  // set up. On failure *out is left alone.
  static ResultCode CreateInstance(CFlexioIf** out, std::int32_t blockSize, std::int32_t channels,
                                   float sampleRateHz, std::int32_t mode);

  // Deletes the engine (nothing for null); the caller clears its pointer.
  // Returns 0.
  static std::int32_t DestroyInstance(CFlexioIf* engine);

  virtual ~CFlexioIf() = default;

  // Appends inFrames frames from in[0] (and in[1]) and, when enough output
  // is finished, writes one block of blockSize frames to out[0] (and out[1]).
  // Returns 0 when a block was written, -1 when not (out untouched).
  // in may be null only with inFrames 0 (null with 0 is the flush step).
  // With two channels in mid/side mode and a resampling factor other than 1
  // (or after SetTempoExact) the caller's input arrays are used as scratch:
  // on return they hold the input again, up to one rounding per sample.
  // The caller keeps the buffered input plus inFrames (after resampling)
  // within 32 frame lengths; GetFramesNeeded tells what one block needs.
  virtual std::int32_t Process(float** in, std::int32_t inFrames, float** out) = 0;

  // Input frames to give the next Process so that it returns a block
  // (0 when the buffered input already suffices).
  virtual std::int32_t GetFramesNeeded() = 0;

  // Output frames per block from now on (a negative value is ignored);
  // returns GetFramesNeeded().
  virtual std::int32_t SetBlockSize(std::int32_t frames) = 0;

  // Stretch by about *stretch with the pitch moved by exactly pitch (a
  // factor). pitch and the product *stretch * pitch must each lie in
  // [0.1, 10] (else ErrInvalidArgument and nothing changes, also for NaN). On ErrNone
  // *stretch receives the stretch achieved: the output lasts *stretch times
  // the input, at pitch times the input's pitch.
  virtual ResultCode SetStretchPitch(float* stretch, float pitch) = 0;

  // Stretch by exactly stretch with the pitch moved by about *pitch. The
  // product stretch * *pitch must lie in [0.1, 10] (else ErrInvalidArgument
  // and nothing changes). On ErrNone *pitch receives the pitch factor used;
  // with *pitch = 1.0 it differs from 1 by less than 2 / (stretch * hop).
  virtual ResultCode SetTempoExact(float stretch, float* pitch) = 0;

  // Drops all buffered input and output and the phase-vocoder state; the
  // stretch, the pitch and the way they are reached (SetTempoExact or
  // SetStretchPitch) stay. The output fill becomes minus the latency, so the
  // first block after a Reset starts with the first frame given after it.
  // ErrNone.
  virtual ResultCode Reset() = 0;

  // Pushes silence through to finish the output: writes a whole block
  // (returns blockSize), the last partial block (returns its frames), or
  // nothing (-1). The silence pushed in never yields more than the latency.
  virtual std::int32_t Flush(float** out) = 0;

  // Finished output frames buffered in the engine; negative while latency
  // frames are still to be discarded.
  virtual std::int32_t GetOutputFill() = 0;

  // Stereo engines only (else ErrNotAllowed): 0 codes the pair as mid and
  // side (default), 1 processes the channels independently; ErrNone. Any
  // other mode: ErrInvalidArgument, the mode stays.
  virtual ResultCode SetStereoMode(std::int32_t mode) = 0;

  // Limits the processed bandwidth to hz (bins above it are silent).
  // ErrNone.
  virtual ResultCode SetBandwidth(float hz) = 0;

  // Where output came from: the input frames (in the caller's frames,
  // before resampling) from the one that an output frame comes from to the
  // end of all input given since the last Reset (or construction). The
  // output frame is the one outputFrames frames before the end of all
  // output returned by Process and Flush since then (blockSize: the first
  // frame of the last block; below 1 counts as 0). Before the first output
  // frame since the Reset the first one stands for it, and with no output
  // since then the answer is all the input given since (the next output
  // starts with the first of it). A caller that knows the index of the
  // frame after its last input gets the frame's source by subtracting this.
  virtual std::int32_t GetSourceLag(std::int32_t outputFrames) = 0;
};
