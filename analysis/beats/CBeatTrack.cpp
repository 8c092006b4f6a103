// The beat tracker: initialisation, matching step, beat passes, tempo
// adaptation and downbeat phase.
#include "analysis/beats/CBeatTrack.h"

#include "common/NumericConvert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "the tracker relies on IEEE division by zero and NaN comparisons");

// The factors of the seven hypotheses in record order.
constexpr float kFactors[kBeatHypothesisCount] = {4.0f, 2.0f, 1.0f, 0.5f, 6.0f, 3.0f, 1.5f};

// 50 x the smallest normal float: the least match score a fitting onset can
// get, so that a poor fit under a large exponent never reads as no fit.
constexpr double kMatchFloor = 5.8774717541114375e-37;
// The smallest normal float: products below it count as no deviation.
constexpr double kFloatMin = 1.1754943508222875e-38;
constexpr double kMaxExponent = 50.0;

// Frames per minute over two: the unit in frames is sampleRate x 30 / BPM.
constexpr double kUnitsPerMinute = 30.0;

constexpr double Wide(float x) { return static_cast<double>(x); }
constexpr double Wide(std::int32_t x) { return static_cast<double>(x); }

// Mark positions are frame counts modulo 2^32: past 2^31 frames they carry
// on in negative values. The tracker works on the frame count itself, exact
// for tracks shorter than 2^32 frames.
constexpr double StreamFrames(std::int32_t position) {
  return static_cast<double>(static_cast<std::uint32_t>(position));
}

// The position of record i of marks as a frame count, or -1 (the lists' own
// answer) for an index outside the list.
double StreamPosition(CBeatMarks* marks, std::int32_t i) {
  if (i < 0 || i >= marks->GetCount()) return -1.0;
  return StreamFrames(marks->GetPosition(i));
}

// The last onset's position as a frame count, -1 for an empty list.
double LastStreamPosition(CBeatMarks* marks) {
  if (marks->GetCount() == 0) return -1.0;
  return StreamFrames(marks->GetLastPosition());
}

}  // namespace

ResultCode CBeatTrack::CreateInstance(CBeatTrackIf** out, COnsetMarks* onsetMarks,
                                      CBeatMarks* beatMarks, float tempoBpm,
                                      std::int32_t sampleRate) {
  *out = new (std::nothrow) CBeatTrack(onsetMarks, beatMarks, tempoBpm, sampleRate);
  return ErrNone;
}

CBeatTrack::CBeatTrack(COnsetMarks* onsets, CBeatMarks* beats, float tempoBpm,
                       std::int32_t rateHz)
    : onsetMarks(onsets),
      beatMarks(beats),
      sampleRate(static_cast<float>(rateHz)),
      tempo(tempoBpm) {}

// ---------------------------------------------------------------------------
// Initialisation

void CBeatTrack::ApplyTempoPeriods(float tempoBpm) {
  if (tempoBpm == 0.0f) return;
  const double unit = Wide(sampleRate) * kUnitsPerMinute / Wide(tempoBpm);
  for (BeatHypothesis& h : hypotheses) {
    h.period = static_cast<float>(Wide(h.factor) * unit);
    h.tempo = tempoBpm;
  }
}

void CBeatTrack::ScanIndices() {
  float largest = 0.0f;
  for (std::int32_t j = 0; j < kBeatHypothesisCount; ++j) {
    const float factor = hypotheses[j].factor;
    if (factor > largest) {
      largest = factor;
      longestHypothesis = j;
    }
    if (factor == 1.0f) unitHypothesis = j;
    if (factor == 1.5f) dottedHypothesis = j;
  }
}

