// The example host: a command-line program that loads the libraries at run
// time and drives them the way the application does.
#include <cstdio>
#include <cstring>

#include "HostModes.h"

namespace {

// The modes, the first being the default when no mode is named. A new mode
// is a file of its own with its run function declared in HostModes.h and
// one line here.
const qtxHost::HostMode kModes[] = {
    {"analyse", "[--block FRAMES] [--library PATH] [--bpm BPM] [--seconds S] [--rate HZ] [FILE]",
     "stream FILE (default: a built-in drum pattern) through TavloUtils2 and print "
     "bpm, tempo24, downbeat, beat and onset lines",
     qtxHost::RunAnalysisMode},
    {"effects",
     "lowpass|phaser|flipside [--cutoff HZ] [--set INDEX=VALUE]... [--block FRAMES] "
     "[--seconds S] [FILE] OUT.wav",
     "run FILE (default: the drum pattern) through libmuffle (mono mix-down, cut-off in Hz, "
     "designed for 44100 Hz), libswirl or dsp_flipside (four channels; --set 0=2 for the "
     "rear pair) and write OUT.wav",
     qtxHost::RunEffectsMode},
    {"stretch",
     "--tempo T [--block FRAMES] [--channels C] [--seek FRAME[,fade]] "
     "[--loop START,LENGTH,PASSES] [--seconds S] [--float] [FILE] OUT.wav",
     "play FILE (default: the drum pattern) through libkvo at tempo T (output duration over\n"
     "      input duration, 0.1 ... 10: 1.25 plays 25 % slower) and write OUT.wav (16-bit, or\n"
     "      32-bit float with --float); the sound engine's mixer asks for blocks of FRAMES\n"
     "      frames (default 1024) of C channels (2, 4, 6 or 8; default 2); after 1 s of output\n"
     "      the player seeks to input frame FRAME (fading out and in with ',fade'); 1 s after\n"
     "      that (or after 1 s without a seek) it seeks to START with a loop of LENGTH output\n"
     "      frames, which it records and replays PASSES times before ExitLoop; S seconds of\n"
     "      output (default: the whole input at tempo T, plus the loop's replays)",
     qtxHost::RunStretchMode},
};

void PrintUsage(const char* program) {
  std::fprintf(stderr, "usage: %s [MODE] [ARGUMENTS]\n", program);
  for (const qtxHost::HostMode& mode : kModes) {
    std::fprintf(stderr, "  %s %s\n      %s\n", mode.name, mode.usage, mode.summary);
  }
  std::fprintf(stderr, "without a mode name the first mode (%s) runs\n", kModes[0].name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(argv[0]);
    return 0;
  }
  if (argc > 1) {
    for (const qtxHost::HostMode& mode : kModes) {
      if (std::strcmp(argv[1], mode.name) == 0) return mode.run(argc - 2, argv + 2);
    }
  }
  return kModes[0].run(argc - 1, argv + 1);
}
