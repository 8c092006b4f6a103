// Test helper: compares a plug-in's DSP description with the expected one,
// field by field and its fixed-size texts byte for byte (zero-filled), and
// finds the plug-in entry under this platform's export name.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SharedLibrary.h"
#include "platform/fmodex/qtxFmodDsp.h"

namespace qtxFmodTest {

struct ExpectedParameter {
  float min, max, defaultval;
  const char* name;
  const char* label;
  const char* description;
};

// Which callbacks a description fills; reset, getparameter and config are
// never filled in this tree and are always expected null.
struct ExpectedDescription {
  const char* name;
  bool create, release, read, setposition, setparameter;
  std::vector<ExpectedParameter> parameters;
};

// text copied into a zero-filled array of N bytes, as the description holds it.
template <std::size_t N>
void ExpectFixedText(const char (&field)[N], const char* text) {
  char expected[N] = {};
  for (std::size_t i = 0; i + 1 < N && text[i] != '\0'; ++i) expected[i] = text[i];
  EXPECT_EQ(std::memcmp(field, expected, N), 0) << "expected \"" << text << "\"";
}

inline void ExpectDescription(const FMOD_DSP_DESCRIPTION* d, const ExpectedDescription& e) {
  ASSERT_NE(d, nullptr);
  ExpectFixedText(d->name, e.name);
  EXPECT_EQ(d->version, 0x00010000u);
  EXPECT_EQ(d->channels, 0);
  EXPECT_EQ(d->create != nullptr, e.create);
  EXPECT_EQ(d->release != nullptr, e.release);
  EXPECT_EQ(d->reset, nullptr);
  EXPECT_EQ(d->read != nullptr, e.read);
  EXPECT_EQ(d->setposition != nullptr, e.setposition);
  EXPECT_EQ(d->setparameter != nullptr, e.setparameter);
  EXPECT_EQ(d->getparameter, nullptr);
  EXPECT_EQ(d->config, nullptr);
  EXPECT_EQ(d->configwidth, 0);
  EXPECT_EQ(d->configheight, 0);
  EXPECT_EQ(d->userdata, nullptr);
  ASSERT_EQ(d->numparameters, static_cast<int>(e.parameters.size()));
  for (std::size_t i = 0; i < e.parameters.size(); ++i) {
    SCOPED_TRACE(i);
    const FMOD_DSP_PARAMETERDESC& p = d->paramdesc[i];
    const ExpectedParameter& x = e.parameters[i];
    EXPECT_EQ(p.min, x.min);
    EXPECT_EQ(p.max, x.max);
    EXPECT_EQ(p.defaultval, x.defaultval);
    ExpectFixedText(p.name, x.name);
    ExpectFixedText(p.label, x.label);
    EXPECT_STREQ(p.description, x.description);
  }
}

// The plug-in entry as the sound engine finds it: by the decorated name on
// 32-bit Windows, the plain name elsewhere; null when it is not exported.
inline FMOD_GETDSPDESCRIPTION FindPluginEntry(const qtxTest::SharedLibrary& library) {
#if defined(_WIN32)
  return library.Get<FMOD_GETDSPDESCRIPTION>("_FMODGetDSPDescription@0");
#else
  return library.Get<FMOD_GETDSPDESCRIPTION>("FMODGetDSPDescription");
#endif
}

}  // namespace qtxFmodTest
