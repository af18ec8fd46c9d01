// The exports of qxLibH1 by name, for programs that link the library's core in process
// (the fuzz target and the benchmark of the video path) and register it under the
// library's file names, so that the phone's binding finds it as it finds the library.
#pragma once

#include <iterator>

#include "libs/h1/qx_lib_h1.h"
#include "os/kernel/library.h"

inline void qxLibH1RegisterInProcess() {
  const os::FakeExport exports[] = {
      {"fnQxLibH1", reinterpret_cast<void*>(&fnQxLibH1)},
      {"qxH263decInit", reinterpret_cast<void*>(&qxH263decInit)},
      {"qxH263PutData2buf", reinterpret_cast<void*>(&qxH263PutData2buf)},
      {"qxH263decode", reinterpret_cast<void*>(&qxH263decode)},
      {"qxH263decExit", reinterpret_cast<void*>(&qxH263decExit)},
      {"qxH263EncInit", reinterpret_cast<void*>(&qxH263EncInit)},
      {"qxH263EncSetCaps", reinterpret_cast<void*>(&qxH263EncSetCaps)},
      {"qxH263EncEncode", reinterpret_cast<void*>(&qxH263EncEncode)},
      {"qxH263EncExit", reinterpret_cast<void*>(&qxH263EncExit)},
      {"qxH263Input2Init", reinterpret_cast<void*>(&qxH263Input2Init)},
      {"qxH263Input2Put", reinterpret_cast<void*>(&qxH263Input2Put)},
      {"qxH263Input2Data", reinterpret_cast<void*>(&qxH263Input2Data)},
      {"qxH263Input2Exit", reinterpret_cast<void*>(&qxH263Input2Exit)},
      {"qxH263PostFilterLuma", reinterpret_cast<void*>(&qxH263PostFilterLuma)},
  };
  for (const char* name : {"qxLibH1wx.dll", "qxLibH1xs.dll", "qxLibH1sa.dll"})
    os::RegisterFakeLibrary(name, exports, std::size(exports));
}
