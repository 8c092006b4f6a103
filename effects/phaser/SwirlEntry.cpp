// libswirl's one export.
#include "effects/phaser/SwirlPlugin.h"

// The address of the static description, the same on every call. On Windows
// the .def file exports it as _FMODGetDSPDescription@0.
extern "C" QTX_FMOD_PLUGIN_EXPORT FMOD_DSP_DESCRIPTION* QTX_FMOD_CALLBACK
FMODGetDSPDescription(void) {
  return qtxSwirl::SwirlDescription();
}
