// Tests of TavloUtils2 through the shared library, loaded at run time and
// called by name as the application calls it.
#include "analysis/exports/TavloUtils2.h"
#include "analysis/exports/TavloUtils2Api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "SharedLibrary.h"
#include "Signals.h"
#include "Tolerance.h"
#include "analysis/engine/CTempra_If.h"
#include "analysis/exports/Staging.h"

namespace {

constexpr std::int32_t kRate = 44100;
// The strongest onset of a track: 1 - e^-3 as a float.
const float kMaxStrength = static_cast<float>(1.0 - std::exp(-3.0));

// The library and its nine exports, looked up by name.
struct Tavlo : qtxTest::SharedLibrary, TavloUtils2Api<qtxTest::SharedLibrary> {
  Tavlo()
      : qtxTest::SharedLibrary(qtxTest::DeliverableFileName("TavloUtils2")),
        TavloUtils2Api<qtxTest::SharedLibrary>(library()) {}
  const qtxTest::SharedLibrary& library() const { return *this; }
};

// Interleaved 16-bit stereo frames from two float channels in [-1, 1).
std::vector<std::int16_t> Stereo(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<std::int16_t> frames(2 * left.size());
  auto toInt16 = [](float x) {
    const double s = std::nearbyint(static_cast<double>(x) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(s, -32768.0, 32767.0));
  };
  for (std::size_t i = 0; i < left.size(); ++i) {
    frames[2 * i] = toInt16(left[i]);
    frames[2 * i + 1] = toInt16(right.empty() ? 0.0f : right[i]);
  }
  return frames;
}

// `count` clicks at 120 BPM from frame 2205, then two seconds of silence.
// The first click lies beyond the centre of the first 2048-frame analysis
// frame on purpose: a click that the first frame weighs more than any later
// one (one at frame 1000, say) rises above the spectrum before it in one hop
// only, since the first hop has no previous spectrum; the smoothing filter
// turns that one value into a curve with two equal top values, and a flat
// top is never an onset peak. Such a click gives no onset.
std::vector<float> Clicks(int count) {
  const std::size_t period = 22050;
  const std::size_t end = 2205 + static_cast<std::size_t>(count - 1) * period + 64;
  auto x = qtxTest::ClickTrack(end + 2 * kRate, kRate, 120.0, 0.8f, 64, 2205);
  std::fill(x.begin() + static_cast<std::ptrdiff_t>(end), x.end(), 0.0f);
  return x;
}

// Everything the exports report about one track.
struct Result {
  float finish = 0.0f;
  std::vector<std::int32_t> beats;
  std::int32_t downbeat = -1;
  std::vector<TavloOnset> onsets;
};

bool SameOnsets(const std::vector<TavloOnset>& a, const std::vector<TavloOnset>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].position != b[i].position || a[i].strength != b[i].strength) return false;
  }
  return true;
}

class TavloUtils2 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(api.Complete()) << "TavloUtils2 or an export not found"; }

  TavloHandle* NewHandle(std::int32_t rate = kRate) {
    TavloHandle* h = api.Create(kTavloInterfaceVersion, rate);
    if (h) handles.push_back(h);
    return h;
  }
  void TearDown() override {
    for (TavloHandle* h : handles) api.Destroy(h);
  }

  // Feeds the frames in pieces of the given lengths (repeated), Finish, and
  // reads everything back.
  Result Run(const std::vector<std::int16_t>& frames, std::vector<std::int32_t> pieces = {11026},
             std::int32_t reserved = 0) {
    Result r;
    TavloHandle* h = NewHandle();
    if (!h) {
      ADD_FAILURE() << "Create failed";
      return r;
    }
    const auto total = static_cast<std::int32_t>(frames.size() / 2);
    std::size_t piece = 0;
    for (std::int32_t done = 0; done < total;) {
      const std::int32_t n = std::min(pieces[piece++ % pieces.size()], total - done);
      api.Preprocess(h, reserved, n, frames.data() + 2 * static_cast<std::size_t>(done), 0);
      done += n;
    }
    r.finish = api.Finish(h);
    const std::int32_t numBeats = api.GetNumMarks(h);
    r.beats.assign(static_cast<std::size_t>(std::max(numBeats, 0)), -7);
    api.GetMarks(h, numBeats, r.beats.data());
    r.downbeat = api.GetFirstDownBeat(h);
    const TavloOnset* onsets = api.GetOnsets(h);
    const std::int32_t numOnsets = api.GetNumOnsets(h);
    if (numOnsets > 0) {
      EXPECT_NE(onsets, nullptr);
      if (onsets) r.onsets.assign(onsets, onsets + numOnsets);
    }
    return r;
  }

  Tavlo api;
  std::vector<TavloHandle*> handles;
};

