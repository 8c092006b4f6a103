// Tests of the onset tracker through its factory: arguments, sizes, hop
// timing, memory failures and whole signals.
#include "analysis/onsets/COnsetTracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "Signals.h"
#include "Tolerance.h"
#include "analysis/fft/qtxfVectorTable.h"
#include "analysis/fft/qtxfVectorTableTestHooks.h"
#include "analysis/onsets/COnsetTrackingIntern.h"

namespace {

// A tracker that DestroyInstance removes at the end of the scope.
struct Tracker {
  explicit Tracker(std::int32_t sampleRate, std::int32_t channels = 1, std::int32_t mode = 0,
                   std::int32_t bands = 1, const std::int32_t* edgesHz = nullptr,
                   std::int32_t periodMs = 0) {
    result = COnsetTracking::CreateInstance(&tracker, sampleRate, channels, mode, bands, edgesHz,
                                            periodMs);
  }
  ~Tracker() {
    if (tracker != nullptr) COnsetTracking::DestroyInstance(&tracker);
  }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;
  COnsetTrackingIntern& In() { return *static_cast<COnsetTrackingIntern*>(tracker); }

  COnsetTracking* tracker = nullptr;
  ResultCode result = ErrNone;
};

// Feeds a mono signal in calls of the given sizes, cycling through them.
void Feed(COnsetTracking* tracker, const std::vector<float>& x, const std::vector<int>& sizes) {
  std::size_t at = 0;
  std::size_t k = 0;
  while (at < x.size()) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sizes[k % sizes.size()]),
                                                x.size() - at);
    float* channel = const_cast<float*>(x.data() + at);
    tracker->Process(&channel, static_cast<std::int32_t>(n));
    at += n;
    ++k;
  }
}

// pi as the float constant of the tracker's sin^2 curves.
constexpr float kPiF = 3.14159274f;

std::vector<Mark> Onsets(COnsetTracking* tracker) {
  const Mark* data = tracker->GetOnsetData();
  const std::int32_t n = tracker->onsetMarks->GetCount();
  return n > 0 ? std::vector<Mark>(data, data + n) : std::vector<Mark>();
}

// Clicks every half second from 0.25 s on, over light noise.
std::vector<float> ClickSignal(std::size_t frames) {
  std::vector<float> x = qtxTest::ClickTrack(frames, 44100.0, 120.0, 0.8f, 64, 11025);
  const std::vector<float> noise = qtxTest::WhiteNoise(frames, 777u, 0.001f);
  for (std::size_t i = 0; i < frames; ++i) x[i] += noise[i];
  return x;
}

// The table's allocator behind a counter: blocks alive, and a budget of
// allocations after which every further one fails (-1: no limit).
std::int32_t gAllocBudget = -1;
std::int32_t gLiveBlocks = 0;
float* (*gRealAlloc)(std::int32_t) = nullptr;
void (*gRealFree)(float**) = nullptr;

float* CountingAlloc(std::int32_t n) {
  if (gAllocBudget == 0) return nullptr;
  if (gAllocBudget > 0) --gAllocBudget;
  float* p = gRealAlloc(n);
  if (p != nullptr) ++gLiveBlocks;
  return p;
}

void CountingFree(float** p) {
  if (*p != nullptr) --gLiveBlocks;
  gRealFree(p);
}

// Puts the counting allocator into the table for the scope of a test.
struct CountingTable {
  CountingTable() {
    qtxfInitVectorTable();
    saved = qtxfVectorTable;
    gRealAlloc = saved.qtxfAlloc;
    gRealFree = saved.qtxfFree;
    gAllocBudget = -1;
    gLiveBlocks = 0;
    qtxfVectorTable.qtxfAlloc = CountingAlloc;
    qtxfVectorTable.qtxfFree = CountingFree;
  }
  ~CountingTable() { qtxfVectorTable = saved; }
  CountingTable(const CountingTable&) = delete;
  CountingTable& operator=(const CountingTable&) = delete;
  qtxfVectorTableType saved;
};

