// Tests of the host's stretch mode, end to end: the host program run on its
// built-in drum pattern, and the WAV file it writes read back and measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

// Runs the host from the tests' folder, where it is built; returns its exit
// code (-1 when it did not exit normally).
int RunHost(const std::string& arguments) {
#ifdef _WIN32
  return std::system(("tavlo_host.exe " + arguments).c_str());
#else
  const int status = std::system(("./tavlo_host " + arguments).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// A WAV file's format and its samples as floats at full scale +-1.
struct Wav {
  bool valid = false;
  int format = 0;  // 1 PCM, 3 IEEE float
  int channels = 0;
  std::uint32_t rateHz = 0;
  int bits = 0;
  std::vector<float> samples;

  std::size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

std::uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Reads the chunks of a RIFF WAVE file: the format, then the data, whose
// size must match the bytes that follow its header.
Wav ReadWav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  Wav wav;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0 || Get32(bytes.data() + 4) != bytes.size() - 8) {
    return wav;
  }
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + at;
    const std::uint32_t size = Get32(chunk + 4);
    if (at + 8 + size > bytes.size()) return wav;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      wav.format = Get16(chunk + 8);
      wav.channels = Get16(chunk + 10);
      wav.rateHz = Get32(chunk + 12);
      wav.bits = Get16(chunk + 22);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      const unsigned char* p = chunk + 8;
      if (wav.format == 1 && wav.bits == 16) {
        for (std::uint32_t i = 0; i + 2 <= size; i += 2) {
          wav.samples.push_back(static_cast<std::int16_t>(Get16(p + i)) / 32768.0f);
        }
      } else if (wav.format == 3 && wav.bits == 32) {
        for (std::uint32_t i = 0; i + 4 <= size; i += 4) {
          const std::uint32_t u = Get32(p + i);
          float x = 0.0f;
          std::memcpy(&x, &u, 4);
          wav.samples.push_back(x);
        }
      } else {
        return wav;
      }
      wav.valid = at + 8 + size == bytes.size() && wav.channels > 0;
      return wav;
    }
    at += 8 + size + (size & 1u);
  }
  return wav;
}

// Peak level of channel `channel` over frames [from, to), in dB full scale.
double PeakDb(const Wav& wav, int channel, std::size_t from, std::size_t to) {
  float peak = 0.0f;
  for (std::size_t f = from; f < to; ++f) {
    peak = std::max(peak, std::fabs(wav.samples[f * wav.channels + channel]));
  }
  return 20.0 * std::log10(static_cast<double>(std::max(peak, 1e-10f)));
}

// The drum pattern has a hi-hat on every eighth (0.25 s at 120 BPM, so at
// most 0.3125 s apart at tempo 1.25) and a kick near full scale on every
// beat: every half second of the output peaks far above -30 dBFS unless the
// player has gone silent.
void ExpectNoSilentHalfSecond(const Wav& wav) {
  const std::size_t half = wav.rateHz / 2;
  for (std::size_t from = 0; from + half <= wav.Frames(); from += half) {
    for (int c = 0; c < wav.channels; ++c) {
      EXPECT_GT(PeakDb(wav, c, from, from + half), -30.0)
          << "channel " << c << ", frames " << from << " ...";
    }
  }
}

class StretchMode : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(file_.c_str()); }

  std::string file_ = std::string("host_stretch_") +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
};

TEST_F(StretchMode, WritesOneSecondOfTheDrumPatternAtTempo125) {
  ASSERT_EQ(RunHost("stretch --tempo 1.25 --seconds 1 " + file_), 0);
  const Wav wav = ReadWav(file_);
  ASSERT_TRUE(wav.valid);
  EXPECT_EQ(wav.format, 1);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rateHz, 44100u);
  EXPECT_EQ(wav.Frames(), 44100u);
  ExpectNoSilentHalfSecond(wav);
}

