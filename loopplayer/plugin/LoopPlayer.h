// The loop player's record and the pieces of its read callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "loopplayer/plugin/libkvo.h"
#include "loopplayer/stretch/CFlexioIf.h"
#include "platform/fmodex/qtxFmodDsp.h"

// One player, from HNV to KVOClear, on the C heap (the host holds only the
// pointer). Fields are in the order the record has always had.
//
// Threads: the exports write the host's fields while the read callback runs
// on the mixer thread; every field that one side writes and the other reads
// is a lock-free atomic of the field's own size, accessed without
// read-modify-write. A Seek publishes its target and loop fields with the
// release store of seekPending, and then its pause request with a release
// store of pauseRequested; the callback loads both with acquire. The
// callback in turn releases readPosition after its ring reads and
// loopWritePos after its copy into the loop buffer, which ReadPosition and
// GetLoopBufferWritePosition load with acquire, so the host may refill the
// ring behind the one and read the recorded frames below the other. All of
// these are plain moves on x86; all other accesses are relaxed. Fields that
// only HNV and the callback touch (readPos, appliedTempo, the engine and
// buffers, sourceFrames, latencyOffset, speakerChannels) are plain.
struct LoopPlayer {
  std::int16_t* source;             // ring of sourceFrames stereo frames, the host's
  CFlexioIf* engine;                // null after KVODestroy
  float* engineOut[2];              // 256 floats per channel
  float* engineIn[2];               // kEngineInFrames floats per channel
  std::int32_t readPos;             // host frame count of the next frame to read
  std::int32_t sourceFrames;        // ring length in frames
  std::atomic<float> tempo;         // requested stretch factor
  float appliedTempo;               // stretch factor last handed to the engine
  std::atomic<std::uint8_t> seekPending;
  std::atomic<std::int32_t> seekTarget;
  std::atomic<std::int32_t> position;  // play position that Position reports
  std::atomic<std::uint8_t> loopActive;
  std::atomic<std::uint32_t> loopLength;    // frames
  float* loopBuffer;                        // interleaved output frames, the host's
  std::atomic<std::uint32_t> loopWritePos;  // frames recorded
  std::atomic<std::uint32_t> loopReadPos;   // replay position within the loop
  std::atomic<std::uint8_t> loopExitPending;
  std::atomic<std::uint8_t> seekReady;   // 0 while a fading seek waits for its fade-out
  std::atomic<std::uint8_t> fadeInDone;  // 0 until the fade-in after a fading seek
  std::atomic<std::int32_t> readPosition;  // read index at the end of the last callback
  std::atomic<std::uint8_t> blockRead;
  std::atomic<std::uint8_t> paused;
  std::atomic<std::uint8_t> pauseRequested;
  std::int32_t latencyOffset;    // frames subtracted for the play position
  std::int32_t speakerChannels;  // 4, 6, 8: fan-out width; else stereo
  std::atomic<std::uint8_t> bypass;
};

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == 4 && sizeof(std::atomic<std::uint8_t>) == 1);

#if defined(__i386__) || defined(_M_IX86)
// The record as it lies in memory on 32-bit x86.
static_assert(offsetof(LoopPlayer, readPos) == 24);
static_assert(offsetof(LoopPlayer, tempo) == 32);
static_assert(offsetof(LoopPlayer, seekPending) == 40);
static_assert(offsetof(LoopPlayer, loopBuffer) == 60);
static_assert(offsetof(LoopPlayer, bypass) == 92);
#endif

namespace qtxKvo {

// Output frames of one engine step (the block size HNV gives the engine).
inline constexpr std::int32_t kEngineBlockFrames = 256;
// Input staging per channel; larger engine requests are fed in pieces.
inline constexpr std::int32_t kEngineInFrames = 7420;
// Frames of every fade.
inline constexpr std::uint32_t kFadeFrames = 512;
// The loop player's extra attenuation of the ring (single precision).
inline constexpr float kSourceGain = 0.9f;

// A ring sample as the player plays it: x * 2^-15 * 0.9, formed exactly in
// double precision and rounded once.
float ConvertSample(std::int16_t x);

// Floats written per frame for a speaker setting: 4, 6 or 8, else 2.
std::int32_t FanOutWidth(std::int32_t speakerChannels);

// planar[0][index + i] and planar[1][index + i] for i < count from the
// stereo frames at `frames`.
void Int16StereoToPlanar(float* const planar[2], std::int32_t index, const std::int16_t* frames,
                         std::int32_t count);

// Writes frame i as (planar[0][i], planar[1][i]) repeated over
// FanOutWidth(width) floats at out + i * stride; when the fan-out is wider
// than the stride only its first stride floats are written.
void PlanarToSpeakers(float* out, const float* const planar[2], std::uint32_t count,
                      std::int32_t width, std::uint32_t stride);

// The same fan-out straight from stereo 16-bit frames.
void Int16StereoToSpeakers(float* out, const std::int16_t* frames, std::uint32_t count,
                           std::int32_t width, std::uint32_t stride);

// The unit's read callback: writes length frames of inchannels floats to
// outbuffer (inbuffer and outchannels are not read) and answers FMOD_OK.
// Silence while paused, without a player (no user data, or after
// KVODestroy) or without a ring. Host limits that the callback keeps safe
// rather than relies on: blocks shorter than a fade keep the part of the
// fade they hold; an engine block that does not fit the block's end is cut;
// a fan-out wider than inchannels is cut to it; a read index outside
// [0, sourceFrames) addresses the ring slot index mod sourceFrames taken
// toward minus infinity; a loop of length 0 or without a loop buffer plays
// on as no loop (an ExitLoop leaves it at the next block); a block without
// width (inchannels <= 0) or without outbuffer is left alone. Nothing else
// is checked: the loop buffer must hold (loopLength + 2 * length - 1) *
// inchannels floats.
FMOD_RESULT QTX_FMOD_CALLBACK DspRead(FMOD_DSP_STATE* state, float* inbuffer, float* outbuffer,
                                      unsigned int length, int inchannels, int outchannels);

}  // namespace qtxKvo
