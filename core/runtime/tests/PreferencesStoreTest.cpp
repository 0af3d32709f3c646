#include "core/runtime/PreferencesStore.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk::runtime {
namespace {

TEST(MemoryPreferencesStoreTest, VerifyThatItStoresKindsAndRefusesWhatAFileCouldNotHold) {
  MemoryPreferencesStore store;
  ASSERT_TRUE(store.set("flag", true).ok());
  EXPECT_EQ(store.get("flag"), PropertyValue(true));
  EXPECT_NE(store.get("flag"), PropertyValue(1));
  auto nan = store.set("x", std::nan(""));
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error(), PreferencesError::notRepresentable);
  ASSERT_TRUE(store.remove("flag").ok());
  EXPECT_TRUE(store.snapshot().empty());
}

}  // namespace
}  // namespace vesk::runtime