TEST_F(TavloUtils2, CreateAcceptsOnlyVersion23AndSampleRatesFrom11025) {
  struct Case {
    std::int32_t version, sampleRate;
    bool handle;
  } const cases[] = {
      {22, 44100, false},
      {24, 44100, false},
      {0, 44100, false},
      {23, 44100, true},
      {23, 11024, false},
      {23, 11025, true},
      {23, 48000, true},
      {23, 0, false},
      {23, -44100, false},
      {23, std::numeric_limits<std::int32_t>::max(), false},
      {23, std::numeric_limits<std::int32_t>::max() / 24 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.sampleRate);
    TavloHandle* h = api.Create(c.version, c.sampleRate);
    EXPECT_EQ(h != nullptr, c.handle);
    api.Destroy(h);
  }
}

TEST_F(TavloUtils2, NullHandleGivesTheNeutralAnswers) {
  const std::int16_t frames[4] = {1000, 0, -1000, 0};
  EXPECT_EQ(api.Preprocess(nullptr, 0, 2, frames, 1), 0.0f);
  EXPECT_EQ(api.Finish(nullptr), 0.0f);
  EXPECT_EQ(api.GetNumMarks(nullptr), 0);
  std::int32_t positions[3] = {5, 6, 7};
  api.GetMarks(nullptr, 3, positions);
  EXPECT_EQ(positions[0], 5);
  EXPECT_EQ(api.GetFirstDownBeat(nullptr), -1);
  EXPECT_EQ(api.GetNumOnsets(nullptr), 0);
  EXPECT_EQ(api.GetOnsets(nullptr), nullptr);
  api.Destroy(nullptr);
}

TEST_F(TavloUtils2, ReadersAnswerNothingBeforeFinish) {
  TavloHandle* h = NewHandle();
  ASSERT_NE(h, nullptr);
  const auto frames = Stereo(Clicks(12), {});
  api.Preprocess(h, 0, static_cast<std::int32_t>(frames.size() / 2), frames.data(), 0);
  EXPECT_EQ(api.GetNumMarks(h), 0);
  EXPECT_EQ(api.GetFirstDownBeat(h), -1);
  EXPECT_EQ(api.GetNumOnsets(h), 0);
  EXPECT_EQ(api.GetOnsets(h), nullptr);
  std::int32_t positions[4] = {1, 2, 3, 4};
  api.GetMarks(h, 0, positions);
  api.GetMarks(h, 4, positions);
  api.GetMarks(h, -1, positions);
  api.GetMarks(h, 4, nullptr);
  EXPECT_EQ(positions[0], 1);
  EXPECT_EQ(positions[3], 4);
}

TEST_F(TavloUtils2, ClickTrackAt120BpmGivesBeatsOneUnitApartAndOnsetsAtTheClicks) {
  const std::size_t frames = 40 * kRate;
  const std::size_t firstClick = 3000;
  const auto left = qtxTest::ClickTrack(frames, kRate, 120.0, 0.8f, 64, firstClick);
  const Result r = Run(Stereo(left, {}));

  // The beat tracker's tempo adapts to the steady clicks; over 40 seconds
  // its average settles within a tenth of a percent of them.
  qtxTest::ExpectRelNear(r.finish, 120.0, 0.001);
  ASSERT_GT(r.beats.size(), 100u);
  for (std::size_t i = 1; i < r.beats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(r.beats[i], r.beats[i - 1]);
    // One unit, sampleRate x 30 / tempo: 11025 frames at 120 BPM, within
    // the tempo tolerance above.
    qtxTest::ExpectRelNear(r.beats[i] - r.beats[i - 1], 11025.0, 0.001);
  }
  EXPECT_GE(r.downbeat, 0);
  EXPECT_LT(r.downbeat, 8);

  // One onset per click, each within a hop (256 frames) or two of it.
  const std::size_t clicks = (frames - firstClick + 22049) / 22050;
  ASSERT_EQ(r.onsets.size(), clicks);
  float strongest = 0.0f;
  for (std::size_t i = 0; i < r.onsets.size(); ++i) {
    SCOPED_TRACE(i);
    const double click = static_cast<double>(firstClick + i * 22050);
    EXPECT_LE(std::fabs(static_cast<double>(r.onsets[i].position) - click), 512.0);
    EXPECT_GT(r.onsets[i].strength, 0.0f);
    EXPECT_LE(r.onsets[i].strength, kMaxStrength);
    EXPECT_EQ(r.onsets[i].tempo, 0.0f);
    EXPECT_EQ(r.onsets[i].weight, 0.0f);
    strongest = std::max(strongest, r.onsets[i].strength);
  }
  EXPECT_EQ(strongest, kMaxStrength);
}

