// Abstract interface of the growable containers of Mark records.
#pragma once

#include "analysis/marks/Mark.h"
#include "common/ResultCode.h"

#include <cstdint>

// A list of Mark records kept in the order in which they were added or
// inserted (never sorted). Implemented by CBeatMarks (plain list) and
// COnsetMarks (adds a threshold view). No constructor or factory of its own;
// objects are deleted through the virtual destructor.
//
// Threads: none; one thread at a time uses a container. Add, Insert, Reserve
// and SetData may allocate on the C heap; nothing throws.
//
// The order of the operations below is the order of the virtual slots and
// must not change.
class CBeatMarksIf {
 public:
  virtual ~CBeatMarksIf() = default;

  // Sets every allocated record to zero bytes and the count to 0. The
  // capacity stays. A container without an array is left alone. ErrNone.
  virtual ResultCode Reset() = 0;

  // Moves the last n records to the front and sets the count to n.
  // n outside 0 ... GetCount(): ErrInvalidArgument, nothing changes.
  virtual ResultCode KeepLast(std::int32_t n) = 0;

  // Allocates room for n records (at least the records already held, which
  // are kept) and marks the container reserved. ErrNotAllowed when already
  // reserved; ErrInvalidArgument for a negative n; ErrNoMemory when the
  // allocation fails (nothing changes: the container stays unreserved and
  // still works).
  virtual ResultCode Reserve(std::int32_t n) = 0;

  // Stores the record array in *out (null before the first allocation;
  // nothing is stored for a null out) and returns the capacity in records,
  // not the count. The array stays the container's own; it moves when the
  // container grows.
  virtual std::int32_t GetData(Mark** out) = 0;

  // Records in use (COnsetMarks: the entries of its view once it has one).
  virtual std::int32_t GetCount() = 0;

  // Value of record i; -1.0 when i is outside 0 ... count-1.
  virtual float GetValue(std::int32_t i) = 0;

  // Position of the last record; -1 when there is none.
  virtual std::int32_t GetLastPosition() = 0;

  // Drops the last record, if any. ErrNone.
  virtual ResultCode RemoveLast() = 0;

  // Appends a record, growing the array by exactly one record when it is
  // full. ErrNone; ErrNoMemory when it cannot grow (nothing changes).
  virtual ResultCode Add(std::int32_t position, float value, float tempo, float weight) = 0;

  // Appends a record with tempo 0 and weight 0 (an onset). As above.
  virtual ResultCode Add(std::int32_t position, float value) = 0;

  // Position of record i; -1 when i is outside 0 ... count-1 (COnsetMarks:
  // of the i-th record of its view once it has one).
  virtual std::int32_t GetPosition(std::int32_t i) = 0;

  // Sets the value of record i. ErrInvalidArgument when i is outside
  // 0 ... count-1 (nothing changes), else ErrNone.
  virtual ResultCode SetValue(std::int32_t i, float value) = 0;

  // COnsetMarks: builds the view of the records whose value exceeds level.
  // CBeatMarks: does nothing. ErrNone.
  virtual ResultCode SetThreshold(float level) = 0;

  // Replaces the records with n records copied from src. A reserved
  // container grows to n when smaller (never shrinks). An unreserved one
  // must have capacity 0 or exactly n (else ErrInvalidArgument), gets a new
  // array of n records and becomes reserved. ErrInvalidArgument for a
  // negative n or a null src with n > 0; ErrNoMemory when the array cannot
  // be allocated. On any failure nothing changes.
  virtual ResultCode SetData(const Mark* src, std::int32_t n) = 0;
};
