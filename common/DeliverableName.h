// The file name of a deliverable on this platform, for code that loads the
// libraries at run time as the application does (tests, the example host).
#pragma once

#include <string>

namespace qtxDeliverable {

// "TavloUtils2" becomes "TavloUtils2.dll" on Windows and "libTavloUtils2.so"
// elsewhere; a name that already starts with "lib" keeps it on both (the
// same rule the build applies to the deliverables' file names).
inline std::string DeliverableFileName(const std::string& name) {
#ifdef _WIN32
  return name + ".dll";
#else
  return (name.rfind("lib", 0) == 0 ? name : "lib" + name) + ".so";
#endif
}

}  // namespace qtxDeliverable
