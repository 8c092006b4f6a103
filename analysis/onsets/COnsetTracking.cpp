// The onset tracker's base class, factory and removal.
#include "analysis/onsets/COnsetTracking.h"

#include <cstdint>
#include <new>

#include "analysis/marks/COnsetMarks.h"
#include "analysis/onsets/COnsetTrackingIntern.h"

COnsetTracking::COnsetTracking() : onsetMarks(new (std::nothrow) COnsetMarks()) {
  // Without the reservation the list still works, growing one record at a
  // time, so its result does not matter.
  if (onsetMarks != nullptr) static_cast<void>(onsetMarks->Reserve(8192));
}

COnsetTracking::~COnsetTracking() {
  delete onsetMarks;
  onsetMarks = nullptr;
}

Mark* COnsetTracking::GetOnsetData() {
  if (onsetMarks == nullptr) return nullptr;
  Mark* records = nullptr;
  static_cast<void>(onsetMarks->GetData(&records));
  return records;
}

ResultCode COnsetTracking::CreateInstance(COnsetTracking** out, std::int32_t sampleRate,
                                          std::int32_t channels, std::int32_t onsetMode,
                                          std::int32_t bandCount, const std::int32_t* bandEdgesHz,
                                          std::int32_t periodMs) {
  if (out == nullptr) return ErrInvalidArgument;
  *out = nullptr;
  if (sampleRate < 11025) return ErrSampleRateTooLow;
  if (channels <= 0) return ErrNoChannels;

  COnsetTrackingSizes sizes{};
  if (!COnsetTrackingSizes::Compute(sampleRate, periodMs, &sizes)) return ErrInvalidArgument;
  if (sizes.periodSamples < COnsetTrackingSizes::kMinPeriodSamples) return ErrInvalidArgument;
  if (bandCount < 0 || bandCount > COnsetTrackingSizes::kMaxBands) return ErrInvalidArgument;
  if (bandCount > 1) {
    if (bandEdgesHz == nullptr) return ErrInvalidArgument;
    const std::int64_t topHz =
        static_cast<std::int64_t>(sizes.binCount) * static_cast<std::int64_t>(sizes.binWidth);
    for (std::int32_t b = 0; b < bandCount - 1; ++b) {
      if (bandEdgesHz[b] < 0 || bandEdgesHz[b] >= topHz) return ErrInvalidArgument;
    }
  }

  auto* tracker = new (std::nothrow)
      COnsetTrackingIntern(sizes, channels, onsetMode, bandCount, bandEdgesHz);
  if (tracker == nullptr) return ErrNoMemory;
  if (tracker->constructionResult != ErrNone || tracker->onsetMarks == nullptr) {
    delete tracker;
    return ErrNoMemory;
  }
  *out = tracker;
  return ErrNone;
}

ResultCode COnsetTracking::DestroyInstance(COnsetTracking** p) {
  if (p == nullptr || *p == nullptr) return ErrInvalidArgument;
  delete *p;
  *p = nullptr;
  return ErrNone;
}
