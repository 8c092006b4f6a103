// The loop player's record and the pieces of its read callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "loopplayer/plugin/libkvo.h"
#include "loopplayer/stretch/CFlexioIf.h"
#include "platform/fmodex/qtxFmodDsp.h"

// One player, from HNV to KVOClear, on the C heap (the host holds only the
// pointer). The first fields are in the order the record has always had;
// the control requests, what the callback took of them and the callback's
// own state follow.
//
// Threads: every field has one writer. The exports (on one host thread at a
// time) write requests; the read callback (on the mixer thread) takes them
// at fixed points of a block and writes what it did. A request of several
// fields (a Seek, an ExitLoop) is published through a sequence number that
// is odd while the exports write it (BeginRequest, EndRequest): the
// callback takes the request only when it reads the same even number
// before and after the fields, so it takes a request whole or not at all
// (and then at its next block). The callback publishes its results first
// and then the sequence numbers it took (release); the getters load those
// (acquire) and answer the host's own request while the callback has not
// taken it yet. The callback releases readPosition after its ring reads and
// loopWritePos after its copy into the loop buffer, which ReadPosition and
// GetLoopBufferWritePosition load with acquire, so the host may refill the
// ring behind the one and read the recorded frames below the other. No lock
// and no read-modify-write: loads and stores only (plain moves on x86).
struct LoopPlayer {
  std::int16_t* source;             // ring of sourceFrames stereo frames, the host's
  CFlexioIf* engine;                // null after KVODestroy
  float* engineOut[2];              // 256 floats per channel
  float* engineIn[2];               // kEngineInFrames floats per channel
  std::int32_t readPos;             // callback: host frame count of the next frame to read
  std::int32_t sourceFrames;        // ring length in frames
  std::atomic<float> tempo;         // host: requested stretch factor
  float appliedTempo;               // callback: stretch factor last handed to the engine
  std::uint8_t seekPending;         // callback: a fading seek waits for this block's fade-out
  std::atomic<std::int32_t> seekTarget;  // host: target of the last Seek
  std::atomic<std::int32_t> position;    // callback: play position at the last block's end
  std::atomic<std::uint8_t> loopActive;  // callback: a loop is being recorded or replayed
  std::atomic<std::int32_t> loopLength;  // host: loop length of the last Seek, as asked
  float* loopBuffer;                     // interleaved output frames, the host's
  std::atomic<std::uint32_t> loopWritePos;   // callback: frames recorded
  std::uint32_t loopReadPos;                 // callback: replay position within the loop
  std::atomic<std::uint8_t> loopExitPending; // callback: the loop is left at its pass's end
  std::uint8_t seekReady;   // callback: 0 while the block ends in a fade-out
  std::uint8_t fadeInDone;  // callback: 0 while the next rendered block fades in
  std::atomic<std::int32_t> readPosition;  // callback: read index at the last block's end
  std::atomic<std::uint8_t> blockRead;     // host
  std::atomic<std::uint8_t> paused;        // callback: the output is silence
  std::uint8_t pauseRequested;             // callback: the block ends in a pause
  std::int32_t latencyOffset;    // frames subtracted for the play position
  std::int32_t speakerChannels;  // 4, 6, 8: fan-out width; else stereo
  std::atomic<std::uint8_t> bypass;  // host: copy straight through rather than stretch

  // Host requests beyond the fields above (the exports write them).
  std::atomic<std::uint32_t> seekSeq;  // sequence of the Seek request
  std::atomic<std::uint8_t> seekLoop;
  std::atomic<std::uint8_t> seekFade;
  std::atomic<std::uint8_t> seekPauseAfter;
  std::atomic<std::uint32_t> seekPauseGen;  // pause generation the pause-after was asked in
  // (generation << 1) | pause: the last effective SetPaused.
  std::atomic<std::uint32_t> pauseWord;
  std::atomic<std::uint32_t> exitSeq;      // sequence of the ExitLoop request
  std::atomic<std::uint32_t> exitSeekSeq;  // the Seek whose loop it leaves

  // What the callback took (it writes them, after its results).
  std::atomic<std::uint32_t> seekTaken;
  std::atomic<std::uint32_t> pauseTaken;  // a pause generation
  std::atomic<std::uint32_t> exitTaken;

