// CFFT: the plain real-FFT class of the tempo estimator and the factory that
// picks the class for the processor.
#include "analysis/fft/CFFT.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "analysis/fft/CFFT_SSE.h"
#include "common/CpuFeatures.h"
#include "common/qtxfRealFFT.h"


namespace qtxCfft {

int FftOrder(int length) {
  if (length < 1) return 0;
  int bits = 0;
  // Counts significant bits. 1024 has 11, so the exact power returns 10; 1000 has 10 and returns
  // all 10, which makes the result the exponent of the next power of two, 1024.
  for (unsigned int v = static_cast<unsigned int>(length); v != 0; v >>= 1) ++bits;
  const bool powerOfTwo = (length & (length - 1)) == 0;
  return powerOfTwo ? bits - 1 : bits;
}

}  // namespace qtxCfft

ResultCode CFFT::CreateInstance(CFFT** out, int length, int windowType) {
  if (out == nullptr) return ErrInvalidArgument;
  *out = nullptr;
  // A power of two shares no bit with its predecessor: 1024 & 1023 is 0, while 1000 & 999 is 992.
  // The lower bound of 16 leaves Init at least one entry for each angle run, since 16 / 8 - 1 is
  // 1.
  if (length < 16 || (length & (length - 1)) != 0) return ErrInvalidArgument;
  const std::uint32_t features = GetCpuFeatures();
  CFFT* fft = nullptr;
  // SSE2 is tested first because processors with SSE2 also report SSE; in the other order the SSE2
  // class would not be picked.
  if ((features & CpuFeatureSSE2) != 0) {
    fft = new (std::nothrow) CFFT_SSE2(length);
  } else if ((features & CpuFeatureSSE) != 0) {
    fft = new (std::nothrow) CFFT_SSE(length);
  } else {
    fft = new (std::nothrow) CFFT(length);
  }
  if (fft == nullptr) return ErrNoMemory;
  *out = fft;
  // Init is virtual, so it runs here on the finished object; called from the CFFT constructor it
  // would reach the base version only.
  return fft->Init(windowType);
}

ResultCode CFFT::DestroyInstance(CFFT* fft) {
  delete fft;
  return ErrNone;
}

CFFT::CFFT(int length) : m_length(length), m_window(nullptr), m_sine(nullptr), m_cosine(nullptr) {}

// The SIMD destructor runs before this one, releases its aligned window itself and nulls m_window,
// so std::free sees only malloc memory or null.
CFFT::~CFFT() {
  std::free(m_sine);
  std::free(m_cosine);
  std::free(m_window);
}

ResultCode CFFT::Init(int windowType) {
  const int n = m_length;
  const int eighth = n / 8;
  // Both tables hold two runs of n/8 - 1 entries: multiples of theta (2 pi / n), then multiples of
  // 3 theta. For n = 1024 that is 254 entries, with k = 1 at index 0 and at index 127. Angle 0 is
  // not stored.
  const std::size_t tableSize = static_cast<std::size_t>(2 * (eighth - 1));
  m_sine = static_cast<float*>(std::malloc(tableSize * sizeof(float)));
  if (m_sine == nullptr) return ErrNoMemory;
  m_cosine = static_cast<float*>(std::malloc(tableSize * sizeof(float)));
  if (m_cosine == nullptr) return ErrNoMemory;

  // The angles are rounded to single precision before they are multiplied by
  // k (pi itself is the single-precision 3.1415927); the sines and cosines are
  // then evaluated in double.
  const double pi = static_cast<double>(3.1415927f);
  const double half = static_cast<double>(n / 2);
  const double theta = static_cast<double>(static_cast<float>(pi / half));
  const double theta3 = static_cast<double>(static_cast<float>(3.0 * pi / half));
  for (int k = 1; k <= eighth - 1; ++k) {
    const double kd = static_cast<double>(k);
    m_sine[k - 1] = static_cast<float>(std::sin(kd * theta));
    m_cosine[k - 1] = static_cast<float>(std::cos(kd * theta));
    m_sine[eighth - 1 + k - 1] = static_cast<float>(std::sin(kd * theta3));
    m_cosine[eighth - 1 + k - 1] = static_cast<float>(std::cos(kd * theta3));
  }

  if (windowType != 1 && windowType != 2) return ErrNone;
  m_window = static_cast<float*>(std::malloc(static_cast<std::size_t>(n) * sizeof(float)));
  if (m_window == nullptr) return ErrNoMemory;
  const double nd = static_cast<double>(n);
  for (int j = 0; j < n; ++j) {
    const double jd = static_cast<double>(j);
    if (windowType == 1) {
      // Dividing by n rather than n - 1 makes the window periodic: it starts at 0 and peaks at j =
      // n/2. For n = 16, j = 4 gives about 0.5.
      const double s = std::sin(jd * pi / nd);
      m_window[j] = static_cast<float>(s * s);
    } else {
      // Periodic Blackman with double-precision 0.42 and 0.08; 2 pi and 4 pi
      // are the single-precision 6.2831855 and 12.566371.
      const double twoPi = static_cast<double>(6.2831855f);
      const double fourPi = static_cast<double>(12.566371f);
      m_window[j] = static_cast<float>(0.42 - 0.5 * std::cos(jd * twoPi / nd) +
                                       0.08 * std::cos(jd * fourPi / nd));
    }
  }
  return ErrNone;
}

