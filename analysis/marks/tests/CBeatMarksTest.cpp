// Tests of the plain mark container CBeatMarks.
#include "analysis/marks/CBeatMarks.h"

#include "MarksTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using marksTest::MakeMark;
using marksTest::PositionsOf;
using marksTest::RecordsOf;
using marksTest::SameMark;

// The layout is what the host reads from the onset array.
static_assert(sizeof(Mark) == 16);
static_assert(offsetof(Mark, position) == 0 && offsetof(Mark, value) == 4 &&
              offsetof(Mark, tempo) == 8 && offsetof(Mark, weight) == 12);

// An ASSERT returns only from the function it stands in, so a failed Add ends this helper and the
// calling test runs on with fewer records.
void AddPositions(CBeatMarks& marks, std::initializer_list<std::int32_t> positions) {
  for (const std::int32_t p : positions) {
    const Mark m = MakeMark(p);
    ASSERT_EQ(marks.Add(m.position, m.value, m.tempo, m.weight), ErrNone);
  }
}

// GetData returns the allocated size, not the number of records in use: after Reserve(4) and three
// adds this answers 4 while GetCount answers 3.
std::int32_t CapacityOf(CBeatMarks& marks) {
  Mark* data = nullptr;
  return marks.GetData(&data);
}

// Everything a caller can observe, to show that a failed operation changed nothing.
struct Snapshot {
  std::int32_t capacity;
  std::int32_t count;
  Mark* data;
  std::vector<Mark> records;

  // The member order matters. Initializing capacity calls GetData, which also fills data; data
  // must have no initializer of its own, since it is declared later and would overwrite that
  // pointer. count has to precede records, which is read with it.
  explicit Snapshot(CBeatMarks& marks)
      : capacity(marks.GetData(&data)), count(marks.GetCount()), records(RecordsOf(marks, count)) {}

  void ExpectUnchanged(CBeatMarks& marks) const {
    Mark* now = nullptr;
    EXPECT_EQ(marks.GetData(&now), capacity);
    // Comparing the pointer as well catches an operation that failed but had already moved the
    // records to another array.
    EXPECT_EQ(now, data);
    // Must be an ASSERT placed before the read: the loop below indexes count records, which a
    // container that has lost some would no longer hold.
    ASSERT_EQ(marks.GetCount(), count);
    const std::vector<Mark> current = RecordsOf(marks, count);
    for (std::size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(SameMark(current[i], records[i]));
    }
  }
};

TEST(CBeatMarks, CreateInstanceMakesAnEmptyContainer) {
  CBeatMarksIf* made = nullptr;
  EXPECT_EQ(CBeatMarks::CreateInstance(&made), ErrNone);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetCount(), 0);
  delete made;
}

TEST(CBeatMarks, CreateInstanceStoresNullAndStillAnswersErrNoneWhenOutOfMemory) {
  // Starts as its own address, a value that is certainly not null, so the final check proves that
  // CreateInstance stored the null itself.
  CBeatMarksIf* made = reinterpret_cast<CBeatMarksIf*>(&made);
  {
    const marksTest::NothrowNewFailure failing;
    // The result code does not tell success from failure here; a caller has to test the pointer.
    EXPECT_EQ(CBeatMarks::CreateInstance(&made), ErrNone);
  }
  EXPECT_EQ(made, nullptr);
}

