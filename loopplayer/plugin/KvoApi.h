// The sixteen exports of libkvo looked up by name in the library loaded at
// run time, as the application finds them.
#pragma once

#include "loopplayer/plugin/libkvo.h"

// Library: anything with `template <typename Fn> Fn Get(const char* name)
// const` that answers the export of that name, or null when it is missing.
template <typename Library> struct KvoApi {
  explicit KvoApi(const Library &library)
      : HNV(library.template Get<decltype(&::HNV)>("HNV")),
        KVODestroy(library.template Get<decltype(&::KVODestroy)>("KVODestroy")),
        KVOClear(library.template Get<decltype(&::KVOClear)>("KVOClear")),
        Seek(library.template Get<decltype(&::Seek)>("Seek")),
        Position(library.template Get<decltype(&::Position)>("Position")),
        ReadPosition(
            library.template Get<decltype(&::ReadPosition)>("ReadPosition")),
        BlockRead(library.template Get<decltype(&::BlockRead)>("BlockRead")),
        ExitLoop(library.template Get<decltype(&::ExitLoop)>("ExitLoop")),
        SetBypass(library.template Get<decltype(&::SetBypass)>("SetBypass")),
        SetPaused(library.template Get<decltype(&::SetPaused)>("SetPaused")),
        GetPaused(library.template Get<decltype(&::GetPaused)>("GetPaused")),
        GetIsLoopExit(
            library.template Get<decltype(&::GetIsLoopExit)>("GetIsLoopExit")),
        GetLoopLength(
            library.template Get<decltype(&::GetLoopLength)>("GetLoopLength")),
        GetLoopBufferWritePosition(
            library.template Get<decltype(&::GetLoopBufferWritePosition)>(
                "GetLoopBufferWritePosition")),
        SetTempo(library.template Get<decltype(&::SetTempo)>("SetTempo")),
        FillWithZero(
            library.template Get<decltype(&::FillWithZero)>("FillWithZero")) {}

  // True when all sixteen were found.
  bool Complete() const {
    return HNV && KVODestroy && KVOClear && Seek && Position && ReadPosition &&
           BlockRead && ExitLoop && SetBypass && SetPaused && GetPaused &&
           GetIsLoopExit && GetLoopLength && GetLoopBufferWritePosition &&
           SetTempo && FillWithZero;
  }

  decltype(&::HNV) HNV;
  decltype(&::KVODestroy) KVODestroy;
  decltype(&::KVOClear) KVOClear;
  decltype(&::Seek) Seek;
  decltype(&::Position) Position;
  decltype(&::ReadPosition) ReadPosition;
  decltype(&::BlockRead) BlockRead;
  decltype(&::ExitLoop) ExitLoop;
  decltype(&::SetBypass) SetBypass;
  decltype(&::SetPaused) SetPaused;
  decltype(&::GetPaused) GetPaused;
  decltype(&::GetIsLoopExit) GetIsLoopExit;
  decltype(&::GetLoopLength) GetLoopLength;
  decltype(&::GetLoopBufferWritePosition) GetLoopBufferWritePosition;
  decltype(&::SetTempo) SetTempo;
  decltype(&::FillWithZero) FillWithZero;
};
