// Tests of the processor-feature probe, through its cpuid and fault injection.
#include "common/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(__linux__)
#include <signal.h>
#endif

namespace {

// Every test that injects leaves the probe on the real processor again.
class CpuFeaturesInjection : public ::testing::Test {
 protected:
  void TearDown() override { qtxCpuFeaturesTest::ClearInjection(); }
};

#if defined(_WIN32) && defined(__i386__)
void* ThreadHandlerChainHead() {
  void* head = nullptr;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}
#endif

}  // namespace

TEST_F(CpuFeaturesInjection, AnswersInjectedWordsAndFaultedTestsAsTheProbeShould) {
  struct Case {
    std::uint32_t edx;
    bool faulting;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x00000000u, false, 0x00000000u},
      {0x00800000u, false, 0x00800000u},  // MMX only: no SSE test runs
      {0x00800000u, true, 0x00800000u},   // ... so a faulting test is never reached
      {0x02000000u, false, 0x02000000u},
      {0x04000000u, false, 0x04000000u},
      {0x06000000u, false, 0x06000000u},
      {0x078bfbffu, false, 0x078bfbffu},
      {0x02000000u, true, 0u},  // SSE reported, state not enabled by the OS
      {0x04000000u, true, 0u},
      {0x06000000u, true, 0u},
      {0x078bfbffu, true, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "edx 0x" << c.edx << " faulting "
                                      << c.faulting);
    qtxCpuFeaturesTest::InjectCpuid(c.edx, c.faulting);
    EXPECT_EQ(GetCpuFeatures(), c.expected);
    // Nothing is cached: the second call probes again with the same answer.
    EXPECT_EQ(GetCpuFeatures(), c.expected);
  }
}

TEST_F(CpuFeaturesInjection, FaultPathRestoresWhatItInstalled) {
#if defined(_WIN32) && defined(__i386__)
  void* const before = ThreadHandlerChainHead();
#elif defined(__linux__)
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &before), 0);
#endif
  for (int i = 0; i < 3; ++i) {
    qtxCpuFeaturesTest::InjectCpuid(CpuFeatureSSE2, true);
    EXPECT_EQ(GetCpuFeatures(), 0u);
    qtxCpuFeaturesTest::InjectCpuid(CpuFeatureSSE2, false);
    EXPECT_EQ(GetCpuFeatures(), CpuFeatureSSE2);
  }
#if defined(_WIN32) && defined(__i386__)
  EXPECT_EQ(ThreadHandlerChainHead(), before);
#elif defined(__linux__)
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
#endif
}

TEST(CpuFeatures, RealProbeReportsTheCpuidWordOnThisMachine) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned int a = 0;
  unsigned int b = 0;
  unsigned int c = 0;
  unsigned int d = 0;
  __cpuid(1, a, b, c, d);
  // Every machine that runs these tests has SSE enabled (x86-64 guarantees it,
  // and wine runs on such a host), so the SSE test completes.
  EXPECT_EQ(GetCpuFeatures(), d);
  EXPECT_NE(GetCpuFeatures() & CpuFeatureSSE2, 0u);
#else
  EXPECT_EQ(GetCpuFeatures(), 0u);
#endif
}