ResultCode FftCreateGivesNull(CqtxfFFT_If** out, std::int32_t, std::int32_t, std::int32_t) {
  *out = nullptr;
  return ErrNone;
}
ResultCode FftCreateRefuses(CqtxfFFT_If** out, std::int32_t, std::int32_t, std::int32_t) {
  *out = nullptr;
  return ErrInvalidArgument;
}

}  // namespace

TEST(COnsetTracking, CreateInstanceAnswersNoMemoryWithNothingLeftAllocated) {
  CountingTable counting;
  std::int32_t failures = 0;
  for (std::int32_t budget = 0;; ++budget) {
    SCOPED_TRACE(testing::Message() << "allocation " << budget << " fails");
    gAllocBudget = budget;
    gLiveBlocks = 0;
    COnsetTracking* tracker = reinterpret_cast<COnsetTracking*>(&failures);
    const ResultCode r = COnsetTracking::CreateInstance(&tracker, 44100, 1, 0, 1, nullptr, 0);
    if (r == ErrNone) {
      ASSERT_NE(tracker, nullptr);
      COnsetTracking::DestroyInstance(&tracker);
      EXPECT_EQ(gLiveBlocks, 0);
      break;
    }
    EXPECT_EQ(r, ErrNoMemory);
    EXPECT_EQ(tracker, nullptr);
    EXPECT_EQ(gLiveBlocks, 0);
    ++failures;
    ASSERT_LT(budget, 1000);
  }
  // The tracker alone takes 20 blocks from the table (spectra, input,
  // coefficients, ten rings, mask, amplitudes and the band statistics),
  // its FFT object more: each was made to fail once.
  EXPECT_GE(failures, 20);
}

TEST(COnsetTracking, CreateInstanceAnswersNoMemoryWhenTheFftCannotBeMade) {
  for (auto* factory : {&FftCreateGivesNull, &FftCreateRefuses}) {
    CountingTable counting;
    qtxfVectorTable.qtxfFFTCreate = factory;
    COnsetTracking* tracker = nullptr;
    EXPECT_EQ(COnsetTracking::CreateInstance(&tracker, 44100, 1, 0, 1, nullptr, 0), ErrNoMemory);
    EXPECT_EQ(tracker, nullptr);
    EXPECT_EQ(gLiveBlocks, 0);
  }
}