float CBeatTrack::ContextWeight(std::int32_t c) {
  // 25 ms in frames.
  const double tolerance = Wide(static_cast<float>(Wide(sampleRate) * 0.025));
  const std::int32_t previous = c - 1 > 0 ? c - 1 : 0;
  const double here = StreamPosition(onsetMarks, c);
  // The last onset's right neighbour reads as position -1, which the
  // weighting takes as it is.
  const double left = here - StreamPosition(onsetMarks, previous);
  const double right = StreamPosition(onsetMarks, c + 1) - here;
  float weight = 0.25f;
  if ((right - 2.0 * tolerance + 1.0) / (left + 1.0) > 1.0) weight = 0.5f;
  if ((right + tolerance + 1.0) / (left + 1.0) > 2.0) weight = 1.0f;
  return weight;
}

double CBeatTrack::ChooseStart(std::int32_t startPosition) {
  if (startPosition == 0) {
    // The strongest well-separated onset among the 5 % ... 25 % of the list:
    // late enough to have settled, early enough to leave most of the track.
    const std::int32_t n = onsetMarks->GetCount();
    const std::int32_t first = qtxNumeric::FloorToInt32(0.05 * Wide(n));
    const std::int32_t end = qtxNumeric::FloorToInt32(0.25 * Wide(n));
    float bestValue = 0.0f;
    std::int32_t best = 0;
    for (std::int32_t j = first; j < end; ++j) {
      const float v =
          static_cast<float>(Wide(onsetMarks->GetValue(j)) * Wide(ContextWeight(j)));
      if (v > bestValue) {
        bestValue = v;
        best = j;
      }
    }
    startGiven = 0;
    return StreamPosition(onsetMarks, best);
  }
  startGiven = 1;
  if (startPosition < 0) {
    // The search from a point before every onset ends on the first onset;
    // it finds nothing in a list of one onset, whose only onset is the first.
    const std::int32_t nearest = onsetMarks->FindNearest(0, startPosition);
    return StreamPosition(onsetMarks, nearest >= 0 ? nearest : 0);
  }
  const double last = LastStreamPosition(onsetMarks);
  // A start at or after the last onset anchors there: no onset lies later.
  return Wide(startPosition) < last ? Wide(startPosition) : last;
}

void CBeatTrack::AnchorAll(double start) {
  const float anchor = static_cast<float>(start);
  for (BeatHypothesis& h : hypotheses) {
    h.onsetIndex = 0;
    h.lastBeat = anchor;
    // From the integer start: past 2^24 frames the float anchor is rounded.
    h.nextBeat = static_cast<float>(start + Wide(h.period));
    h.match = 0.0f;
  }
}

ResultCode CBeatTrack::Init(float tempoBpm, float newSharpness, const BeatHypothesis* source,
                            float newExponent, std::int32_t startPosition) {
  if (Wide(newSharpness) < 0.01) newSharpness = 0.01f;
  std::memcpy(hypotheses, source, sizeof hypotheses);
  exponent = newExponent;
  ApplyTempoPeriods(tempoBpm);
  ScanIndices();
  // Empty records (unit factor 0) have no period to search with.
  const double start =
      hypotheses[unitHypothesis].factor == 0.0f ? 0.0 : ChooseStart(startPosition);
  AnchorAll(start);
  stepCount = 0;
  prepared = 0;
  sharpness = newSharpness;
  return ErrNone;
}

