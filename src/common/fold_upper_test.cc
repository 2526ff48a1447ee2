#include "common/fold_upper.h"

#include <gtest/gtest.h>

TEST(FoldUpper, LettersAndTheSevenCodePageCapitals) {
  EXPECT_EQ(FoldUpper("abc xyz ABC 09[]"), "ABC XYZ ABC 09[]");
  EXPECT_EQ(FoldUpper("`{@[az"), "`{@[AZ");  // the neighbours of a-z and A-Z stay
  EXPECT_EQ(FoldUpper("\x84\x94\x81\x82\xA4\x86\x87"), "\x8E\x99\x9A\x90\xA5\x8F\x80");
  // Other high bytes, capitals included, stay as they are.
  EXPECT_EQ(FoldUpper("\x8A\x85\xE9\x8E\x80"), "\x8A\x85\xE9\x8E\x80");
  EXPECT_TRUE(FoldedEqual("Sistema", "SISTEMA"));
  EXPECT_FALSE(FoldedEqual("Sistema", "SISTEMA "));
}