TEST(COnsetTracking, CreateInstanceChecksRateBeforeChannels) {
  struct Case {
    std::int32_t rate, channels;
    ResultCode expected;
  };
  const Case cases[] = {
      {11024, 1, ErrSampleRateTooLow}, {11025, 0, ErrNoChannels},
      {11024, 0, ErrSampleRateTooLow}, {11025, -3, ErrNoChannels},
      {-44100, 1, ErrSampleRateTooLow}, {11025, 1, ErrNone},
      {44100, 2, ErrNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    Tracker t(c.rate, c.channels);
    EXPECT_EQ(t.result, c.expected);
    EXPECT_EQ(t.tracker == nullptr, c.expected != ErrNone);
  }
}

TEST(COnsetTracking, CreateInstanceRefusesBandsEdgesAndPeriodsItCannotHonour) {
  // At 44100 Hz the spectrum ends at 1024 bins of 21 Hz: 21504 Hz.
  const std::int32_t twoEdges[] = {500, 2000};
  const std::int32_t negative[] = {-1};
  const std::int32_t top[] = {21504};
  const std::int32_t belowTop[] = {21503};
  const std::int32_t reversed[] = {2000, 500};
  const std::int32_t nine[] = {100, 200, 300, 400, 500, 600, 700, 800, 900};
  struct Case {
    const char* what;
    std::int32_t rate, mode, bands;
    const std::int32_t* edges;
    std::int32_t periodMs;
    ResultCode expected;
  };
  const Case cases[] = {
      {"eleven bands", 44100, 0, 11, nine, 0, ErrInvalidArgument},
      {"negative band count", 44100, 0, -1, nullptr, 0, ErrInvalidArgument},
      {"ten bands", 44100, 0, 10, nine, 0, ErrNone},
      {"null edges, three bands", 44100, 0, 3, nullptr, 0, ErrInvalidArgument},
      {"null edges, one band", 44100, 0, 1, nullptr, 0, ErrNone},
      {"null edges, automatic bands", 44100, 0, 0, nullptr, 0, ErrNone},
      {"edge below 0", 44100, 0, 2, negative, 0, ErrInvalidArgument},
      {"edge at the top of the spectrum", 44100, 0, 2, top, 0, ErrInvalidArgument},
      {"edge just below the top", 44100, 0, 2, belowTop, 0, ErrNone},
      {"edges out of order", 44100, 0, 3, reversed, 0, ErrNone},
      {"edges ascending", 44100, 0, 3, twoEdges, 0, ErrNone},
      // 5 ms at 44100 Hz is 220 samples, 6 ms 264.
      {"period below one hop", 44100, 0, 1, nullptr, 5, ErrInvalidArgument},
      {"period of one hop", 44100, 0, 1, nullptr, 6, ErrNone},
      {"negative period", 44100, 0, 1, nullptr, -6000, ErrInvalidArgument},
      // 6000 ms at 384 kHz overflows a 32-bit product but not the period.
      {"384 kHz", 384000, 0, 1, nullptr, 0, ErrNone},
      {"period beyond 32 bits", 44100, 0, 1, nullptr, 50000000, ErrInvalidArgument},
      {"rate whose period cannot be counted", 400000000, 0, 1, nullptr, 0, ErrInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tracker t(c.rate, 1, c.mode, c.bands, c.edges, c.periodMs);
    EXPECT_EQ(t.result, c.expected);
    EXPECT_EQ(t.tracker == nullptr, c.expected != ErrNone);
  }
}

TEST(COnsetTracking, DestroyInstanceClearsThePointerAndRefusesNull) {
  Tracker t(44100);
  ASSERT_NE(t.tracker, nullptr);
  EXPECT_EQ(COnsetTracking::DestroyInstance(&t.tracker), ErrNone);
  EXPECT_EQ(t.tracker, nullptr);
  EXPECT_EQ(COnsetTracking::DestroyInstance(&t.tracker), ErrInvalidArgument);
  EXPECT_EQ(COnsetTracking::DestroyInstance(nullptr), ErrInvalidArgument);
}

TEST(COnsetTracking, SizesFollowTheSampleRate) {
  struct Row {
    std::int32_t rate, n, binWidth, taps, l, d, m, minDistance, w, ring, periodHops, lowest,
        octaves, capacity;
  };
  const Row rows[] = {
      {11025, 2048, 5, 4, 17, 8, 5, 551, 2, 10, 258, 50, 10, 34816},
      {44100, 2048, 21, 16, 67, 33, 20, 2205, 8, 41, 1033, 11, 10, 34816},
      {48000, 2048, 23, 18, 73, 36, 22, 2400, 9, 45, 1125, 10, 10, 34816},
      {48001, 4096, 11, 18, 73, 36, 22, 2400, 9, 45, 1125, 22, 11, 36864},
      {96000, 4096, 23, 36, 145, 72, 45, 4800, 18, 90, 2250, 10, 11, 36864},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz");
    COnsetTrackingSizes s{};
    ASSERT_TRUE(COnsetTrackingSizes::Compute(r.rate, 0, &s));
    EXPECT_EQ(s.periodMs, 6000);
    EXPECT_EQ(s.periodSamples, 6 * r.rate);
    Tracker t(r.rate);
    ASSERT_EQ(t.result, ErrNone);
    COnsetTrackingIntern& in = t.In();
    EXPECT_EQ(in.frameLength, r.n);
    EXPECT_EQ(in.binCount, r.n / 2);
    EXPECT_EQ(in.binWidth, r.binWidth);
    EXPECT_EQ(in.firTaps, r.taps);
    EXPECT_EQ(in.smoothLength, r.l);
    EXPECT_EQ(in.smoothDelay, r.d);
    EXPECT_EQ(in.maskLength, r.m);
    EXPECT_EQ(in.minDistance, r.minDistance);
    EXPECT_EQ(in.ampWindowHops, r.w);
    EXPECT_EQ(in.ampRingLength, r.ring);
    EXPECT_EQ(in.periodSamples, 6 * r.rate);
    EXPECT_EQ(in.periodHops, r.periodHops);
    EXPECT_EQ(in.lowestSplitBin, r.lowest);
    EXPECT_EQ(in.octaveCount, r.octaves);
    EXPECT_EQ(in.inputCapacity, r.capacity);
    EXPECT_EQ(in.hopSize, 256);
    qtxTest::ExpectUlpNear(in.smoothLengthInv, static_cast<float>(1.0 / r.l), 0);
    // Each band's judged value sits at element D of its ring.
    for (std::int32_t b = 0; b < 10; ++b) EXPECT_EQ(in.smoothCentre[b], in.smoothRing[b] + r.d);
  }
}

TEST(COnsetTracking, LongPeriodsAtHighRatesAreCountedIn64Bits) {
  COnsetTrackingSizes s{};
  ASSERT_TRUE(COnsetTrackingSizes::Compute(384000, 0, &s));
  EXPECT_EQ(s.periodSamples, 2304000);
  EXPECT_EQ(s.periodHops, 9000);
  ASSERT_TRUE(COnsetTrackingSizes::Compute(44100, 40000000, &s));
  EXPECT_EQ(s.periodSamples, 1764000000);
  // The period clock must be able to run one hop past the period.
  ASSERT_TRUE(COnsetTrackingSizes::Compute(1000000, 2147483, &s));
  EXPECT_EQ(s.periodSamples, 2147483000);
  EXPECT_FALSE(COnsetTrackingSizes::Compute(1000000, 2147484, &s));
  EXPECT_FALSE(COnsetTrackingSizes::Compute(400000000, 0, &s));
}

TEST(COnsetTracking, FirCoefficientsAreAnUnnormalisedSineSquaredBell) {
  Tracker t(11025);
  ASSERT_EQ(t.result, ErrNone);
  // The filter's impulse response is its coefficients, sin^2(k pi / 5):
  // about 0.3455, 0.9045, 0.9045, 0.3455, summing to (T + 1) / 2.
  qtxOnsetTracking::CFIRFilter* fir = t.In().firFilters[0];
  const double approx[] = {0.3455, 0.9045, 0.9045, 0.3455};
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const float y = fir->Process(k == 0 ? 1.0f : 0.0f);
    sum += static_cast<double>(y);
    // Formed in double with the float pi and rounded once: the float of
    // that expression, give or take one rounding of sin.
    const double s = std::sin((k + 1) * static_cast<double>(kPiF) / 5.0);
    qtxTest::ExpectUlpNear(y, static_cast<float>(s * s), 1);
    // The four-digit values of the design: within half a unit of the last
    // digit (absolute 5e-5).
    qtxTest::ExpectRelNear(y, approx[k], 0.0, 5e-5);
  }
  // (T + 1) / 2 from four float coefficients: a few float ulps (2^-24
  // relative each) of rounding.
  qtxTest::ExpectRelNear(sum, 2.5, 1e-6);
  EXPECT_EQ(fir->Process(0.0f), 0.0f);
}

TEST(COnsetTracking, MaskHoldsFullyForHalfItsLengthThenFalls) {
  Tracker t(44100);
  ASSERT_EQ(t.result, ErrNone);
  const COnsetTrackingIntern& in = t.In();
  ASSERT_EQ(in.maskLength, 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(in.maskCurve[i], 1.0f) << i;
  for (int i = 10; i < 20; ++i) {
    SCOPED_TRACE(i);
    // The same float pi and double evaluation as the FIR coefficients.
    const double s = std::sin((i + 1) * static_cast<double>(kPiF) / 21.0);
    qtxTest::ExpectUlpNear(in.maskCurve[i], static_cast<float>(s * s), 1);
  }
  // The four-digit values of the design: each within half a unit of its
  // last digit (absolute 5e-5).
  const std::pair<int, double> worked[] = {{10, 0.9944}, {11, 0.9505}, {12, 0.8665},
                                           {13, 0.75},   {18, 0.0869}, {19, 0.0222}};
  for (const auto& [i, value] : worked) {
    SCOPED_TRACE(i);
    qtxTest::ExpectRelNear(in.maskCurve[i], value, 0.0, 5e-5);
  }
}

TEST(COnsetTracking, BandEdgesInHzBecomeBins) {
  const std::int32_t edges[] = {500, 2000};
  Tracker t(44100, 1, 0, 3, edges);
  ASSERT_EQ(t.result, ErrNone);
  const COnsetTrackingIntern& in = t.In();
  EXPECT_EQ(in.bandCount, 3);
  EXPECT_EQ(in.autoBands, 0);
  const std::int32_t expected[] = {0, 23, 95, 1024};
  for (int b = 0; b < 4; ++b) EXPECT_EQ(in.bandEdges[b], expected[b]) << b;
}

TEST(COnsetTracking, BandCountZeroAsksForAutomaticBandsOnlyInModeZero) {
  Tracker automatic(44100, 1, 0, 0);
  ASSERT_EQ(automatic.result, ErrNone);
  EXPECT_EQ(automatic.In().autoBands, 1);
  EXPECT_EQ(automatic.In().bandCount, 1);
  EXPECT_EQ(automatic.In().bandEdges[1], 1024);
  Tracker single(44100, 1, 1, 0);
  ASSERT_EQ(single.result, ErrNone);
  EXPECT_EQ(single.In().autoBands, 0);
  EXPECT_EQ(single.In().bandCount, 1);
  EXPECT_EQ(single.In().bandEdges[1], 1024);
}

TEST(COnsetTracking, HopsStartEvery256SamplesOnceAFrameIsBuffered) {
  Tracker t(44100);
  ASSERT_EQ(t.result, ErrNone);
  COnsetTrackingIntern& in = t.In();
  EXPECT_EQ(t.tracker->Process(nullptr, 0), 0);
  EXPECT_EQ(in.hopCount, 0);
  EXPECT_EQ(in.inputFill, 0);

  std::vector<float> x(2048 + 256 * 5, 0.0f);
  float* channel = x.data();
  t.tracker->Process(&channel, 2047);
  EXPECT_EQ(in.hopCount, 0);
  EXPECT_EQ(in.inputFill, 2047);
  channel = x.data() + 2047;
  t.tracker->Process(&channel, 1);
  EXPECT_EQ(in.hopCount, 1);
  EXPECT_EQ(in.inputFill, 2048 - 256);
  for (int k = 1; k <= 5; ++k) {
    channel = x.data() + 2048 + 256 * (k - 1);
    t.tracker->Process(&channel, 256);
    EXPECT_EQ(in.hopCount, k + 1);
    EXPECT_EQ(in.inputFill, 2048 - 256);
  }
  // A negative count appends nothing.
  t.tracker->Process(&channel, -5);
  EXPECT_EQ(in.hopCount, 6);
  EXPECT_EQ(in.inputFill, 2048 - 256);
}

TEST(COnsetTracking, ProcessTakesMoreFramesThanItsBufferHoldsInPieces) {
  Tracker t(44100);
  ASSERT_EQ(t.result, ErrNone);
  std::vector<float> x(100000, 0.0f);
  float* channel = x.data();
  t.tracker->Process(&channel, 100000);
  EXPECT_EQ(t.In().hopCount, 1 + (100000 - 2048) / 256);
  EXPECT_EQ(t.In().inputFill, 2048 - 256 + (100000 - 2048) % 256);
}

TEST(COnsetTracking, DownmixAveragesTheChannels) {
  Tracker t(44100, 2);
  ASSERT_EQ(t.result, ErrNone);
  float left[] = {1.0f, 0.25f};
  float right[] = {0.0f, -0.75f};
  float* channels[] = {left, right};
  t.tracker->Process(channels, 2);
  EXPECT_EQ(t.In().inputFill, 2);
  EXPECT_EQ(t.In().inputBuffer[0], 0.5f);
  EXPECT_EQ(t.In().inputBuffer[1], -0.25f);
}

TEST(COnsetTracking, DownmixRoundsOnlyTheRunningSum) {
  // Three channels 1.0, 0.1, 1.0: the running sum float(1/3) plus 0.1/3
  // and 1/3 taken unrounded ends on 0.699999988; rounding each share to
  // float first would end one ulp higher, on 0.700000048.
  Tracker t(44100, 3);
  ASSERT_EQ(t.result, ErrNone);
  float a[] = {1.0f};
  float b[] = {0.1f};
  float c[] = {1.0f};
  float* channels[] = {a, b, c};
  t.tracker->Process(channels, 1);
  ASSERT_EQ(t.In().inputFill, 1);
  EXPECT_EQ(t.In().inputBuffer[0], 0.699999988f);
}

TEST(COnsetTracking, DownmixEqualsTheFrameByFrameAverage) {
  // 1000 frames stay below one frame of analysis, so inputBuffer holds
  // them all.
  constexpr std::int32_t kFrames = 1000;
  for (std::int32_t channelCount = 1; channelCount <= 6; ++channelCount) {
    SCOPED_TRACE(testing::Message() << channelCount << " channels");
    Tracker t(44100, channelCount);
    ASSERT_EQ(t.result, ErrNone);
    std::vector<std::vector<float>> x;
    std::vector<float*> channels;
    for (std::int32_t c = 0; c < channelCount; ++c) {
      x.push_back(qtxTest::WhiteNoise(kFrames, 100u + static_cast<std::uint32_t>(c), 0.9f));
      channels.push_back(x.back().data());
    }
    t.tracker->Process(channels.data(), kFrames);
    ASSERT_EQ(t.In().inputFill, kFrames);
    const double count = static_cast<double>(channelCount);
    for (std::int32_t i = 0; i < kFrames; ++i) {
      const auto at = static_cast<std::size_t>(i);
      float sum = static_cast<float>(static_cast<double>(x[0][at]) / count);
      for (std::int32_t c = 1; c < channelCount; ++c) {
        const double part = static_cast<double>(x[static_cast<std::size_t>(c)][at]) / count;
        sum = static_cast<float>(static_cast<double>(sum) + part);
      }
      ASSERT_EQ(t.In().inputBuffer[i], sum) << i;
    }
  }
}

TEST(COnsetTracking, HopAmplitudeIsTheFirstLargestOfItsFirst256Samples) {
  Tracker t(44100);
  ASSERT_EQ(t.result, ErrNone);
  COnsetTrackingIntern& in = t.In();
  // Hop 2 (from sample 256) has equal magnitudes at 256 + 10 and 256 + 20;
  // hop 3 (from 512) is silent in its first 256 samples. The loud sample at
  // 900 lies beyond the first 256 of either frame.
  std::vector<float> x(2048 + 512, 0.0f);
  x[256 + 10] = -0.5f;
  x[256 + 20] = 0.5f;
  x[900] = 0.9f;
  float* channel = x.data();
  t.tracker->Process(&channel, static_cast<std::int32_t>(x.size()));
  ASSERT_EQ(in.hopCount, 3);
  const std::int32_t last = in.ampRingLength - 1;
  EXPECT_EQ(in.ampRing[last - 1], 0.5f);
  EXPECT_EQ(in.posRing[last - 1], 256 + 10);
  // A silent start records the hop's own start and amplitude 0.
  EXPECT_EQ(in.ampRing[last], 0.0f);
  EXPECT_EQ(in.posRing[last], 512);
}

TEST(COnsetTracking, HopAmplitudeSkipsNaNsAndTakesInfinities) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int32_t, float>> samples;  // index, value
    float amplitude;
    std::int32_t index;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"a NaN before the largest", {{5, nan}, {10, -0.5f}, {11, 0.25f}}, 0.5f, 10},
      {"a NaN after the largest", {{3, 0.5f}, {200, nan}}, 0.5f, 3},
      {"an infinity", {{3, 0.5f}, {20, -inf}, {30, inf}}, inf, 20},
      {"the largest at the last sample", {{0, 0.125f}, {255, -0.75f}}, 0.75f, 255},
      {"negative zeros only", {{0, -0.0f}, {1, -0.0f}}, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tracker t(44100);
    ASSERT_EQ(t.result, ErrNone);
    std::vector<float> x(2048, 0.0f);
    for (const auto& [i, v] : c.samples) x[static_cast<std::size_t>(i)] = v;
    float* channel = x.data();
    t.tracker->Process(&channel, 2048);
    ASSERT_EQ(t.In().hopCount, 1);
    const std::int32_t last = t.In().ampRingLength - 1;
    EXPECT_EQ(t.In().ampRing[last], c.amplitude);
    EXPECT_EQ(t.In().posRing[last], c.index);
  }
}

