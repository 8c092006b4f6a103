// The host's effects mode: runs a track through libmuffle (called directly),
// or through libswirl or dsp_flipside as DSP units of the stand-in sound
// engine, and writes the result as a 16-bit WAV file to listen to.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AudioSource.h"
#include "HostLibrary.h"
#include "HostModes.h"
#include "WavWriter.h"
#include "common/SampleFormat.h"
#include "platform/fmodex/StandInEngine.h"

namespace qtxHost {

namespace {

// Turns the arguments into an EffectOptions, opens the track and hands both to one of two block
// loops. RunLowpass takes kLowpass; RunPlugin takes the other two effects and tells them apart by
// kFlipside, which sets the library name and the channel count. Each loop opens its own library
// and output file, borrows the source, and reads it block by block until Read returns 0. The exit
// code is 2 for arguments that are not understood, 1 when opening, loading, creating or writing
// fails, and 0 otherwise.
enum class Effect { kLowpass, kPhaser, kFlipside };

struct Setting {
  int index;
  float value;
};

// Filled by ParseOptions, then passed on as const. RunLowpass alone reads cutoffHz, and RunPlugin
// alone reads settings. An empty input selects the drum pattern, so pattern.seconds has no effect
// when a file is named.
struct EffectOptions {
  Effect effect = Effect::kLowpass;
  float cutoffHz = 1000.0f;
  std::vector<Setting> settings;
  std::int32_t blockFrames = 1024;
  std::string input;
  std::string output;
  DrumPattern pattern;
};

// "INDEX=VALUE".
bool ParseSetting(const std::string& text, Setting* setting) {
  const auto eq = text.find('=');
  double index = 0.0;
  double value = 0.0;
  // The missing '=' is tested first, because the substr calls rely on a real position. Both sides
  // must be numbers in full: "3=0.5" gives index 3 and value 0.5, while "=5" and "1=2=3" are
  // refused. *setting is written only once everything has passed.
  if (eq == std::string::npos || !ParseNumber(text.substr(0, eq).c_str(), &index) ||
      !ParseNumber(text.substr(eq + 1).c_str(), &value) || index < 0 || index > 1000) {
    return false;
  }
  setting->index = static_cast<int>(index);
  setting->value = static_cast<float>(value);
  return true;
}

// false with a message on stderr when the arguments are not understood.
// Kept out of line: inlined into RunEffectsMode, GCC 12 under the sanitizers
// misreads the settings vector's growth as freeing the stack object.
[[gnu::noinline]] bool ParseOptions(int argc, char** argv, EffectOptions* options) {
  if (argc < 1) {
    std::fprintf(stderr, "effects: name the effect: lowpass, phaser or flipside\n");
    return false;
  }
  const std::string name = argv[0];
  if (name == "lowpass") {
    options->effect = Effect::kLowpass;
  } else if (name == "phaser") {
    options->effect = Effect::kPhaser;
  } else if (name == "flipside") {
    options->effect = Effect::kFlipside;
  } else {
    std::fprintf(stderr, "effects: unknown effect '%s'\n", name.c_str());
    return false;
  }
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Keeps argv[i + 1] in range for the options below. An option whose value is missing or
    // refused falls through to the last branch, so "--block 0" is reported as the argument
    // '--block'.
    const bool hasValue = i + 1 < argc;
    double number = 0.0;
    Setting setting{};
    if (arg == "--cutoff" && hasValue && ParseNumber(argv[i + 1], &number)) {
      options->cutoffHz = static_cast<float>(number);
      ++i;
    } else if (arg == "--set" && hasValue && ParseSetting(argv[i + 1], &setting)) {
      options->settings.push_back(setting);
      ++i;
    } else if (arg == "--block" && hasValue && ParseNumber(argv[i + 1], &number) && number >= 1 &&
               number <= 1 << 20) {
      // The fraction is dropped, so 512.9 gives 512; the lower limit of 1 keeps the result from
      // reaching 0. At the upper limit of 1048576 frames, a four-channel float buffer takes 16
      // MiB.
      options->blockFrames = static_cast<std::int32_t>(number);
      ++i;
    } else if (arg == "--seconds" && hasValue && ParseNumber(argv[i + 1], &number) &&
               number > 0 && number <= 3600) {
      options->pattern.seconds = number;
      ++i;
    } else if (!arg.empty() && arg[0] != '-' && files.size() < 2) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "effects: cannot use the argument '%s'\n", arg.c_str());
      return false;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "effects: name the output WAV file\n");
    return false;
  }
  // The last name is the output: "a.wav b.wav" reads a.wav and writes b.wav, while "b.wav" alone
  // leaves input empty.
  options->output = files.back();
  if (files.size() == 2) options->input = files[0];
  return true;
}

