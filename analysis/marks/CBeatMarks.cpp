// The plain growable container of Mark records.
#include "analysis/marks/CBeatMarks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "common/NumericConvert.h"

namespace {

void* DefaultAllocate(std::size_t bytes) { return std::malloc(bytes); }
void* DefaultResize(void* block, std::size_t bytes) { return std::realloc(block, bytes); }

// Byte size of n records, or 0 when n is negative or the size does not fit
// in size_t (on 32-bit targets n * 16 overflows from n = 2^28). Never less
// than one byte for n = 0, so that a null block always means failure.
std::size_t RecordBytes(std::int32_t n) {
  if (n < 0) return 0;
  const std::size_t records = static_cast<std::size_t>(n);
  if (records > std::numeric_limits<std::size_t>::max() / sizeof(Mark)) return 0;
  return records == 0 ? 1 : records * sizeof(Mark);
}

}  // namespace

constinit MarkRawHeap gMarkRawHeap = {DefaultAllocate, DefaultResize};

ResultCode CBeatMarks::CreateInstance(CBeatMarksIf** out) {
  *out = new (std::nothrow) CBeatMarks();
  return ErrNone;
}

CBeatMarks::~CBeatMarks() { std::free(records); }

ResultCode CBeatMarks::Reset() {
  if (records != nullptr) std::memset(records, 0, static_cast<std::size_t>(capacity) * sizeof(Mark));
  count = 0;
  return ErrNone;
}

ResultCode CBeatMarks::KeepLast(std::int32_t n) {
  if (n < 0 || n > count) return ErrInvalidArgument;
  if (n > 0 && n < count)
    std::memmove(records, records + (count - n), static_cast<std::size_t>(n) * sizeof(Mark));
  count = n;
  return ErrNone;
}

ResultCode CBeatMarks::Reserve(std::int32_t n) {
  if (reserved != 0) return ErrNotAllowed;
  if (n < 0) return ErrInvalidArgument;
  // Records already added one at a time are carried over, so the new array
  // never holds fewer than count.
  const std::int32_t records_wanted = n > count ? n : count;
  const std::size_t bytes = RecordBytes(records_wanted);
  if (bytes == 0) return ErrNoMemory;
  Mark* fresh = static_cast<Mark*>(gMarkRawHeap.allocate(bytes));
  if (fresh == nullptr) return ErrNoMemory;
  if (count > 0) std::memcpy(fresh, records, static_cast<std::size_t>(count) * sizeof(Mark));
  std::free(records);
  records = fresh;
  capacity = records_wanted;
  reserved = 1;
  return ErrNone;
}

std::int32_t CBeatMarks::GetData(Mark** out) {
  if (out != nullptr) *out = records;
  return capacity;
}

std::int32_t CBeatMarks::GetCount() { return count; }

float CBeatMarks::GetValue(std::int32_t i) {
  if (i < 0 || i >= count) return -1.0f;
  return records[i].value;
}

std::int32_t CBeatMarks::GetLastPosition() {
  if (count == 0) return -1;
  return records[count - 1].position;
}

ResultCode CBeatMarks::RemoveLast() {
  if (count > 0) --count;
  return ErrNone;
}

ResultCode CBeatMarks::GrowForOne() {
  if (count < capacity) return ErrNone;
  if (count == std::numeric_limits<std::int32_t>::max()) return ErrNoMemory;
  const std::size_t bytes = RecordBytes(count + 1);
  if (bytes == 0) return ErrNoMemory;
  // Through a temporary: a failed resize leaves the old array in place.
  Mark* grown = static_cast<Mark*>(gMarkRawHeap.resize(records, bytes));
  if (grown == nullptr) return ErrNoMemory;
  records = grown;
  capacity = count + 1;
  return ErrNone;
}

ResultCode CBeatMarks::Add(std::int32_t position, float value, float tempo, float weight) {
  const ResultCode grown = GrowForOne();
  if (grown != ErrNone) return grown;
  records[count] = Mark{position, value, tempo, weight};
  ++count;
  return ErrNone;
}

ResultCode CBeatMarks::Add(std::int32_t position, float value) {
  return Add(position, value, 0.0f, 0.0f);
}

std::int32_t CBeatMarks::GetPosition(std::int32_t i) {
  if (i < 0 || i >= count) return -1;
  return records[i].position;
}

ResultCode CBeatMarks::SetValue(std::int32_t i, float value) {
  if (i < 0 || i >= count) return ErrInvalidArgument;
  records[i].value = value;
  return ErrNone;
}

ResultCode CBeatMarks::SetThreshold(float) { return ErrNone; }

ResultCode CBeatMarks::SetData(const Mark* src, std::int32_t n) {
  if (n < 0 || (src == nullptr && n > 0)) return ErrInvalidArgument;
  const std::size_t copy_bytes = static_cast<std::size_t>(n) * sizeof(Mark);
  if (reserved != 0) {
    if (capacity < n) {
      const std::size_t bytes = RecordBytes(n);
      if (bytes == 0) return ErrNoMemory;
      Mark* grown = static_cast<Mark*>(gMarkRawHeap.resize(records, bytes));
      if (grown == nullptr) return ErrNoMemory;
      records = grown;
      capacity = n;
    }
    // memmove: src may be a part of this container's own array.
    if (n > 0) std::memmove(records, src, copy_bytes);
    count = n;
    return ErrNone;
  }
  if (capacity != 0 && n != capacity) return ErrInvalidArgument;
  const std::size_t bytes = RecordBytes(n);
  if (bytes == 0) return ErrNoMemory;
  Mark* fresh = static_cast<Mark*>(gMarkRawHeap.allocate(bytes));
  if (fresh == nullptr) return ErrNoMemory;
  // Copied before the earlier array goes, which src may point into.
  if (n > 0) std::memcpy(fresh, src, copy_bytes);
  std::free(records);
  records = fresh;
  capacity = n;
  count = n;
  reserved = 1;
  return ErrNone;
}

std::int32_t CBeatMarks::GetInterval(std::int32_t i) {
  if (i < 0 || i >= count - 1) return -1;
  return qtxNumeric::WrappedDifference(records[i + 1].position, records[i].position);
}

std::int32_t CBeatMarks::FindNearest(std::int32_t from, std::int32_t position) {
  if (from < 0 || from >= count - 1) return -1;
  // Positions are frame counts modulo 2^32 (a track longer than 2^31 frames
  // goes on in negative values): distances are taken from the wrapped
  // difference, in 64 bits so that its magnitude always fits.
  const auto distance = [position](std::int32_t at) {
    const std::int64_t d = qtxNumeric::WrappedDifference(at, position);
    return d < 0 ? -d : d;
  };
  std::int64_t best = distance(records[from].position);
  for (std::int32_t i = from + 1; i < count; ++i) {
    const std::int64_t d = distance(records[i].position);
    if (d > best) return i - 1;
    best = d;
  }
  return qtxNumeric::WrappedDifference(records[count - 1].position, position) > 0 ? count - 1
                                                                                  : -1;
}

ResultCode CBeatMarks::Insert(std::int32_t i, std::int32_t position, float value, float tempo,
                              float weight) {
  if (i < 0 || i > count) return ErrInvalidArgument;
  const ResultCode grown = GrowForOne();
  if (grown != ErrNone) return grown;
  if (i < count)
    std::memmove(records + i + 1, records + i, static_cast<std::size_t>(count - i) * sizeof(Mark));
  records[i] = Mark{position, value, tempo, weight};
  ++count;
  return ErrNone;
}
