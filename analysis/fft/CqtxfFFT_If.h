// Interface of the FFT objects that the table of vector primitives hands out,
// the window generator they share, and the integer helpers for their sizes.
#pragma once

#include <cstdint>

#include "common/ResultCode.h"

namespace qtxIpp {
struct IppsFFTSpec_R_32f;
}

// Window applied to each frame before the transform (w[j], j = 0 ... L-1,
// L = frame length). Any other value is the rectangle of ones, applied.
enum qtxfWindowType : std::int32_t {
  qtxfWindowNone = 0,             // ones, stored but not applied
  qtxfWindowSine = 1,             // sin(pi (j+1) / (L+1))
  qtxfWindowHann = 2,             // 0.5 (1 - cos(2 pi (j+1) / (L+1)))
  qtxfWindowHamming = 3,          // 0.54 - 0.46 cos(2 pi j / (L-1))
  qtxfWindowBlackman = 4,         // 0.42 - 0.5 cos(2 pi j / (L-1)) + 0.08 cos(4 pi j / (L-1))
  qtxfWindowTriangle = 5,         // 2j / (L-1) up to the middle, mirrored
  qtxfWindowTriangleSquared = 6,  // (2j / (L-1))^2 up to the middle, mirrored
};

// A real FFT of a power-of-two transform length over one windowed,
// zero-padded frame, and its inverse.
//
// Made by a class's CreateInstance (through the table's qtxfFFTCreate) and
// removed by the table's qtxfFFTDestroy; the table must have been filled
// (qtxfInitVectorTable) before the first object is made, and must not change
// while an object lives. Window and buffers come from the table's qtxfAlloc,
// so construction allocates; Forward and Inverse do not (the IPP classes'
// transforms work in the scratch that their transform specification holds).
//
// Spectra are in the class's own layout: half-complex (R0, R1 ... R(N/2),
// I(N/2-1) ... I1) for CqtxfFFTGen, packed (R0, R(N/2), R1, I1 ...) for the
// IPP classes; neither direction scales. One object serves one thread at a
// time; different objects are independent.
class CqtxfFFT_If {
 public:
  // Windows the first frame-length samples of in, pads them with zeros to
  // the transform length and writes the transform-length spectrum to out.
  // out may be in itself (then it needs transform-length floats).
  virtual void Forward(float* out, const float* in) = 0;
  // Inverse transform of the transform-length spectrum in; the first
  // frame-length samples go to out. CqtxfFFTGen transforms in place in in
  // (in holds the whole inverse afterwards); the IPP classes leave in alone.
  virtual void Inverse(float* out, float* in) = 0;
  // Set up and release of the transform; only the constructor and the
  // destructor call them.
  virtual ResultCode InitTransform() = 0;
  virtual void FreeTransform() = 0;
  virtual ~CqtxfFFT_If() = default;

  // Fills the frame-length window from windowType (see qtxfWindowType);
  // the constructors call it.
  void InitWindow(std::int32_t windowType);

  std::int32_t TransformLength() const { return m_transformLength; }
  std::int32_t FrameLength() const { return m_frameLength; }
  const float* Window() const { return m_window; }
  ResultCode ConstructionResult() const { return m_constructionResult; }

 protected:
  CqtxfFFT_If(std::int32_t frameLength, std::int32_t transformLength, std::int32_t windowType)
      : m_transformLength(transformLength), m_frameLength(frameLength), m_windowType(windowType) {}

  std::int32_t m_transformLength;         // frame length x pad factor: points and spectrum floats
  std::int32_t m_frameLength;             // samples taken from the input and windowed
  float* m_window = nullptr;              // frame-length window values from qtxfAlloc; owned
  ResultCode m_constructionResult = ErrNone;  // ErrNoMemory once any set-up step has failed
  union {
    qtxIpp::IppsFFTSpec_R_32f* spec;      // IPP classes: the real-FFT specification; owned
    float* sine;                          // CqtxfFFTGen: sine table; owned
  } m_transform1 = {nullptr};
  float* m_transform2 = nullptr;          // IPP classes: work buffer; CqtxfFFTGen: cosine table
  std::int32_t m_windowType;              // the factory's argument; 0: the window is not applied
};

// Smallest k with 2^k >= n for n >= 1 (1 -> 0, 2 -> 1, 3 -> 2, 1025 -> 11);
// -1 for n <= 0.
std::int32_t qtxfCeilLog2(std::int32_t n);

// 2^qtxfCeilLog2(n) for 1 <= n <= 2^30; 0 for n <= 0 and for larger n, whose
// power of two does not fit.
std::int32_t qtxfNextPow2(std::int32_t n);

// The factory steps that every class's CreateInstance shares.
//
// qtxfBeginCreate: sets *out to null and answers ErrInvalidArgument for a
// null out, for frameLength not a power of two of at least 4, for padFactor
// not a power of two of at least 1 and for a product frameLength x padFactor
// above 2^30 (formed in 64 bits); else ErrNone.
ResultCode qtxfBeginCreate(CqtxfFFT_If** out, std::int32_t frameLength, std::int32_t padFactor);

// qtxfFinishCreate: takes the object just made (null when its allocation
// failed): ErrNoMemory, releasing it, when it is null or its construction
// failed; else *out = made and ErrNone.
ResultCode qtxfFinishCreate(CqtxfFFT_If** out, CqtxfFFT_If* made);
