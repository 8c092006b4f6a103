// Our own declarations of the sound engine's DSP plug-in records, results and
// callback forms, as far as the plug-ins of this tree rely on them.
//
// Layout: fields in the engine's order, 32-bit integers and pointer-sized
// callback fields, so the records match the engine's on 32-bit Windows. Every
// callback and the plug-in entry FMODGetDSPDescription use the callee-pops
// convention on 32-bit Windows (QTX_FMOD_CALLBACK); elsewhere the macro is
// empty and the platform's own convention applies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define QTX_FMOD_CALLBACK __stdcall
#else
#define QTX_FMOD_CALLBACK
#endif

// Makes a plug-in's FMODGetDSPDescription visible. On Windows the export comes
// from the plug-in's .def file alone (which gives it the decorated name
// _FMODGetDSPDescription@0), so the function carries no attribute there.
#if defined(_WIN32)
#define QTX_FMOD_PLUGIN_EXPORT
#else
#define QTX_FMOD_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

// The engine's own function that a plug-in calls. On Windows it is linked
// through the engine library's import library, so it needs no attribute.
#if defined(_WIN32)
#define QTX_FMOD_IMPORT
#else
#define QTX_FMOD_IMPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// 32-bit result of every callback and engine call; 0 is success.
typedef int32_t FMOD_RESULT;
enum { FMOD_OK = 0 };
// The result a create callback gives when it cannot allocate its record.
enum { kFmodResultCreateFailed = 40 };

// The engine's handle of one DSP unit; opaque to plug-ins.
typedef struct FMOD_DSP FMOD_DSP;

// Handed to every callback of a unit.
typedef struct FMOD_DSP_STATE {
  FMOD_DSP* instance;  // the unit's handle
  void* plugindata;    // the plug-in's per-unit record, set by create
} FMOD_DSP_STATE;

typedef FMOD_RESULT(QTX_FMOD_CALLBACK* FMOD_DSP_CREATECALLBACK)(FMOD_DSP_STATE* state);
typedef FMOD_RESULT(QTX_FMOD_CALLBACK* FMOD_DSP_RELEASECALLBACK)(FMOD_DSP_STATE* state);
// length interleaved frames; inchannels and outchannels floats per frame.
typedef FMOD_RESULT(QTX_FMOD_CALLBACK* FMOD_DSP_READCALLBACK)(FMOD_DSP_STATE* state,
                                                              float* inbuffer, float* outbuffer,
                                                              unsigned int length, int inchannels,
                                                              int outchannels);
typedef FMOD_RESULT(QTX_FMOD_CALLBACK* FMOD_DSP_SETPOSITIONCALLBACK)(FMOD_DSP_STATE* state,
                                                                     unsigned int position);
typedef FMOD_RESULT(QTX_FMOD_CALLBACK* FMOD_DSP_SETPARAMCALLBACK)(FMOD_DSP_STATE* state,
                                                                  int index, float value);

// One parameter of a plug-in, in a static array of numparameters records.
typedef struct FMOD_DSP_PARAMETERDESC {
  float min;
  float max;
  float defaultval;
  char name[16];            // zero-filled
  char label[16];           // zero-filled
  const char* description;  // static string
} FMOD_DSP_PARAMETERDESC;

// The static description a plug-in hands out. None of this tree's plug-ins
// fills reset, getparameter or config; they are kept as pointer-sized slots.
typedef struct FMOD_DSP_DESCRIPTION {
  char name[32];  // zero-filled
  uint32_t version;
  int32_t channels;
  FMOD_DSP_CREATECALLBACK create;
  FMOD_DSP_RELEASECALLBACK release;
  void* reset;
  FMOD_DSP_READCALLBACK read;
  FMOD_DSP_SETPOSITIONCALLBACK setposition;
  int32_t numparameters;
  FMOD_DSP_PARAMETERDESC* paramdesc;
  FMOD_DSP_SETPARAMCALLBACK setparameter;
  void* getparameter;
  void* config;
  int32_t configwidth;
  int32_t configheight;
  void* userdata;
} FMOD_DSP_DESCRIPTION;

// The form of a plug-in's entry point.
typedef FMOD_DSP_DESCRIPTION*(QTX_FMOD_CALLBACK* FMOD_GETDSPDESCRIPTION)(void);

// The user data the host attached to a unit; imported by name from the sound
// engine's library (fmodexp.dll on Windows, where the callee-pops decoration
// makes the name _FMOD_DSP_GetUserData@8).
QTX_FMOD_IMPORT FMOD_RESULT QTX_FMOD_CALLBACK FMOD_DSP_GetUserData(FMOD_DSP* dsp, void** userdata);

#ifdef __cplusplus
}  // extern "C"
#endif

#if defined(__cplusplus) && (defined(__i386__) || defined(_M_IX86))
// The records as the engine reads them on 32-bit x86: every field at its
// offset, no padding.
static_assert(sizeof(FMOD_DSP_STATE) == 8);
static_assert(offsetof(FMOD_DSP_STATE, instance) == 0);
static_assert(offsetof(FMOD_DSP_STATE, plugindata) == 4);

static_assert(sizeof(FMOD_DSP_PARAMETERDESC) == 48);
static_assert(offsetof(FMOD_DSP_PARAMETERDESC, min) == 0);
static_assert(offsetof(FMOD_DSP_PARAMETERDESC, max) == 4);
static_assert(offsetof(FMOD_DSP_PARAMETERDESC, defaultval) == 8);
static_assert(offsetof(FMOD_DSP_PARAMETERDESC, name) == 12);
static_assert(offsetof(FMOD_DSP_PARAMETERDESC, label) == 28);
static_assert(offsetof(FMOD_DSP_PARAMETERDESC, description) == 44);

static_assert(sizeof(FMOD_DSP_DESCRIPTION) == 92);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, name) == 0);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, version) == 32);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, channels) == 36);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, create) == 40);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, release) == 44);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, reset) == 48);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, read) == 52);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, setposition) == 56);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, numparameters) == 60);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, paramdesc) == 64);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, setparameter) == 68);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, getparameter) == 72);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, config) == 76);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, configwidth) == 80);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, configheight) == 84);
static_assert(offsetof(FMOD_DSP_DESCRIPTION, userdata) == 88);
#endif
