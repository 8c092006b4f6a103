// libswirl: the phaser engine as a sound-engine DSP unit.
//
// The unit runs one CPhaser at 44100 Hz with 2 channels whatever rate the
// sound engine mixes at. Its six parameters are handed over lock-free from
// setparameter to the next read, and passed to the engine unscaled, so the
// engine's own ranges decide what takes effect (the declared range is 0 ... 100).
//
// Input channels 0 and 1 (a mono input feeds both) are phased into output
// channels 0 and 1; a four-channel output repeats the pair on channels 2 and
// 3, other outputs take channels 2 on from the input, silent where the input
// has fewer channels. Input and output channel counts may differ.
#pragma once

#include <atomic>
#include <cstdint>

#include "effects/phaser/CPhaserIf.h"
#include "platform/fmodex/qtxFmodDsp.h"

namespace qtxSwirl {

// Frames the unit's two channel buffers hold; longer blocks run in pieces.
inline constexpr std::uint32_t kSwirlBufferFrames = 22096;
inline constexpr int kSwirlNumParams = 6;

// One unit's record, in the state's plugindata from create to release.
//
// Parameter hand-over: setparameter writes pending[i], then a new
// sequence[i] (release); read compares sequence[i] with the last one it saw
// (acquire) and only then reads pending[i]. A value written while read is
// between the two is seen again by the next read, so none is lost.
struct swirl_instance {
  qtxPhaser::CPhaserIf* phaser;
  float* left;   // kSwirlBufferFrames floats
  float* right;  // kSwirlBufferFrames floats
  std::atomic<float> pending[kSwirlNumParams];  // -1.0 until a value arrives
  std::atomic<std::uint32_t> sequence[kSwirlNumParams];
  std::uint32_t applied[kSwirlNumParams];  // read's copy of sequence (read only)
};

// The plug-in's static description (what FMODGetDSPDescription returns).
FMOD_DSP_DESCRIPTION* SwirlDescription();

}  // namespace qtxSwirl
