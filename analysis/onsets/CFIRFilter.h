// The FIR filter that smooths each band's onset function.
#pragma once

#include <cstdint>

#include "common/ResultCode.h"

namespace qtxOnsetTracking {

// A direct-form FIR filter over one stream of float values, with its own
// copy of the coefficients. Output is accumulated in double precision and
// rounded to float once. The onset tracker's symmetric coefficients delay
// the input by (tapCount - 1) / 2 values.
//
// Threads: one at a time. Process allocates nothing. Delete through the
// virtual destructor.
class CFIRFilter {
 public:
  // Makes a filter of tapCount taps from a copy of coefficients[0 ...
  // tapCount-1], its delay line zero. Always ErrNone: *out is the new
  // filter, or null when it cannot be allocated (or tapCount is negative).
  static ResultCode CreateInstance(CFIRFilter** out, const float* coefficients,
                                   std::int32_t tapCount);

  virtual ~CFIRFilter();
  CFIRFilter(const CFIRFilter&) = delete;
  CFIRFilter& operator=(const CFIRFilter&) = delete;

  // Pushes x into the delay line (newest first) and returns the sum over
  // j of delayLine[j] * firCoefficients[j], accumulated from j = 0 upward.
  float Process(float x);

 private:
  CFIRFilter() = default;

  float* delayLine = nullptr;        // the last tapCount inputs, newest first
  float* firCoefficients = nullptr;  // the filter's own copy
  std::int32_t tapCount = 0;
};

}  // namespace qtxOnsetTracking
