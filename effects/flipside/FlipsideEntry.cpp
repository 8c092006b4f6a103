// dsp_flipside's one export.
#include "effects/flipside/FlipsidePlugin.h"

// The address of the static description, the same on every call. On Windows
// the .def file exports it as _FMODGetDSPDescription@0.
extern "C" QTX_FMOD_PLUGIN_EXPORT FMOD_DSP_DESCRIPTION* QTX_FMOD_CALLBACK
FMODGetDSPDescription(void) {
  return qtxFlipside::FlipsideDescription();
}
