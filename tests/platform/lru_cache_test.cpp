// The bounded cache: the oldest entry goes first, reading or rewriting an entry keeps it.
#include "platform/lru_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LruCache, KeepsTheMostRecentlyUsed) {
  lru_cache::LruCache<std::string, int> c(3);
  c.put("a", 1);
  c.put("b", 2);
  c.put("c", 3);
  EXPECT_EQ(c.get("a"), 1);  // "a" is now the newest, "b" the oldest
  c.put("d", 4);
  EXPECT_FALSE(c.contains("b"));
  EXPECT_EQ(c.size(), 3u);
  c.put("c", 30);  // rewriting keeps it too
  c.put("e", 5);
  EXPECT_FALSE(c.contains("a"));
  EXPECT_EQ(c.get("c"), 30);
  EXPECT_EQ(c.get("d"), 4);
  EXPECT_EQ(c.get("e"), 5);
  EXPECT_EQ(c.get("a"), std::nullopt);
  c.clear();
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.get("e"), std::nullopt);
}

TEST(LruCache, AnEmptyValueIsAnEntry) {
  lru_cache::LruCache<std::string, std::optional<std::string>> c(1);
  c.put("x", std::nullopt);
  ASSERT_TRUE(c.get("x").has_value());  // known to have nothing, not unknown
  EXPECT_EQ(*c.get("x"), std::nullopt);
  c.put("y", "y");
  EXPECT_FALSE(c.contains("x"));
}

}  // namespace
