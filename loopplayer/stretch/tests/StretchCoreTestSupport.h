// Test support for the time-stretch core: each variant's functions obtained
// through a forced processor level, a record that releases itself, and frame
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/CpuFeatures.h"
#include "loopplayer/stretch/StretchCore.h"
#include "loopplayer/stretch/StretchCoreInternal.h"

namespace qtxStretchCoreTestSupport {

enum class Level { Generic, Sse, Sse2 };

struct Variant {
  Level level;
  const char* name;
  StretchCoreInitFn init;
  StretchCoreStepFn step;
  StretchCoreDestroyFn destroy;
  StretchCoreHarmonicPeaksFn harmonic;
  bool perm;  // packed spectrum layout (SSE, SSE2) instead of half-complex
};

inline std::uint32_t EdxFor(Level level) {
  switch (level) {
    case Level::Sse2:
      return CpuFeatureSSE | CpuFeatureSSE2;
    case Level::Sse:
      return CpuFeatureSSE;
    default:
      return 0;
  }
}

// Runs the selection with the processor probe forced to the level and reads
// the four pointers it filled; the real selection is restored afterwards.
inline Variant SelectForced(Level level) {
  qtxCpuFeaturesTest::InjectCpuid(EdxFor(level), false);
  qtxStretchCoreTest::ForgetSelection();
  StretchCoreSelectCpu();
  Variant v{level,
            level == Level::Generic ? "generic" : level == Level::Sse ? "sse" : "sse2",
            StretchCoreInitPtr.load(),
            StretchCoreStepPtr.load(),
            StretchCoreDestroyPtr.load(),
            StretchCoreHarmonicPeaksPtr.load(),
            level != Level::Generic};
  qtxCpuFeaturesTest::ClearInjection();
  qtxStretchCoreTest::ForgetSelection();
  StretchCoreSelectCpu();
  return v;
}

// Whether this machine can run the level (forcing a level the processor
// lacks would fault).
inline bool Runs(Level level) {
  const std::uint32_t need = EdxFor(level);
  return (GetCpuFeatures() & need) == need;
}

inline std::string LevelName(const testing::TestParamInfo<Level>& info) {
  switch (info.param) {
    case Level::Sse2:
      return "Sse2";
    case Level::Sse:
      return "Sse";
    default:
      return "Generic";
  }
}

// A record made and initialised by one variant, destroyed by the same.
class Core {
 public:
  Core(const Variant& v, std::int32_t frameSize, std::int32_t inHop, std::int32_t outHop,
       std::int32_t channels, float stretchPercent = -1.0f)
      : variant_(v) {
    EXPECT_EQ(StretchCoreAlloc(&core_), ErrNone);
    const float percent = stretchPercent >= 0.0f
                              ? stretchPercent
                              : static_cast<float>(100.0 * outHop / inHop);
    result_ = v.init(core_, frameSize, frameSize * outHop / inHop, inHop, outHop, 2, percent,
                     channels);
  }
  ~Core() { variant_.destroy(core_); }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  StretchCore* operator->() const { return core_; }
  StretchCore* get() const { return core_; }
  ResultCode initResult() const { return result_; }
  std::int32_t fftSize() const { return core_->frameSize * core_->zeroPad; }
  std::int32_t bins() const { return fftSize() / 2; }

  // Real and imaginary element of bin j (1 <= j < B) in the variant's layout.
  std::int32_t ReIndex(std::int32_t j) const { return variant_.perm ? 2 * j : j; }
  std::int32_t ImIndex(std::int32_t j) const { return variant_.perm ? 2 * j + 1 : fftSize() - j; }
  std::int32_t NyquistIndex() const { return variant_.perm ? 1 : bins(); }

  void Step(float* const in[], float* const out[], std::int32_t k) {
    variant_.step(core_, in, out, k);
  }

  // One whole frame: the 5C steps.
  void Frame(float* const in[], float* const out[]) {
    for (std::int32_t k = 0; k < 5 * core_->channels; ++k) {
      variant_.step(core_, in, out, k);
    }
  }

  // Runs the signal of every channel through frame by frame (inHop in, outHop
  // out per frame) and returns the output of every channel.
  std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& input) {
    const std::int32_t channels = core_->channels;
    const std::size_t frames = input[0].size() / static_cast<std::size_t>(core_->inHop);
    std::vector<std::vector<float>> output(static_cast<std::size_t>(channels));
    std::vector<float*> in(static_cast<std::size_t>(channels));
    std::vector<float*> out(static_cast<std::size_t>(channels));
    std::vector<std::vector<float>> inCopy = input;
    for (auto& o : output) o.resize(frames * static_cast<std::size_t>(core_->outHop));
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::int32_t c = 0; c < channels; ++c) {
        const auto uc = static_cast<std::size_t>(c);
        in[uc] = inCopy[uc].data() + f * static_cast<std::size_t>(core_->inHop);
        out[uc] = output[uc].data() + f * static_cast<std::size_t>(core_->outHop);
      }
      Frame(in.data(), out.data());
    }
    return output;
  }

 private:
  Variant variant_;
  StretchCore* core_ = nullptr;
  ResultCode result_ = ErrNone;
};

}  // namespace qtxStretchCoreTestSupport
