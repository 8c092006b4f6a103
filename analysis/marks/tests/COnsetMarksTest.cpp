// Tests of the onset list COnsetMarks and its threshold view.
#include "analysis/marks/COnsetMarks.h"

#include "MarksTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using marksTest::MakeMark;
using marksTest::PositionsOf;
using Positions = std::vector<std::int32_t>;

// Values 0.2, 0.9, 0.5, 0.9 at positions 100, 200, 300, 400.
class COnsetMarksView : public testing::Test {
 protected:
  // Four adds without a Reserve leave the capacity at exactly 4, which the SetData calls in a
  // later test depend on.
  void SetUp() override {
    const float values[] = {0.2f, 0.9f, 0.5f, 0.9f};
    std::int32_t position = 100;
    for (const float v : values) {
      ASSERT_EQ(onsets.Add(position, v), ErrNone);
      position += 100;
    }
  }
  COnsetMarks onsets;
};

TEST_F(COnsetMarksView, WithoutAViewBehavesAsThePlainContainer) {
  EXPECT_EQ(onsets.GetCount(), 4);
  EXPECT_EQ(PositionsOf(onsets), (Positions{100, 200, 300, 400}));
  EXPECT_EQ(onsets.GetPosition(4), -1);
  EXPECT_EQ(onsets.GetPosition(-1), -1);
}

TEST_F(COnsetMarksView, ThresholdKeepsTheRecordsStrictlyAboveTheLevel) {
  struct Case {
    float level;
    Positions positions;
  };
  const Case cases[] = {
      {0.5f, {200, 400}},  // 0.5 itself is not included
      {0.2f, {200, 300, 400}},
      {0.1f, {100, 200, 300, 400}},
      {-1.0f, {100, 200, 300, 400}},
      {0.9f, {}},
      {0.95f, {}},
  };
  // All levels run on the same list, so each SetThreshold has to scan the records and not the view
  // before it: after 0.5 has left two entries, 0.2 must bring record 2 back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(onsets.SetThreshold(c.level), ErrNone);
    EXPECT_EQ(onsets.GetCount(), static_cast<std::int32_t>(c.positions.size()));
    EXPECT_EQ(PositionsOf(onsets), c.positions);
    // The limit is the size of the view, not the number of records: at level 0.5 index 2 answers
    // -1, although record 2 exists.
    EXPECT_EQ(onsets.GetPosition(onsets.GetCount()), -1);
    EXPECT_EQ(onsets.GetPosition(-1), -1);
  }
}

TEST_F(COnsetMarksView, OnlyCountAndPositionLookThroughTheView) {
  ASSERT_EQ(onsets.SetThreshold(0.5f), ErrNone);
  EXPECT_EQ(onsets.GetCount(), 2);
  EXPECT_EQ(onsets.GetPosition(0), 200);
  EXPECT_EQ(onsets.GetValue(0), 0.2f);  // record 0, not view entry 0
  EXPECT_EQ(onsets.GetLastPosition(), 400);
  // 0.7 is above the level, so a view rebuilt at this point would begin with position 100.
  EXPECT_EQ(onsets.SetValue(0, 0.7f), ErrNone);
  EXPECT_EQ(onsets.GetPosition(0), 200);  // the view is not rebuilt
  Mark* data = nullptr;
  EXPECT_EQ(onsets.GetData(&data), 4);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0].value, 0.7f);
  // Records 0 and 1 are 200 - 100 = 100 frames apart; view entries 0 and 1 would give 200.
  EXPECT_EQ(onsets.GetInterval(0), 100);
  // The answer is a record index, 2 for position 300, and must not be passed to GetPosition while
  // a view is active.
  EXPECT_EQ(onsets.FindNearest(0, 290), 2);
}

TEST_F(COnsetMarksView, ViewIsASnapshotUntilTheNextThreshold) {
  ASSERT_EQ(onsets.SetThreshold(0.5f), ErrNone);
  ASSERT_EQ(onsets.Add(500, 0.99f), ErrNone);
  EXPECT_EQ(PositionsOf(onsets), (Positions{200, 400}));
  ASSERT_EQ(onsets.SetThreshold(0.5f), ErrNone);
  EXPECT_EQ(PositionsOf(onsets), (Positions{200, 400, 500}));
}