TEST(COnsetTracking, SilenceAndConstantSignalsGiveNoOnsets) {
  for (const float level : {0.0f, 0.5f}) {
    SCOPED_TRACE(level);
    Tracker t(44100);
    ASSERT_EQ(t.result, ErrNone);
    const std::vector<float> x(44100 * 3, level);
    Feed(t.tracker, x, {11026});
    // The amplitude is measured before the DC removal.
    EXPECT_EQ(t.In().ampRing[t.In().ampRingLength - 1], level);
    // Constant spectra give no rise anywhere.
    EXPECT_EQ(t.In().smoothMean[0], 0.0f);
    t.tracker->Finish();
    EXPECT_EQ(t.tracker->onsetMarks->GetCount(), 0);
  }
}

TEST(COnsetTracking, ClickTrackGivesOneOnsetAtEachClick) {
  Tracker t(44100);
  ASSERT_EQ(t.result, ErrNone);
  const std::size_t frames = 44100 * 10;
  const std::vector<float> x = ClickSignal(frames);
  Feed(t.tracker, x, {11026});
  std::vector<std::int32_t> clicks;
  for (std::int32_t c = 11025; c < static_cast<std::int32_t>(frames); c += 22050) clicks.push_back(c);
  // The last click, 0.25 s before the end, is still inside the smoothing
  // delay until Finish flushes it.
  EXPECT_EQ(t.tracker->onsetMarks->GetCount(), static_cast<std::int32_t>(clicks.size()) - 1);
  t.tracker->Finish();
  const std::vector<Mark> onsets = Onsets(t.tracker);
  ASSERT_EQ(onsets.size(), clicks.size());
  float strongest = 0.0f;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    SCOPED_TRACE(i);
    // A position is the loudest sample of a hop's first 256 samples: the
    // amplitude window places an onset no finer than one hop.
    EXPECT_LE(std::abs(onsets[i].position - clicks[i]), 256);
    EXPECT_GT(onsets[i].value, 0.0f);
    EXPECT_LE(onsets[i].value, 0.950213f);
    EXPECT_EQ(onsets[i].tempo, 0.0f);
    EXPECT_EQ(onsets[i].weight, 0.0f);
    strongest = std::max(strongest, onsets[i].value);
  }
  // 1 - e^-3 rounded to float; exp in double then one rounding.
  qtxTest::ExpectUlpNear(strongest, static_cast<float>(1.0 - std::exp(-3.0)), 1);
}

