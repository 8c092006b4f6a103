/* TavloUtils2: the C interface of the beat, onset and tempo analysis library. */
#pragma once

#include <stdint.h>

/* Plain C functions with the caller-pops calling convention. */
#if defined(_WIN32)
#define TAVLO_CALL __cdecl
#else
#define TAVLO_CALL
#endif

/* The one export macro: the library builds with hidden visibility and a
   version script (Linux) or a .def file (Windows) listing exactly these
   names; users of the header see plain declarations. */
#if defined(TAVLO_BUILDING_LIBRARY) && !defined(_WIN32)
#define TAVLO_EXPORT __attribute__((visibility("default")))
#else
#define TAVLO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The only interface version Create accepts. */
enum { kTavloInterfaceVersion = 23 };

/* One analysis of one track, opaque to the host. */
typedef struct TavloHandle TavloHandle;

/* A boolean argument: one byte, of which only the low byte is read (0 false,
   anything else true). */
typedef uint8_t TavloBool;

/* One onset as GetOnsets reports it: 16 bytes, little-endian, records
   contiguous. */
typedef struct TavloOnset {
  int32_t position; /* sample frames from the first frame given to Preprocess */
  float strength;   /* (0, 0.950213]: 1 - exp(-3 s / smax) of the merged peaks */
  float tempo;      /* 0 for onsets */
  float weight;     /* 0 for onsets */
} TavloOnset;

/* The use of one handle: Create; Preprocess for consecutive pieces of the
   track; Finish once; the readers in any order; Destroy. Calls on one handle
   must not overlap; the library starts no thread and takes no lock. Every
   position is in sample frames at the sample rate given to Create, counted
   from the first frame given to Preprocess. No exception leaves any of
   these functions; a null handle gives the neutral answer (null, 0, -1,
   0.0, or nothing done). */

/* A new analysis. version must be kTavloInterfaceVersion; sampleRate in Hz,
   at least 11025. Null for another version, a sample rate below 11025 or too
   large for the analysis' buffers, and when memory runs out. */
TAVLO_EXPORT TavloHandle* TAVLO_CALL Create(int32_t version, int32_t sampleRate);

/* Releases everything of the handle; the onset array of GetOnsets goes with
   it. Null does nothing. */
TAVLO_EXPORT void TAVLO_CALL Destroy(TavloHandle* handle);

/* Feeds numFrames interleaved 16-bit stereo frames (L0 R0 L1 R1 ...); only
   the left channel is analysed. reserved is not read. numFrames of 0 or less,
   or null frames, feed nothing. With wantTempo set, returns a tempo in BPM
   estimated afresh from the 24-second excerpt once that excerpt is full
   (each such call runs a whole estimate), else 0.0. After Finish nothing is
   fed and the answer is 0.0. */
TAVLO_EXPORT float TAVLO_CALL Preprocess(TavloHandle* handle, int32_t reserved, int32_t numFrames,
                                         const int16_t* frames, TavloBool wantTempo);

/* Finishes the analysis and returns the average beat tempo in BPM (0.0 when
   there are no beats, as for a track with 6 onsets or fewer). A second call
   returns the first one's result without analysing again. */
TAVLO_EXPORT float TAVLO_CALL Finish(TavloHandle* handle);

/* The number of beats; 0 before Finish. */
TAVLO_EXPORT int32_t TAVLO_CALL GetNumMarks(TavloHandle* handle);

/* Writes the positions of the first min(count, GetNumMarks) beats into
   positions[0 ...]; the rest of the array is left untouched. Nothing for a
   count of 0 or less or null positions. */
TAVLO_EXPORT void TAVLO_CALL GetMarks(TavloHandle* handle, int32_t count, int32_t* positions);

/* Index 0 ... 7 of the beat that starts the first 8-beat cycle; -1 before
   Finish. */
TAVLO_EXPORT int32_t TAVLO_CALL GetFirstDownBeat(TavloHandle* handle);

/* The number of onsets; 0 before Finish. */
TAVLO_EXPORT int32_t TAVLO_CALL GetNumOnsets(TavloHandle* handle);

/* The onsets, GetNumOnsets of them, in the library's own array, valid until
   Destroy; null before Finish. */
TAVLO_EXPORT const TavloOnset* TAVLO_CALL GetOnsets(TavloHandle* handle);

/* Function types for looking the exports up by name at run time. */
typedef TavloHandle*(TAVLO_CALL* TavloCreateFn)(int32_t version, int32_t sampleRate);
typedef void(TAVLO_CALL* TavloDestroyFn)(TavloHandle* handle);
typedef float(TAVLO_CALL* TavloPreprocessFn)(TavloHandle* handle, int32_t reserved,
                                             int32_t numFrames, const int16_t* frames,
                                             TavloBool wantTempo);
typedef float(TAVLO_CALL* TavloFinishFn)(TavloHandle* handle);
typedef int32_t(TAVLO_CALL* TavloGetNumMarksFn)(TavloHandle* handle);
typedef void(TAVLO_CALL* TavloGetMarksFn)(TavloHandle* handle, int32_t count, int32_t* positions);
typedef int32_t(TAVLO_CALL* TavloGetFirstDownBeatFn)(TavloHandle* handle);
typedef int32_t(TAVLO_CALL* TavloGetNumOnsetsFn)(TavloHandle* handle);
typedef const TavloOnset*(TAVLO_CALL* TavloGetOnsetsFn)(TavloHandle* handle);

#ifdef __cplusplus
}
#endif
