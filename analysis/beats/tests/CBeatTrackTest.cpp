// Tests of the beat tracker.
#include "analysis/beats/CBeatTrack.h"

#include <gtest/gtest.h>

TEST(CBeatTrack, CreateInstanceMakesATracker) {
  COnsetMarks onsets;
  CBeatMarks beats;
  CBeatTrackIf* tracker = nullptr;
  EXPECT_EQ(CBeatTrack::CreateInstance(&tracker, &onsets, &beats, 0.0f, 44100), ErrNone);
  ASSERT_NE(tracker, nullptr);
  delete tracker;
}