ResultCode CBeatTrack::InitAuto(float tempoBpm, const BeatHypothesis* source, float newExponent,
                                std::int32_t startPosition) {
  std::memcpy(hypotheses, source, sizeof hypotheses);
  exponent = newExponent;
  ApplyTempoPeriods(tempoBpm);
  ScanIndices();
  const double start = ChooseStart(startPosition);

  // Regularity: the mean onset interval against the unit period. The sum
  // is divided by the number of onsets, not of intervals.
  const std::int32_t n = onsetMarks->GetCount();
  float sum = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t interval = onsetMarks->GetInterval(i);
    if (interval > 0) sum = static_cast<float>(Wide(sum) + Wide(interval));
  }
  const double mean = Wide(sum) / (n > 1 ? Wide(n) : 1.0);
  const float unitPeriod = hypotheses[unitHypothesis].period;
  const double p = unitPeriod > 1.0f ? Wide(unitPeriod) : 1.0;
  double r = mean / p;
  if (r < 1.0) r = 1.0 + 0.25 * (1.0 - r);
  const double w = r >= 2.0 ? 2.0 : r;
  // w lies in 1 ... 2: sharpness 5 ... 50; the starting match is high when
  // the onsets fall on a whole number of units.
  double newSharpness = 0.5 * std::pow(10.0, w);
  if (newSharpness < 1.0) newSharpness = 1.0;
  sharpness = static_cast<float>(newSharpness);
  double m0 = 1.0 - std::fabs(w - std::floor(w + 0.5));
  if (m0 > 0.95) m0 = 0.95;

  AnchorAll(start);
  const float smoothed = static_cast<float>(m0);
  for (BeatHypothesis& h : hypotheses) h.smoothedMatch = smoothed;
  stepCount = 0;
  unitOnset = 0;
  prepared = 0;
  return ErrNone;
}

void CBeatTrack::InitHypotheses() {
  const double rate = Wide(sampleRate);
  double unit = 0.0;
  double b = 0.4;
  if (tempo != 0.0f) {
    unit = Wide(static_cast<float>(rate * kUnitsPerMinute / Wide(tempo)));
  } else {
    // Gather intervals until the unit is no faster than 180 BPM (six at
    // most), then fold it by octaves into 80 ... 200 BPM. A zero unit reads
    // as infinitely fast and gathers on.
    unit = Wide(onsetMarks->GetInterval(0));
    for (std::int32_t i = 1; i <= 5 && rate * kUnitsPerMinute / unit > 180.0; ++i)
      unit += Wide(onsetMarks->GetInterval(i));
    while (unit > 0.0 &&
           (rate * kUnitsPerMinute / unit > 200.0 || rate * kUnitsPerMinute / unit < 80.0)) {
      if (rate * kUnitsPerMinute / unit > 200.0)
        unit = 2.0 * unit;
      else
        unit = std::floor(unit / 2.0);
    }
    const std::int32_t second = onsetMarks->GetInterval(1);
    if (second > 0) {
      const double x = Wide(onsetMarks->GetInterval(0)) / Wide(second);
      b = x - std::floor(x);
      if (b > 0.4) b = 0.4;
    }
  }
  // Onsets sharing one position or a failed lookup leave no usable unit:
  // nothing is prepared, as with too few onsets.
  if (!(unit > 0.0)) return;

  const float anchor = static_cast<float>(StreamPosition(onsetMarks, 0));
  const float smoothed = static_cast<float>(b);
  for (std::int32_t j = 0; j < kBeatHypothesisCount; ++j) {
    BeatHypothesis& h = hypotheses[j];
    const double factor = Wide(kFactors[j]);
    h.onsetIndex = 0;
    h.lastBeat = anchor;
    h.period = static_cast<float>(factor * unit);
    h.nextBeat = static_cast<float>(Wide(anchor) + Wide(h.period));
    h.factor = kFactors[j];
    h.inverseFactor = static_cast<float>(1.0 / factor);
    h.tempo = static_cast<float>(factor * rate * kUnitsPerMinute / Wide(h.period));
    h.smoothedMatch = smoothed;
    h.match = 0.0f;
  }
  ScanIndices();
  stepCount = 0;
  prepared = 1;
}

std::int32_t CBeatTrack::GetHypotheses(const BeatHypothesis** out, float* outExponent) {
  *out = hypotheses;
  *outExponent = exponent;
  return kBeatHypothesisCount;
}

void CBeatTrack::SetStrengthWeight(float weight) { strengthWeight = weight; }

void CBeatTrack::SetTempoSmoothing(std::int32_t flag) { tempoSmoothing = flag; }

// ---------------------------------------------------------------------------
// Matching step

