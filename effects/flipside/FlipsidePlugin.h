// dsp_flipside: the channel-pair router ("Flip Side") as a sound-engine DSP
// unit. In a four-channel block it copies input channels 0 and 1 to the
// front (selection 0) or the rear (selection 2) output pair and silences the
// other pair; any other selection silences the frame. Other input channel
// counts pass through unchanged. The input and the output may differ in their
// channel counts: output channels that no input channel (or routed pair)
// feeds are silence.
#pragma once

#include "platform/fmodex/qtxFmodDsp.h"

namespace qtxFlipside {

// The plug-in's static description (what FMODGetDSPDescription returns).
FMOD_DSP_DESCRIPTION* FlipsideDescription();

}  // namespace qtxFlipside
