#include "base/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orvex::base {
namespace {

// Growing past the first reservation moves the pages, not the bytes; the
// contents survive growth, moves and giving back the unused reservation.
TEST(BufferTest, KeepsItsBytesThroughGrowthMovesAndShrinking) {
  Buffer buffer;
  EXPECT_TRUE(buffer.empty());
  std::string expected;
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 80; ++i) {  // 80 MiB: beyond the first reservation
    std::string piece = block;
    piece[0] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(buffer.Append(piece));
    expected += piece;
  }
  char* room = buffer.Room(3);
  ASSERT_NE(room, nullptr);
  room[0] = '1', room[1] = '2', room[2] = '3';
  buffer.Commit(3);
  expected += "123";
  EXPECT_TRUE(buffer == expected);

  Buffer moved = std::move(buffer);
  EXPECT_TRUE(buffer.empty());
  moved.Truncate(10);
  moved.ShrinkToFit();
  EXPECT_EQ(moved.view(), expected.substr(0, 10));
  ASSERT_TRUE(moved.Append("tail"));
  EXPECT_EQ(moved.view(), expected.substr(0, 10) + "tail");
  EXPECT_EQ(Buffer::Of("abc").value().view(), "abc");
}

}  // namespace
}  // namespace orvex::base
