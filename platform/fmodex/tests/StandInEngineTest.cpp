// Tests of the stand-in sound engine with a plug-in of the test's own.
#include "platform/fmodex/StandInEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SharedLibrary.h"
#include "platform/fmodex/testing/CalleePops.h"

namespace {

// What the fake plug-in's callbacks saw.
struct Calls {
  int create = 0;
  int release = 0;
  int read = 0;
  int setposition = 0;
  int setparameter = 0;
  FMOD_DSP_STATE* lastState = nullptr;
  unsigned int lastLength = 0;
  int lastIn = 0;
  int lastOut = 0;
  unsigned int lastPosition = 0;
  int lastIndex = 0;
  float lastValue = 0.0f;
  void* userdataSeenInRelease = nullptr;
  FMOD_RESULT createResult = FMOD_OK;
};
Calls g_calls;
int g_record = 0;

FMOD_RESULT QTX_FMOD_CALLBACK FakeCreate(FMOD_DSP_STATE* state) {
  ++g_calls.create;
  g_calls.lastState = state;
  if (g_calls.createResult == FMOD_OK) state->plugindata = &g_record;
  return g_calls.createResult;
}
FMOD_RESULT QTX_FMOD_CALLBACK FakeRelease(FMOD_DSP_STATE* state) {
  ++g_calls.release;
  g_calls.lastState = state;
  FMOD_DSP_GetUserData(state->instance, &g_calls.userdataSeenInRelease);
  return FMOD_OK;
}
FMOD_RESULT QTX_FMOD_CALLBACK FakeRead(FMOD_DSP_STATE* state, float* in, float* out,
                                      unsigned int length, int inchannels, int outchannels) {
  ++g_calls.read;
  g_calls.lastState = state;
  g_calls.lastLength = length;
  g_calls.lastIn = inchannels;
  g_calls.lastOut = outchannels;
  for (unsigned int i = 0; i < length * static_cast<unsigned int>(inchannels); ++i) {
    out[i] = in[i] * 2.0f;
  }
  return FMOD_OK;
}
FMOD_RESULT QTX_FMOD_CALLBACK FakeSetPosition(FMOD_DSP_STATE* state, unsigned int position) {
  ++g_calls.setposition;
  g_calls.lastState = state;
  g_calls.lastPosition = position;
  return 7;  // any result is handed back unchanged
}
FMOD_RESULT QTX_FMOD_CALLBACK FakeSetParameter(FMOD_DSP_STATE* state, int index, float value) {
  ++g_calls.setparameter;
  g_calls.lastState = state;
  g_calls.lastIndex = index;
  g_calls.lastValue = value;
  return FMOD_OK;
}

FMOD_DSP_DESCRIPTION MakeFullDescription() {
  FMOD_DSP_DESCRIPTION d{};
  std::strcpy(d.name, "fake");
  d.version = 0x00010000;
  d.create = FakeCreate;
  d.release = FakeRelease;
  d.read = FakeRead;
  d.setposition = FakeSetPosition;
  d.setparameter = FakeSetParameter;
  return d;
}

class StandInEngine : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = Calls{}; }
};

