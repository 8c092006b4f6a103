// The plain growable container of Mark records.
#pragma once

#include "analysis/marks/CBeatMarksIf.h"

#include <cstddef>
#include <cstdint>

// Raw-heap entry points of the mark containers: malloc and realloc unless a
// test replaces them to make an allocation fail. A replacement must return
// memory that std::free releases (the containers free with std::free).
// Nothing but tests may change them.
struct MarkRawHeap {
  void* (*allocate)(std::size_t bytes);
  void* (*resize)(void* block, std::size_t bytes);
};
extern MarkRawHeap gMarkRawHeap;

// A list of Mark records on the C heap. The array grows by exactly one
// record whenever it is full, reserved or not; owners Reserve a large
// capacity up front so that growth is rare. Positions are sample frames.
//
// Threads: one at a time. Add, Insert, Reserve and SetData may allocate;
// nothing throws. The engine owns the beat list; others borrow it.
class CBeatMarks : public CBeatMarksIf {
 public:
  // Makes a new, empty container and stores it in *out, or stores null when
  // it cannot be allocated. Always ErrNone: the caller tests the pointer.
  static ResultCode CreateInstance(CBeatMarksIf** out);

  CBeatMarks() = default;
  ~CBeatMarks() override;
  CBeatMarks(const CBeatMarks&) = delete;
  CBeatMarks& operator=(const CBeatMarks&) = delete;

  ResultCode Reset() override;
  ResultCode KeepLast(std::int32_t n) override;
  ResultCode Reserve(std::int32_t n) override;
  std::int32_t GetData(Mark** out) override;
  std::int32_t GetCount() override;
  float GetValue(std::int32_t i) override;
  std::int32_t GetLastPosition() override;
  ResultCode RemoveLast() override;
  ResultCode Add(std::int32_t position, float value, float tempo, float weight) override;
  ResultCode Add(std::int32_t position, float value) override;
  std::int32_t GetPosition(std::int32_t i) override;
  ResultCode SetValue(std::int32_t i, float value) override;
  ResultCode SetThreshold(float level) override;
  ResultCode SetData(const Mark* src, std::int32_t n) override;

  // position[i+1] - position[i] for 0 <= i < count-1, else -1.
  std::int32_t GetInterval(std::int32_t i);

  // Index of the record nearest to position, walking forward from index
  // from and stopping at the first record farther away than its
  // predecessor; on equal distances the walk moves on to the later record.
  // -1 when fewer than two records lie at from onwards, when the walk
  // reaches the last record and position is at or beyond it, and for a
  // negative from. Records before from are never considered. Positions are
  // compared by their wrapped 32-bit difference, so that a list that runs
  // past 2^31 frames into negative positions is searched as the stream it
  // stands for (positions less than 2^31 frames apart compare exactly).
  std::int32_t FindNearest(std::int32_t from, std::int32_t position);

  // Inserts a record at index i (0 ... count), moving records i ... count-1
  // up by one; grows as Add does. ErrInvalidArgument for i outside
  // 0 ... count and ErrNoMemory when the array cannot grow; nothing changes
  // on failure.
  ResultCode Insert(std::int32_t i, std::int32_t position, float value, float tempo, float weight);

 protected:
  std::int32_t capacity = 0;  // records allocated in records
  std::int32_t count = 0;     // records in use, count <= capacity
  Mark* records = nullptr;    // raw heap; null until the first allocation
  std::int32_t reserved = 0;  // 1 once Reserve or SetData has allocated the array

 private:
  // Makes room for one more record; ErrNoMemory leaves everything unchanged.
  ResultCode GrowForOne();
};