TEST(COnsetTracking, OnsetsDoNotDependOnHowTheInputIsSplit) {
  const std::vector<float> x = ClickSignal(44100 * 4);
  std::vector<Mark> reference;
  {
    Tracker t(44100);
    ASSERT_EQ(t.result, ErrNone);
    Feed(t.tracker, x, {static_cast<int>(x.size())});
    t.tracker->Finish();
    reference = Onsets(t.tracker);
  }
  ASSERT_FALSE(reference.empty());
  const std::vector<std::vector<int>> splits = {
      {1}, {255}, {256}, {257, 1, 4096}, {11026}, {40000}, {33000, 7, 2047}};
  for (const std::vector<int>& sizes : splits) {
    SCOPED_TRACE(testing::Message() << "first call of " << sizes[0] << " frames");
    Tracker t(44100);
    ASSERT_EQ(t.result, ErrNone);
    Feed(t.tracker, x, sizes);
    t.tracker->Finish();
    const std::vector<Mark> onsets = Onsets(t.tracker);
    ASSERT_EQ(onsets.size(), reference.size());
    for (std::size_t i = 0; i < onsets.size(); ++i) {
      EXPECT_EQ(onsets[i].position, reference[i].position) << i;
      EXPECT_EQ(onsets[i].value, reference[i].value) << i;
    }
  }
}

