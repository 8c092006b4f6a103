// The table of vector primitives in a fresh process: empty before the first
// fill, filled and then unchanged by later fills.
#include <gtest/gtest.h>

#include <cstring>

#include "analysis/fft/qtxfVectorTable.h"

namespace {

void (*const* Entries(const qtxfVectorTableType& t))() {
  return reinterpret_cast<void (*const*)()>(&t);
}

TEST(qtxfVectorTableFresh, EveryEntryIsNullUntilTheFirstFillAndNoneChangesAfterIt) {
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Entries(qtxfVectorTable)[i], nullptr) << "entry " << i + 1;
  qtxfInitVectorTable();
  for (int i = 0; i < 30; ++i) EXPECT_NE(Entries(qtxfVectorTable)[i], nullptr) << "entry " << i + 1;
  qtxfVectorTableType first;
  std::memcpy(&first, &qtxfVectorTable, sizeof first);
  qtxfInitVectorTable();
  EXPECT_EQ(std::memcmp(&first, &qtxfVectorTable, sizeof first), 0);
}

}  // namespace
