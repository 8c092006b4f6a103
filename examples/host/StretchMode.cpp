// The host's stretch mode: plays a track through libkvo, a DSP unit of the
// stand-in sound engine, the way the application plays it (the host fills
// the ring, the engine's mixer calls the unit block by block), at another
// tempo, with an optional seek and loop, and writes what the unit renders as
// a WAV file to listen to.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioSource.h"
#include "HostLibrary.h"
#include "HostModes.h"
#include "WavWriter.h"
#include "loopplayer/plugin/KvoApi.h"
#include "loopplayer/plugin/libkvo.h"
#include "platform/fmodex/StandInEngine.h"

namespace qtxHost {

namespace {

struct StretchOptions {
  double tempo = 0.0;
  std::int32_t blockFrames = 1024;
  std::int32_t channels = 2;
  std::optional<std::int32_t> seekFrame;
  bool seekFade = false;
  bool loop = false;
  std::int32_t loopStart = 0;
  std::int32_t loopLength = 0;
  std::int32_t loopPasses = 0;
  double seconds = 0.0;  // 0: the whole input at the tempo
  bool floatOutput = false;
  std::string input;
  std::string output;
};

// Output time, in seconds, after which the seek is made; the loop follows
// as long again after it (or after this long when there is no seek), so the
// listener hears the playback before each change.
constexpr double kEventSpacingSeconds = 1.0;

// An integer in [low, high].
bool ParseCount(const std::string& text, double low, double high, std::int32_t* value) {
  double number = 0.0;
  if (!ParseNumber(text.c_str(), &number) || number != std::floor(number) || number < low ||
      number > high) {
    return false;
  }
  *value = static_cast<std::int32_t>(number);
  return true;
}

// Splits "a,b,c" at the commas.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    parts.push_back(text.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

// "FRAME" or "FRAME,fade".
bool ParseSeek(const std::string& text, StretchOptions* options) {
  const std::vector<std::string> parts = SplitCommas(text);
  std::int32_t frame = 0;
  if (parts.size() > 2 || !ParseCount(parts[0], 0, 2147483647.0, &frame) ||
      (parts.size() == 2 && parts[1] != "fade")) {
    return false;
  }
  options->seekFrame = frame;
  options->seekFade = parts.size() == 2;
  return true;
}

// "START,LENGTH,PASSES". The loop buffer holds LENGTH frames of every
// output channel, so LENGTH is kept to about 95 s at 44100 Hz.
bool ParseLoop(const std::string& text, StretchOptions* options) {
  const std::vector<std::string> parts = SplitCommas(text);
  if (parts.size() != 3 || !ParseCount(parts[0], 0, 2147483647.0, &options->loopStart) ||
      !ParseCount(parts[1], 1, 1 << 22, &options->loopLength) ||
      !ParseCount(parts[2], 1, 1 << 16, &options->loopPasses)) {
    return false;
  }
  options->loop = true;
  return true;
}

// One option with its value; false for an unknown option or a value it
// cannot take.
bool ParseOption(const std::string& name, const std::string& value, StretchOptions* options) {
  double number = 0.0;
  if (name == "--tempo") {
    // The engine takes stretch factors in 0.1 ... 10.
    if (!ParseNumber(value.c_str(), &number) || number < 0.1 || number > 10.0) return false;
    options->tempo = number;
    return true;
  }
  if (name == "--block") return ParseCount(value, 1, 1 << 14, &options->blockFrames);
  if (name == "--channels") {
    return ParseCount(value, 2, 8, &options->channels) && options->channels % 2 == 0;
  }
  if (name == "--seek") return ParseSeek(value, options);
  if (name == "--loop") return ParseLoop(value, options);
  if (name == "--seconds") {
    if (!ParseNumber(value.c_str(), &number) || number <= 0 || number > 3600) return false;
    options->seconds = number;
    return true;
  }
  return false;
}

// false with a message on stderr when the arguments are not understood.
// Kept out of line: inlined into RunStretchMode, GCC 12 under the sanitizers
// misreads the file list's growth as freeing the stack object.
[[gnu::noinline]] bool ParseOptions(int argc, char** argv, StretchOptions* options) {
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--float") {
      options->floatOutput = true;
    } else if (!arg.empty() && arg[0] != '-' && files.size() < 2) {
      files.push_back(arg);
    } else if (i + 1 < argc && ParseOption(arg, argv[i + 1], options)) {
      ++i;
    } else {
      std::fprintf(stderr, "stretch: cannot use the argument '%s'\n", arg.c_str());
      return false;
    }
  }
  if (options->tempo == 0.0) {
    std::fprintf(stderr, "stretch: give the tempo with --tempo T (0.1 ... 10)\n");
    return false;
  }
  if (files.empty()) {
    std::fprintf(stderr, "stretch: name the output WAV file\n");
    return false;
  }
  options->output = files.back();
  if (files.size() == 2) options->input = files[0];
  return true;
}

