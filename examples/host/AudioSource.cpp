// Sources of 16-bit interleaved stereo frames for the example host.
#include "AudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>

#ifdef TAVLO_HOST_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace qtxHost {

namespace {

// Frames from memory.
class MemorySource final : public AudioSource {
 public:
  MemorySource(std::vector<std::int16_t> frames, std::int32_t rate, std::string description)
      : frames_(std::move(frames)), rate_(rate), description_(std::move(description)) {}

  std::int32_t SampleRate() const override { return rate_; }
  // Copies up to maxFrames frames from next_ on and returns 0 once all are used. As next_ grows by
  // no more than what is left, total - next_ cannot wrap below zero. maxFrames must not be
  // negative.
  std::int32_t Read(std::int16_t* frames, std::int32_t maxFrames) override {
    const std::size_t total = frames_.size() / 2;
    const std::size_t n = std::min<std::size_t>(total - next_, static_cast<std::size_t>(maxFrames));
    std::memcpy(frames, frames_.data() + 2 * next_, 2 * n * sizeof(std::int16_t));
    next_ += n;
    return static_cast<std::int32_t>(n);
  }
  std::string Describe() const override { return description_; }

 private:
  std::vector<std::int16_t> frames_;
  std::int32_t rate_;
  std::string description_;
  std::size_t next_ = 0;
};

// A small deterministic noise generator (32-bit xorshift), in [-1, 1).
class Noise {
 public:
  // The state must never be zero, because xorshift would then stay at zero; from a nonzero seed it
  // cannot get there. The largest state, 4294967295, gives just under 1, and 2147483648 gives 0.
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_ = 0x9E3779B9u;
};

// Overlapping hits can sum past full scale, so the clamp comes first; casting an out-of-range
// double would be undefined. Scaling by 32767 keeps both signs alike: -1.0 gives -32767, not
// -32768.
std::int16_t ToInt16(double x) {
  const double s = std::nearbyint(std::clamp(x, -1.0, 1.0) * 32767.0);
  return static_cast<std::int16_t>(s);
}

}  // namespace

// Mixes in double and converts to 16 bits once at the end, so hits add up without clipping in
// between. The generator is local and starts from a fixed seed, so equal patterns give equal
// samples.
std::unique_ptr<AudioSource> MakeDrumPattern(const DrumPattern& pattern) {
  const std::int32_t rate = pattern.sampleRate;
  const auto frames = static_cast<std::size_t>(pattern.seconds * rate);
  std::vector<double> left(frames, 0.0), right(frames, 0.0);
  const double beatFrames = rate * 60.0 / pattern.bpm;
  const double twoPi = 2.0 * std::numbers::pi;
  Noise noise;

  // Each hit is added at its start frame; beats are counted from frame 0.
  auto addKick = [&](std::size_t start) {
    // A sine sweeping from 110 Hz down to 45 Hz with a 120 ms decay.
    double phase = 0.0;
    // The hit is cut at the end of the track, so one that starts near it writes nothing past the
    // buffers. By 0.35 s the envelope is down to about 5 percent.
    for (std::size_t k = 0; k < static_cast<std::size_t>(0.35 * rate) && start + k < frames; ++k) {
      const double t = static_cast<double>(k) / rate;
      const double freq = 45.0 + 65.0 * std::exp(-t / 0.04);
      // The phase is summed step by step because the frequency changes; sin(twoPi * freq * t)
      // would not follow the sweep.
      phase += twoPi * freq / rate;
      const double v = 0.9 * std::exp(-t / 0.12) * std::sin(phase);
      left[start + k] += v;
      right[start + k] += v;
    }
  };
  auto addSnare = [&](std::size_t start) {
    // Noise with a 180 Hz body, 90 ms decay.
    for (std::size_t k = 0; k < static_cast<std::size_t>(0.25 * rate) && start + k < frames; ++k) {
      const double t = static_cast<double>(k) / rate;
      const double v = std::exp(-t / 0.09) *
                       (0.45 * noise.Next() + 0.3 * std::sin(twoPi * 180.0 * t));
      left[start + k] += v;
      right[start + k] += v;
    }
  };
  auto addHat = [&](std::size_t start) {
    // Differenced noise (bright), 20 ms decay, a little to the right.
    double previous = 0.0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(0.06 * rate) && start + k < frames; ++k) {
      const double t = static_cast<double>(k) / rate;
      const double n = noise.Next();
      // The difference of neighbouring noise values removes the low end.
      const double v = 0.25 * std::exp(-t / 0.02) * (n - previous);
      previous = n;
      left[start + k] += 0.7 * v;
      right[start + k] += v;
    }
  };

  auto addAccent = [&](std::size_t start) {
    // A crash on the bar's first beat: bright noise with a 250 ms decay.
    double previous = 0.0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(0.8 * rate) && start + k < frames; ++k) {
      const double t = static_cast<double>(k) / rate;
      const double n = noise.Next();
      // Subtracting only half of the previous value keeps some of the low end that the hat loses.
      const double v = 0.5 * std::exp(-t / 0.25) * (n - 0.5 * previous);
      previous = n;
      left[start + k] += v;
      right[start + k] += 0.8 * v;
    }
  };

  for (std::size_t eighth = 0;; ++eighth) {
    // Each start is computed from the index, so rounding errors do not pile up. At 174 BPM and
    // 44100 Hz an eighth is 7603.45 frames: the third starts at 22810, where adding 7603 each time
    // would reach 22809.
    const auto start = static_cast<std::size_t>(std::llround(0.5 * beatFrames * static_cast<double>(eighth)));
    if (start >= frames) break;
    addHat(start);
    // Even eighths are beats, four to a bar. Eighth 6 is beat 3 and gets hat, kick and snare;
    // eighth 8 is beat 4, which opens the second bar with an accent. The order of these calls
    // matters to the samples, as hat, accent and snare draw from the same generator.
    if (eighth % 2 == 0) {
      const std::size_t beat = eighth / 2;
      addKick(start);
      if (beat % 4 == 0) addAccent(start);
      if (beat % 4 == 1 || beat % 4 == 3) addSnare(start);
    }
  }

  std::vector<std::int16_t> interleaved(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = ToInt16(left[i]);
    interleaved[2 * i + 1] = ToInt16(right[i]);
  }
  std::ostringstream description;
  description << "built-in drum pattern: " << pattern.bpm << " BPM, " << pattern.seconds
              << " s at " << rate << " Hz";
  return std::make_unique<MemorySource>(std::move(interleaved), rate, description.str());
}

