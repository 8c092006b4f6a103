// The portable FFT object of the table of vector primitives.
#include "analysis/fft/CqtxfFFTGen.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "analysis/fft/qtxfVectorTable.h"
#include "common/qtxfRealFFT.h"

// Runs a real FFT and its inverse inside the caller's own array, with a window and two twiddle
// tables as the object's buffers. The constructor takes these from qtxfVectorTable and records a
// failed allocation instead of throwing; qtxfFinishCreate then turns that into the factory's
// result. Forward copies, pads, windows and transforms in that order, while Inverse overwrites the
// spectrum it is given. Both directions read the same tables, which are filled once during
// construction.
ResultCode CqtxfFFTGen::CreateInstance(CqtxfFFT_If** out, std::int32_t frameLength,
                                       std::int32_t padFactor, std::int32_t windowType) {
  const ResultCode sizes = qtxfBeginCreate(out, frameLength, padFactor);
  if (sizes != ErrNone) return sizes;
  return qtxfFinishCreate(
      out, new (std::nothrow) CqtxfFFTGen(frameLength, frameLength * padFactor, windowType));
}

CqtxfFFTGen::CqtxfFFTGen(std::int32_t frameLength, std::int32_t transformLength,
                         std::int32_t windowType)
    : CqtxfFFT_If(frameLength, transformLength, windowType) {
  m_window = qtxfVectorTable.qtxfAlloc(m_frameLength);
  if (!m_window)
    m_constructionResult = ErrNoMemory;
  else
    InitWindow(windowType);
  // A failure of the window stays the result whatever the tables do.
  if (InitTransform() != ErrNone) m_constructionResult = ErrNoMemory;
}

CqtxfFFTGen::~CqtxfFFTGen() {
  if (m_window) qtxfVectorTable.qtxfFree(&m_window);
  FreeTransform();
}

ResultCode CqtxfFFTGen::InitTransform() {
  // Angles rounded to float before they are multiplied by k, as the
  // kernels' tables expect.
  const float theta = static_cast<float>(static_cast<double>(6.2831855f) /
                                         static_cast<double>(m_transformLength));
  const float theta3 = static_cast<float>(3.0 * static_cast<double>(theta));
  // At length 32, m is 3: entries 0 to 2 of each table hold the angles theta, 2 theta and 3 theta,
  // and entries 3 to 5 hold three times those angles. At length 8, m is 0, so the request is still
  // for one float and the loop fills nothing.
  const std::int32_t m = (m_transformLength >> 3) - 1;
  m_transform1.sine = qtxfVectorTable.qtxfAlloc(2 * m + 1);
  if (!m_transform1.sine) return ErrNoMemory;
  m_transform2 = qtxfVectorTable.qtxfAlloc(2 * m + 1);
  // The sine table stays allocated on this path; the destructor returns it through FreeTransform.
  if (!m_transform2) return ErrNoMemory;
  float* sine = m_transform1.sine;
  float* cosine = m_transform2;
  for (std::int32_t k = 1; k <= m; ++k) {
    const double a1 = static_cast<double>(k) * static_cast<double>(theta);
    const double a3 = static_cast<double>(k) * static_cast<double>(theta3);
    sine[k - 1] = static_cast<float>(std::sin(a1));
    cosine[k - 1] = static_cast<float>(std::cos(a1));
    sine[m + k - 1] = static_cast<float>(std::sin(a3));
    cosine[m + k - 1] = static_cast<float>(std::cos(a3));
  }
  return ErrNone;
}

void CqtxfFFTGen::FreeTransform() {
  if (m_transform1.sine) qtxfVectorTable.qtxfFree(&m_transform1.sine);
  if (m_transform2) qtxfVectorTable.qtxfFree(&m_transform2);
}

void CqtxfFFTGen::Forward(float* out, const float* in) {
  const auto frame = static_cast<std::size_t>(m_frameLength);
  // out and in may overlap without being the same array.
  if (out != in) std::memmove(out, in, frame * sizeof(float));
  // Padding has to follow the copy: when the arrays overlap, the tail of out may cover samples of
  // in.
  if (m_transformLength > m_frameLength)
    qtxfVectorTable.qtxfZero(out + m_frameLength, m_transformLength - m_frameLength);
  if (m_windowType != qtxfWindowNone) qtxfVectorTable.qtxfMul(out, m_window, m_frameLength);
  qtxfRealFFT(out, m_transformLength, m_transform1.sine, m_transform2);
}

void CqtxfFFTGen::Inverse(float* out, float* in) {
  qtxfRealIFFT(in, m_transformLength, m_transform1.sine, m_transform2);
  if (out != in)
    std::memmove(out, in, static_cast<std::size_t>(m_frameLength) * sizeof(float));
}
