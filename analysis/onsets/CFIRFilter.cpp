// The FIR filter that smooths each band's onset function.
#include "analysis/onsets/CFIRFilter.h"

#include <new>

namespace qtxOnsetTracking {

ResultCode CFIRFilter::CreateInstance(CFIRFilter** out, const float* coefficients,
                                      std::int32_t tapCount) {
  *out = nullptr;
  // Zero taps is allowed, even with null coefficients; such a filter answers 0 to every input.
  if (tapCount < 0 || (tapCount > 0 && coefficients == nullptr)) return ErrNone;
  CFIRFilter* filter = new (std::nothrow) CFIRFilter();
  if (filter == nullptr) return ErrNone;
  const auto taps = static_cast<std::size_t>(tapCount);
  filter->delayLine = new (std::nothrow) float[taps];
  filter->firCoefficients = new (std::nothrow) float[taps];
  if (filter->delayLine == nullptr || filter->firCoefficients == nullptr) {
    // The destructor copes with one array missing, since delete[] of null does nothing.
    delete filter;
    return ErrNone;
  }
  filter->tapCount = tapCount;
  for (std::size_t j = 0; j < taps; ++j) {
    filter->firCoefficients[j] = coefficients[j];
    filter->delayLine[j] = 0.0f;
  }
  *out = filter;
  return ErrNone;
}

CFIRFilter::~CFIRFilter() {
  delete[] delayLine;
  delete[] firCoefficients;
}

float CFIRFilter::Process(float x) {
  if (tapCount <= 0) return 0.0f;
  // Runs from the oldest value down, so each is moved before its slot is overwritten; running
  // upward would spread delayLine[0] over the whole line.
  for (std::int32_t j = tapCount - 1; j >= 1; --j) delayLine[j] = delayLine[j - 1];
  delayLine[0] = x;
  double sum = 0.0;
  for (std::int32_t j = 0; j < tapCount; ++j) {
    const double d = static_cast<double>(delayLine[j]);
    const double c = static_cast<double>(firCoefficients[j]);
    // With coefficients 0.25, 0.5, 0.25, an input of 1 followed by zeros gives 0.25, 0.5, 0.25 and
    // then 0.
    sum += d * c;
  }
  return static_cast<float>(sum);
}

}  // namespace qtxOnsetTracking