int CFFT::ApplyWindow(float* x) {
  if (m_window == nullptr) return 0;
  for (int j = 0; j < m_length; ++j) {
    const double v = static_cast<double>(x[j]);
    const double w = static_cast<double>(m_window[j]);
    x[j] = static_cast<float>(v * w);
  }
  return 0;
}

int CFFT::Forward(float* x) {
  if (m_sine == nullptr || m_cosine == nullptr) return 0;
  // The window is multiplied into the caller's array, and Inverse does not divide it out again.
  ApplyWindow(x);
  qtxfRealFFT(x, m_length, m_sine, m_cosine);
  return 0;
}

int CFFT::Inverse(float* x) {
  if (m_sine == nullptr || m_cosine == nullptr) return 0;
  qtxfRealIFFT(x, m_length, m_sine, m_cosine);
  return 0;
}

int CFFT::Magnitude(float* x) {
  const int n = m_length;
  const double dc = static_cast<double>(x[0]);
  x[0] = static_cast<float>(std::sqrt(dc * dc));
  // Bin k pairs x[k] with x[n - k]; for n = 16, bin 3 uses x[3] and x[13]. The loop stops short of
  // n/2, where both indices meet and the clearing would erase the Nyquist value.
  for (int k = 1; k < n / 2; ++k) {
    const double re = static_cast<double>(x[k]);
    const double im = static_cast<double>(x[n - k]);
    x[k] = static_cast<float>(std::sqrt(re * re + im * im));
    x[n - k] = 0.0f;
  }
  // x[N/2] keeps the signed Nyquist real part.
  return 0;
}

// Inverse on this result yields N times the circular autocorrelation of the transformed signal.
// Sixteen ones without a window give R0 = 16, power 256, and 256 in every output slot, which is 16
// times the sum of squares.
int CFFT::Power(float* x) {
  const int n = m_length;
  const double dc = static_cast<double>(x[0]);
  x[0] = static_cast<float>(dc * dc);
  for (int k = 1; k < n / 2; ++k) {
    const double re = static_cast<double>(x[k]);
    const double im = static_cast<double>(x[n - k]);
    x[k] = static_cast<float>(re * re + im * im);
    x[n - k] = 0.0f;
  }
  // The Nyquist term is squared like every other bin, so that the inverse
  // transform gives the exact circular autocorrelation.
  const double nyquist = static_cast<double>(x[n / 2]);
  x[n / 2] = static_cast<float>(nyquist * nyquist);
  return 0;
}

int CFFT::ClampTiny(float* /*x*/, int /*count*/) { return 0; }
