// libkvo's exports, its DSP description and the release and set-position
// callbacks.
#include "loopplayer/plugin/LoopPlayer.h"

#include <cstdlib>
#include <cstring>
#include <new>

using qtxKvo::kEngineBlockFrames;
using qtxKvo::kEngineInFrames;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::uint8_t Flag(unsigned char value) { return value != 0 ? 1 : 0; }

FMOD_RESULT QTX_FMOD_CALLBACK DspRelease(FMOD_DSP_STATE* state) {
  void* userdata = nullptr;
  if (state) FMOD_DSP_GetUserData(state->instance, &userdata);
  KVODestroy(static_cast<LoopPlayer*>(userdata));
  return FMOD_OK;
}

FMOD_RESULT QTX_FMOD_CALLBACK DspSetPosition(FMOD_DSP_STATE*, unsigned int) { return FMOD_OK; }

// The three parameters are declared for the sound engine's user interface
// only: with no set- or get-parameter callback their values never reach the
// player (the tempo arrives through SetTempo).
FMOD_DSP_PARAMETERDESC g_parameters[3] = {
    {0.0f, 2.0f, 1.0f, "tempo", "%", "tempo"},
    {0.0f, 1.0f, 1.0f, "Level", "%", "Gain level Instant"},
    {0.0f, 8.0f, 2.0f, "Level", "%", "Gain multiply"},
};

FMOD_DSP_DESCRIPTION g_description = {
    "kvo",
    0x00010000u,
    0,
    nullptr,
    DspRelease,
    nullptr,
    qtxKvo::DspRead,
    DspSetPosition,
    3,
    g_parameters,
    nullptr,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
};

}  // namespace

extern "C" {

LoopPlayer* HNV(std::int16_t* source, float* loopBuffer, std::int32_t sourceFrames, std::int32_t,
                std::int32_t, std::uint32_t sampleRateHz, char, std::int32_t latencyOffset,
                std::int32_t speakerChannels, unsigned char bypass) {
  void* memory = std::malloc(sizeof(LoopPlayer));
  if (!memory) return nullptr;
  auto* p = new (memory) LoopPlayer{};
  p->tempo.store(1.0f, kRelaxed);
  p->appliedTempo = 1.0f;
  p->source = source;
  p->loopBuffer = loopBuffer;
  p->sourceFrames = sourceFrames;
  p->latencyOffset = latencyOffset;
  p->speakerChannels = speakerChannels;
  p->bypass.store(Flag(bypass), kRelaxed);
  p->appliedBypass = Flag(bypass);
  p->paused.store(1, kRelaxed);
  p->seekReady = 1;
  p->fadeInDone = 1;
  // The player has played nothing yet: its first block starts from silence.
  p->silentBefore = 1;
  bool ok = true;
  for (int c = 0; c < 2; ++c) {
    p->engineOut[c] = static_cast<float*>(std::calloc(kEngineBlockFrames, sizeof(float)));
    p->engineIn[c] = static_cast<float*>(std::calloc(kEngineInFrames, sizeof(float)));
    ok = ok && p->engineOut[c] && p->engineIn[c];
  }
  ok = ok && CFlexioIf::CreateInstance(&p->engine, kEngineBlockFrames, 2,
                                       static_cast<float>(sampleRateHz), 0) == ErrNone &&
       p->engine;
  if (!ok) {
    // A player without its engine or staging could not render a block.
    KVOClear(p);
    return nullptr;
  }
  float stretch = 1.0f;
  p->engine->SetStretchPitch(&stretch, 1.0f);
  return p;
}

void KVODestroy(LoopPlayer* player) {
  if (!player) return;
  if (player->engine) CFlexioIf::DestroyInstance(player->engine);
  player->engine = nullptr;
  for (int c = 0; c < 2; ++c) {
    std::free(player->engineIn[c]);
    std::free(player->engineOut[c]);
    player->engineIn[c] = nullptr;
    player->engineOut[c] = nullptr;
  }
}

std::int32_t KVOClear(LoopPlayer* player) {
  if (!player) return 0;
  // A host that frees the player without KVODestroy would otherwise leak the
  // engine; after KVODestroy this frees nothing more.
  KVODestroy(player);
  player->~LoopPlayer();
  std::free(player);
  return 0;
}

}  // extern "C"

