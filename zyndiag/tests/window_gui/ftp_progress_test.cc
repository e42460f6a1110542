/*
 * Feeds byte counts to the transfer progress dialog and checks the total, percentage and text
 * derived from them. Blocks arrive through the dialog's callback or directly through add.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "support/tests/wx_test_env.h"
#include "zyndiag/window/FTPProgressDialog.h"

namespace zyn::diag {
namespace {

TEST(FTPProgress, CountsTheBlocksOfATransfer) {
  auto* d = new FTPProgressDialog(nullptr, "Upload", 1000);
  d->Show();
  EXPECT_EQ(d->text(), "0 of 1000 bytes transferred");
  auto cb = d->callback();
  cb(std::string(300, 'x'));
  // An empty block adds nothing: 300 + 0 + 205 is 505, and 50.5 percent is reported as 50.
  cb("");
  cb(std::string(205, 'y'));
  wxtest::Pump();
  EXPECT_EQ(d->transferred(), 505u);
  EXPECT_EQ(d->percent(), 50);
  EXPECT_EQ(d->text(), "505 of 1000 bytes transferred");
  // More than announced keeps the gauge full.
  d->add(2000);
  EXPECT_EQ(d->percent(), 100);
  d->Destroy();
  wxtest::Pump();
}

TEST(FTPProgress, UnknownAndHugeSizes) {
  auto* unknown = new FTPProgressDialog(nullptr, "Download", 0);
  unknown->add(10);
  EXPECT_EQ(unknown->percent(), 0);
  EXPECT_EQ(unknown->text(), "10 of 0 bytes transferred");
  unknown->Destroy();
  const std::uint64_t big = UINT64_MAX - 5;
  auto* huge = new FTPProgressDialog(nullptr, "Download", big);
  // Exactly half, since big is even. Multiplying this count by 100 would overflow 64 bits, so
  // percent cannot be computed that way.
  huge->add(big / 2);
  EXPECT_EQ(huge->percent(), 50);
  huge->add(UINT64_MAX);  // the count saturates instead of wrapping
  EXPECT_EQ(huge->transferred(), UINT64_MAX);
  EXPECT_EQ(huge->percent(), 100);
  huge->Destroy();
  wxtest::Pump();
}

}  // namespace
}  // namespace zyn::diag