double CBeatTrack::MatchSmoothing() const {
  if (tempoSmoothing == 0) return 0.98;
  // Slower tempos follow the onsets faster: 0.98 from 140 BPM, down to 0.9
  // at about 104 BPM and below.
  const double slower = 140.0 - Wide(hypotheses[unitHypothesis].tempo);
  const double x = (slower > 0.0 ? slower : 0.0) / 40.0;
  // 0.1 times the square of x: squared first, as the grouping shows in the
  // last bit.
  double a = 0.98 - 0.1 * (x * x);
  if (a < 0.9) a = 0.9;
  return a;
}

double CBeatTrack::TempoSmoothing(float tempoBpm) const {
  if (tempoSmoothing == 0) return 0.9;
  // 0.7 from 160 BPM, about 0.724 at 120 and 0.852 at 60.
  const double slower = 160.0 - Wide(tempoBpm);
  const double x = 0.0039 * (slower > 0.0 ? slower : 0.0);
  return 0.7 + x * x;
}

float CBeatTrack::NextExponent(double numerator, float s) const {
  // A smoothed match of exactly 1 would divide by zero: the exponent is
  // then at its ceiling.
  if (s == 1.0f) return static_cast<float>(kMaxExponent);
  const double miss = 1.0 - Wide(s);
  double e = 0.9 * Wide(exponent) + numerator / (miss * miss);
  if (e > kMaxExponent) e = kMaxExponent;
  return static_cast<float>(e);
}

float CBeatTrack::Match(bool backward, std::int32_t from, float& best, float& d, float& D,
                        std::int32_t& k, std::int32_t& onset) {
  const double a = MatchSmoothing();
  const double weight = Wide(strengthWeight);
  for (std::int32_t j = 0; j < kBeatHypothesisCount; ++j) {
    BeatHypothesis& h = hypotheses[j];
    // The search compares wrapped positions: the target goes in as one.
    const std::int32_t target = qtxNumeric::FloorToWrappedInt32(Wide(h.nextBeat));
    // The backward pass searches the whole list: FindNearest only walks
    // upward.
    const std::int32_t o = onsetMarks->FindNearest(backward ? 0 : from, target);
    if (o == -1) continue;
    const double p = StreamPosition(onsetMarks, o);
    // Positive: the onset lies further from the anchor than predicted.
    const float dj =
        static_cast<float>(backward ? Wide(h.nextBeat) - p : p - Wide(h.nextBeat));
    const float absDj = std::fabs(dj);
    const float unitPeriod = hypotheses[unitHypothesis].period;
    if (absDj < unitPeriod && absDj < h.period) {
      const double strength = Wide(onsetMarks->GetValue(o)) * weight + 1.0 - weight;
      double m = std::pow(strength * (1.0 - Wide(absDj) / Wide(h.period)), Wide(exponent));
      if (m < kMatchFloor) m = kMatchFloor;
      h.match = static_cast<float>(m);
    } else {
      h.match = 0.0f;
    }
    h.smoothedMatch = static_cast<float>(a * Wide(h.smoothedMatch) + (1.0 - a) * Wide(h.match));
    if (j == unitHypothesis) unitOnset = o;
    if (h.smoothedMatch > best && (backward ? o < from : o > from)) {
      best = h.smoothedMatch;
      k = j;
      d = dj;
      D = absDj;
      onset = o;
    }
    h.onsetIndex = o;
  }
  return best;
}

float CBeatTrack::MatchForward(std::int32_t from, float& best, float& d, float& D,
                               std::int32_t& k, std::int32_t& onset) {
  return Match(false, from, best, d, D, k, onset);
}

float CBeatTrack::MatchBackward(std::int32_t from, float& best, float& d, float& D,
                                std::int32_t& k, std::int32_t& onset) {
  return Match(true, from, best, d, D, k, onset);
}

// ---------------------------------------------------------------------------
// Step updates

