// The stand-in sound engine: run-time loading of a DSP plug-in and the units
// made from its description.
#include "platform/fmodex/StandInEngine.h"

#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

// Loads a DSP plug-in module, or wraps a description already in the process, and drives units
// through the callbacks that description names. Loading resolves the entry point, calls it once
// and keeps the returned pointer; creating a unit copies that pointer into a zeroed unit, and
// later calls go straight from the unit to the callback. Units keep no link to the plug-in record,
// yet their callbacks live in its module, so they must be released before it is unloaded.
struct StandInPlugin {
#ifdef _WIN32
  HMODULE module;
#else
  void* module;
#endif
  FMOD_DSP_DESCRIPTION* description;
};

// The engine's unit: the state the callbacks see first, so the unit's address
// and the handle in state.instance are the same.
struct FMOD_DSP {
  FMOD_DSP_STATE state;
  FMOD_DSP_DESCRIPTION* description;
  void* userdata;
};

namespace {

#ifdef _WIN32
// The entry under the name a callee-pops function of no arguments exports.
constexpr const char* kEntryName = "_FMODGetDSPDescription@0";
#else
constexpr const char* kEntryName = "FMODGetDSPDescription";
#endif

void CloseModule(StandInPlugin* plugin) {
  if (!plugin->module) return;
#ifdef _WIN32
  FreeLibrary(plugin->module);
#else
  dlclose(plugin->module);
#endif
  plugin->module = nullptr;
}

}  // namespace

extern "C" {

StandInPlugin* StandInLoadPlugin(const char* fileName) {
  if (!fileName) return nullptr;
  // Zeroed memory matters: module and description must read as null if a later step fails, because
  // the cleanup below tests both.
  auto* plugin = static_cast<StandInPlugin*>(std::calloc(1, sizeof(StandInPlugin)));
  if (!plugin) return nullptr;
  FMOD_GETDSPDESCRIPTION entry = nullptr;
#ifdef _WIN32
  plugin->module = LoadLibraryA(fileName);
  if (plugin->module) {
    entry = reinterpret_cast<FMOD_GETDSPDESCRIPTION>(
        reinterpret_cast<void*>(GetProcAddress(plugin->module, kEntryName)));
  }
#else
  // A bare file name is looked up in the executable's folder, where every
  // built library lands (as Windows does), then in the working folder.
  bool hasSlash = false;
  for (const char* c = fileName; *c; ++c) hasSlash = hasSlash || *c == '/';
  if (hasSlash) {
    // RTLD_NOW makes unresolved symbols fail the load here instead of in a later callback;
    // RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries loaded later.
    plugin->module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  } else {
    char path[4096];
    // readlink writes no terminator and returns -1 on failure, which leaves n at 0 and so selects
    // the working folder.
    const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
    while (n > 0 && path[n - 1] != '/') --n;
    // With the executable at /opt/app/host, n is 9, so libswirl.so is tried as
    // /opt/app/libswirl.so and then as ./libswirl.so.
    for (int attempt = 0; attempt < 2 && !plugin->module; ++attempt) {
      std::size_t m = n;
      if (attempt == 1 || m == 0) {
        // The leading "./" gives the name a slash, so dlopen takes it as a path and does not
        // search the system library folders.
        path[0] = '.';
        path[1] = '/';
        m = 2;
      }
      const char* c = fileName;
      // The bound m + 1 keeps one byte free for the terminator.
      for (; *c && m + 1 < sizeof path; ++c) path[m++] = *c;
      if (*c) break;  // too long for the buffer
      path[m] = '\0';
      plugin->module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (plugin->module) {
    entry = reinterpret_cast<FMOD_GETDSPDESCRIPTION>(dlsym(plugin->module, kEntryName));
  }
#endif
  if (entry) plugin->description = entry();
  // One exit serves a failed load, a missing entry and an entry that returned null.
  if (!plugin->description) {
    CloseModule(plugin);
    std::free(plugin);
    return nullptr;
  }
  return plugin;
}

StandInPlugin* StandInWrapDescription(FMOD_DSP_DESCRIPTION* description) {
  if (!description) return nullptr;
  auto* plugin = static_cast<StandInPlugin*>(std::calloc(1, sizeof(StandInPlugin)));
  if (!plugin) return nullptr;
  // module stays null, so unloading this record frees only the record.
  plugin->description = description;
  return plugin;
}

FMOD_DSP_DESCRIPTION* StandInGetDescription(const StandInPlugin* plugin) {
  return plugin ? plugin->description : nullptr;
}

void StandInUnloadPlugin(StandInPlugin* plugin) {
  if (!plugin) return;
  CloseModule(plugin);
  std::free(plugin);
}

FMOD_DSP* StandInCreateUnit(StandInPlugin* plugin, FMOD_RESULT* createResult) {
  // Preset before the checks, so it reads FMOD_OK even when null is returned; callers must test
  // the pointer as well.
  if (createResult) *createResult = FMOD_OK;
  if (!plugin || !plugin->description) return nullptr;
  auto* unit = static_cast<FMOD_DSP*>(std::calloc(1, sizeof(FMOD_DSP)));
  if (!unit) return nullptr;
  // Set before create runs, so the callback can already pass the handle to FMOD_DSP_GetUserData;
  // the user data is still null then.
  unit->state.instance = unit;
  unit->description = plugin->description;
  const FMOD_RESULT result =
      unit->description->create ? unit->description->create(&unit->state) : FMOD_OK;
  if (createResult) *createResult = result;
  return unit;
}

FMOD_DSP_STATE* StandInGetState(FMOD_DSP* unit) { return unit ? &unit->state : nullptr; }

FMOD_RESULT StandInSetUserData(FMOD_DSP* unit, void* userdata) {
  if (!unit) return kStandInErrInvalidHandle;
  unit->userdata = userdata;
  return FMOD_OK;
}

FMOD_RESULT StandInSetParameter(FMOD_DSP* unit, int index, float value) {
  if (!unit) return kStandInErrInvalidHandle;
  if (!unit->description->setparameter) return FMOD_OK;
  return unit->description->setparameter(&unit->state, index, value);
}

FMOD_RESULT StandInRead(FMOD_DSP* unit, float* inbuffer, float* outbuffer, unsigned int length,
                        int inchannels, int outchannels) {
  if (!unit) return kStandInErrInvalidHandle;
  if (!unit->description->read) return FMOD_OK;
  return unit->description->read(&unit->state, inbuffer, outbuffer, length, inchannels,
                                 outchannels);
}

FMOD_RESULT StandInSetPosition(FMOD_DSP* unit, unsigned int position) {
  if (!unit) return kStandInErrInvalidHandle;
  if (!unit->description->setposition) return FMOD_OK;
  return unit->description->setposition(&unit->state, position);
}

FMOD_RESULT StandInReleaseUnit(FMOD_DSP* unit) {
  if (!unit) return FMOD_OK;
  // The callback needs the state, so it runs before the free; the unit is freed even when release
  // reports an error.
  const FMOD_RESULT result =
      unit->description->release ? unit->description->release(&unit->state) : FMOD_OK;
  std::free(unit);
  return result;
}

FMOD_RESULT QTX_FMOD_CALLBACK FMOD_DSP_GetUserData(FMOD_DSP* dsp, void** userdata) {
  if (!dsp || !userdata) return kStandInErrInvalidHandle;
  *userdata = dsp->userdata;
  return FMOD_OK;
}

}  // extern "C"
