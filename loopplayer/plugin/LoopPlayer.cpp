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
  p->paused.store(1, kRelaxed);
  p->pauseRequested.store(0, kRelaxed);
  p->readPos = 0;
  p->readPosition.store(0, kRelaxed);
  p->position.store(0, kRelaxed);
  p->loopActive.store(0, kRelaxed);
  p->loopExitPending.store(0, kRelaxed);
  p->seekPending.store(0, kRelaxed);
  p->seekReady.store(1, kRelaxed);
  p->fadeInDone.store(1, kRelaxed);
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

void Seek(LoopPlayer* player, std::int32_t position, unsigned char loop, unsigned char fade,
          std::int32_t loopLength, unsigned char pauseAfter) {
  if (!player) return;
  player->seekTarget.store(position, kRelaxed);
  player->readPosition.store(position, kRelaxed);
  player->position.store(position, kRelaxed);
  player->loopActive.store(Flag(loop), kRelaxed);
  player->loopLength.store(static_cast<std::uint32_t>(loopLength), kRelaxed);
  player->loopWritePos.store(0, kRelaxed);
  player->loopReadPos.store(0, kRelaxed);
  const std::uint8_t ready = fade != 0 ? 0 : 1;
  player->seekReady.store(ready, kRelaxed);
  player->fadeInDone.store(ready, kRelaxed);
  player->loopExitPending.store(0, kRelaxed);
  // Everything above is visible to the callback that sees this flag.
  player->seekPending.store(1, std::memory_order_release);
  if (pauseAfter != 0 && player->paused.load(kRelaxed) == 0) {
    // Released after the flag: a callback that sees the request also sees
    // the seek, and carries both out at the same fade-out.
    player->pauseRequested.store(1, std::memory_order_release);
  }
}

std::int32_t Position(LoopPlayer* player) {
  return player ? player->position.load(kRelaxed) : 0;
}

std::int32_t ReadPosition(LoopPlayer* player) {
  return player ? player->readPosition.load(std::memory_order_acquire) : 0;
}

void BlockRead(LoopPlayer* player, unsigned char block) {
  if (player) player->blockRead.store(Flag(block), kRelaxed);
}

void ExitLoop(LoopPlayer* player) {
  if (player && player->loopActive.load(kRelaxed) != 0) {
    player->loopExitPending.store(1, kRelaxed);
  }
}

void SetBypass(LoopPlayer* player, unsigned char bypass) {
  if (player) player->bypass.store(Flag(bypass), kRelaxed);
}

void SetPaused(LoopPlayer* player, unsigned char pause) {
  if (!player) return;
  if (pause != 0) {
    player->paused.store(1, kRelaxed);
    player->pauseRequested.store(0, kRelaxed);
  } else if (player->paused.load(kRelaxed) != 0) {
    player->paused.store(0, kRelaxed);
    player->pauseRequested.store(0, kRelaxed);
  }
}

unsigned char GetPaused(LoopPlayer* player) { return player ? player->paused.load(kRelaxed) : 0; }

unsigned char GetIsLoopExit(LoopPlayer* player) {
  return player ? player->loopExitPending.load(kRelaxed) : 0;
}

std::int32_t GetLoopLength(LoopPlayer* player) {
  return player ? static_cast<std::int32_t>(player->loopLength.load(kRelaxed)) : 0;
}

std::int32_t GetLoopBufferWritePosition(LoopPlayer* player) {
  return player ? static_cast<std::int32_t>(player->loopWritePos.load(std::memory_order_acquire))
                : 0;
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