using KvoExports = KvoApi<HostLibrary>;

// The whole track as 16-bit stereo frames: the host seeks in it, as the
// application seeks in the track it has decoded.
std::vector<std::int16_t> ReadWholeTrack(AudioSource* source) {
  constexpr std::int32_t kChunkFrames = 65536;
  std::vector<std::int16_t> track;
  for (;;) {
    const std::size_t at = track.size();
    track.resize(at + 2 * static_cast<std::size_t>(kChunkFrames));
    const std::int32_t n = source->Read(track.data() + at, kChunkFrames);
    track.resize(at + 2 * static_cast<std::size_t>(std::max(n, 0)));
    if (n <= 0) return track;
  }
}

// The ring that the player reads, and what the host knows of its content:
// track frames [windowFrom, windowTo) sit in ring slot frame mod ringFrames.
// The host refills it before every read callback from where the player will
// read on, so the ring always holds the next ringFrames frames; frames past
// the track's end are silence, cleared with the library's FillWithZero.
class RingFeeder {
 public:
  RingFeeder(const std::vector<std::int16_t>& track, std::int32_t ringFrames,
             decltype(&::FillWithZero) fillWithZero)
      : track_(track),
        trackFrames_(static_cast<std::int64_t>(track.size() / 2)),
        ring_(2 * static_cast<std::size_t>(ringFrames)),
        ringFrames_(ringFrames),
        fillWithZero_(fillWithZero) {}

  std::int16_t* Ring() { return ring_.data(); }
  std::int32_t Frames() const { return ringFrames_; }

  // Makes track frames [from, from + ringFrames) present, writing only those
  // that are not there yet (all of them after a seek out of the window).
  void FillFrom(std::int32_t from) {
    if (from < windowFrom_ || from > windowTo_) windowFrom_ = windowTo_ = from;
    const std::int64_t to = static_cast<std::int64_t>(from) + ringFrames_;
    while (windowTo_ < to) {
      const auto slot = static_cast<std::int32_t>(windowTo_ % ringFrames_);
      std::int64_t n = std::min<std::int64_t>(to - windowTo_, ringFrames_ - slot);
      std::int16_t* into = ring_.data() + 2 * static_cast<std::size_t>(slot);
      if (windowTo_ < trackFrames_) {
        n = std::min(n, trackFrames_ - windowTo_);
        std::copy_n(track_.data() + 2 * static_cast<std::size_t>(windowTo_),
                    2 * static_cast<std::size_t>(n), into);
      } else {
        fillWithZero_(ring_.data(), 2 * slot, static_cast<std::uint32_t>(2 * n));
      }
      windowTo_ += n;
    }
    windowFrom_ = from;
  }

 private:
  const std::vector<std::int16_t>& track_;
  std::int64_t trackFrames_;
  std::vector<std::int16_t> ring_;
  std::int32_t ringFrames_;
  decltype(&::FillWithZero) fillWithZero_;
  std::int64_t windowFrom_ = 0;
  std::int64_t windowTo_ = 0;
};

// Ring length for blocks of blockFrames output frames at the tempo: twice
// what one read callback can take (blockFrames / tempo input frames, plus
// the engine's look-ahead, whose first request after a reset reaches some
// 13300 frames at 44100 Hz and the slowest tempo, and grows with the rate),
// and at least about six seconds at 44100 Hz.
std::int32_t RingFramesFor(std::int32_t blockFrames, double tempo, std::int32_t rate) {
  const double lookAhead = 16384.0 * std::ceil(rate / 44100.0);
  const double perCallback = std::ceil(blockFrames / tempo) + lookAhead;
  return std::max<std::int32_t>(1 << 18, static_cast<std::int32_t>(2.0 * perCallback));
}

double Seconds(std::int64_t frames, std::int32_t rate) {
  return static_cast<double>(frames) / rate;
}

// One line of the log: the output time and the player's positions.
void LogEvent(const KvoExports& kvo, LoopPlayer* player, std::int64_t done, std::int32_t rate,
              const char* what) {
  std::fprintf(stderr, "%8.3f s: %s (play position %d, read position %d)\n", Seconds(done, rate),
               what, static_cast<int>(kvo.Position(player)),
               static_cast<int>(kvo.ReadPosition(player)));
}

