// Loads a shared library at run time the way the application does
// (LoadLibrary on Windows, dlopen elsewhere) and looks up its exports.
#pragma once

#include <string>

#include "common/DeliverableName.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qtxTest {

class SharedLibrary {
 public:
  // fileName: the library's file name (for example "libmuffle.dll"); tests
  // run in the folder that holds every built library.
  explicit SharedLibrary(const std::string& fileName) {
#ifdef _WIN32
    handle_ = LoadLibraryA(fileName.c_str());
#else
    const std::string path = fileName.find('/') == std::string::npos ? "./" + fileName : fileName;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~SharedLibrary() {
    if (!handle_) return;
#ifdef _WIN32
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool IsLoaded() const { return handle_ != nullptr; }

  // The export of that name cast to the function-pointer type Fn, or null.
  template <typename Fn>
  Fn Get(const char* name) const {
    if (!handle_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
#else
    return reinterpret_cast<Fn>(dlsym(handle_, name));
#endif
  }

 private:
#ifdef _WIN32
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
};

using qtxDeliverable::DeliverableFileName;

}  // namespace qtxTest