float CBeatTrack::BeatValue() {
  const std::int32_t c = unitOnset;
  const BeatHypothesis& unit = hypotheses[unitHypothesis];
  const double distance = std::fabs(Wide(unit.lastBeat) - StreamPosition(onsetMarks, c));
  if (distance < 0.5 * Wide(unit.period))
    return static_cast<float>(Wide(onsetMarks->GetValue(c)) * Wide(ContextWeight(c)));
  return 0.0f;
}

float CBeatTrack::BeatWeight() {
  const double s = Wide(hypotheses[unitHypothesis].smoothedMatch);
  return static_cast<float>(std::pow(s, 1.0 / Wide(exponent)));
}

bool CBeatTrack::Frame(std::int32_t k, std::int32_t sigma, StepFrame& frame) const {
  const BeatHypothesis& h = hypotheses[k];
  const double s = Wide(h.smoothedMatch);
  frame.g = s > 0.2 ? 0.05 / s : 0.25;
  frame.u = qtxNumeric::FloorToInt32(Wide(h.period) * Wide(h.inverseFactor));
  // Below one frame no step moves the anchor (all-zero records, a collapsed
  // period): the pass would never end.
  if (frame.u < 1) return false;
  frame.q = std::floor(Wide(h.lastBeat) + Wide(sigma) * Wide(frame.u));
  frame.limit = Wide(frame.u) * frame.g;
  return true;
}

void CBeatTrack::Reanchor(std::int32_t k, std::int32_t sigma) {
  const double rate = Wide(sampleRate);
  // Read before the loop rewrites them: the unit hypothesis' prediction and
  // the best hypothesis' tempo.
  const double nb = std::floor(Wide(hypotheses[unitHypothesis].nextBeat));
  const double unit =
      Wide(static_cast<float>(rate * kUnitsPerMinute / Wide(hypotheses[k].tempo)));
  const float anchor = static_cast<float>(nb);
  for (BeatHypothesis& h : hypotheses) {
    const double factor = Wide(h.factor);
    h.lastBeat = anchor;
    h.period = static_cast<float>(factor * unit);
    h.tempo = static_cast<float>(factor * rate * kUnitsPerMinute / Wide(h.period));
    h.nextBeat = static_cast<float>(nb + Wide(sigma) * Wide(h.period));
  }
}

void CBeatTrack::Adapt(double q, double unit, double c, std::int32_t sigma) {
  const double rate = Wide(sampleRate);
  const float anchor = static_cast<float>(q);
  for (BeatHypothesis& h : hypotheses) {
    const double factor = Wide(h.factor);
    h.lastBeat = anchor;
    h.period = static_cast<float>(factor * unit);
    h.tempo = static_cast<float>((1.0 - c) * (factor * rate * kUnitsPerMinute / Wide(h.period)) +
                                 c * Wide(h.tempo));
    h.nextBeat = static_cast<float>(q + Wide(sigma) * Wide(h.period));
  }
}

bool CBeatTrack::StepUpdate(std::int32_t k, std::int32_t sigma, float& d, float& D) {
  StepFrame frame;
  if (!Frame(k, sigma, frame)) return false;
  const BeatHypothesis& h = hypotheses[k];
  const double inverse = Wide(h.inverseFactor);
  const double deviation = Wide(D) * inverse;
  const double a = deviation < kFloatMin ? 0.0 : std::floor(deviation);
  // The passes weigh the exponent update with the unit hypothesis' match.
  exponent = NextExponent(0.1 * Wide(sharpness), hypotheses[unitHypothesis].smoothedMatch);
  // The unit correction is never exactly 0: it keeps the sign of the
  // deviation (a deviation of 0 corrects downward).
  double b = Wide(d) * inverse * Wide(h.smoothedMatch) * Wide(h.match);
  if (d > 0.0f) {
    if (b < kMatchFloor) b = kMatchFloor;
  } else if (d <= 0.0f) {
    if (b > -kMatchFloor) b = -kMatchFloor;
  }
  const double c = TempoSmoothing(h.tempo);
  if (frame.limit < a)
    Reanchor(k, sigma);
  else
    Adapt(frame.q, Wide(frame.u) + b, c, sigma);
  d = static_cast<float>(b);
  D = static_cast<float>(a);
  return true;
}

