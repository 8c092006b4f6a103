// The onset tracker's public face: the abstract base COnsetTracking with its
// factory, its removal and its onset list.
#pragma once

#include <cstdint>

#include "analysis/marks/COnsetMarks.h"
#include "analysis/marks/Mark.h"
#include "common/ResultCode.h"

// Finds the onsets (note and drum attacks) in a stream of samples and keeps
// them as Mark records (position in sample frames counted from the first
// frame given to Process, strength as value, tempo and weight 0) in its own
// COnsetMarks list.
//
// The tracker works in hops of 256 frames over frames of 2048 frames (4096
// above 48000 Hz): a peak is judged some 40 hops (about a quarter of a
// second) after the hop that holds it, and Finish flushes that delay out.
//
// Threads: one thread at a time per tracker. The first tracker of a process
// fills the process-wide table of vector primitives; it must be fully
// constructed before another tracker is constructed on another thread.
// Real time: CreateInstance allocates everything; Process allocates nothing
// (the onset list grows only past its 8192 reserved records); Finish
// allocates nothing.
class COnsetTracking {
 public:
  // Makes a tracker.
  //   out          receives the tracker, or null on any failure.
  //   sampleRate   Hz, at least 11025.
  //   channels     number of input channels, averaged into one; at least 1.
  //   onsetMode    0: every peak becomes an onset and Finish merges onsets
  //                closer than 50 ms, strengths in (0, 0.950213];
  //                1: normalised strengths at once, at most one onset within
  //                50 ms (a stronger one replaces the last).
  //   bandCount    0 ... 10 bands judged separately. 0 asks for automatic
  //                bands (onset mode 0) or one band (onset mode 1).
  //   bandEdgesHz  bandCount - 1 inner band edges in Hz, ascending, each in
  //                0 ... below the top of the spectrum (the bin count times
  //                the whole-Hz bin width); read only when bandCount > 1.
  //                Edges out of order leave the band between them empty.
  //   periodMs     the statistics period in ms, 0 for 6000; the period must
  //                come to at least 256 samples.
  // Results: ErrNone; ErrSampleRateTooLow (sampleRate < 11025) before
  // ErrNoChannels (channels <= 0); ErrInvalidArgument for a band count
  // outside 0 ... 10, null edges with more than one band, an edge outside the
  // spectrum, a period below 256 samples or a sample rate whose sizes do not
  // fit 32 bits; ErrNoMemory when anything cannot be allocated (nothing is
  // left allocated). *out is null whenever the result is not ErrNone.
  static ResultCode CreateInstance(COnsetTracking** out, std::int32_t sampleRate,
                                   std::int32_t channels, std::int32_t onsetMode,
                                   std::int32_t bandCount, const std::int32_t* bandEdgesHz,
                                   std::int32_t periodMs);

  // Deletes *p and sets it to null: ErrNone; ErrInvalidArgument when p or *p
  // is null.
  static ResultCode DestroyInstance(COnsetTracking** p);

  virtual ~COnsetTracking();

  // Appends frames frames of the channel count given at creation
  // (channels[c][i], each channels[c] holding frames floats) and analyses
  // every complete hop. Any number of frames may be passed at once; the
  // result does not depend on how the stream is split into calls. A null
  // channels pointer or a frame count of 0 or less appends nothing and only
  // analyses what is already buffered. Returns 0, or ErrNoMemory when an
  // onset found in this call could not be stored (the list could not grow;
  // the analysis goes on without it).
  virtual std::int32_t Process(float** channels, std::int32_t frames) = 0;

  // Flushes the analysis delay with silence so that peaks near the end are
  // judged, and in onset mode 0 merges the onsets closer than 50 ms into one
  // (the strongest keeps its position) and rescales the strengths. Call it
  // once, after the last Process. Returns 0, or ErrNoMemory when an onset
  // found while flushing could not be stored.
  virtual std::int32_t Finish() = 0;

  // The onset records (onsetMarks->GetCount() of them), owned by the list;
  // valid until the tracker is destroyed or processes again.
  Mark* GetOnsetData();

  // The onset list, owned by the tracker; callers may borrow it for the
  // tracker's lifetime. Never null in a tracker made by CreateInstance.
  COnsetMarks* onsetMarks;

  COnsetTracking(const COnsetTracking&) = delete;
  COnsetTracking& operator=(const COnsetTracking&) = delete;

 protected:
  // Makes the onset list and reserves 8192 records on it. onsetMarks stays
  // null when the list cannot be allocated; the factory refuses such a
  // tracker.
  COnsetTracking();
};
