// Run-time loading of a deliverable from the host's own folder, as the
// application loads its libraries (dlopen / LoadLibrary and look-up by name).
#pragma once

#include <string>

#include "common/DeliverableName.h"

namespace qtxHost {

class HostLibrary {
 public:
  // path: a file name (looked for next to the host executable) or a path.
  explicit HostLibrary(const std::string& path);
  ~HostLibrary();
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  bool IsLoaded() const { return handle_ != nullptr; }
  // Why loading failed, for the user.
  const std::string& Error() const { return error_; }
  // Where the library was looked for.
  const std::string& Path() const { return path_; }

  // The export of that name cast to the function-pointer type Fn, or null.
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  void* Symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

using qtxDeliverable::DeliverableFileName;

}  // namespace qtxHost