bool CBeatTrack::AdaptStep(std::int32_t k, float& d, float& D) {
  StepFrame frame;
  if (!Frame(k, +1, frame)) return false;
  const BeatHypothesis& h = hypotheses[k];
  // Multiplied from the left, deviation first: with an inverse factor that
  // is not a power of two another grouping can round across an integer.
  const double correction =
      Wide(d) * Wide(h.inverseFactor) * Wide(h.smoothedMatch) * Wide(h.match);
  const double pc = std::fabs(correction) < kFloatMin ? 0.0 : std::floor(correction);
  // The weighted deviation itself, not floored, is held against the limit.
  const double deviation =
      Wide(D) * Wide(h.inverseFactor) * Wide(h.smoothedMatch) * Wide(h.match);
  const double y = std::fabs(deviation) < kFloatMin ? 0.0 : deviation;
  // Adaptation weighs the exponent update with the best hypothesis' match.
  exponent = NextExponent(0.1, h.smoothedMatch);
  const double c = TempoSmoothing(h.tempo);
  if (frame.limit < y) {
    Reanchor(k, +1);
    exponent = 1.0f;
  } else {
    Adapt(frame.q, Wide(frame.u) + pc, c, +1);
  }
  d = static_cast<float>(pc);
  D = static_cast<float>(y);
  return true;
}

// ---------------------------------------------------------------------------
// Passes

ResultCode CBeatTrack::TrackForward() {
  const BeatHypothesis& unit = hypotheses[unitHypothesis];
  // No correction before the first step that finds a qualifying hypothesis.
  float d = 0.0f;
  float D = 0.0f;
  while (Wide(unit.nextBeat) < LastStreamPosition(onsetMarks)) {
    const std::int32_t from = unit.onsetIndex;
    const float value = BeatValue();
    ++stepCount;
    if (beatMarks->Add(qtxNumeric::FloorToWrappedInt32(Wide(unit.lastBeat)), value, unit.tempo,
                       BeatWeight()) != ErrNone)
      return ErrNoMemory;
    float best = 0.0f;
    std::int32_t k = longestHypothesis;
    std::int32_t onset = -1;
    MatchForward(from, best, d, D, k, onset);
    if (!StepUpdate(k, +1, d, D)) break;
  }
  // The last beat carries the onset's own value.
  if (beatMarks->Add(qtxNumeric::FloorToWrappedInt32(Wide(unit.lastBeat)),
                     onsetMarks->GetValue(unitOnset), unit.tempo, BeatWeight()) != ErrNone)
    return ErrNoMemory;
  return ErrNone;
}

void CBeatTrack::PrepareBackward() {
  const std::int32_t last = onsetMarks->GetCount() - 1;
  unitOnset = last;
  // One unit back from the anchor, each prediction two of its own periods
  // before the old anchor.
  const double unitStep = std::floor(Wide(hypotheses[unitHypothesis].period));
  for (BeatHypothesis& h : hypotheses) {
    h.onsetIndex = last;
    h.lastBeat = static_cast<float>(Wide(h.lastBeat) - unitStep);
    h.nextBeat = static_cast<float>(Wide(h.nextBeat) - std::floor(3.0 * Wide(h.period)));
  }
}

