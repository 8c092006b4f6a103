// A stand-in for the sound engine, for tests and the example host (never
// shipped): it loads a DSP plug-in at run time and drives its units the way
// the engine does.
//
// The library is fmodexp.dll on Windows and libfmodexp.so elsewhere; it also
// exports FMOD_DSP_GetUserData (declared in qtxFmodDsp.h) under the name the
// engine's library gives it (on 32-bit Windows the callee-pops decoration
// _FMOD_DSP_GetUserData@8), so a plug-in that imports it from the engine's
// library runs against this one.
// Link the CMake target fmodexp to use it.
//
// What it does with a plug-in, and only that: takes the description from the
// plug-in's FMODGetDSPDescription; makes units (a unit handle is the
// FMOD_DSP_STATE's instance) and calls create; hands parameters, read blocks
// and positions to the callbacks unchanged; calls release; skips every null
// callback (answering FMOD_OK). Parameter indices and channel counts are not
// checked, so tests reach the plug-in's own handling of them. A unit is kept
// even when its create callback fails, so a caller can see what the plug-in
// does after that; the caller decides whether to go on.
//
// Threads: no state is shared between units; each unit may be driven from
// the threads its plug-in allows. Nothing here allocates after StandInCreateUnit.
#pragma once

#include "platform/fmodex/qtxFmodDsp.h"

#if defined(_WIN32)
#define QTX_STANDIN_API
#else
#define QTX_STANDIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StandInPlugin StandInPlugin;

// Results of the stand-in's own calls that are not a callback's result.
enum { kStandInErrInvalidHandle = -1 };

// Loads the plug-in file (a file name such as "libswirl.dll", looked up in
// the executable's folder first, or a path) and takes its description. Null when
// the file does not load, has no FMODGetDSPDescription (on Windows under the
// decorated name _FMODGetDSPDescription@0) or that returns null.
QTX_STANDIN_API StandInPlugin* StandInLoadPlugin(const char* fileName);

// A plug-in whose description is already in this process (a plug-in linked
// statically into a test). Null for a null description.
QTX_STANDIN_API StandInPlugin* StandInWrapDescription(FMOD_DSP_DESCRIPTION* description);

// The description the plug-in handed out; null for a null plug-in.
QTX_STANDIN_API FMOD_DSP_DESCRIPTION* StandInGetDescription(const StandInPlugin* plugin);

// Unloads the plug-in. Release its units first. Null is ignored.
QTX_STANDIN_API void StandInUnloadPlugin(StandInPlugin* plugin);

// Makes a unit and calls the plug-in's create callback (when it has one);
// *createResult (when not null) receives its result. Null only when the
// plug-in is null or the unit's own memory cannot be allocated.
QTX_STANDIN_API FMOD_DSP* StandInCreateUnit(StandInPlugin* plugin, FMOD_RESULT* createResult);

// The unit's state as the callbacks see it; null for a null unit.
QTX_STANDIN_API FMOD_DSP_STATE* StandInGetState(FMOD_DSP* unit);

// Attaches the host's user data, which FMOD_DSP_GetUserData returns.
QTX_STANDIN_API FMOD_RESULT StandInSetUserData(FMOD_DSP* unit, void* userdata);

// The plug-in's setparameter callback with index and value unchanged.
QTX_STANDIN_API FMOD_RESULT StandInSetParameter(FMOD_DSP* unit, int index, float value);

// The plug-in's read callback over length interleaved frames: inbuffer holds
// length * inchannels floats, outbuffer room for what the plug-in writes.
QTX_STANDIN_API FMOD_RESULT StandInRead(FMOD_DSP* unit, float* inbuffer, float* outbuffer,
                                        unsigned int length, int inchannels, int outchannels);

// The plug-in's setposition callback.
QTX_STANDIN_API FMOD_RESULT StandInSetPosition(FMOD_DSP* unit, unsigned int position);

// Calls the plug-in's release callback and frees the unit; the handle is
// invalid afterwards. Null is ignored (FMOD_OK).
QTX_STANDIN_API FMOD_RESULT StandInReleaseUnit(FMOD_DSP* unit);

#ifdef __cplusplus
}  // extern "C"
#endif
