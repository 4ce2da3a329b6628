/*
 * Checks that an app error keeps its message as text and serialises it with context and source,
 * and that an empty message changes neither.
 */
#include <gtest/gtest.h>

#include "lib/app_error.hpp"

TEST(AppError, FormsAndFixedFields) {
  auto e = velmar::make_app_error("Share not found", "smb_scan");
  EXPECT_EQ(e.text(), "Share not found");
  EXPECT_EQ(e.to_json().dump(), R"({"context":"smb_scan","message":"Share not found","source":"core"})");
  auto empty = velmar::make_app_error("", "smb_scan");
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty.to_json()["message"], "");
  EXPECT_EQ(empty.source, e.source);
  EXPECT_EQ(empty.context, e.context);
}
