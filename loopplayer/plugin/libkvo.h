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
// callback runs on the sound engine's mixer thread. They never wait for the
// callback: the control functions (Seek, SetPaused, ExitLoop, SetBypass,
// SetTempo, BlockRead) write a request, and the callback takes each request
// whole at its next block (or the block after, when the request was being
// written as the block began) and carries it out. The getters answer what
// the host last asked for until the callback has taken it, and what the
// callback last did from then on, as each getter says below. The calls for
// one player must come one after another (from any thread, not two at
// once). KVODestroy and KVOClear must not overlap a read callback, and the
// unit must not run after KVODestroy (if it does, it writes silence). Only
// HNV allocates; the other functions and the unit's callbacks allocate
// nothing, take no lock and never block.
//
// Blocks: the unit plays one stream whatever the sound engine's block
// length (1 frame or more); every frame written is as wide as the block
// (its inchannels), with silence in the channels beyond the fan-out.
// Playback through the engine lags the read index by the engine's latency.
//
// Seeks, pauses and bypass: a Seek without fade jumps at the next block. A
// fading Seek plays the next block on from where it was, fades its end out,
// and fades the following block in from the target (when the player is
// paused, or resumes in that block, there is nothing to fade out: the first
// block it plays fades in from the target). A fade runs over 512 frames, or
// over the whole block when the block is shorter. A Seek with pauseAfter
// fades the next block out and pauses; the resume then starts at the
// target (fading in when the Seek asked for fades). SetPaused(true) silences
// from the next block on, without a fade. Switching bypass while playing
// fades the current block out and the next one in, from the frame being
// played, with the engine restarted; while a loop is active the switch waits
// until the loop is left.
//
// Loops: a Seek with loop set and a loop length above 0 records the output
// from its target on until loopLength frames are stored (the first pass
// lasts exactly loopLength frames), then replays them, seamlessly, until
// ExitLoop. ExitLoop lets the current pass finish (the recording pass, or a
// replay pass) and goes on playing from the frame after the recorded part,
// without a gap or a repeated frame. A fading Seek or a pause that comes
// during the replay fades the replay out. A loop length of 0 or below, or a
// player without a loop buffer, means no loop: playback goes on and nothing
// is recorded.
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
// (interleaved output frames as wide as the sound engine's blocks: at least
// loopLength * width floats for the longest loop the host asks for; null
// when the host records no loops). unused1, unused2 and unused3 are accepted
// and not read. sampleRateHz: the mixer's rate. latencyOffset: frames that
// Position subtracts from the ring frame being played. speakerChannels: 4, 6
// or 8 repeat the stereo pair that many floats wide; any other value gives
// stereo.
// bypass: copy the ring straight through instead of time-stretching. The
// player starts paused, at read index 0, with tempo 1.0 and no loop. Null
// when memory or the engine cannot be set up.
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
// loopLength frames are stored, then replay them until ExitLoop (no loop
// when loopLength is 0 or below). fade: fade the current block out and the
// first block from position in instead of jumping at the next block's start.
// pauseAfter: on a playing player, fade out at the end of the next block
// and pause, the resume starting at position (a pause asked by an earlier
// Seek that has not taken effect yet stays asked). Position and
// ReadPosition read position at once, GetLoopBufferWritePosition 0 and
// GetIsLoopExit 0, until the callback has carried the seek out.
KVO_API void Seek(LoopPlayer* player, int32_t position, unsigned char loop, unsigned char fade,
                  int32_t loopLength, unsigned char pauseAfter);

// Play position in frames, as of the end of the last read callback: the ring
// frame (the host's frame count) that the first frame the block rendered
// comes from, through the engine or straight in bypass, less the latency
// offset; while a loop replays, the frame that rendering goes on from. The
// seek target itself after the block that carries out a fading seek, or a
// pause that goes back to its seek's target; the target of a Seek that the
// callback has not taken yet.
KVO_API int32_t Position(LoopPlayer* player);

// Read index as of the end of the last read callback, or the target of a
// Seek that the callback has not taken yet: the ring is filled ahead of it.
// While a loop replays it stands still.
KVO_API int32_t ReadPosition(LoopPlayer* player);

// Stores the flag; nothing reads it.
KVO_API void BlockRead(LoopPlayer* player, unsigned char block);

// Asks the active loop (that of the last Seek) to be left at the end of its
// current pass; nothing without one. A later Seek drops the request.
KVO_API void ExitLoop(LoopPlayer* player);

// Copy the ring straight through (true) or time-stretch (false): the switch
// fades the current block out and the next one in (at once while paused;
// after the loop while a loop is active).
KVO_API void SetBypass(LoopPlayer* player, unsigned char bypass);

// true: silence from the next block on, and a pause requested through Seek
// is dropped. false on a paused player (as GetPaused answers): play from the
// next block on; on a playing player nothing (a pause requested through
// Seek still takes effect).
KVO_API void SetPaused(LoopPlayer* player, unsigned char pause);

// The pause the host last asked for with SetPaused until the callback has
// taken it; from then on 1 while the callback plays silence (also after a
// pause requested through Seek has taken effect).
KVO_API unsigned char GetPaused(LoopPlayer* player);

// 1 from ExitLoop until the callback has left the loop (at the end of its
// pass); 0 after a later Seek.
KVO_API unsigned char GetIsLoopExit(LoopPlayer* player);

// The loop length of the last Seek, in frames, as asked.
KVO_API int32_t GetLoopLength(LoopPlayer* player);

// Frames recorded into the loop buffer since the last Seek (0 until the
// callback has taken it; at most the loop length): the host may read the
// frames below it.
KVO_API int32_t GetLoopBufferWritePosition(LoopPlayer* player);

// Stretch factor (output duration over input duration; the engine takes 0.1
// ... 10 and keeps its setting for other values), applied before the
// engine's next 256-frame step. The pitch stays.
KVO_API void SetTempo(LoopPlayer* player, float tempo);

// Sets buffer[offset] ... buffer[offset + count - 1] (16-bit values, not
// frames) to 0; nothing for count 0 or a null buffer.
KVO_API void FillWithZero(int16_t* buffer, int32_t offset, uint32_t count);

#ifdef __cplusplus
}  // extern "C"
#endif
