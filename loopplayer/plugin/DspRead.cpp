// libkvo's read callback: silence while paused, seeks with fades, rendering
// through the time-stretch engine or straight from the ring, the fan-out of
// the stereo pair, loop recording and replay, and the reported positions.
#include <algorithm>
#include <cstring>

#include "common/SampleFormat.h"
#include "loopplayer/plugin/LoopPlayer.h"

namespace qtxKvo {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The read index moves in the host's frame count with two's-complement
// wrap-around, so a count that passes 2^31 - 1 stays defined.
std::int32_t AddFrames(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t SubFrames(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Ring slot of a read index: the remainder taken toward minus infinity, so a
// negative index still addresses a frame inside the ring.
std::int32_t RingSlot(std::int32_t index, std::int32_t frames) {
  const std::int32_t r = index % frames;
  return r < 0 ? r + frames : r;
}

bool HasRing(const LoopPlayer* p) { return p->source != nullptr && p->sourceFrames > 0; }

// Converts count frames from the ring, starting at the read index, into
// planar[c][0 ...], wrapping at the ring's end as often as needed. Without a
// ring the frames are silence.
void RingToPlanar(const LoopPlayer* p, float* const planar[2], std::int32_t count) {
  if (!HasRing(p)) {
    for (int c = 0; c < 2; ++c) std::fill(planar[c], planar[c] + count, 0.0f);
    return;
  }
  std::int32_t done = 0;
  while (done < count) {
    const std::int32_t off = RingSlot(AddFrames(p->readPos, done), p->sourceFrames);
    const std::int32_t n = std::min(count - done, p->sourceFrames - off);
    Int16StereoToPlanar(planar, done, p->source + 2 * static_cast<std::size_t>(off), n);
    done += n;
  }
}

void Hook(LoopPlayer* p, DspHookPoint point) {
  if (p->testHook) p->testHook(p, point, p->testHookContext);
}

void ScaleFrame(float* frame, std::uint32_t channels, double gain) {
  for (std::uint32_t k = 0; k < channels; ++k) {
    const double x = static_cast<double>(frame[k]);
    frame[k] = static_cast<float>(x * gain);
  }
}

// Fades run over F = min(512, length) frames, the gain moving by 1/F a
// frame: in from 0 (frame i at i/F, the frame after the fade at 1), out from
// 1 (frame length - F + i at 1 - i/F, the last at 1/F, followed by silence or
// a fade-in from 0).
std::uint32_t FadeFrames(std::uint32_t length) { return std::min(length, kFadeFrames); }

void FadeIn(float* out, std::uint32_t length, std::uint32_t channels) {
  const std::uint32_t n = FadeFrames(length);
  for (std::uint32_t i = 0; i < n; ++i) {
    ScaleFrame(out + static_cast<std::size_t>(i) * channels, channels,
               static_cast<double>(i) / static_cast<double>(n));
  }
}

void FadeOut(float* out, std::uint32_t length, std::uint32_t channels) {
  const std::uint32_t n = FadeFrames(length);
  for (std::uint32_t i = 0; i < n; ++i) {
    ScaleFrame(out + static_cast<std::size_t>(length - n + i) * channels, channels,
               1.0 - static_cast<double>(i) / static_cast<double>(n));
  }
}

void Silence(float* out, std::uint32_t length, std::uint32_t channels) {
  std::fill(out, out + static_cast<std::size_t>(length) * channels, 0.0f);
}

// Copies frames between layouts of toWidth and fromWidth floats a frame: the
// common floats, and zeros in the rest of a wider destination frame.
void CopyFrames(float* to, std::uint32_t toWidth, const float* from, std::uint32_t fromWidth,
                std::uint32_t frames) {
  if (toWidth == fromWidth) {
    std::memcpy(to, from, static_cast<std::size_t>(frames) * toWidth * sizeof(float));
    return;
  }
  const std::uint32_t common = std::min(toWidth, fromWidth);
  for (std::uint32_t f = 0; f < frames; ++f) {
    float* t = to + static_cast<std::size_t>(f) * toWidth;
    const float* s = from + static_cast<std::size_t>(f) * fromWidth;
    std::copy(s, s + common, t);
    std::fill(t + common, t + toWidth, 0.0f);
  }
}

// The ring frame (before the latency offset) that the output frame `back`
// frames before the next one to be played comes from. In bypass every
// output frame is one ring frame; through the engine the engine tells how
// far its output lags the input it was given, counted from the end of what
// it returned, of which the carry is still to be played.
std::int32_t SourceFrame(const LoopPlayer* p, std::uint32_t back) {
  if (p->appliedBypass != 0) return SubFrames(p->readPos, static_cast<std::int32_t>(back));
  const std::uint32_t held = std::min(back + p->carryFrames, 0x7fffffffu);
  return SubFrames(p->readPos, p->engine->GetSourceLag(static_cast<std::int32_t>(held)));
}

// The ring frame that the next output frame plays (before the latency
// offset).
std::int32_t PlayedFrame(const LoopPlayer* p) { return SourceFrame(p, 0); }

// One engine step: hands a changed tempo over, feeds the engine what it asks
// for and leaves its 256 frames in engineOut as the carry. The request can
// exceed the staging (at very slow tempos right after a seek, and at high
// sample rates), so it is fed in pieces of at most kEngineInFrames; the
// engine returns its block with the last piece. A step that returns no block
// gives silence rather than the last step's frames.
void EngineStep(LoopPlayer* p) {
  const float tempo = p->tempo.load(kRelaxed);
  // A NaN on either side counts as a change.
  if (!(tempo == p->appliedTempo)) {
    float pitch = 1.0f;
    p->engine->SetTempoExact(tempo, &pitch);
    p->appliedTempo = tempo;
  }
  float* in[2] = {p->engineIn[0], p->engineIn[1]};
  float* engineOut[2] = {p->engineOut[0], p->engineOut[1]};
  std::int32_t need = p->engine->GetFramesNeeded();
  std::int32_t got = -1;
  for (;;) {
    const std::int32_t piece = std::clamp(need, 0, kEngineInFrames);
    RingToPlanar(p, in, piece);
    p->readPos = AddFrames(p->readPos, piece);
    need -= piece;
    got = p->engine->Process(in, piece, engineOut);
    if (need <= 0 || got == 0) break;
  }
  if (got != 0) {
    for (int c = 0; c < 2; ++c) std::fill(engineOut[c], engineOut[c] + kEngineBlockFrames, 0.0f);
  }
  p->carryStart = 0;
  p->carryFrames = static_cast<std::uint32_t>(kEngineBlockFrames);
}

// Renders exactly `frames` frames of `channels` floats at out, in the
// applied mode. Through the engine the carry goes first, and a step's frames
// beyond the block stay in the carry for the next call, so the output is
// one stream whatever the block lengths.
void Render(LoopPlayer* p, float* out, std::uint32_t frames, std::uint32_t channels) {
  const std::int32_t width = p->speakerChannels;
  while (frames > 0) {
    std::uint32_t n = frames;
    if (p->appliedBypass != 0) {
      if (!HasRing(p)) {
        Silence(out, n, channels);
      } else {
        const std::int32_t off = RingSlot(p->readPos, p->sourceFrames);
        n = std::min(n, static_cast<std::uint32_t>(p->sourceFrames - off));
        Int16StereoToSpeakers(out, p->source + 2 * static_cast<std::size_t>(off), n, width,
                              channels);
      }
      p->readPos = AddFrames(p->readPos, static_cast<std::int32_t>(n));
    } else {
      if (p->carryFrames == 0) EngineStep(p);
      n = std::min(n, p->carryFrames);
      const float* planar[2] = {p->engineOut[0] + p->carryStart, p->engineOut[1] + p->carryStart};
      PlanarToSpeakers(out, planar, n, width, channels);
      p->carryStart += n;
      p->carryFrames -= n;
    }
    p->blockRendered += n;
    out += static_cast<std::size_t>(n) * channels;
    frames -= n;
  }
}

// Rendering starts afresh at ring frame `from` in the requested mode: the
// engine is reset and the carry dropped.
void Restart(LoopPlayer* p, std::int32_t from) {
  p->readPos = from;
  p->engine->Reset();
  p->carryStart = 0;
  p->carryFrames = 0;
  p->blockRendered = 0;
  p->appliedBypass = p->bypass.load(kRelaxed) != 0 ? 1 : 0;
  p->switchPending = 0;
}

// Carries out the seek in the pending fields: rendering restarts at the
// target, and the seek's loop, if it makes one, starts recording.
void StartPendingSeek(LoopPlayer* p) {
  Restart(p, p->pendingTarget);
  const bool loop = MakesLoop(p, p->pendingLoop, p->pendingLoopLength);
  p->activeLoopLength = loop ? static_cast<std::uint32_t>(p->pendingLoopLength) : 0;
  p->loopChannels = 0;
  p->loopSeekSeq = p->pendingSeekSeq;
  p->loopReplaying = 0;
  p->loopReadPos = 0;
  p->loopWritePos.store(0, std::memory_order_release);
  p->loopExitPending.store(loop && p->pendingExit != 0 ? 1 : 0, kRelaxed);
  p->loopActive.store(loop ? 1 : 0, kRelaxed);
  p->pendingExit = 0;
}

void LeaveLoop(LoopPlayer* p) {
  p->loopActive.store(0, kRelaxed);
  p->loopExitPending.store(0, kRelaxed);
  p->loopReplaying = 0;
}

// The block's frames, in order: the loop's replay, the recording pass (the
// block that completes it goes on replaying from the loop's start, so the
// first pass lasts exactly the loop's length), rendering. A loop that is left
// is left at the end of its pass, and rendering goes on from the frame after
// the recorded part. A block that ends in a fading seek's fade-out records
// nothing: the seek replaces the loop at the block's end.
void Assemble(LoopPlayer* p, float* out, std::uint32_t length, std::uint32_t channels) {
  std::uint32_t done = 0;
  while (done < length) {
    float* at = out + static_cast<std::size_t>(done) * channels;
    const std::uint32_t rest = length - done;
    if (p->loopActive.load(kRelaxed) != 0) {
      const std::uint32_t loopLength = p->activeLoopLength;
      if (p->loopReplaying != 0) {
        if (p->loopReadPos == 0 && p->loopExitPending.load(kRelaxed) != 0) {
          LeaveLoop(p);
          continue;
        }
        const std::uint32_t n = std::min(rest, loopLength - p->loopReadPos);
        CopyFrames(at, channels,
                   p->loopBuffer + static_cast<std::size_t>(p->loopReadPos) * p->loopChannels,
                   p->loopChannels, n);
        p->loopReadPos += n;
        if (p->loopReadPos == loopLength) p->loopReadPos = 0;
        done += n;
        continue;
      }
      if (p->seekPending == 0) {
        const std::uint32_t written = p->loopWritePos.load(kRelaxed);
        if (written == 0) p->loopChannels = channels;
        const std::uint32_t n = std::min(rest, loopLength - written);
        Render(p, at, n, channels);
        CopyFrames(p->loopBuffer + static_cast<std::size_t>(written) * p->loopChannels,
                   p->loopChannels, at, channels, n);
        // Released after the copy: the host that reads the count may read
        // the frames it covers.
        p->loopWritePos.store(written + n, std::memory_order_release);
        if (written + n == loopLength) {
          if (p->loopExitPending.load(kRelaxed) != 0) {
            LeaveLoop(p);
          } else {
            p->loopReplaying = 1;
            p->loopReadPos = 0;
          }
        }
        done += n;
        continue;
      }
    }
    Render(p, at, rest, channels);
    done = length;
  }
}

// What the callback has taken of the host's requests, published at the
// block's end.
struct Taken {
  std::uint32_t seek;
  std::uint32_t pause;  // generation
  std::uint32_t exit;
};

// Sequence numbers and generations only grow (modulo 2^32): a is newer than
// b when it lies less than half the range ahead of it.
bool Newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// The last effective SetPaused: pausing silences from this block on and
// drops a pause requested through Seek; resuming plays from this block on.
void TakePause(LoopPlayer* p, Taken* taken) {
  const std::uint32_t word = p->pauseWord.load(std::memory_order_acquire);
  if ((word >> 1) == taken->pause) return;
  taken->pause = word >> 1;
  if ((word & 1u) != 0) {
    p->paused.store(1, kRelaxed);
    p->pauseRequested = 0;
    p->cuePending = 0;
  } else {
    p->paused.store(0, kRelaxed);
  }
}

// A new Seek, taken whole or left for the next block. One without fade, or
// one that finds the output silent (nothing to fade out), is carried out at
// once; a fading one at the block's end. A pause asked with it (and not
// superseded by a SetPaused since) ends this block; when the block already
// plays from the target, the pause goes back to the target, so that the
// resume starts there.
void TakeSeek(LoopPlayer* p, Taken* taken, bool fromSilence) {
  const std::uint32_t seq = p->seekSeq.load(std::memory_order_acquire);
  if (seq == taken->seek || (seq & 1u) != 0) return;
  const std::int32_t target = p->seekTarget.load(kRelaxed);
  const std::uint8_t loop = p->seekLoop.load(kRelaxed);
  const std::uint8_t fade = p->seekFade.load(kRelaxed);
  const std::int32_t loopLength = p->loopLength.load(kRelaxed);
  const std::uint8_t pauseAfter = p->seekPauseAfter.load(kRelaxed);
  const std::uint32_t pauseGen = p->seekPauseGen.load(kRelaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (p->seekSeq.load(kRelaxed) != seq) return;
  // A pause-after asked after a SetPaused that this block has not taken
  // waits for the next block, which takes them in order.
  if (pauseAfter != 0 && Newer(pauseGen, taken->pause)) return;
  taken->seek = seq;

  p->pendingTarget = target;
  p->pendingLoop = loop;
  p->pendingLoopLength = loopLength;
  p->pendingSeekSeq = seq;
  p->pendingExit = 0;
  p->cuePending = 0;
  const bool pause = pauseAfter != 0 && pauseGen == taken->pause;
  if (fade == 0 || fromSilence) {
    p->seekPending = 0;
    StartPendingSeek(p);
    p->fadeInDone = fade != 0 ? 0 : 1;
    p->cuePending = pause ? 1 : 0;
    p->cueFade = fade;
  } else {
    p->seekPending = 1;
    p->seekReady = 0;
  }
  if (pause) {
    p->pauseRequested = 1;
    p->pauseGen = pauseGen;
    p->seekReady = 0;
  }
}

// A new ExitLoop, taken whole or left for the next block. It leaves the loop
// of the Seek it was asked after, nothing else.
void TakeExit(LoopPlayer* p, Taken* taken) {
  const std::uint32_t seq = p->exitSeq.load(std::memory_order_acquire);
  if (seq == taken->exit || (seq & 1u) != 0) return;
  const std::uint32_t seekSeq = p->exitSeekSeq.load(kRelaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (p->exitSeq.load(kRelaxed) != seq) return;
  // An exit asked after a Seek that this block has not taken waits for the
  // block that takes the seek.
  if (Newer(seekSeq, taken->seek)) return;
  taken->exit = seq;
  if (p->seekPending != 0 && seekSeq == p->pendingSeekSeq) {
    p->pendingExit = 1;
  } else if (p->loopActive.load(kRelaxed) != 0 && seekSeq == p->loopSeekSeq) {
    p->loopExitPending.store(1, kRelaxed);
  }
}

// The results first, then what was taken (released): a getter that sees a
// request taken sees the results of the block that took it.
void Publish(LoopPlayer* p, const Taken& taken, std::int32_t lat, bool positions) {
  if (positions) {
    // Released after the ring reads: the host may refill what lies behind it.
    p->readPosition.store(p->readPos, std::memory_order_release);
    // The play position: where the first frame this block rendered came
    // from (the next frame to play when it rendered none, as during a
    // loop's replay).
    p->position.store(SubFrames(SourceFrame(p, p->blockRendered), lat), kRelaxed);
  }
  p->seekTaken.store(taken.seek, std::memory_order_release);
  p->pauseTaken.store(taken.pause, std::memory_order_release);
  p->exitTaken.store(taken.exit, std::memory_order_release);
}

}  // namespace

float ConvertSample(std::int16_t x) {
  // x * 2^-15 * 0.9f is exact in double (at most 40 significant bits), so the
  // one rounding is the conversion to float.
  const double scaled = static_cast<double>(x) * static_cast<double>(kInt16ToFloat);
  return static_cast<float>(scaled * static_cast<double>(kSourceGain));
}

std::int32_t FanOutWidth(std::int32_t speakerChannels) {
  return (speakerChannels == 4 || speakerChannels == 6 || speakerChannels == 8) ? speakerChannels
                                                                                 : 2;
}

void Int16StereoToPlanar(float* const planar[2], std::int32_t index, const std::int16_t* frames,
                         std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    planar[0][index + i] = ConvertSample(frames[2 * i]);
    planar[1][index + i] = ConvertSample(frames[2 * i + 1]);
  }
}

namespace {

// The pair over the fan-out's floats (cut to the frame's width), zeros in the
// rest of the frame.
void WritePair(float* frame, float left, float right, std::uint32_t floats, std::uint32_t stride) {
  for (std::uint32_t k = 0; k < floats; ++k) frame[k] = (k & 1u) == 0 ? left : right;
  for (std::uint32_t k = floats; k < stride; ++k) frame[k] = 0.0f;
}

std::uint32_t PairFloats(std::int32_t width, std::uint32_t stride) {
  return std::min(static_cast<std::uint32_t>(FanOutWidth(width)), stride);
}

}  // namespace

void PlanarToSpeakers(float* out, const float* const planar[2], std::uint32_t count,
                      std::int32_t width, std::uint32_t stride) {
  const std::uint32_t floats = PairFloats(width, stride);
  if (floats == 2 && stride == 2) {
    for (std::uint32_t i = 0; i < count; ++i) {
      out[2 * static_cast<std::size_t>(i)] = planar[0][i];
      out[2 * static_cast<std::size_t>(i) + 1] = planar[1][i];
    }
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    WritePair(out + static_cast<std::size_t>(i) * stride, planar[0][i], planar[1][i], floats,
              stride);
  }
}

void Int16StereoToSpeakers(float* out, const std::int16_t* frames, std::uint32_t count,
                           std::int32_t width, std::uint32_t stride) {
  const std::uint32_t floats = PairFloats(width, stride);
  if (floats == 2 && stride == 2) {
    for (std::uint32_t i = 0; i < 2 * count; ++i) out[i] = ConvertSample(frames[i]);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    WritePair(out + static_cast<std::size_t>(i) * stride, ConvertSample(frames[2 * i]),
              ConvertSample(frames[2 * i + 1]), floats, stride);
  }
}

FMOD_RESULT QTX_FMOD_CALLBACK DspRead(FMOD_DSP_STATE* state, float*, float* outbuffer,
                                      unsigned int length, int inchannels, int) {
  void* userdata = nullptr;
  if (state) FMOD_DSP_GetUserData(state->instance, &userdata);
  auto* p = static_cast<LoopPlayer*>(userdata);
  if (!outbuffer || inchannels <= 0) return FMOD_OK;
  const auto channels = static_cast<std::uint32_t>(inchannels);
  const std::uint32_t L = length;

  // Without a player (no user data, or after KVODestroy) there is nothing
  // to play from.
  if (!p || !p->engine || !p->engineIn[0] || !p->engineIn[1] || !p->engineOut[0] ||
      !p->engineOut[1]) {
    Silence(outbuffer, L, channels);
    return FMOD_OK;
  }
  Taken taken = {p->seekTaken.load(kRelaxed), p->pauseTaken.load(kRelaxed),
                 p->exitTaken.load(kRelaxed)};

  TakePause(p, &taken);
  if (p->paused.load(kRelaxed) != 0) {
    Silence(outbuffer, L, channels);
    p->silentBefore = 1;
    Publish(p, taken, 0, false);
    return FMOD_OK;
  }
  std::int32_t lat = p->latencyOffset;
  const bool fromSilence = p->silentBefore != 0;
  p->silentBefore = 0;
  p->blockRendered = 0;

  TakeSeek(p, &taken, fromSilence);
  TakeExit(p, &taken);
  // A bypass switch goes through a fade-out and a fade-in, from the frame
  // being played, with the engine restarted; a loop keeps its mode until it
  // is left.
  const std::uint8_t wantBypass = p->bypass.load(kRelaxed) != 0 ? 1 : 0;
  if (wantBypass != p->appliedBypass && p->loopActive.load(kRelaxed) == 0) {
    if (fromSilence) {
      Restart(p, PlayedFrame(p));
      p->fadeInDone = 0;
    } else {
      p->switchPending = 1;
      p->seekReady = 0;
    }
  }
  Hook(p, kHookRequestsTaken);

  Assemble(p, outbuffer, L, channels);
  Hook(p, kHookRendered);

  if (p->fadeInDone == 0) {
    FadeIn(outbuffer, L, channels);
    p->fadeInDone = 1;
  }
  if (p->seekReady == 0) {
    FadeOut(outbuffer, L, channels);
    p->seekReady = 1;
    bool pausing = false;
    if (p->pauseRequested != 0) {
      p->pauseRequested = 0;
      // A SetPaused since the pause was asked supersedes it; the callback
      // takes that at its next block.
      pausing = (p->pauseWord.load(std::memory_order_acquire) >> 1) == p->pauseGen;
      if (pausing) p->paused.store(1, kRelaxed);
    }
    // Whatever follows a fade-out fades in, except the resume at a seek
    // without fade.
    p->fadeInDone = 0;
    if (p->seekPending != 0) {
      p->seekPending = 0;
      StartPendingSeek(p);
      // The position reads the target itself until the next block.
      lat = 0;
    } else if (pausing && p->cuePending != 0) {
      const std::uint8_t exiting = p->loopExitPending.load(kRelaxed);
      p->pendingExit = exiting;
      StartPendingSeek(p);
      p->fadeInDone = p->cueFade != 0 ? 0 : 1;
      lat = 0;
    } else if (p->switchPending != 0) {
      Restart(p, PlayedFrame(p));
    }
    p->switchPending = 0;
    p->cuePending = 0;
  }
  Hook(p, kHookPublishing);
  Publish(p, taken, lat, true);
  return FMOD_OK;
}

}  // namespace qtxKvo
