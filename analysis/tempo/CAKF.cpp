// CAKF: unnormalised autocorrelation through the tempo estimator's FFT.
#include "analysis/tempo/CAKF.h"

#include <cstring>
#include <new>

#include "analysis/fft/CFFT.h"

ResultCode CAKF::CreateInstance(CAKF** out, int size) {
  if (out == nullptr) return ErrNone;
  *out = nullptr;
  CAKF* akf = new (std::nothrow) CAKF(size);
  if (akf == nullptr) return ErrNone;
  // An FFT whose set-up failed is never used: without it there is no
  // autocorrelation object at all.
  if (CFFT::CreateInstance(&akf->m_fft, size, 0) != ErrNone || akf->m_fft == nullptr) {
    delete akf;
    return ErrNone;
  }
  *out = akf;
  return ErrNone;
}

ResultCode CAKF::DestroyInstance(CAKF* akf) {
  delete akf;
  return ErrNone;
}

CAKF::CAKF(int size) : m_size(size), m_fft(nullptr) {}

CAKF::~CAKF() { CFFT::DestroyInstance(m_fft); }

int CAKF::Calc(const float* input, float* work, int n) {
  std::memset(work, 0, static_cast<std::size_t>(m_size) * sizeof(float));
  const int count = n < 0 ? 0 : (n > m_size ? m_size : n);
  if (count > 0) std::memcpy(work, input, static_cast<std::size_t>(count) * sizeof(float));
  m_fft->Forward(work);
  m_fft->Power(work);
  m_fft->Inverse(work);
  return 0;
}
