// Sources of 16-bit interleaved stereo frames for the example host: an audio
// file read with libsndfile, or the built-in synthetic drum pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qtxHost {

// A track as the application streams it: 16-bit interleaved stereo frames
// (L0 R0 L1 R1 ...) at one sample rate.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Frames per second.
  virtual std::int32_t SampleRate() const = 0;
  // Reads up to maxFrames frames into frames (2 x maxFrames values); returns
  // the number read, 0 at the end of the track.
  virtual std::int32_t Read(std::int16_t* frames, std::int32_t maxFrames) = 0;
  // One line describing the source, for the log.
  virtual std::string Describe() const = 0;
};

// The built-in default: a drum pattern made in memory at a known tempo.
struct DrumPattern {
  double bpm = 120.0;
  double seconds = 30.0;
  std::int32_t sampleRate = 44100;
};

// The pattern, one bar of four beats repeated from frame 0: a kick on every
// beat, a crash on beat 1 (so the first downbeat is the first beat), a snare
// on beats 2 and 4, a closed hi-hat on every eighth (panned a little right).
std::unique_ptr<AudioSource> MakeDrumPattern(const DrumPattern& pattern);

// Opens an audio file that libsndfile reads (WAV, FLAC, OGG ...): mono files
// feed both channels, files with more than two channels give their first
// two. Null with *error set when the file cannot be opened or the host was
// built without libsndfile.
std::unique_ptr<AudioSource> OpenAudioFile(const std::string& path, std::string* error);

// A mode's input: the drum pattern when path is empty, else the file as
// OpenAudioFile opens it.
std::unique_ptr<AudioSource> OpenTrack(const std::string& path, const DrumPattern& pattern,
                                       std::string* error);

}  // namespace qtxHost
