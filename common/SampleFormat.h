// Conversion of 16-bit PCM samples to float.
#pragma once

// 2^-15: a 16-bit sample s becomes the float s * kInt16ToFloat, so full scale
// is [-1, 1).
inline constexpr float kInt16ToFloat = 3.0517578125e-05f;

static_assert(kInt16ToFloat == 1.0f / 32768.0f);
