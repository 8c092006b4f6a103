// The C interface of libkvo, the time-stretching loop player DSP unit.
//
// The host creates a player with HNV, makes a sound-engine DSP unit from the
// description that FMODGetDSPDescription returns, attaches the player as the
// unit's user data before the unit first runs, and steers playback through
// the functions below; the unit's read callback renders every block.
//
// Every function is a plain C function with the caller-pops convention. A
// boolean crosses as one byte and only its low byte is read (any non-zero
// value is true); boolean results are 0 or 1. A null player is ignored: the
// setters do nothing and the getters answer 0.
//
// Threads: the functions may run on the host's threads while the unit's read
// callback runs on the sound engine's mixer thread; control passes through
// single fields of the player, without locks. KVODestroy and KVOClear must
// not overlap a read callback, and the unit must not run after KVODestroy
// (if it does, it writes silence). Only HNV allocates; the other functions
// and the unit's callbacks allocate nothing and never block.
//
// Ownership: the host owns the source ring and the loop buffer, which must
// outlive the unit; the player lives until KVOClear.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define KVO_API
#else
#define KVO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoopPlayer LoopPlayer;

// Makes a player over the host's ring `source` of sourceFrames interleaved
// 16-bit stereo frames (left, right), with the host's loop store loopBuffer
// (interleaved output frames: at least (loopLength + 2 * block - 1) * width
// floats for the longest loop the host asks for). unused1, unused2 and
// unused3 are accepted and not read. sampleRateHz: the mixer's rate.
// latencyOffset: frames that Position subtracts from the read index.
// speakerChannels: 4, 6 or 8 repeat the stereo pair that many floats wide;
// any other value gives stereo. bypass: copy the ring straight through
// instead of time-stretching. The player starts paused, at read index 0,
// with tempo 1.0 and no loop. Null when memory or the engine cannot be set up.
KVO_API LoopPlayer* HNV(int16_t* source, float* loopBuffer, int32_t sourceFrames, int32_t unused1,
                        int32_t unused2, uint32_t sampleRateHz, char unused3,
                        int32_t latencyOffset, int32_t speakerChannels, unsigned char bypass);

// Frees the player's engine and staging buffers and clears their pointers;
// the player itself stays until KVOClear. Harmless to call again (the unit's
// release callback also calls it).
KVO_API void KVODestroy(LoopPlayer* player);

// Frees the player (and its engine and buffers if KVODestroy has not run).
// Returns 0.
KVO_API int32_t KVOClear(LoopPlayer* player);

// Sets the frame where reading goes on (the host's frame count; kept
// non-negative by the host). loop: record the output from there on until
// loopLength frames are stored, then replay them until ExitLoop. fade: fade
// the current block out and the first block from position in (512 frames
// each) instead of jumping at the next block's start. pauseAfter: on a
// playing player, fade out at the end of the next block and pause.
// Position and ReadPosition read position at once.
KVO_API void Seek(LoopPlayer* player, int32_t position, unsigned char loop, unsigned char fade,
                  int32_t loopLength, unsigned char pauseAfter);

// Play position in frames: the ring frame (the host's frame count) that the
// first frame of the last block played through the engine comes from, less
// the latency offset (the seek target itself in the block that carries out a
// fading seek).
KVO_API int32_t Position(LoopPlayer* player);

// Read index as of the end of the last read callback (or the last Seek):
// the ring is filled ahead of it.
KVO_API int32_t ReadPosition(LoopPlayer* player);

// Stores the flag; nothing reads it.
KVO_API void BlockRead(LoopPlayer* player, unsigned char block);

// Asks an active loop to be left; nothing without one.
KVO_API void ExitLoop(LoopPlayer* player);

// Copy the ring straight through (true) or time-stretch (false), from the
// next 256-frame step on.
KVO_API void SetBypass(LoopPlayer* player, unsigned char bypass);

// true: silence from the next block on, and a pause requested through Seek
// is dropped. false on a paused player: play from the next block on; on a
// playing player nothing (a requested pause still takes effect).
KVO_API void SetPaused(LoopPlayer* player, unsigned char pause);

// 1 while the output is silence.
KVO_API unsigned char GetPaused(LoopPlayer* player);

// 1 while a requested loop exit has not yet been carried out.
KVO_API unsigned char GetIsLoopExit(LoopPlayer* player);

// The loop length of the last Seek, in frames.
KVO_API int32_t GetLoopLength(LoopPlayer* player);

// Frames recorded into the loop buffer since the last Seek.
KVO_API int32_t GetLoopBufferWritePosition(LoopPlayer* player);

// Stretch factor (output duration over input duration; the engine takes 0.1
// ... 10 and keeps its setting for other values), applied before the next
// 256-frame step. The pitch stays.
KVO_API void SetTempo(LoopPlayer* player, float tempo);

// Sets buffer[offset] ... buffer[offset + count - 1] (16-bit values, not
// frames) to 0; nothing for count 0 or a null buffer.
KVO_API void FillWithZero(int16_t* buffer, int32_t offset, uint32_t count);

#ifdef __cplusplus
}  // extern "C"
#endif