// 60 clicks a half second apart with up to 300 frames of fixed-seed jitter,
// every fourth one (from click `accentFrom`) louder than the others.
std::vector<float> AccentedJitteredClicks(int accentFrom) {
  std::vector<float> x(32 * kRate, 0.0f);
  std::uint32_t state = 2024u;
  for (int i = 0; i < 60; ++i) {
    state = state * 1664525u + 1013904223u;
    const auto jitter = static_cast<std::int32_t>((state >> 8) % 601u) - 300;
    const auto start = static_cast<std::size_t>(5000 + 22050 * i + jitter);
    const double amplitude = (i - accentFrom) % 4 == 0 ? 0.8 : 0.6;
    for (std::size_t k = 0; k < 64; ++k) {
      const double decay = 1.0 - static_cast<double>(k) / 64.0;
      x[start + k] = static_cast<float>((k % 2 ? -1.0 : 1.0) * amplitude * decay);
    }
  }
  return x;
}

TEST_F(TavloUtils2, FinishTracksLikeTheEngineWithSharpness40AndTempoSmoothing) {
  // Finish is Analyse(true), then TrackBeats(40, 0, false, true) and the
  // average beat tempo; GetFirstDownBeat is the phase among 8 beats. An
  // engine of the same code, linked into this test and fed the same staged
  // blocks, gives the reference. Jittered clicks make the tracking depend
  // on the sharpness and the smoothing.
  const std::vector<std::int16_t> frames = Stereo(AccentedJitteredClicks(2), {});
  const Result r = Run(frames);

  CTempra_If* engine = nullptr;
  ASSERT_EQ(CTempra_If::CreateInstance(&engine, kRate, 1), ErrNone);
  std::vector<float> block(qtxTavlo::kBlockFrames);
  ResultCode fed = ErrNone;
  qtxTavlo::StageBlocks(frames.data(), static_cast<std::int32_t>(frames.size() / 2), block.data(),
                        [engine, &fed](float* staged, std::int32_t count) {
                          float* channels[1] = {staged};
                          if (fed == ErrNone) fed = engine->Process(channels, count);
                        });
  ASSERT_EQ(fed, ErrNone);
  ASSERT_EQ(engine->Analyse(true), ErrNone);
  ASSERT_EQ(engine->TrackBeats(40.0f, 0, false, true), ErrNone);
  const std::int32_t n = engine->GetNumBeats();
  std::vector<std::int32_t> beats;
  for (std::int32_t i = 0; i < n; ++i) {
    BeatInfo beat{};
    ASSERT_EQ(engine->GetBeat(&beat, i), ErrNone);
    beats.push_back(beat.position);
  }
  const float average = engine->GetAverageBeatTempo();
  const std::int32_t downbeat = engine->GetDownbeatPhase(8);
  static_cast<void>(CTempra_If::DestroyInstance(&engine));

  ASSERT_GT(beats.size(), 100u);
  EXPECT_EQ(r.beats, beats);
  EXPECT_EQ(r.finish, average);
  EXPECT_EQ(r.downbeat, downbeat);

  // The accents make the winning phase one of 4 or more, which a cycle of 4
  // beats could not answer.
  EXPECT_GE(r.downbeat, 4);
}

TEST_F(TavloUtils2, RightChannelChangesNothing) {
  const std::size_t frames = 20 * kRate;
  const auto left = qtxTest::ClickTrack(frames, kRate, 120.0, 0.8f, 64, 1000);
  const Result silent = Run(Stereo(left, {}));
  const Result noisy = Run(Stereo(left, qtxTest::WhiteNoise(frames, 99u, 0.9f)));
  const Result clicks = Run(Stereo(left, qtxTest::ClickTrack(frames, kRate, 97.0)));
  for (const Result* other : {&noisy, &clicks}) {
    EXPECT_EQ(other->finish, silent.finish);
    EXPECT_EQ(other->beats, silent.beats);
    EXPECT_EQ(other->downbeat, silent.downbeat);
    EXPECT_TRUE(SameOnsets(other->onsets, silent.onsets));
  }
}