namespace {

// What the host sees: its own request while the callback has not taken it,
// else what the callback did.
bool SeekOutstanding(const LoopPlayer* p) {
  return p->seekSeq.load(kRelaxed) != p->seekTaken.load(std::memory_order_acquire);
}

bool PausedView(const LoopPlayer* p) {
  const std::uint32_t word = p->pauseWord.load(kRelaxed);
  if ((word >> 1) != p->pauseTaken.load(std::memory_order_acquire)) return (word & 1u) != 0;
  return p->paused.load(kRelaxed) != 0;
}

bool LoopActiveView(const LoopPlayer* p) {
  if (SeekOutstanding(p)) {
    return qtxKvo::MakesLoop(p, p->seekLoop.load(kRelaxed), p->loopLength.load(kRelaxed));
  }
  return p->loopActive.load(kRelaxed) != 0;
}

bool LoopExitView(const LoopPlayer* p) {
  if (p->exitSeq.load(kRelaxed) != p->exitTaken.load(std::memory_order_acquire)) {
    return p->exitSeekSeq.load(kRelaxed) == p->seekSeq.load(kRelaxed);
  }
  return !SeekOutstanding(p) && p->loopExitPending.load(kRelaxed) != 0;
}

}  // namespace

extern "C" {

void Seek(LoopPlayer* player, std::int32_t position, unsigned char loop, unsigned char fade,
          std::int32_t loopLength, unsigned char pauseAfter) {
  if (!player) return;
  const std::uint32_t pauseGen = player->pauseWord.load(kRelaxed) >> 1;
  // A pause asked by a Seek that the callback has not taken yet stays asked.
  const bool carried = SeekOutstanding(player) && player->seekPauseAfter.load(kRelaxed) != 0 &&
                       player->seekPauseGen.load(kRelaxed) == pauseGen;
  const bool pause = (pauseAfter != 0 && !PausedView(player)) || carried;
  qtxKvo::BeginRequest(player->seekSeq);
  player->seekTarget.store(position, kRelaxed);
  player->seekLoop.store(Flag(loop), kRelaxed);
  player->seekFade.store(Flag(fade), kRelaxed);
  player->loopLength.store(loopLength, kRelaxed);
  player->seekPauseAfter.store(pause ? 1 : 0, kRelaxed);
  player->seekPauseGen.store(pauseGen, kRelaxed);
  qtxKvo::EndRequest(player->seekSeq);
}

std::int32_t Position(LoopPlayer* player) {
  if (!player) return 0;
  return SeekOutstanding(player) ? player->seekTarget.load(kRelaxed)
                                 : player->position.load(kRelaxed);
}

std::int32_t ReadPosition(LoopPlayer* player) {
  if (!player) return 0;
  return SeekOutstanding(player) ? player->seekTarget.load(kRelaxed)
                                 : player->readPosition.load(std::memory_order_acquire);
}

void BlockRead(LoopPlayer* player, unsigned char block) {
  if (player) player->blockRead.store(Flag(block), kRelaxed);
}

void ExitLoop(LoopPlayer* player) {
  if (!player || !LoopActiveView(player) || LoopExitView(player)) return;
  qtxKvo::BeginRequest(player->exitSeq);
  player->exitSeekSeq.store(player->seekSeq.load(kRelaxed), kRelaxed);
  qtxKvo::EndRequest(player->exitSeq);
}

void SetBypass(LoopPlayer* player, unsigned char bypass) {
  if (player) player->bypass.store(Flag(bypass), kRelaxed);
}

void SetPaused(LoopPlayer* player, unsigned char pause) {
  if (!player) return;
  const std::uint32_t next = (player->pauseWord.load(kRelaxed) >> 1) + 1;
  if (pause != 0) {
    player->pauseWord.store((next << 1) | 1u, std::memory_order_release);
  } else if (PausedView(player)) {
    player->pauseWord.store(next << 1, std::memory_order_release);
  }
}

unsigned char GetPaused(LoopPlayer* player) { return player && PausedView(player) ? 1 : 0; }

unsigned char GetIsLoopExit(LoopPlayer* player) {
  return player && LoopExitView(player) ? 1 : 0;
}

std::int32_t GetLoopLength(LoopPlayer* player) {
  return player ? player->loopLength.load(kRelaxed) : 0;
}

std::int32_t GetLoopBufferWritePosition(LoopPlayer* player) {
  if (!player || SeekOutstanding(player)) return 0;
  return static_cast<std::int32_t>(player->loopWritePos.load(std::memory_order_acquire));
}

void SetTempo(LoopPlayer* player, float tempo) {
  if (player) player->tempo.store(tempo, kRelaxed);
}

void FillWithZero(std::int16_t* buffer, std::int32_t offset, std::uint32_t count) {
  if (!buffer || count == 0) return;
  std::memset(buffer + offset, 0, static_cast<std::size_t>(count) * sizeof(std::int16_t));
}

// The address of the static description, the same on every call. On Windows
// the .def file exports it as _FMODGetDSPDescription@0.
QTX_FMOD_PLUGIN_EXPORT FMOD_DSP_DESCRIPTION* QTX_FMOD_CALLBACK FMODGetDSPDescription(void) {
  return &g_description;
}

}  // extern "C"