TEST(COnsetTracking, PortableAndInstalledVectorSetsFindTheSameOnsets) {
  const std::vector<float> x = ClickSignal(44100 * 4);
  auto run = [&x]() {
    Tracker t(44100);
    EXPECT_EQ(t.result, ErrNone);
    if (t.tracker == nullptr) return std::vector<Mark>();
    Feed(t.tracker, x, {11026});
    t.tracker->Finish();
    return Onsets(t.tracker);
  };
  qtxfInitVectorTable();
  const std::vector<Mark> installed = run();
  qtxfVectorTableTest::InstallPortableSet();
  const std::vector<Mark> portable = run();
  qtxfVectorTableTest::ResetTable();
  qtxfInitVectorTable();
  ASSERT_FALSE(installed.empty());
  ASSERT_EQ(portable.size(), installed.size());
  for (std::size_t i = 0; i < portable.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(portable[i].position, installed[i].position);
    // The two sets' spectra differ by FFT rounding (some log2(2048) ulps of
    // a float); the sums and the exponential carry it into the strengths.
    qtxTest::ExpectRelNear(portable[i].value, installed[i].value, 1e-4);
  }
}

TEST(COnsetTracking, IdenticalStereoChannelsGiveTheMonoOnsets) {
  const std::vector<float> x = ClickSignal(44100 * 3);
  Tracker mono(44100, 1);
  Tracker stereo(44100, 2);
  ASSERT_EQ(mono.result, ErrNone);
  ASSERT_EQ(stereo.result, ErrNone);
  Feed(mono.tracker, x, {11026});
  float* channels[] = {const_cast<float*>(x.data()), const_cast<float*>(x.data())};
  stereo.tracker->Process(channels, static_cast<std::int32_t>(x.size()));
  mono.tracker->Finish();
  stereo.tracker->Finish();
  const std::vector<Mark> a = Onsets(mono.tracker);
  const std::vector<Mark> b = Onsets(stereo.tracker);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  // Halving and adding back is exact, so the mixes are the same samples.
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].position, b[i].position);
    EXPECT_EQ(a[i].value, b[i].value);
  }
}

