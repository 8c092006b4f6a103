// The nine exports of TavloUtils2 looked up by name in the library loaded at
// run time, as the application finds them.
#pragma once

#include "analysis/exports/TavloUtils2.h"

// Library: anything with `template <typename Fn> Fn Get(const char* name)
// const` that answers the export of that name, or null when it is missing.
template <typename Library>
struct TavloUtils2Api {
  explicit TavloUtils2Api(const Library& library)
      : Create(library.template Get<TavloCreateFn>("Create")),
        Destroy(library.template Get<TavloDestroyFn>("Destroy")),
        Preprocess(library.template Get<TavloPreprocessFn>("Preprocess")),
        Finish(library.template Get<TavloFinishFn>("Finish")),
        GetNumMarks(library.template Get<TavloGetNumMarksFn>("GetNumMarks")),
        GetMarks(library.template Get<TavloGetMarksFn>("GetMarks")),
        GetFirstDownBeat(library.template Get<TavloGetFirstDownBeatFn>("GetFirstDownBeat")),
        GetNumOnsets(library.template Get<TavloGetNumOnsetsFn>("GetNumOnsets")),
        GetOnsets(library.template Get<TavloGetOnsetsFn>("GetOnsets")) {}

  // True when all nine were found.
  bool Complete() const {
    return Create && Destroy && Preprocess && Finish && GetNumMarks && GetMarks &&
           GetFirstDownBeat && GetNumOnsets && GetOnsets;
  }

  TavloCreateFn Create;
  TavloDestroyFn Destroy;
  TavloPreprocessFn Preprocess;
  TavloFinishFn Finish;
  TavloGetNumMarksFn GetNumMarks;
  TavloGetMarksFn GetMarks;
  TavloGetFirstDownBeatFn GetFirstDownBeat;
  TavloGetNumOnsetsFn GetNumOnsets;
  TavloGetOnsetsFn GetOnsets;
};
