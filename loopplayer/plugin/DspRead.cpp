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

void ScaleFrame(float* frame, std::uint32_t channels, double gain) {
  for (std::uint32_t k = 0; k < channels; ++k) {
    const double x = static_cast<double>(frame[k]);
    frame[k] = static_cast<float>(x * gain);
  }
}

// Frames 0 ... 511 scaled by i/512 (those that the block has).
void FadeIn(float* out, std::uint32_t length, std::uint32_t channels) {
  const std::uint32_t n = std::min(length, kFadeFrames);
  for (std::uint32_t i = 0; i < n; ++i) {
    ScaleFrame(out + static_cast<std::size_t>(i) * channels, channels,
               static_cast<double>(i) / static_cast<double>(kFadeFrames));
  }
}

// Frame length - 512 + i scaled by 1 - i/512 (those that the block has).
void FadeOut(float* out, std::uint32_t length, std::uint32_t channels) {
  const std::uint32_t first = length < kFadeFrames ? kFadeFrames - length : 0;
  for (std::uint32_t i = first; i < kFadeFrames; ++i) {
    const std::uint32_t frame = length - kFadeFrames + i;
    ScaleFrame(out + static_cast<std::size_t>(frame) * channels, channels,
               1.0 - static_cast<double>(i) / static_cast<double>(kFadeFrames));
  }
}

void Silence(float* out, std::uint32_t length, std::uint32_t channels) {
  std::fill(out, out + static_cast<std::size_t>(length) * channels, 0.0f);
}

// One engine step: hands a changed tempo over, feeds the engine what it asks
// for and writes up to 256 frames at out. The request can exceed the
// staging (at very slow tempos right after a seek, and at high sample
// rates), so it is fed in pieces of at most kEngineInFrames; the engine
// returns its block with the last piece.
void EngineStep(LoopPlayer* p, float* out, std::uint32_t frames, std::int32_t width,
                std::uint32_t stride) {
  float* in[2] = {p->engineIn[0], p->engineIn[1]};
  float* engineOut[2] = {p->engineOut[0], p->engineOut[1]};
  std::int32_t need = p->engine->GetFramesNeeded();
  for (;;) {
    const std::int32_t piece = std::clamp(need, 0, kEngineInFrames);
    RingToPlanar(p, in, piece);
    p->readPos = AddFrames(p->readPos, piece);
    need -= piece;
    const std::int32_t got = p->engine->Process(in, piece, engineOut);
    if (need <= 0 || got == 0) break;
  }
  PlanarToSpeakers(out, engineOut, frames, width, stride);
}

// Step 5: renders length frames of `channels` floats.
void Render(LoopPlayer* p, float* outbuffer, std::uint32_t length, std::uint32_t channels) {
  const std::int32_t width = p->speakerChannels;
  // A fan-out wider than the block's frames is cut to the frame width, so
  // nothing is written past the block.
  const std::uint32_t fan = static_cast<std::uint32_t>(FanOutWidth(width));
  const std::uint32_t stride = std::min(fan, channels);
  std::uint32_t e = 0;
  while (e < length) {
    const float tempo = p->tempo.load(kRelaxed);
    // A NaN on either side counts as a change.
    if (!(tempo == p->appliedTempo)) {
      float pitch = 1.0f;
      p->engine->SetTempoExact(tempo, &pitch);
      p->appliedTempo = tempo;
    }
    float* out = outbuffer + static_cast<std::size_t>(e) * channels;
    if (p->bypass.load(kRelaxed) != 0) {
      std::uint32_t n = length - e;
      if (!HasRing(p)) {
        Silence(out, n, channels);
      } else {
        const std::int32_t off = RingSlot(p->readPos, p->sourceFrames);
        n = std::min(n, static_cast<std::uint32_t>(p->sourceFrames - off));
        Int16StereoToSpeakers(out, p->source + 2 * static_cast<std::size_t>(off), n, width,
                              stride);
      }
      p->readPos = AddFrames(p->readPos, static_cast<std::int32_t>(n));
      e += n;
    } else {
      // A block that is not a multiple of the step keeps only the part of
      // the last step that fits.
      const std::uint32_t frames =
          std::min(static_cast<std::uint32_t>(kEngineBlockFrames), length - e);
      EngineStep(p, out, frames, width, stride);
      e += static_cast<std::uint32_t>(kEngineBlockFrames);
    }
  }
}

// Step 8: the rest of the block comes from the loop buffer.
void Replay(LoopPlayer* p, float* outbuffer, std::uint32_t length, std::uint32_t channels) {
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t loopLength = p->loopLength.load(kRelaxed);
    if (p->loopActive.load(kRelaxed) == 0 || loopLength == 0) {
      // A Seek arrived mid-block: the rest is silence rather than whatever
      // the buffer held.
      Silence(outbuffer + static_cast<std::size_t>(done) * channels, length - done, channels);
      return;
    }
    const std::uint32_t from = p->loopReadPos.load(kRelaxed) % loopLength;
    std::uint32_t n = length - done;
    if (p->loopExitPending.load(kRelaxed) != 0) {
      // Leaving: the whole rest of the block, running on past the loop's end
      // into the block recorded by this call.
      p->loopActive.store(0, kRelaxed);
      p->loopExitPending.store(0, kRelaxed);
    } else {
      n = std::min(n, loopLength - from);
    }
    std::memcpy(outbuffer + static_cast<std::size_t>(done) * channels,
                p->loopBuffer + static_cast<std::size_t>(from) * channels,
                static_cast<std::size_t>(n) * channels * sizeof(float));
    p->loopReadPos.store(static_cast<std::uint32_t>(
                             (static_cast<std::uint64_t>(from) + n) % loopLength),
                         kRelaxed);
    done += n;
  }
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