TEST_F(TavloUtils2, OnsetsAreTheSameForAnySplitIntoCalls) {
  const std::size_t frames = 12 * kRate;
  const auto stereo = Stereo(qtxTest::ClickTrack(frames, kRate, 120.0, 0.8f, 64, 500),
                             qtxTest::WhiteNoise(frames, 5u, 0.3f));
  const Result blocks = Run(stereo, {11026});
  ASSERT_GT(blocks.onsets.size(), 10u);
  struct Split {
    const char* name;
    std::vector<std::int32_t> pieces;
  } const splits[] = {
      {"one frame at a time", {1}},
      {"11027: a full block and one frame", {11027}},
      {"22052: two full blocks", {22052}},
      {"the whole track at once", {static_cast<std::int32_t>(frames)}},
      {"uneven pieces", {4410, 13, 30000, 7}},
  };
  for (const Split& s : splits) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(SameOnsets(Run(stereo, s.pieces).onsets, blocks.onsets));
  }
}

TEST_F(TavloUtils2, ReservedArgumentHasNoEffect) {
  const auto stereo = Stereo(Clicks(20), {});
  const Result zero = Run(stereo, {11026}, 0);
  for (std::int32_t reserved : {1, -1, 12345, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(reserved);
    const Result other = Run(stereo, {11026}, reserved);
    EXPECT_EQ(other.finish, zero.finish);
    EXPECT_EQ(other.beats, zero.beats);
    EXPECT_TRUE(SameOnsets(other.onsets, zero.onsets));
  }
}

TEST_F(TavloUtils2, PreprocessAsksForTheExcerptTempoOnceTheExcerptIsFull) {
  TavloHandle* h = NewHandle();
  ASSERT_NE(h, nullptr);
  const std::size_t frames = 30 * kRate;
  const auto stereo = Stereo(qtxTest::ClickTrack(frames, kRate, 120.0, 0.8f, 64, 3000), {});
  const std::int32_t piece = 4410;
  float tempo = 0.0f;
  std::size_t fed = 0;
  while (fed < frames && tempo == 0.0f) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(piece, frames - fed));
    tempo = api.Preprocess(h, 0, n, stereo.data() + 2 * fed, 1);
    fed += static_cast<std::size_t>(n);
  }
  // The estimator's lag moves in hops of 256 frames: at 120 BPM one step
  // is about 0.7 BPM, so the excerpt tempo lies within a percent.
  qtxTest::ExpectRelNear(tempo, 120.0, 0.01);

  // The aligned excerpt is frozen once full: every further request runs the
  // same estimate again.
  const std::int32_t n = piece;
  EXPECT_EQ(api.Preprocess(h, 0, n, stereo.data() + 2 * fed, 1), tempo);
  EXPECT_EQ(api.Preprocess(h, 0, n, stereo.data() + 2 * (fed + n), 0), 0.0f);
  EXPECT_EQ(api.Preprocess(h, 0, 0, stereo.data(), 1), tempo);
  EXPECT_EQ(api.Preprocess(h, 0, -5, stereo.data(), 1), tempo);
  EXPECT_EQ(api.Preprocess(h, 0, 100, nullptr, 1), tempo);

  // Only the low byte of the flag is read: a host that pushes a wider value
  // with garbage above the low byte gets the answer of the low byte alone.
  using WidePreprocessFn = float(TAVLO_CALL*)(TavloHandle*, std::int32_t, std::int32_t,
                                              const std::int16_t*, std::uint32_t);
  const auto wide = api.library().Get<WidePreprocessFn>("Preprocess");
  EXPECT_EQ(wide(h, 0, 0, nullptr, 0x100u), 0.0f);
  EXPECT_EQ(wide(h, 0, 0, nullptr, 0xFFFFFF00u), 0.0f);
  EXPECT_EQ(wide(h, 0, 0, nullptr, 0x101u), tempo);

  // The excerpt starts at the first onset and is full 24 seconds later: the
  // first answer comes in the piece that reaches that frame.
  api.Finish(h);
  ASSERT_GT(api.GetNumOnsets(h), 0);
  const auto fullAt = static_cast<std::size_t>(api.GetOnsets(h)[0].position) + 24 * kRate;
  EXPECT_GE(fed, fullAt);
  EXPECT_LT(fed, fullAt + piece);
}

