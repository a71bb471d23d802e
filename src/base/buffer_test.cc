#include "base/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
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

// The flags the system shows for the mapping that holds `address`.
std::string MappingFlags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

// Small contents keep small pages; one past a megabyte asks for large ones
// ("hg"), for the whole mapping, which must stay one so that it can still
// grow in place.
TEST(BufferTest, AsksForLargePagesOnlyForLargeContents) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "the system has no large pages";
  Buffer small;
  ASSERT_TRUE(small.Append(std::string(64 << 10, 's')));
  EXPECT_EQ(MappingFlags(small.data()).find(" hg"), std::string::npos)
      << MappingFlags(small.data());

  Buffer large;
  ASSERT_TRUE(large.Append(std::string(3 << 20, 'l')));
  ASSERT_NE(large.Room(1), nullptr);
  EXPECT_NE(MappingFlags(large.data()).find(" hg"), std::string::npos)
      << MappingFlags(large.data());
  EXPECT_NE(MappingFlags(large.data() + (3 << 20)).find(" hg"), std::string::npos);
}

TEST(BufferTest, AnExpectedLargeContentHasLargePagesFromItsFirstByte) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "the system has no large pages";
  Buffer expected;
  expected.Expect(3 << 20);
  ASSERT_TRUE(expected.Append("e"));
  EXPECT_NE(MappingFlags(expected.data()).find(" hg"), std::string::npos)
      << MappingFlags(expected.data());

  Buffer small;
  small.Expect(64 << 10);
  ASSERT_TRUE(small.Append("s"));
  EXPECT_EQ(MappingFlags(small.data()).find(" hg"), std::string::npos)
      << MappingFlags(small.data());
}

}  // namespace
}  // namespace orvex::base