TEST_F(StandInEngine, UnitHandleIsTheStateInstanceAndCallbacksGetThatState) {
  FMOD_DSP_DESCRIPTION d = MakeFullDescription();
  StandInPlugin* plugin = StandInWrapDescription(&d);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(StandInGetDescription(plugin), &d);

  FMOD_RESULT result = -5;
  FMOD_DSP* unit = StandInCreateUnit(plugin, &result);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(result, FMOD_OK);
  EXPECT_EQ(g_calls.create, 1);
  FMOD_DSP_STATE* state = StandInGetState(unit);
  EXPECT_EQ(g_calls.lastState, state);
  EXPECT_EQ(state->instance, unit);
  EXPECT_EQ(state->plugindata, &g_record);

  float in[6] = {1, 2, 3, 4, 5, 6};
  float out[6] = {};
  EXPECT_EQ(StandInRead(unit, in, out, 3, 2, 2), FMOD_OK);
  EXPECT_EQ(g_calls.read, 1);
  EXPECT_EQ(g_calls.lastLength, 3u);
  EXPECT_EQ(g_calls.lastIn, 2);
  EXPECT_EQ(g_calls.lastOut, 2);
  EXPECT_EQ(out[5], 12.0f);

  EXPECT_EQ(StandInSetParameter(unit, -3, 0.25f), FMOD_OK);
  EXPECT_EQ(g_calls.lastIndex, -3);  // indices pass unchecked
  EXPECT_EQ(g_calls.lastValue, 0.25f);
  EXPECT_EQ(StandInSetPosition(unit, 123456u), 7);
  EXPECT_EQ(g_calls.lastPosition, 123456u);

  EXPECT_EQ(StandInReleaseUnit(unit), FMOD_OK);
  EXPECT_EQ(g_calls.release, 1);
  StandInUnloadPlugin(plugin);
}

TEST_F(StandInEngine, NullCallbacksAreSkipped) {
  FMOD_DSP_DESCRIPTION d{};
  StandInPlugin* plugin = StandInWrapDescription(&d);
  FMOD_RESULT result = -5;
  FMOD_DSP* unit = StandInCreateUnit(plugin, &result);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(result, FMOD_OK);
  EXPECT_EQ(StandInGetState(unit)->plugindata, nullptr);
  float buffer[2] = {1, 2};
  EXPECT_EQ(StandInRead(unit, buffer, buffer, 1, 2, 2), FMOD_OK);
  EXPECT_EQ(StandInSetParameter(unit, 0, 1.0f), FMOD_OK);
  EXPECT_EQ(StandInSetPosition(unit, 0), FMOD_OK);
  EXPECT_EQ(StandInReleaseUnit(unit), FMOD_OK);
  StandInUnloadPlugin(plugin);
}

TEST_F(StandInEngine, UnitIsKeptWhenCreateFailsAndTheResultIsReported) {
  FMOD_DSP_DESCRIPTION d = MakeFullDescription();
  g_calls.createResult = kFmodResultCreateFailed;
  StandInPlugin* plugin = StandInWrapDescription(&d);
  FMOD_RESULT result = FMOD_OK;
  FMOD_DSP* unit = StandInCreateUnit(plugin, &result);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(result, 40);
  EXPECT_EQ(StandInGetState(unit)->plugindata, nullptr);
  EXPECT_EQ(StandInReleaseUnit(unit), FMOD_OK);
  EXPECT_EQ(g_calls.release, 1);
  StandInUnloadPlugin(plugin);
}

TEST_F(StandInEngine, UserDataAttachedByTheHostIsWhatGetUserDataReturns) {
  FMOD_DSP_DESCRIPTION d = MakeFullDescription();
  StandInPlugin* plugin = StandInWrapDescription(&d);
  FMOD_DSP* a = StandInCreateUnit(plugin, nullptr);
  FMOD_DSP* b = StandInCreateUnit(plugin, nullptr);
  int recordA = 0;
  int recordB = 0;

  void* seen = &recordB;
  EXPECT_EQ(FMOD_DSP_GetUserData(a, &seen), FMOD_OK);
  EXPECT_EQ(seen, nullptr);  // nothing attached yet

  EXPECT_EQ(StandInSetUserData(a, &recordA), FMOD_OK);
  EXPECT_EQ(StandInSetUserData(b, &recordB), FMOD_OK);
  EXPECT_EQ(FMOD_DSP_GetUserData(a, &seen), FMOD_OK);
  EXPECT_EQ(seen, &recordA);
  EXPECT_EQ(FMOD_DSP_GetUserData(b, &seen), FMOD_OK);
  EXPECT_EQ(seen, &recordB);

  // A plug-in's release callback reaches the host's record through the state.
  StandInReleaseUnit(a);
  EXPECT_EQ(g_calls.userdataSeenInRelease, &recordA);
  StandInReleaseUnit(b);
  EXPECT_EQ(g_calls.userdataSeenInRelease, &recordB);

  EXPECT_NE(FMOD_DSP_GetUserData(nullptr, &seen), FMOD_OK);
  StandInUnloadPlugin(plugin);
}