TEST_F(TavloUtils2, TempoRequestBeforeTheExcerptIsFullAnswersZero) {
  TavloHandle* h = NewHandle();
  ASSERT_NE(h, nullptr);
  const auto stereo = Stereo(Clicks(30), {});
  EXPECT_EQ(api.Preprocess(h, 0, static_cast<std::int32_t>(stereo.size() / 2), stereo.data(), 1),
            0.0f);
  EXPECT_EQ(api.Preprocess(h, 0, 0, nullptr, 1), 0.0f);
}

TEST_F(TavloUtils2, AfterFinishNothingIsFedAndFinishAnswersAgain) {
  TavloHandle* h = NewHandle();
  ASSERT_NE(h, nullptr);
  const auto stereo = Stereo(qtxTest::ClickTrack(26 * kRate, kRate, 120.0, 0.8f, 64, 1000), {});
  const auto frames = static_cast<std::int32_t>(stereo.size() / 2);
  api.Preprocess(h, 0, frames, stereo.data(), 0);
  const float first = api.Finish(h);
  EXPECT_GT(first, 0.0f);
  const std::int32_t beats = api.GetNumMarks(h);
  const std::int32_t onsets = api.GetNumOnsets(h);
  const TavloOnset* onsetData = api.GetOnsets(h);
  ASSERT_GT(onsets, 0);
  const TavloOnset firstOnset = onsetData[0];

  EXPECT_EQ(api.Preprocess(h, 0, frames, stereo.data(), 1), 0.0f);
  EXPECT_EQ(api.Finish(h), first);
  EXPECT_EQ(api.GetNumMarks(h), beats);
  EXPECT_EQ(api.GetNumOnsets(h), onsets);
  EXPECT_EQ(api.GetOnsets(h), onsetData);
  EXPECT_EQ(onsetData[0].position, firstOnset.position);
  EXPECT_EQ(onsetData[0].strength, firstOnset.strength);
}

TEST_F(TavloUtils2, GetMarksWritesOnlyTheBeatsAndLeavesTheRest) {
  TavloHandle* h = NewHandle();
  ASSERT_NE(h, nullptr);
  const auto stereo = Stereo(Clicks(20), {});
  api.Preprocess(h, 0, static_cast<std::int32_t>(stereo.size() / 2), stereo.data(), 0);
  api.Finish(h);
  const std::int32_t n = api.GetNumMarks(h);
  ASSERT_GT(n, 3);
  std::vector<std::int32_t> all(static_cast<std::size_t>(n) + 5, -99);
  api.GetMarks(h, n + 5, all.data());
  for (std::int32_t i = 0; i < n; ++i) EXPECT_NE(all[static_cast<std::size_t>(i)], -99) << i;
  for (std::int32_t i = n; i < n + 5; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], -99) << i;
  std::vector<std::int32_t> three(5, -99);
  api.GetMarks(h, 3, three.data());
  EXPECT_TRUE(std::equal(three.begin(), three.begin() + 3, all.begin()));
  EXPECT_EQ(three[3], -99);
  EXPECT_EQ(three[4], -99);
}

TEST_F(TavloUtils2, SixClicksOrFewerGiveOnsetsButNoBeats) {
  for (int count : {5, 6, 7}) {
    SCOPED_TRACE(count);
    const Result r = Run(Stereo(Clicks(count), {}));
    EXPECT_EQ(r.onsets.size(), static_cast<std::size_t>(count));
    if (count <= 6) {
      EXPECT_EQ(r.finish, 0.0f);
      EXPECT_TRUE(r.beats.empty());
    } else {
      EXPECT_GT(r.finish, 0.0f);
      EXPECT_FALSE(r.beats.empty());
    }
  }
}

TEST_F(TavloUtils2, SilenceGivesNoTempoNoBeatsAndNoOnsets) {
  const Result r = Run(Stereo(std::vector<float>(10 * kRate, 0.0f), {}));
  EXPECT_EQ(r.finish, 0.0f);
  EXPECT_TRUE(r.beats.empty());
  EXPECT_TRUE(r.onsets.empty());
}

TEST_F(TavloUtils2, TracksShorterThanTheEstimatorsMinimumFinish) {
  for (std::size_t frames : {std::size_t{0}, std::size_t{1}, std::size_t{4095}}) {
    SCOPED_TRACE(frames);
    const Result r = Run(Stereo(std::vector<float>(frames, 0.25f), {}));
    EXPECT_EQ(r.finish, 0.0f);
    EXPECT_TRUE(r.beats.empty());
  }
}

}  // namespace