TEST_F(COnsetMarksView, ViewEntriesPastTheRecordsInUseReadMinusOne) {
  ASSERT_EQ(onsets.SetThreshold(0.5f), ErrNone);  // records 1 and 3
  // Drops record 3, which the second view entry names. The entry itself stays, so the count is
  // still 2 and only its position turns to -1.
  ASSERT_EQ(onsets.RemoveLast(), ErrNone);
  EXPECT_EQ(onsets.GetCount(), 2);  // still the snapshot
  EXPECT_EQ(PositionsOf(onsets), (Positions{200, -1}));

  ASSERT_EQ(onsets.Reset(), ErrNone);
  EXPECT_EQ(onsets.GetCount(), 2);
  // Reset zeroes the records, but the entries read -1 and not 0 because no record is in use any
  // more.
  EXPECT_EQ(PositionsOf(onsets), (Positions{-1, -1}));

  // The container is unreserved with capacity 4: SetData takes exactly 4.
  const Mark replacement[4] = {MakeMark(7), MakeMark(8), MakeMark(9), MakeMark(10)};
  ASSERT_EQ(onsets.SetData(replacement, 4), ErrNone);
  // The view stores indices 1 and 3, so it now shows whatever records stand there. Their value of
  // 0.5 does not exceed the level; a rebuilt view would be empty.
  EXPECT_EQ(PositionsOf(onsets), (Positions{8, 10}));
  ASSERT_EQ(onsets.SetData(replacement, 2), ErrNone);  // reserved now: shorter is fine
  EXPECT_EQ(PositionsOf(onsets), (Positions{8, -1}));
}

TEST_F(COnsetMarksView, FailedViewAllocationKeepsThePreviousView) {
  ASSERT_EQ(onsets.SetThreshold(0.5f), ErrNone);
  {
    const marksTest::NothrowNewFailure failing;
    EXPECT_EQ(onsets.SetThreshold(0.1f), ErrNoMemory);
  }
  // The old view is still readable, so it may be given up only after the new array has been
  // obtained.
  EXPECT_EQ(PositionsOf(onsets), (Positions{200, 400}));
  EXPECT_EQ(onsets.SetThreshold(0.1f), ErrNone);
  EXPECT_EQ(onsets.GetCount(), 4);
}

TEST(COnsetMarks, FailedFirstViewAllocationLeavesNoViewActive) {
  COnsetMarks onsets;
  ASSERT_EQ(onsets.Add(100, 0.9f), ErrNone);
  ASSERT_EQ(onsets.Add(200, 0.1f), ErrNone);
  {
    const marksTest::NothrowNewFailure failing;
    EXPECT_EQ(onsets.SetThreshold(0.5f), ErrNoMemory);
  }
  // Both records are counted, including the one below the level: a failed first call must not
  // switch the view on, or the list would appear empty.
  EXPECT_EQ(onsets.GetCount(), 2);
  EXPECT_EQ(PositionsOf(onsets), (Positions{100, 200}));
}

TEST(COnsetMarks, ThresholdOfAnEmptyListGivesAnEmptyView) {
  COnsetMarks onsets;
  EXPECT_EQ(onsets.SetThreshold(0.0f), ErrNone);
  EXPECT_EQ(onsets.GetCount(), 0);
  EXPECT_EQ(onsets.GetPosition(0), -1);
  // 0.9 is above the level, but the view was taken while the list was empty and stays empty until
  // the next SetThreshold.
  ASSERT_EQ(onsets.Add(100, 0.9f), ErrNone);
  EXPECT_EQ(onsets.GetCount(), 0);  // the view stays active
}

TEST(COnsetMarks, DeletesThroughTheInterfaceWithItsView) {
  // Deletion goes through the interface pointer, and there are two arrays to release: the records
  // and the view.
  std::unique_ptr<CBeatMarksIf> onsets(new COnsetMarks());
  ASSERT_EQ(onsets->Reserve(8192), ErrNone);
  ASSERT_EQ(onsets->Add(1, 0.9f), ErrNone);
  ASSERT_EQ(onsets->SetThreshold(0.5f), ErrNone);
  EXPECT_EQ(onsets->GetCount(), 1);
  // The sanitizer build reports a leak if either destructor is skipped.
}

}  // namespace