  // The callback's own state.
  std::uint32_t activeLoopLength;  // frames of the loop in loopActive
  std::uint32_t loopChannels;      // floats per loop-buffer frame
  std::uint32_t loopSeekSeq;       // the Seek that started the loop
  std::uint8_t loopReplaying;      // the loop is recorded whole and replays
  std::uint8_t appliedBypass;      // the mode the ring is rendered in
  std::uint8_t switchPending;      // the mode changes at this block's fade-out
  std::uint8_t silentBefore;       // the last block was silence (paused)
  std::uint8_t cuePending;         // the pause goes back to the seek's target
  std::uint8_t cueFade;            // that seek asked for fades
  std::uint8_t pendingExit;        // an ExitLoop for the loop of the pending seek
  // A fading seek waiting for its fade-out, or the seek a pause goes back to.
  std::int32_t pendingTarget;
  std::uint8_t pendingLoop;
  std::int32_t pendingLoopLength;
  std::uint32_t pendingSeekSeq;
  std::uint32_t pauseGen;  // pause generation the block's pause was asked in
  // Engine output not yet handed out: carryFrames frames of engineOut from
  // frame carryStart on.
  std::uint32_t carryStart;
  std::uint32_t carryFrames;
  // Frames rendered (not replayed) in this call since its start or the last
  // restart of the rendering.
  std::uint32_t blockRendered;

  // Tests only: called at the points of DspHookPoint inside the callback.
  void (*testHook)(LoopPlayer* player, int point, void* context);
  void* testHookContext;
};

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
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
// Frames of every fade (a block shorter than that fades over its length).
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

// Writes frame i at out + i * stride floats: (planar[0][i], planar[1][i])
// repeated over FanOutWidth(width) floats, cut to the stride when the
// fan-out is wider, and zeros in the floats beyond the fan-out.
void PlanarToSpeakers(float* out, const float* const planar[2], std::uint32_t count,
                      std::int32_t width, std::uint32_t stride);

// The same fan-out straight from stereo 16-bit frames.
void Int16StereoToSpeakers(float* out, const std::int16_t* frames, std::uint32_t count,
                           std::int32_t width, std::uint32_t stride);

// Where the read callback calls a test's hook.
enum DspHookPoint {
  kHookRequestsTaken = 1,  // the block's requests are taken, nothing rendered
  kHookRendered = 2,       // the block is rendered, recorded or replayed, not faded
  kHookPublishing = 3,     // the block is done, the positions not yet published
};

// Whether a Seek's loop flag and loop length make a loop on this player: a
// loop length of 0 or below, or a player without a loop buffer, is no loop.
inline bool MakesLoop(const LoopPlayer* p, std::uint8_t loop, std::int32_t loopLength) {
  return loop != 0 && loopLength > 0 && p->loopBuffer != nullptr;
}

// A request of several fields: the exports make the sequence odd, write the
// fields and make it even again; the callback takes the request when it sees
// the same even sequence before and after reading them.
inline void BeginRequest(std::atomic<std::uint32_t>& seq) {
  seq.store(seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}

inline void EndRequest(std::atomic<std::uint32_t>& seq) {
  seq.store(seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The read callback: writes length frames of inchannels floats to
// outbuffer (inbuffer and outchannels are not read) and answers FMOD_OK.
// Silence while paused, without a player (no user data, or after
// KVODestroy) or without a ring. It takes the host's requests at the
// block's start (a pause, a seek, a loop exit, a bypass switch), assembles
// the block from the loop's replay, its recording and rendering, fades, and
// carries out at the block's end what waited for the fade-out. Host limits
// that the callback keeps safe rather than relies on: any block length and
// width; a read index outside [0, sourceFrames) addresses the ring slot
// index mod sourceFrames taken toward minus infinity; a loop length of 0 or
// below, or no loop buffer, is no loop; a block without width
// (inchannels <= 0) or without outbuffer is left alone. Nothing else is
// checked: the loop buffer must hold loopLength * inchannels floats.
FMOD_RESULT QTX_FMOD_CALLBACK DspRead(FMOD_DSP_STATE* state, float* inbuffer, float* outbuffer,
                                      unsigned int length, int inchannels, int outchannels);

}  // namespace qtxKvo