// Output frames to write: S seconds, or the whole track at the tempo and the
// loop's replays.
std::int64_t OutputFrames(const StretchOptions& options, std::int64_t trackFrames,
                          std::int32_t rate) {
  if (options.seconds > 0.0) return std::llround(options.seconds * rate);
  const std::int64_t replays =
      options.loop ? static_cast<std::int64_t>(options.loopPasses) * options.loopLength : 0;
  return std::llround(static_cast<double>(trackFrames) * options.tempo) + replays;
}

// Whether the player's read index stays within its 32-bit frame count (the
// host keeps it non-negative): it never passes the furthest seek target plus
// the input that total output frames take, plus the ring read ahead.
bool FitsTheReadIndex(const StretchOptions& options, std::int64_t total, std::int32_t ringFrames) {
  const double furthestTarget =
      std::max<double>(options.seekFrame.value_or(0), options.loop ? options.loopStart : 0);
  return furthestTarget + std::ceil(static_cast<double>(total) / options.tempo) + ringFrames <
         2147483647.0;
}

// Plays the track through a unit of the loaded plug-in and writes total
// frames to `out`.
int Play(const StretchOptions& options, const KvoExports& kvo,
         const std::vector<std::int16_t>& track, std::int32_t rate, std::int64_t total,
         StandInPlugin* plugin, WavWriter* out) {
  FMOD_RESULT created = FMOD_OK;
  FMOD_DSP* unit = StandInCreateUnit(plugin, &created);
  if (!unit || created != FMOD_OK) {
    std::fprintf(stderr, "stretch: libkvo could not create a unit (%d)\n",
                 static_cast<int>(created));
    StandInReleaseUnit(unit);
    return 1;
  }

  const std::int32_t block = options.blockFrames;
  const std::int32_t channels = options.channels;
  RingFeeder feeder(track, RingFramesFor(block, options.tempo, rate), kvo.FillWithZero);
  // Recording stops at the loop's length: the loop buffer holds LENGTH
  // frames of the block's width.
  std::vector<float> loopBuffer;
  if (options.loop) {
    loopBuffer.assign(
        static_cast<std::size_t>(options.loopLength) * static_cast<std::size_t>(channels), 0.0f);
  }
  LoopPlayer* player =
      kvo.HNV(feeder.Ring(), options.loop ? loopBuffer.data() : nullptr, feeder.Frames(), 0, 0,
              static_cast<std::uint32_t>(rate), 0, 0, channels, 0);
  if (!player) {
    std::fprintf(stderr, "stretch: libkvo could not make a player\n");
    StandInReleaseUnit(unit);
    return 1;
  }
  StandInSetUserData(unit, player);

  const auto spacing = std::llround(kEventSpacingSeconds * rate);
  const std::int64_t seekAt = spacing;
  const std::int64_t loopAt = options.seekFrame ? 2 * spacing : spacing;
  const std::int64_t lastPassFrom =
      static_cast<std::int64_t>(options.loopLength) * options.loopPasses;
  std::fprintf(stderr,
               "tempo %g, %d channels, blocks of %d frames, a ring of %d frames; %.3f s of "
               "output\n",
               options.tempo, static_cast<int>(channels), static_cast<int>(block),
               static_cast<int>(feeder.Frames()), Seconds(total, rate));

  // As the application starts a track: the tempo, the position, then play.
  kvo.SetTempo(player, static_cast<float>(options.tempo));
  feeder.FillFrom(0);
  kvo.Seek(player, 0, 0, 0, 0, 0);
  kvo.SetPaused(player, 0);

  std::vector<float> in(static_cast<std::size_t>(block) * channels, 0.0f);
  std::vector<float> result(in.size());
  bool seekDone = false, loopStarted = false, exitAsked = false, exitLogged = false;
  std::int64_t loopFrom = 0;
  std::int64_t done = 0;
  while (done < total && out->Ok()) {
    // A fading seek plays the next block on from where the player is, so
    // that block's frames must stay in the ring; ReadPosition already reads
    // the target.
    std::optional<std::int32_t> readFrom;
    if (options.seekFrame && !seekDone && done >= seekAt) {
      if (options.seekFade) readFrom = kvo.ReadPosition(player);
      kvo.Seek(player, *options.seekFrame, 0, options.seekFade ? 1 : 0, 0, 0);
      seekDone = true;
      const std::string what = "seek to " + std::to_string(*options.seekFrame) +
                               (options.seekFade ? ", fading" : "");
      LogEvent(kvo, player, done, rate, what.c_str());
    }
    if (options.loop && !loopStarted && done >= loopAt) {
      kvo.Seek(player, options.loopStart, 1, 0, options.loopLength, 0);
      loopStarted = true;
      loopFrom = done;
      readFrom.reset();
      const std::string what = "loop of " + std::to_string(options.loopLength) +
                               " frames from " + std::to_string(options.loopStart) + ", " +
                               std::to_string(options.loopPasses) + " replays";
      LogEvent(kvo, player, done, rate, what.c_str());
    }
    // Output frames from the loop's seek: the recording pass, then PASSES
    // passes from the loop buffer. The player leaves the loop at the first
    // pass end from the start of the block that takes ExitLoop (at once when
    // that block starts on a pass end), so ExitLoop is asked once the last
    // pass has played a frame: the loop is left at that pass's end (with
    // blocks longer than the loop, when no block starts within that pass,
    // at a later pass's end).
    if (loopStarted && !exitAsked &&
        kvo.GetLoopBufferWritePosition(player) >= options.loopLength &&
        done - loopFrom > lastPassFrom) {
      kvo.ExitLoop(player);
      exitAsked = true;
      LogEvent(kvo, player, done, rate, "ExitLoop");
    }

    feeder.FillFrom(readFrom ? *readFrom : kvo.ReadPosition(player));
    StandInRead(unit, in.data(), result.data(), static_cast<unsigned int>(block), channels,
                channels);
    const std::int64_t n = std::min<std::int64_t>(block, total - done);
    out->Write(result.data(), static_cast<std::size_t>(n));
    done += n;
    if (exitAsked && !exitLogged && kvo.GetIsLoopExit(player) == 0) {
      exitLogged = true;
      LogEvent(kvo, player, done, rate, "loop left");
    }
  }
  LogEvent(kvo, player, done, rate, "end");
  if (options.seekFrame && !seekDone) {
    std::fprintf(stderr, "stretch: the output ends before the seek at %.3f s\n",
                 Seconds(seekAt, rate));
  }
  if (options.loop && !loopStarted) {
    std::fprintf(stderr, "stretch: the output ends before the loop at %.3f s\n",
                 Seconds(loopAt, rate));
  } else if (options.loop && !exitLogged) {
    std::fprintf(stderr, "stretch: the output ends before the loop that began at %.3f s is left\n",
                 Seconds(loopFrom, rate));
  }

  StandInReleaseUnit(unit);
  kvo.KVOClear(player);
  return 0;
}

}  // namespace

