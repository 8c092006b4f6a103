// Test helper: calls a function through its raw address and measures how far
// the stack pointer moved, to show which side pops the arguments.
//
// The sound engine on 32-bit Windows calls every plug-in callback as a
// callee-pops function; a callback that left its arguments to the caller
// would shift the engine's stack by their size on every call. The stand-in
// engine calls through typed pointers, so it cannot see a mismatch; this
// helper pushes the words itself. Only 32-bit x86 Windows builds have it
// (QTX_CAN_MEASURE_CALLEE_POPS); other platforms have one convention.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/fmodex/qtxFmodDsp.h"

#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
#define QTX_CAN_MEASURE_CALLEE_POPS 1

namespace qtxFmodTest {

// Calls fn with args[0 ... count-1] as its 32-bit stack arguments (args[0]
// nearest the return address, as C passes the first argument) and answers
// the stack pointer after the call less the one before the pushes: 0 when
// the callee popped its 4 * count bytes, -4 * count when it left them.
inline std::int32_t StackMoveOverCall(const void* fn, const std::uint32_t* args,
                                      std::int32_t count) {
  std::int32_t r = count;
  // ebx and esi carry the operands across the call (callee-saved in both
  // conventions); edi keeps the stack pointer, which restores it either way.
  __asm__ volatile(
      "movl %%esp, %%edi\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%[args],%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "call *%[fn]\n\t"
      "movl %%esp, %%ecx\n\t"
      "movl %%edi, %%esp\n\t"
      "subl %%edi, %%ecx\n\t"
      : "+c"(r)
      : [fn] "b"(fn), [args] "S"(args)
      : "eax", "edx", "edi", "memory", "cc");
  return r;
}

// A pointer or an int as the stack word it is passed in.
template <typename T>
std::uint32_t Word(T value) {
  static_assert(sizeof(T) == 4);
  std::uint32_t w;
  std::memcpy(&w, &value, 4);
  return w;
}

// Runs a plug-in's create, setparameter (index 0, value 0.5), read (one frame
// of `channels` floats in and out) and release on a state of its own through
// StackMoveOverCall, and expects each to have popped its arguments.
inline void ExpectEveryCallbackPopsItsArguments(const FMOD_DSP_DESCRIPTION* d, int channels) {
  ASSERT_LE(channels, 8);
  FMOD_DSP_STATE state{nullptr, nullptr};
  const std::uint32_t one[1] = {Word(&state)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(d->create), one, 1), 0);
  ASSERT_NE(state.plugindata, nullptr);
  const std::uint32_t param[3] = {Word(&state), Word(0), Word(0.5f)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(d->setparameter), param, 3), 0);
  float in[8] = {};
  float out[8] = {};
  const std::uint32_t read[6] = {Word(&state), Word(&in[0]), Word(&out[0]),
                                 Word(1u),     Word(channels), Word(channels)};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(d->read), read, 6), 0);
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(d->release), one, 1), 0);
  EXPECT_EQ(state.plugindata, nullptr);
}

}  // namespace qtxFmodTest

#endif