ResultCode CBeatTrack::TrackBackward() {
  PrepareBackward();
  const BeatHypothesis& unit = hypotheses[unitHypothesis];
  float d = 0.0f;
  float D = 0.0f;
  while (std::floor(Wide(unit.lastBeat)) >= 0.0) {
    const std::int32_t from = unit.onsetIndex;
    const float value = BeatValue();
    ++stepCount;
    if (beatMarks->Insert(0, qtxNumeric::FloorToWrappedInt32(Wide(unit.lastBeat)), value,
                          unit.tempo, BeatWeight()) != ErrNone)
      return ErrNoMemory;
    float best = 0.0f;
    std::int32_t k = longestHypothesis;
    std::int32_t onset = -1;
    MatchBackward(from, best, d, D, k, onset);
    if (unitOnset == -1) break;  // no onsets at all
    if (!StepUpdate(k, -1, d, D)) break;
  }

  if (std::floor(Wide(unit.lastBeat)) < 0.0) {
    // Anchor the forward pass at the earliest beat, or else on the first
    // non-negative point of the unit grid.
    float anchor = 0.0f;
    // The prediction adds the period to the beat's integer position, which
    // the float anchor rounds past 2^24 frames.
    double start = 0.0;
    if (beatMarks->GetCount() > 0) {
      start = StreamPosition(beatMarks, 0);
      anchor = static_cast<float>(start);
    } else {
      const float step = unit.period;
      anchor = unit.lastBeat;
      // A period that is not positive and finite never reaches the grid
      // point; nor does one too small to change the anchor in float.
      if (!(step > 0.0f) || !std::isfinite(step)) anchor = 0.0f;
      while (anchor < 0.0f) {
        const float next = static_cast<float>(Wide(anchor) + Wide(step));
        if (next == anchor) {
          anchor = 0.0f;
          break;
        }
        anchor = next;
      }
      start = Wide(anchor);
    }
    for (BeatHypothesis& h : hypotheses) {
      h.lastBeat = anchor;
      h.nextBeat = static_cast<float>(start + Wide(h.period));
    }
  }
  return ErrNone;
}

std::int32_t CBeatTrack::AdaptTempo() {
  if (prepared == 0) {
    if (onsetMarks->GetCount() >= 6) InitHypotheses();
    return 0;
  }
  const BeatHypothesis& longest = hypotheses[longestHypothesis];
  const BeatHypothesis& unit = hypotheses[unitHypothesis];
  if (Wide(longest.nextBeat) > LastStreamPosition(onsetMarks)) return -1;
  float d = 0.0f;
  float D = 0.0f;
  // Until the longest hypothesis reaches the last onset, by prediction or by
  // the onset it found.
  while (Wide(longest.nextBeat) < LastStreamPosition(onsetMarks) &&
         onsetMarks->GetCount() > longest.onsetIndex + 1) {
    const std::int32_t from = unit.onsetIndex;
    ++stepCount;
    // Scratch beats: the engine clears them before tracking, so a beat that
    // cannot be stored is of no consequence.
    (void)beatMarks->Add(qtxNumeric::FloorToWrappedInt32(Wide(unit.lastBeat)),
                         onsetMarks->GetValue(unitOnset), unit.tempo, unit.match);
    float best = 0.0f;
    std::int32_t k = longestHypothesis;
    std::int32_t onset = -1;
    MatchForward(from, best, d, D, k, onset);
    if (!AdaptStep(k, d, D)) break;
  }
  return 0;
}

std::int32_t CBeatTrack::GetDownbeatPhase(std::int32_t n) {
  if (n <= 0) return 0;
  Mark* records = nullptr;
  beatMarks->GetData(&records);
  const std::int32_t count = beatMarks->GetCount();
  // Phases at or past the beat count have no beats and sum 0, which never
  // wins; the sums are formed one phase at a time, needing no storage.
  const std::int32_t phases = n < count ? n : count;
  float bestSum = 0.0f;
  std::int32_t best = 0;
  for (std::int32_t p = 0; p < phases; ++p) {
    float sum = 0.0f;
    for (std::int64_t i = p; i < count; i += n)
      sum = static_cast<float>(Wide(sum) + Wide(records[i].weight) * Wide(records[i].value));
    if (sum > bestSum) {
      bestSum = sum;
      best = p;
    }
  }
  return best;
}