// A fading seek after one second and a loop after two, in six float
// channels: the file keeps its length, every channel pair carries the stereo
// pair, and the loop's frames come back from the loop buffer bit for bit.
TEST_F(StretchMode, SeeksLoopsAndFansOutToSixFloatChannels) {
  constexpr std::size_t kLoopLength = 11025;
  ASSERT_EQ(RunHost("stretch --tempo 0.8 --channels 6 --float --seek 441000,fade "
                    "--loop 220500," + std::to_string(kLoopLength) + ",2 --seconds 3 " + file_),
            0);
  const Wav wav = ReadWav(file_);
  ASSERT_TRUE(wav.valid);
  EXPECT_EQ(wav.format, 3);
  EXPECT_EQ(wav.bits, 32);
  EXPECT_EQ(wav.channels, 6);
  ASSERT_EQ(wav.Frames(), 3u * 44100u);
  for (std::size_t f = 0; f < wav.Frames(); ++f) {
    const float* frame = &wav.samples[f * 6];
    ASSERT_TRUE(frame[2] == frame[0] && frame[4] == frame[0] && frame[3] == frame[1] &&
                frame[5] == frame[1])
        << "frame " << f;
  }
  ExpectNoSilentHalfSecond(wav);

  // The loop is recorded from the first block at or after 2 s of output
  // (blocks of 1024 frames); 256 frames from its middle, away from any seam,
  // must be replayed unchanged within the next two loop lengths. Stretched
  // drums repeat bit for bit only through the loop buffer.
  constexpr std::size_t kLoopFrom = 87 * 1024;
  constexpr std::size_t kProbe = kLoopFrom + kLoopLength / 2;
  constexpr std::size_t kProbeFloats = 256 * 6;
  const float* probe = &wav.samples[kProbe * 6];
  bool replayed = false;
  for (std::size_t at = kProbe + 1; !replayed && at <= kProbe + 2 * kLoopLength; ++at) {
    replayed = std::memcmp(&wav.samples[at * 6], probe, kProbeFloats * sizeof(float)) == 0;
  }
  EXPECT_TRUE(replayed);
}

// The loop is replayed exactly PASSES times, also when the blocks are as long
// as the loop, so that every pass starts with a block.
TEST_F(StretchMode, ReplaysTheLoopAsManyTimesAsAsked) {
  constexpr std::size_t kLoopLength = 1024;
  constexpr std::size_t kPasses = 2;
  for (const std::size_t block : {700u, 1024u}) {
    SCOPED_TRACE(block);
    ASSERT_EQ(RunHost("stretch --tempo 1.0 --float --block " + std::to_string(block) +
                      " --loop 0," + std::to_string(kLoopLength) + "," +
                      std::to_string(kPasses) + " --seconds 2 " + file_),
              0);
    const Wav wav = ReadWav(file_);
    ASSERT_TRUE(wav.valid);
    ASSERT_EQ(wav.channels, 2);
    // Recorded from the first block at or after 1 s of output.
    const std::size_t loopFrom = (44100 + block - 1) / block * block;
    const auto pass = [&](std::size_t k) {
      const float* const from = &wav.samples[2 * (loopFrom + k * kLoopLength)];
      return std::vector<float>(from, from + 2 * kLoopLength);
    };
    const std::vector<float> recorded = pass(0);
    for (std::size_t k = 1; k <= kPasses; ++k) EXPECT_EQ(pass(k), recorded) << "replay " << k;
    EXPECT_NE(pass(kPasses + 1), recorded) << "replayed once more";
  }
}

TEST_F(StretchMode, RefusesArgumentsItCannotUseAndWritesNothing) {
  // OUT stands for the output file.
  const char* const cases[] = {
      "stretch OUT",                             // no tempo
      "stretch --tempo 1.0",                     // no output
      "stretch --tempo 0.05 OUT",                // below what the engine takes
      "stretch --tempo 1.0 --channels 3 OUT",    // not a speaker layout
      "stretch --tempo 1.0 --block 0 OUT",
      "stretch --tempo 1.0 --seek 100,slow OUT",
      "stretch --tempo 1.0 --seek -5 OUT",
      "stretch --tempo 1.0 --loop 0,4096 OUT",   // no pass count
      "stretch --tempo 1.0 --loop 0,0,1 OUT",    // an empty loop
      "stretch --tempo 1.0 --seconds 0 OUT",
  };
  for (const char* arguments : cases) {
    SCOPED_TRACE(arguments);
    std::string line = arguments;
    const std::size_t out = line.find("OUT");
    if (out != std::string::npos) line.replace(out, 3, file_);
    EXPECT_EQ(RunHost(line), 2);
    EXPECT_FALSE(std::ifstream(file_).good()) << "a file was written";
  }
}

}  // namespace