TEST(CBeatMarks, FreshContainerAnswersEmptyResults) {
  CBeatMarks marks;
  // A non-null start value again, to show that GetData writes null when there is no array.
  Mark* data = reinterpret_cast<Mark*>(&marks);
  EXPECT_EQ(marks.GetData(&data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(marks.GetCount(), 0);
  EXPECT_EQ(marks.GetLastPosition(), -1);
  EXPECT_EQ(marks.GetPosition(0), -1);
  EXPECT_EQ(marks.GetValue(0), -1.0f);
  EXPECT_EQ(marks.GetInterval(0), -1);
  EXPECT_EQ(marks.FindNearest(0, 0), -1);
  EXPECT_EQ(marks.RemoveLast(), ErrNone);
  EXPECT_EQ(marks.GetCount(), 0);
  // The plain container accepts a threshold without having a view, so callers may send it through
  // the interface to either kind of list.
  EXPECT_EQ(marks.SetThreshold(0.5f), ErrNone);
}

TEST(CBeatMarks, ResetOfAContainerWithoutArrayDoesNothing) {
  CBeatMarks marks;
  EXPECT_EQ(marks.Reset(), ErrNone);
  Mark* data = nullptr;
  // Capacity 0 and a null pointer show that Reset did not allocate an array just to have something
  // to clear.
  EXPECT_EQ(marks.GetData(&data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(marks.GetCount(), 0);
}

TEST(CBeatMarks, ResetZeroesEveryAllocatedRecordAndKeepsTheCapacity) {
  CBeatMarks marks;
  ASSERT_EQ(marks.Reserve(4), ErrNone);
  // Three records in four reserved slots: the check below covers the slot that was never filled as
  // well as the used ones.
  AddPositions(marks, {7, 8, 9});
  EXPECT_EQ(marks.Reset(), ErrNone);
  EXPECT_EQ(marks.GetCount(), 0);
  Mark* data = nullptr;
  ASSERT_EQ(marks.GetData(&data), 4);
  const Mark zero{};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(SameMark(data[i], zero));
  }
}

TEST(CBeatMarks, AddsKeepTheirOrderAndAllFourFields) {
  CBeatMarks marks;
  // The positions are deliberately out of order, because the container keeps the order of the
  // calls and does not sort.
  AddPositions(marks, {30, 10, 20});
  ASSERT_EQ(marks.Add(100, 0.5f), ErrNone);
  const std::vector<Mark> records = RecordsOf(marks, 4);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(SameMark(records[0], MakeMark(30)));
  EXPECT_TRUE(SameMark(records[1], MakeMark(10)));
  EXPECT_TRUE(SameMark(records[2], MakeMark(20)));
  // The two-value form is the onset record: tempo and weight 0.
  EXPECT_TRUE(SameMark(records[3], (Mark{100, 0.5f, 0.0f, 0.0f})));
  EXPECT_EQ(marks.GetLastPosition(), 100);
  EXPECT_EQ(marks.GetValue(3), 0.5f);
}

TEST(CBeatMarks, GrowsByExactlyOneRecordWhenFull) {
  struct Case {
    const char* name;
    std::int32_t reserve;  // -1: no Reserve
    std::int32_t adds;
    std::int32_t capacity;
  };
  // Without a reserve the capacity goes 0, 1, 2, 3 over three adds, where doubling would end at 4.
  // After Reserve(2) the third and fourth adds take it to 3 and then 4. As long as there is room,
  // the capacity stays at the reserved size.
  const Case cases[] = {
      {"unreserved, three adds", -1, 3, 3},
      {"reserved 8192, two adds", 8192, 2, 8192},
      {"reserved 8192, filled", 8192, 8192, 8192},
      {"reserved 8192, one past full", 8192, 8193, 8193},
      {"reserved 2, two past full", 2, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBeatMarks marks;
    // Not calling Reserve differs from Reserve(0), since a successful call uses up the one
    // reservation a container accepts.
    if (c.reserve >= 0) {
      ASSERT_EQ(marks.Reserve(c.reserve), ErrNone);
    }
    for (std::int32_t i = 0; i < c.adds; ++i) ASSERT_EQ(marks.Add(i, 1.0f), ErrNone);
    EXPECT_EQ(CapacityOf(marks), c.capacity);
    EXPECT_EQ(marks.GetCount(), c.adds);
    // Each record's position equals its index, so the last one must read adds - 1 if no growth
    // lost a record.
    EXPECT_EQ(marks.GetLastPosition(), c.adds - 1);
  }
}

TEST(CBeatMarks, SecondReserveIsNotAllowedAndKeepsTheCapacity) {
  CBeatMarks marks;
  EXPECT_EQ(marks.Reserve(8192), ErrNone);
  // Refused even though 10 would fit in the existing array: what counts is that a Reserve has
  // already succeeded, not the size asked for.
  EXPECT_EQ(marks.Reserve(10), ErrNotAllowed);
  EXPECT_EQ(CapacityOf(marks), 8192);
}

TEST(CBeatMarks, ReserveOfAContainerHoldingRecordsKeepsThem) {
  struct Case {
    std::int32_t reserve;
    std::int32_t capacity;  // max(reserve, count)
  };
  // A request below the number of records cannot cut them off: with three records, Reserve(2) and
  // Reserve(0) both leave a capacity of 3.
  const Case cases[] = {{10, 10}, {3, 3}, {2, 3}, {0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reserve);
    CBeatMarks marks;
    AddPositions(marks, {5, 6, 7});
    ASSERT_EQ(marks.Reserve(c.reserve), ErrNone);
    EXPECT_EQ(CapacityOf(marks), c.capacity);
    EXPECT_EQ(PositionsOf(marks), (std::vector<std::int32_t>{5, 6, 7}));
    // PositionsOf compares positions only; this also checks that value, tempo and weight of the
    // last record survived.
    EXPECT_TRUE(SameMark(RecordsOf(marks, 3)[2], MakeMark(7)));
    // Even a request that left the capacity at 3 has made the container reserved, so the next one
    // is refused.
    EXPECT_EQ(marks.Reserve(20), ErrNotAllowed);
  }
}

TEST(CBeatMarks, ReserveOfANegativeCountChangesNothing) {
  CBeatMarks marks;
  AddPositions(marks, {1});
  const Snapshot before(marks);
  EXPECT_EQ(marks.Reserve(-1), ErrInvalidArgument);
  before.ExpectUnchanged(marks);
  EXPECT_EQ(marks.Reserve(4), ErrNone);  // still unreserved
}

TEST(CBeatMarks, OutOfRangeIndicesAnswerMinusOneAndChangeNothing) {
  CBeatMarks marks;
  AddPositions(marks, {10, 20});
  // Index 2 equals the count and is the first one out of range. The two extremes would expose
  // index arithmetic that overflows before the range check.
  for (const std::int32_t i : {-1, 2, 3, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marks.GetPosition(i), -1);
    EXPECT_EQ(marks.GetValue(i), -1.0f);
    EXPECT_EQ(marks.SetValue(i, 9.0f), ErrInvalidArgument);
  }
  EXPECT_EQ(marks.SetValue(1, 9.0f), ErrNone);
  EXPECT_EQ(marks.GetValue(1), 9.0f);
  // Record 0 still has MakeMark's default value, so neither the refused writes nor the accepted
  // one reached it.
  EXPECT_EQ(marks.GetValue(0), 0.5f);
}

TEST(CBeatMarks, RemoveLastDropsOneRecordAtATime) {
  CBeatMarks marks;
  AddPositions(marks, {10, 20});
  EXPECT_EQ(marks.RemoveLast(), ErrNone);
  EXPECT_EQ(marks.GetLastPosition(), 10);
  EXPECT_EQ(marks.RemoveLast(), ErrNone);
  // The third call meets an empty container; it still succeeds, and the count must stay at 0
  // instead of going to -1.
  EXPECT_EQ(marks.RemoveLast(), ErrNone);
  EXPECT_EQ(marks.GetCount(), 0);
  EXPECT_EQ(marks.GetLastPosition(), -1);
}

TEST(CBeatMarks, KeepLastMovesTheLastRecordsToTheFront) {
  struct Case {
    std::int32_t n;
    std::vector<std::int32_t> positions;
  };
  // With n = 3 the records move from slots 1 to 3 into slots 0 to 2. These ranges overlap, so a
  // copy made in the wrong order would show up as repeated positions. With n = 2 they do not
  // overlap.
  const Case cases[] = {
      {2, {3, 4}}, {4, {1, 2, 3, 4}}, {0, {}}, {3, {2, 3, 4}}, {1, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    CBeatMarks marks;
    AddPositions(marks, {1, 2, 3, 4});
    EXPECT_EQ(marks.KeepLast(c.n), ErrNone);
    EXPECT_EQ(PositionsOf(marks), c.positions);
    if (c.n > 0) {
      EXPECT_TRUE(SameMark(RecordsOf(marks, c.n)[0], MakeMark(c.positions[0])));
    }
  }
}

TEST(CBeatMarks, KeepLastOutsideZeroToCountChangesNothing) {
  CBeatMarks marks;
  AddPositions(marks, {1, 2, 3, 4});
  const Snapshot before(marks);
  // 5 is one more than the count; 4, the count itself, is accepted and keeps everything, as the
  // test above shows.
  for (const std::int32_t n : {-1, 5, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(marks.KeepLast(n), ErrInvalidArgument);
    before.ExpectUnchanged(marks);
  }
  CBeatMarks empty;
  // The range from 0 to the count still holds one value when the container is empty, so keeping 0
  // records succeeds and keeping 1 does not.
  EXPECT_EQ(empty.KeepLast(0), ErrNone);
  EXPECT_EQ(empty.KeepLast(1), ErrInvalidArgument);
}

TEST(CBeatMarks, InsertPlacesTheRecordAndShiftsTheRest) {
  struct Case {
    std::int32_t at;
    std::vector<std::int32_t> positions;
  };
  // Index 2 equals the count, so the last case appends; 0 and 1 shift the records behind them by
  // one slot.
  const Case cases[] = {
      {0, {5, 10, 20}},
      {1, {10, 5, 20}},
      {2, {10, 20, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    CBeatMarks marks;
    AddPositions(marks, {10, 20});
    const Mark m = MakeMark(5, 0.75f);
    EXPECT_EQ(marks.Insert(c.at, m.position, m.value, m.tempo, m.weight), ErrNone);
    EXPECT_EQ(PositionsOf(marks), c.positions);
    EXPECT_EQ(CapacityOf(marks), 3);  // grown by one
    const std::vector<Mark> records = RecordsOf(marks, 3);
    EXPECT_TRUE(SameMark(records[c.at], m));
    // MakeMark derives tempo and weight from the position, so a shifted record can be checked
    // against a freshly made one without knowing which slot it ended in.
    for (const Mark& r : records) {
      if (r.position != 5) {
        EXPECT_TRUE(SameMark(r, MakeMark(r.position)));
      }
    }
  }
}

TEST(CBeatMarks, InsertOutsideZeroToCountChangesNothing) {
  CBeatMarks marks;
  AddPositions(marks, {10, 20});
  const Snapshot before(marks);
  for (const std::int32_t i : {-1, 3, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marks.Insert(i, 5, 1.0f, 2.0f, 3.0f), ErrInvalidArgument);
    before.ExpectUnchanged(marks);
  }
  CBeatMarks empty;
  // On an empty container index 0 equals the count, so it is a valid place to insert and the array
  // is created on the way.
  EXPECT_EQ(empty.Insert(0, 5, 1.0f, 2.0f, 3.0f), ErrNone);
  EXPECT_EQ(PositionsOf(empty), (std::vector<std::int32_t>{5}));
}

TEST(CBeatMarks, FindNearestWalksForwardAndPrefersTheLaterRecordOnTies) {
  struct Case {
    std::int32_t from, position, expected;
  };
  // The answer is -1 unless the position lies before the last record: 16 gives record 2 (4 frames
  // away against 6), but 20 gives nothing. A position before the first record considered gives
  // that record, as -7 does. From record 1, position 14 stays at 10, while 15 is a tie and goes on
  // to 20.
  const Case cases[] = {
      {0, 5, 1},    // tie between 0 and 10: the walk moves on to 10
      {0, 4, 0},
      {0, 16, 2},
      {0, 20, -1},  // at the last record
      {0, 25, -1},  // beyond the last record
      {1, 3, 1},    // record 0 is never considered
      {2, 0, -1},   // fewer than two records from index 2
      {0, -7, 0},
      {1, 14, 1},
      {1, 15, 2},
      {-1, 5, -1},  // negative from: outside the domain
      {INT32_MIN, 5, -1},
      {3, 5, -1},
  };
  CBeatMarks marks;
  AddPositions(marks, {0, 10, 20});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << ", position " << c.position);
    EXPECT_EQ(marks.FindNearest(c.from, c.position), c.expected);
  }
}

TEST(CBeatMarks, FindNearestSearchesAcrossTheWrapOfThePositions) {
  // A list that runs past 2^31 frames: after INT32_MAX comes INT32_MIN.
  struct Case {
    std::int32_t from, position, expected;
  };
  const Case cases[] = {
      {0, INT32_MIN + 4000, 2},   // 9000 and 1000 frames from records 1 and 2
      {0, INT32_MAX, 1},          // 5000 before record 1, 5001 before record 2
      {1, INT32_MIN + 12000, 2},  // 17001, 7000 and 8000 away
      {0, INT32_MIN + 30000, -1},  // beyond the last record
      {0, INT32_MAX - 30000, 0},
  };
  CBeatMarks marks;
  // The positions act as a circle of 2^32 values: INT32_MIN + 5000 follows INT32_MAX - 5000 by
  // 10001 frames, although as a signed number it is far smaller. Comparing the positions directly
  // instead of their wrapped differences would break the walk between records 1 and 2.
  AddPositions(marks, {INT32_MAX - 20000, INT32_MAX - 5000, INT32_MIN + 5000, INT32_MIN + 20000});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << ", position " << c.position);
    EXPECT_EQ(marks.FindNearest(c.from, c.position), c.expected);
  }
}

TEST(CBeatMarks, GetIntervalIsTheDistanceToTheNextRecord) {
  struct Case {
    std::int32_t i, expected;
  };
  // Interval 1 is 25 - 10 = 15. The last record has no successor and answers -1, the same as an
  // index out of range.
  const Case cases[] = {{0, 10}, {1, 15}, {2, -1}, {-1, -1}, {3, -1}};
  CBeatMarks marks;
  AddPositions(marks, {0, 10, 25});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(marks.GetInterval(c.i), c.expected);
  }
}

TEST(CBeatMarks, SetDataCopiesTheRecordsAndSizesTheArray) {
  struct Case {
    const char* name;
    std::int32_t reserve;  // -1: no Reserve
    std::int32_t adds;     // records added before SetData
    std::int32_t n;
    std::int32_t capacity;
  };
  // A reserved container takes any n from 0 up and grows to exactly n when it is too small. An
  // unreserved one gets an array of n records if it had none, or takes an n equal to its capacity.
  const Case cases[] = {
      {"reserved 8192, n 9000 grows", 8192, 0, 9000, 9000},
      {"reserved 8192, n 10 never shrinks", 8192, 0, 10, 8192},
      {"reserved 8192 with records, n 3", 8192, 5, 3, 8192},
      {"unreserved empty, n 5", -1, 0, 5, 5},
      {"unreserved empty, n 0", -1, 0, 0, 0},
      {"unreserved capacity 3, n 3", -1, 3, 3, 3},
  };
  std::vector<Mark> src;
  // Positions from 1000 and a value of 0.125 differ from the records added below, so a leftover
  // record cannot pass for a copied one.
  for (std::int32_t i = 0; i < 9000; ++i) src.push_back(MakeMark(1000 + i, 0.125f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBeatMarks marks;
    if (c.reserve >= 0) {
      ASSERT_EQ(marks.Reserve(c.reserve), ErrNone);
    }
    for (std::int32_t i = 0; i < c.adds; ++i) ASSERT_EQ(marks.Add(i, 1.0f), ErrNone);
    EXPECT_EQ(marks.SetData(src.data(), c.n), ErrNone);
    EXPECT_EQ(CapacityOf(marks), c.capacity);
    ASSERT_EQ(marks.GetCount(), c.n);
    const std::vector<Mark> records = RecordsOf(marks, c.n);
    for (std::int32_t i = 0; i < c.n; ++i)
      ASSERT_TRUE(SameMark(records[static_cast<std::size_t>(i)], src[static_cast<std::size_t>(i)])) << i;
    // SetData leaves the container reserved.
    EXPECT_EQ(marks.Reserve(1), ErrNotAllowed);
  }
}

TEST(CBeatMarks, SetDataOutsideItsDomainChangesNothing) {
  const Mark src[4] = {MakeMark(1), MakeMark(2), MakeMark(3), MakeMark(4)};
  struct Case {
    const char* name;
    const Mark* src;
    std::int32_t n;
  };
  // Three adds without a reserve leave a capacity of 3, and in that state only n = 3 is accepted:
  // both 4 and 2 are refused, although 2 would fit.
  const Case cases[] = {
      {"unreserved capacity 3, n 4", src, 4},
      {"unreserved capacity 3, n 2", src, 2},
      {"negative n", src, -1},
      {"most negative n", src, INT32_MIN},
      {"null source", nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBeatMarks marks;
    AddPositions(marks, {10, 20, 30});
    const Snapshot before(marks);
    EXPECT_EQ(marks.SetData(c.src, c.n), ErrInvalidArgument);
    before.ExpectUnchanged(marks);
    // Reserve succeeds only if the refused SetData did not mark the container as reserved.
    EXPECT_EQ(marks.Reserve(8), ErrNone);  // still unreserved
  }
  CBeatMarks reserved;
  ASSERT_EQ(reserved.Reserve(8), ErrNone);
  AddPositions(reserved, {10});
  const Snapshot before(reserved);
  EXPECT_EQ(reserved.SetData(src, -5), ErrInvalidArgument);
  before.ExpectUnchanged(reserved);
}

TEST(CBeatMarks, DeletesThroughTheInterface) {
  std::unique_ptr<CBeatMarksIf> marks(new CBeatMarks());
  ASSERT_EQ(marks->Reserve(16), ErrNone);
  ASSERT_EQ(marks->Add(1, 2.0f), ErrNone);
  // The sanitizer build reports a leak if the destructor is not reached.
}

// The raw-heap entry points fail for every case below; nothing may change.
class CBeatMarksOutOfMemory : public testing::Test {
 protected:
  // Runs before a test switches the raw heap off, because these two adds have to grow the array
  // themselves. Being full, the container must allocate for the next record.
  void SetUp() override { AddPositions(full, {10, 20}); }  // capacity == count == 2
  CBeatMarks full;
};

TEST_F(CBeatMarksOutOfMemory, FailedGrowthLeavesTheRecordsAsTheyWere) {
  const Snapshot before(full);
  // Only the containers' raw heap fails; the vectors inside ExpectUnchanged use the language
  // allocator and go on working.
  const marksTest::RawHeapFailure failing;
  EXPECT_EQ(full.Add(30, 1.0f, 2.0f, 3.0f), ErrNoMemory);
  before.ExpectUnchanged(full);
  EXPECT_EQ(full.Add(30, 1.0f), ErrNoMemory);
  before.ExpectUnchanged(full);
  EXPECT_EQ(full.Insert(0, 5, 1.0f, 2.0f, 3.0f), ErrNoMemory);
  before.ExpectUnchanged(full);
}

TEST_F(CBeatMarksOutOfMemory, AddWithRoomLeftNeedsNoAllocation) {
  // Removing a record keeps the capacity at 2, so the next Add finds a free slot and never asks
  // the failing heap.
  ASSERT_EQ(full.RemoveLast(), ErrNone);
  const marksTest::RawHeapFailure failing;
  EXPECT_EQ(full.Add(30, 1.0f), ErrNone);
  EXPECT_EQ(PositionsOf(full), (std::vector<std::int32_t>{10, 30}));
}

TEST_F(CBeatMarksOutOfMemory, FailedReserveLeavesTheContainerUnreservedAndWorking) {
  const Snapshot before(full);
  {
    const marksTest::RawHeapFailure failing;
    EXPECT_EQ(full.Reserve(8192), ErrNoMemory);
  }
  before.ExpectUnchanged(full);
  // Growing to exactly 3 shows that the container still follows its unreserved growth, and the
  // Reserve after it shows that the failed one did not count.
  EXPECT_EQ(full.Add(30, 1.0f), ErrNone);
  EXPECT_EQ(CapacityOf(full), 3);
  EXPECT_EQ(full.Reserve(8192), ErrNone);
}

TEST_F(CBeatMarksOutOfMemory, FailedSetDataLeavesTheContainerAsItWas) {
  std::vector<Mark> src;
  for (std::int32_t i = 0; i < 4; ++i) src.push_back(MakeMark(i));
  {
    // Unreserved with capacity 0: a new array is needed.
    CBeatMarks empty;
    const Snapshot before(empty);
    {
      const marksTest::RawHeapFailure failing;
      EXPECT_EQ(empty.SetData(src.data(), 4), ErrNoMemory);
    }
    before.ExpectUnchanged(empty);
    EXPECT_EQ(empty.Reserve(1), ErrNone);  // still unreserved
  }
  {
    // Unreserved with capacity n: the array is replaced.
    const Snapshot before(full);
    {
      const marksTest::RawHeapFailure failing;
      // n equals the capacity, yet this still allocates: an unreserved container gets a new array
      // instead of having its old one overwritten, so the call can fail even when the records
      // would fit.
      EXPECT_EQ(full.SetData(src.data(), 2), ErrNoMemory);
    }
    before.ExpectUnchanged(full);
  }
  {
    // Reserved and too small: the array must grow.
    CBeatMarks reserved;
    ASSERT_EQ(reserved.Reserve(2), ErrNone);
    AddPositions(reserved, {10, 20});
    const Snapshot before(reserved);
    {
      const marksTest::RawHeapFailure failing;
      // Growing from 2 to 4 needs the heap and fails, while the same call with n = 2 succeeds
      // under the same failure.
      EXPECT_EQ(reserved.SetData(src.data(), 4), ErrNoMemory);
      before.ExpectUnchanged(reserved);
      // Fits: no allocation.
      EXPECT_EQ(reserved.SetData(src.data(), 2), ErrNone);
    }
    EXPECT_EQ(PositionsOf(reserved), (std::vector<std::int32_t>{0, 1}));
  }
}

}  // namespace