// libmuffle filters 16-bit mono arrays with one filter per process, so the
// track is mixed down to mono first.
int RunLowpass(const EffectOptions& options, AudioSource* source) {
  // The function pointers below point into this library, so it has to stay in scope until destroy
  // has returned.
  const HostLibrary library(DeliverableFileName("libmuffle"));
  using CreateFn = void (*)(float);
  using LowpassFn = void (*)(const std::int16_t*, std::int16_t*, std::int32_t, std::int32_t);
  using DestroyFn = void (*)();
  const auto create = library.Get<CreateFn>("CreateLowpassFilter");
  const auto lowpass = library.Get<LowpassFn>("Lowpass");
  const auto destroy = library.Get<DestroyFn>("DestroyLowpassFilter");
  // Get returns null for every name when the library did not load, so this one test covers both
  // failures; IsLoaded then picks the message.
  if (!create || !lowpass || !destroy) {
    std::fprintf(stderr, "effects: cannot use %s: %s\n", library.Path().c_str(),
                 library.IsLoaded() ? "an export is missing" : library.Error().c_str());
    return 1;
  }
  WavWriter out(options.output, 1, source->SampleRate());
  if (!out.Ok()) {
    std::fprintf(stderr, "effects: cannot write %s\n", options.output.c_str());
    return 1;
  }
  const auto block = static_cast<std::size_t>(options.blockFrames);
  std::vector<std::int16_t> stereo(2 * block), mono(block), filtered(block);
  // Called after the last early return, so every path that creates the filter also reaches
  // destroy.
  create(options.cutoffHz);
  for (;;) {
    const std::int32_t n = source->Read(stereo.data(), options.blockFrames);
    if (n <= 0) break;
    for (std::int32_t i = 0; i < n; ++i) {
      // The sum is made in 32 bits because two samples can exceed 16: 30000 + 30000 is 60000, and
      // half of that fits again. Division rounds towards zero, so -3 and 0 give -1.
      mono[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
          (static_cast<std::int32_t>(stereo[2 * static_cast<std::size_t>(i)]) +
           stereo[2 * static_cast<std::size_t>(i) + 1]) / 2);
    }
    lowpass(mono.data(), filtered.data(), 0, n);
    out.Write(filtered.data(), static_cast<std::size_t>(n));
  }
  destroy();
  return out.Close() ? 0 : 1;
}

// A plug-in unit of the stand-in engine over the track: two-channel blocks
// for libswirl, four-channel blocks (the track on channels 0 and 1) for
// dsp_flipside, as the application's mixer would hand them.
int RunPlugin(const EffectOptions& options, AudioSource* source) {
  const bool quad = options.effect == Effect::kFlipside;
  const std::string file = DeliverableFileName(quad ? "dsp_flipside" : "libswirl");
  StandInPlugin* plugin = StandInLoadPlugin(file.c_str());
  if (!plugin) {
    std::fprintf(stderr, "effects: cannot load %s as a DSP plug-in\n", file.c_str());
    return 1;
  }
  FMOD_RESULT created = FMOD_OK;
  FMOD_DSP* unit = StandInCreateUnit(plugin, &created);
  // A unit can come back together with an error code, so both are tested, and the unit is released
  // before its plug-in is unloaded.
  if (!unit || created != FMOD_OK) {
    std::fprintf(stderr, "effects: %s could not create a unit (%d)\n", file.c_str(),
                 static_cast<int>(created));
    StandInReleaseUnit(unit);
    StandInUnloadPlugin(plugin);
    return 1;
  }
  const FMOD_DSP_DESCRIPTION* description = StandInGetDescription(plugin);
  for (const Setting& s : options.settings) {
    // Guards the paramdesc look-up; ParseSetting has already refused negative indexes. An unknown
    // index changes only the log line and is still passed to the unit.
    const bool known = s.index < description->numparameters;
    std::fprintf(stderr, "parameter %d (%s) = %g\n", s.index,
                 known ? description->paramdesc[s.index].description : "unknown",
                 static_cast<double>(s.value));
    StandInSetParameter(unit, s.index, s.value);
  }

  const int channels = quad ? 4 : 2;
  WavWriter out(options.output, channels, source->SampleRate());
  // A failed open is kept in status instead of returning, so that the loop is skipped but the unit
  // and plug-in are still released below.
  int status = out.Ok() ? 0 : 1;
  if (status != 0) std::fprintf(stderr, "effects: cannot write %s\n", options.output.c_str());
  const auto block = static_cast<std::size_t>(options.blockFrames);
  const auto width = static_cast<std::size_t>(channels);
  std::vector<std::int16_t> stereo(2 * block);
  std::vector<float> in(width * block), result(width * block);
  while (status == 0) {
    const std::int32_t n = source->Read(stereo.data(), options.blockFrames);
    if (n <= 0) break;
    const auto frames = static_cast<std::size_t>(n);
    // Only channels 0 and 1 are written below, so with four channels this is what makes 2 and 3
    // silent.
    std::fill(in.begin(), in.end(), 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
      // Steps by width in the output and by 2 in the source: with four channels, frame 5 goes from
      // stereo[10] and stereo[11] to in[20] and in[21].
      in[i * width] = static_cast<float>(stereo[2 * i]) * kInt16ToFloat;
      in[i * width + 1] = static_cast<float>(stereo[2 * i + 1]) * kInt16ToFloat;
    }
    // Passes n rather than the block size, since the last read may be short: 1323000 frames in
    // full blocks of 1024 leave 1016 for the last one.
    StandInRead(unit, in.data(), result.data(), static_cast<unsigned int>(n), channels, channels);
    out.Write(result.data(), frames);
  }
  StandInReleaseUnit(unit);
  StandInUnloadPlugin(plugin);
  // Close can turn success into failure, but never clears an earlier error.
  if (!out.Close()) status = 1;
  return status;
}

}  // namespace

int RunEffectsMode(int argc, char** argv) {
  EffectOptions options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  std::string error;
  const std::unique_ptr<AudioSource> source = OpenTrack(options.input, options.pattern, &error);
  if (!source) {
    std::fprintf(stderr, "effects: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "processing %s into %s\n", source->Describe().c_str(),
               options.output.c_str());
  const int status = options.effect == Effect::kLowpass ? RunLowpass(options, source.get())
                                                        : RunPlugin(options, source.get());
  return status;
}

}  // namespace qtxHost
