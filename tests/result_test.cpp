#include "base/result.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

int lookups = 0;

std::string Reason(unsigned long code) {
  ++lookups;
  return "reason " + std::to_string(code);
}

TEST(ErrorTest, TheSystemsReasonIsLookedUpOnlyWhenTheTextIsRead) {
  lookups = 0;
  Error err("open x.txt: ", Reason, 2);
  err.missing = true;
  Error copy = err;
  Status moved = std::move(copy);
  Result<int> result = err;
  EXPECT_TRUE(moved->missing && result.error().missing);
  EXPECT_EQ(lookups, 0);

  EXPECT_EQ(err.text(), "open x.txt: reason 2");
  EXPECT_EQ(err.text(), "open x.txt: reason 2");
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(Wrap("Create file x.txt", *moved).text(), "Create file x.txt: open x.txt: reason 2");
  EXPECT_EQ(lookups, 2);
}

}  // namespace