void WritePair(float* frame, float left, float right, std::uint32_t floats) {
  for (std::uint32_t k = 0; k < floats; ++k) frame[k] = (k & 1u) == 0 ? left : right;
}

}  // namespace

void PlanarToSpeakers(float* out, const float* const planar[2], std::uint32_t count,
                      std::int32_t width, std::uint32_t stride) {
  const std::uint32_t floats = std::min(static_cast<std::uint32_t>(FanOutWidth(width)), stride);
  for (std::uint32_t i = 0; i < count; ++i) {
    WritePair(out + static_cast<std::size_t>(i) * stride, planar[0][i], planar[1][i], floats);
  }
}

void Int16StereoToSpeakers(float* out, const std::int16_t* frames, std::uint32_t count,
                           std::int32_t width, std::uint32_t stride) {
  const std::uint32_t floats = std::min(static_cast<std::uint32_t>(FanOutWidth(width)), stride);
  for (std::uint32_t i = 0; i < count; ++i) {
    WritePair(out + static_cast<std::size_t>(i) * stride, ConvertSample(frames[2 * i]),
              ConvertSample(frames[2 * i + 1]), floats);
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
  std::int32_t lat = p->latencyOffset;

  if (p->paused.load(kRelaxed) != 0) {
    Silence(outbuffer, L, channels);
    return FMOD_OK;
  }

  if (p->seekPending.load(std::memory_order_acquire) != 0 && p->seekReady.load(kRelaxed) != 0) {
    p->readPos = p->seekTarget.load(kRelaxed);
    p->seekPending.store(0, kRelaxed);
    p->engine->Reset();
  }

  // A loop of length 0, or one without a loop buffer, has nothing to record
  // into or replay: the player plays on as without a loop.
  const auto loopOn = [p] {
    return p->loopActive.load(kRelaxed) != 0 && p->loopLength.load(kRelaxed) != 0 &&
           p->loopBuffer != nullptr;
  };
  const bool replayOnly = loopOn() && p->loopExitPending.load(kRelaxed) == 0 &&
                          p->loopWritePos.load(kRelaxed) >= p->loopLength.load(kRelaxed);

  if (!replayOnly) {
    Render(p, outbuffer, L, channels);

    if (loopOn() && p->seekReady.load(kRelaxed) != 0) {
      const std::uint32_t at = p->loopWritePos.load(kRelaxed);
      std::memcpy(p->loopBuffer + static_cast<std::size_t>(at) * channels, outbuffer,
                  static_cast<std::size_t>(L) * channels * sizeof(float));
      // Released after the copy: the host that reads the count may read the
      // frames it covers.
      p->loopWritePos.store(at + L, std::memory_order_release);
    }

    bool fadeOut = false;
    // Acquire: a pause requested by a Seek comes with that Seek's fields.
    const bool pauseRequested = p->pauseRequested.load(std::memory_order_acquire) != 0;
    if (p->fadeInDone.load(kRelaxed) == 0) {
      if (p->seekReady.load(kRelaxed) != 0) {
        p->fadeInDone.store(1, kRelaxed);
        FadeIn(outbuffer, L, channels);
        fadeOut = pauseRequested;
      } else {
        fadeOut = true;
      }
    } else {
      fadeOut = p->seekReady.load(kRelaxed) == 0 || pauseRequested;
    }
    if (fadeOut) {
      if (!pauseRequested) p->seekReady.store(1, kRelaxed);
      FadeOut(outbuffer, L, channels);
      if (pauseRequested) {
        p->pauseRequested.store(0, kRelaxed);
        p->paused.store(1, kRelaxed);
      }
      if (p->seekPending.load(std::memory_order_acquire) != 0) {
        p->readPos = p->seekTarget.load(kRelaxed);
        p->seekPending.store(0, kRelaxed);
        // The position reads the target itself until the next block.
        lat = 0;
        p->engine->Reset();
      }
    }
  }

  if (loopOn() && p->loopWritePos.load(kRelaxed) >= p->loopLength.load(kRelaxed)) {
    Replay(p, outbuffer, L, channels);
  } else if (!loopOn() && p->loopActive.load(kRelaxed) != 0 &&
             p->loopExitPending.load(kRelaxed) != 0) {
    // A loop that plays on as no loop never completes its recording: its
    // exit is carried out at once, so GetIsLoopExit does not stay set.
    p->loopActive.store(0, kRelaxed);
    p->loopExitPending.store(0, kRelaxed);
  }

  // Released after the ring reads: the host may refill what lies behind it.
  p->readPosition.store(p->readPos, std::memory_order_release);
  // The play position: the ring frame that the block's first output frame
  // comes from, L frames before the end of the engine's output, which the
  // engine counts back from the end of what it was given.
  p->position.store(
      SubFrames(SubFrames(p->readPos, lat),
                p->engine->GetSourceLag(static_cast<std::int32_t>(std::min(L, 0x7fffffffu)))),
      kRelaxed);
  return FMOD_OK;
}

}  // namespace qtxKvo
