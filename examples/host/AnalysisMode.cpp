// The host's analysis mode: streams a track through TavloUtils2 the way the
// application does and prints the results, one item a line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioSource.h"
#include "HostLibrary.h"
#include "HostModes.h"
#include "analysis/exports/TavloUtils2.h"
#include "analysis/exports/TavloUtils2Api.h"

namespace qtxHost {

namespace {

// Defaults stand for each option that is not given. An empty file means that no track was named,
// and OpenTrack then builds the drum pattern from the pattern field, so pattern has no effect once
// a file is given.
struct AnalysisOptions {
  std::int32_t blockFrames = 4096;
  std::string library = DeliverableFileName("TavloUtils2");
  std::string file;
  DrumPattern pattern;
};

// false with a message on stderr when the arguments are not understood.
bool ParseOptions(int argc, char** argv, AnalysisOptions* options) {
  // Parsing starts at argv[0], so the caller must pass the arguments after the program name, which
  // would otherwise be taken as the track.
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    double number = 0.0;
    // The range is part of the condition, so a bad value falls through to the last branch, and
    // "--block 0" is refused with a message naming "--block". Fractions are cut: 512.9 gives 512.
    if (arg == "--block" && hasValue && ParseNumber(argv[i + 1], &number) && number >= 1 &&
        number <= 1 << 24) {
      options->blockFrames = static_cast<std::int32_t>(number);
      ++i;
    } else if (arg == "--library" && hasValue) {
      options->library = argv[++i];
    } else if (arg == "--bpm" && hasValue && ParseNumber(argv[i + 1], &number) && number >= 30 &&
               number <= 300) {
      options->pattern.bpm = number;
      ++i;
    } else if (arg == "--seconds" && hasValue && ParseNumber(argv[i + 1], &number) &&
               number > 0 && number <= 3600) {
      options->pattern.seconds = number;
      ++i;
    } else if (arg == "--rate" && hasValue && ParseNumber(argv[i + 1], &number) && number >= 1 &&
               number <= 384000) {
      options->pattern.sampleRate = static_cast<std::int32_t>(number);
      // Only one bare argument is taken; a second one, or an empty one, is refused below.
      ++i;
    } else if (!arg.empty() && arg[0] != '-' && options->file.empty()) {
      options->file = arg;
    } else {
      std::fprintf(stderr, "analyse: cannot use the argument '%s'\n", arg.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int RunAnalysisMode(int argc, char** argv) {
  AnalysisOptions options;
  // Exit code 2 means bad arguments; 1 means that the track, the library or the handle could not
  // be had.
  if (!ParseOptions(argc, argv, &options)) return 2;

  std::string error;
  const std::unique_ptr<AudioSource> source = OpenTrack(options.file, options.pattern, &error);
  if (!source) {
    std::fprintf(stderr, "analyse: cannot read %s: %s\n", options.file.c_str(), error.c_str());
    return 1;
  }
  std::fprintf(stderr, "analysing %s\n", source->Describe().c_str());

  const HostLibrary library(options.library);
  if (!library.IsLoaded()) {
    std::fprintf(stderr, "analyse: cannot load %s: %s\n", library.Path().c_str(),
                 library.Error().c_str());
    return 1;
  }
  const TavloUtils2Api<HostLibrary> api(library);
  if (!api.Complete()) {
    std::fprintf(stderr, "analyse: %s lacks one of the nine exports\n", library.Path().c_str());
    return 1;
  }

  TavloHandle* handle = api.Create(kTavloInterfaceVersion, source->SampleRate());
  if (handle == nullptr) {
    std::fprintf(stderr, "analyse: the library refused a sample rate of %d Hz\n",
                 static_cast<int>(source->SampleRate()));
    return 1;
  }

  // Stream the track in host-sized blocks, asking for the excerpt tempo
  // until the library has one (each request after the excerpt is full runs
  // a whole estimate, so the host stops asking).
  std::vector<std::int16_t> block(2 * static_cast<std::size_t>(options.blockFrames));
  // Zero doubles as "no excerpt tempo yet": while it holds, Preprocess is asked for one, and the
  // first nonzero answer is kept and ends the asking.
  float tempo24 = 0.0f;
  std::int64_t frames = 0;
  for (;;) {
    const std::int32_t n = source->Read(block.data(), options.blockFrames);
    // A short block does not end the loop; only an empty read does. With 4096-frame blocks, 10000
    // frames arrive as 4096, 4096 and 1808, then 0.
    if (n <= 0) break;
    const float tempo = api.Preprocess(handle, 0, n, block.data(), tempo24 == 0.0f ? 1 : 0);
    if (tempo24 == 0.0f && tempo != 0.0f) tempo24 = tempo;
    frames += n;
  }
  // Called once after the last block and before any result is fetched.
  const float bpm = api.Finish(handle);

  std::printf("bpm %.3f\n", static_cast<double>(bpm));
  std::printf("tempo24 %.3f\n", static_cast<double>(tempo24));
  std::printf("downbeat %d\n", static_cast<int>(api.GetFirstDownBeat(handle)));
  const std::int32_t numBeats = api.GetNumMarks(handle);
  // A negative count is taken as zero, since converting it to size_t would ask for an enormous
  // vector.
  std::vector<std::int32_t> beats(static_cast<std::size_t>(numBeats > 0 ? numBeats : 0));
  if (numBeats > 0) api.GetMarks(handle, numBeats, beats.data());
  for (const std::int32_t beat : beats) std::printf("beat %d\n", static_cast<int>(beat));
  const std::int32_t numOnsets = api.GetNumOnsets(handle);
  const TavloOnset* onsets = api.GetOnsets(handle);
  // The null test covers a library that returns no onset array. The array is read before Destroy
  // is called on the handle.
  for (std::int32_t i = 0; onsets != nullptr && i < numOnsets; ++i) {
    std::printf("onset %d %.6f\n", static_cast<int>(onsets[i].position),
                static_cast<double>(onsets[i].strength));
  }
  // The summary goes to stderr, like the other messages, so stdout holds nothing but result lines.
  std::fprintf(stderr, "%lld frames, %d beats, %d onsets\n", static_cast<long long>(frames),
               static_cast<int>(numBeats), static_cast<int>(numOnsets));
  api.Destroy(handle);
  return 0;
}

}  // namespace qtxHost