#ifdef TAVLO_HOST_HAVE_SNDFILE

namespace {

// A file read with libsndfile, converted to 16-bit stereo frames.
class SndfileSource final : public AudioSource {
 public:
  // Takes over the open file, which the destructor closes; the caller must not close it
  // afterwards.
  SndfileSource(SNDFILE* file, const SF_INFO& info, std::string path)
      : file_(file), info_(info), path_(std::move(path)) {
    // Float and double files are scaled to the full 16-bit range.
    sf_command(file_, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  }
  ~SndfileSource() override { sf_close(file_); }

  std::int32_t SampleRate() const override { return info_.samplerate; }
  std::int32_t Read(std::int16_t* frames, std::int32_t maxFrames) override {
    const auto channels = static_cast<std::size_t>(info_.channels);
    // libsndfile writes whole frames with all their channels, so the scratch buffer is sized by
    // the file's channel count, not by two.
    scratch_.resize(static_cast<std::size_t>(maxFrames) * channels);
    const sf_count_t n = sf_readf_short(file_, scratch_.data(), maxFrames);
    for (sf_count_t i = 0; i < n; ++i) {
      const std::int16_t* in = scratch_.data() + static_cast<std::size_t>(i) * channels;
      frames[2 * i] = in[0];
      // Mono is copied to both sides; of more than two channels the first two are kept and the
      // rest dropped.
      frames[2 * i + 1] = channels > 1 ? in[1] : in[0];
    }
    return static_cast<std::int32_t>(n);
  }
  std::string Describe() const override {
    std::ostringstream description;
    description << path_ << ": " << info_.frames << " frames, " << info_.channels
                << " channels at " << info_.samplerate << " Hz";
    return description.str();
  }

 private:
  SNDFILE* file_;
  SF_INFO info_;
  std::string path_;
  std::vector<std::int16_t> scratch_;
};

}  // namespace

std::unique_ptr<AudioSource> OpenAudioFile(const std::string& path, std::string* error) {
  // Zeroed because sf_open expects an empty format field when reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    *error = sf_strerror(nullptr);
    return nullptr;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    // No SndfileSource owns the file yet, so it has to be closed here.
    sf_close(file);
    *error = "no audio channels";
    return nullptr;
  }
  return std::make_unique<SndfileSource>(file, info, path);
}

#else

// Same signature as the libsndfile version, so OpenTrack builds either way; a named file then
// fails with this message while the drum pattern still works.
std::unique_ptr<AudioSource> OpenAudioFile(const std::string& path, std::string* error) {
  *error = "this host was built without libsndfile (install libsndfile1-dev and rebuild) and "
           "cannot read " + path;
  return nullptr;
}

#endif

// The error text is set only on the file path; the built-in pattern does not touch it.
std::unique_ptr<AudioSource> OpenTrack(const std::string& path, const DrumPattern& pattern,
                                       std::string* error) {
  return path.empty() ? MakeDrumPattern(pattern) : OpenAudioFile(path, error);
}

}  // namespace qtxHost
