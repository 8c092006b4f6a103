// Result codes of the engine operations, shared by every subsystem.
#pragma once

#include <cstdint>

// A 32-bit signed result of an engine operation. No result code crosses an
// export: the exports turn failures into null handles or 0, -1 or null.
enum ResultCode : std::int32_t {
  ErrNone = 0,
  ErrNoMemory = 1000001,          // allocation or construction failed
  ErrNotAllowed = 5000002,        // not allowed in the current state or configuration
  ErrInvalidArgument = 5000003,   // invalid argument or index
  ErrSampleRateTooLow = 5000004,  // sample rate below 11025 Hz
  ErrNoChannels = 5000005,        // channel count not positive
};

static_assert(sizeof(ResultCode) == 4);
