// The example host's modes: each mode is a command of its own in a file of
// its own, listed in main.cpp's table.
#pragma once

#include <cstdlib>

namespace qtxHost {

// One mode: its name on the command line, a usage line for the arguments
// after the name, a one-line summary, and the function that runs it with
// those arguments (argv[0] is the first argument after the mode name).
// run returns the process's exit code.
struct HostMode {
  const char* name;
  const char* usage;
  const char* summary;
  int (*run)(int argc, char** argv);
};

// "analyse": streams a track through TavloUtils2 and prints its results
// (AnalysisMode.cpp).
int RunAnalysisMode(int argc, char** argv);

// "effects": runs a track through libmuffle, libswirl or dsp_flipside and
// writes the result as a WAV file (EffectsMode.cpp).
int RunEffectsMode(int argc, char** argv);

// "stretch": plays a track through libkvo at another tempo, with an optional
// seek and loop, and writes the result as a WAV file (StretchMode.cpp).
int RunStretchMode(int argc, char** argv);

// Reads a number that fills the whole of text; false when it does not.
inline bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace qtxHost