TEST(COnsetTracking, ModeOneKeepsAtMostOneOnsetWithin50Ms) {
  Tracker t(44100, 1, 1, 1);
  ASSERT_EQ(t.result, ErrNone);
  const std::vector<float> x = ClickSignal(44100 * 4);
  Feed(t.tracker, x, {11026});
  t.tracker->Finish();
  const std::vector<Mark> onsets = Onsets(t.tracker);
  ASSERT_FALSE(onsets.empty());
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    EXPECT_GT(onsets[i].value, 0.0f);
    EXPECT_LT(onsets[i].value, 1.0f);
    if (i > 0) {
      EXPECT_GE(onsets[i].position - onsets[i - 1].position, 2205);
    }
  }
}

TEST(COnsetTracking, AutomaticBandsSplitAtTheFirstPeriodBoundary) {
  Tracker t(44100, 1, 0, 0, nullptr, 1000);
  ASSERT_EQ(t.result, ErrNone);
  COnsetTrackingIntern& in = t.In();
  // 1000 ms at 44100 Hz: 44100 samples, 172 hops; the split runs in hop
  // 174, once more than 44100 samples have been counted.
  ASSERT_EQ(in.periodHops, 172);
  const std::vector<float> x = qtxTest::WhiteNoise(2048 + 256 * 172, 99u, 0.5f);
  Feed(t.tracker, x, {11026});
  ASSERT_EQ(in.hopCount, 173);
  EXPECT_EQ(in.samplesSincePeriod, 173 * 256);
  EXPECT_EQ(in.bandCount, 1);
  float* channel = const_cast<float*>(x.data());
  t.tracker->Process(&channel, 256);
  ASSERT_EQ(in.hopCount, 174);
  EXPECT_EQ(in.samplesSincePeriod, 256);
  // Whatever the split, the bands cover the spectrum in ascending order
  // with no inner edge below lowestSplitBin.
  ASSERT_GE(in.bandCount, 1);
  ASSERT_LE(in.bandCount, 10);
  EXPECT_EQ(in.bandEdges[0], 0);
  EXPECT_EQ(in.bandEdges[in.bandCount], 1024);
  for (std::int32_t b = 1; b < in.bandCount; ++b) {
    EXPECT_GE(in.bandEdges[b], in.lowestSplitBin);
    EXPECT_LT(in.bandEdges[b], in.bandEdges[b + 1]);
  }
  // The new period starts from an empty long-term spectrum plus this hop.
  for (std::int32_t k = 0; k < in.binCount; ++k) EXPECT_GE(in.longTermSpectrum[k], 0.0f);
}