#ifdef QTX_CAN_MEASURE_CALLEE_POPS
int __cdecl CallerPopsTwo(int a, int b) { return a + b; }
int __stdcall CalleePopsTwo(int a, int b) { return a - b; }
#endif

TEST_F(StandInEngine, GetUserDataPopsItsTwoArgumentsOn32BitWindows) {
#ifndef QTX_CAN_MEASURE_CALLEE_POPS
  GTEST_SKIP() << "one calling convention on this platform";
#else
  using qtxFmodTest::StackMoveOverCall;
  using qtxFmodTest::Word;
  // The measurement itself tells the two conventions apart.
  const std::uint32_t two[2] = {5, 3};
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(&CallerPopsTwo), two, 2), -8);
  EXPECT_EQ(StackMoveOverCall(reinterpret_cast<const void*>(&CalleePopsTwo), two, 2), 0);

  // The export as a plug-in finds it in fmodexp.dll: under the decorated
  // name of a callee-pops function of 8 argument bytes, as the sound
  // engine's library exports it, and not under the plain name.
  qtxTest::SharedLibrary engine(qtxTest::DeliverableFileName("fmodexp"));
  const auto getUserData = engine.Get<void*>("_FMOD_DSP_GetUserData@8");
  ASSERT_NE(getUserData, nullptr);
  EXPECT_EQ(engine.Get<void*>("FMOD_DSP_GetUserData"), nullptr);
  FMOD_DSP_DESCRIPTION d = MakeFullDescription();
  StandInPlugin* plugin = StandInWrapDescription(&d);
  FMOD_DSP* unit = StandInCreateUnit(plugin, nullptr);
  int record = 0;
  StandInSetUserData(unit, &record);
  void* seen = nullptr;
  const std::uint32_t args[2] = {Word(unit), Word(&seen)};
  EXPECT_EQ(StackMoveOverCall(getUserData, args, 2), 0);
  EXPECT_EQ(seen, &record);
  StandInReleaseUnit(unit);
  StandInUnloadPlugin(plugin);
#endif
}

TEST_F(StandInEngine, NullHandlesAreRefusedWithoutCallingAnything) {
  EXPECT_EQ(StandInWrapDescription(nullptr), nullptr);
  EXPECT_EQ(StandInGetDescription(nullptr), nullptr);
  FMOD_RESULT result = -5;
  EXPECT_EQ(StandInCreateUnit(nullptr, &result), nullptr);
  EXPECT_EQ(result, FMOD_OK);
  EXPECT_EQ(StandInGetState(nullptr), nullptr);
  EXPECT_NE(StandInSetUserData(nullptr, nullptr), FMOD_OK);
  EXPECT_NE(StandInSetParameter(nullptr, 0, 0.0f), FMOD_OK);
  EXPECT_NE(StandInRead(nullptr, nullptr, nullptr, 0, 2, 2), FMOD_OK);
  EXPECT_NE(StandInSetPosition(nullptr, 0), FMOD_OK);
  EXPECT_EQ(StandInReleaseUnit(nullptr), FMOD_OK);
  StandInUnloadPlugin(nullptr);
}

TEST_F(StandInEngine, LoadingFailsForMissingFilesAndLibrariesWithoutTheEntry) {
  EXPECT_EQ(StandInLoadPlugin(nullptr), nullptr);
  EXPECT_EQ(StandInLoadPlugin(qtxTest::DeliverableFileName("no_such_plugin").c_str()), nullptr);
  // The stand-in's own library loads but has no FMODGetDSPDescription.
  EXPECT_EQ(StandInLoadPlugin(qtxTest::DeliverableFileName("fmodexp").c_str()), nullptr);
}

}  // namespace