int RunStretchMode(int argc, char** argv) {
  StretchOptions options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  std::string error;
  const std::unique_ptr<AudioSource> source = OpenTrack(options.input, DrumPattern{}, &error);
  if (!source) {
    std::fprintf(stderr, "stretch: %s\n", error.c_str());
    return 1;
  }
  const std::vector<std::int16_t> track = ReadWholeTrack(source.get());
  const std::int32_t rate = source->SampleRate();
  std::fprintf(stderr, "stretching %s into %s\n", source->Describe().c_str(),
               options.output.c_str());
  if (track.empty()) {
    std::fprintf(stderr, "stretch: the input has no frames\n");
    return 1;
  }
  const std::int64_t total =
      OutputFrames(options, static_cast<std::int64_t>(track.size() / 2), rate);
  if (!FitsTheReadIndex(options, total, RingFramesFor(options.blockFrames, options.tempo, rate))) {
    std::fprintf(stderr, "stretch: that much output at tempo %g reads past the player's frame "
                 "count (2^31 - 1)\n", options.tempo);
    return 2;
  }

  const std::string file = DeliverableFileName("libkvo");
  const HostLibrary library(file);
  const KvoExports kvo(library);
  if (!kvo.Complete()) {
    std::fprintf(stderr, "stretch: cannot use %s: %s\n", library.Path().c_str(),
                 library.IsLoaded() ? "an export is missing" : library.Error().c_str());
    return 1;
  }
  StandInPlugin* plugin = StandInLoadPlugin(file.c_str());
  if (!plugin) {
    std::fprintf(stderr, "stretch: cannot load %s as a DSP plug-in\n", file.c_str());
    return 1;
  }
  WavWriter out(options.output, options.channels, rate,
                options.floatOutput ? WavWriter::Format::kFloat32 : WavWriter::Format::kInt16);
  int status = 1;
  if (!out.Ok()) {
    std::fprintf(stderr, "stretch: cannot write %s\n", options.output.c_str());
  } else {
    status = Play(options, kvo, track, rate, total, plugin, &out);
  }
  StandInUnloadPlugin(plugin);
  if (!out.Close() && status == 0) {
    std::fprintf(stderr, "stretch: writing %s failed\n", options.output.c_str());
    status = 1;
  }
  return status;
}

}  // namespace qtxHost
