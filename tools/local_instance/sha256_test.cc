/*
 * Checks the SHA-256 digest against known input/digest pairs and checks that ConstantTimeEquals
 * rejects texts differing in one byte, in length, or against an empty string.
 */
#include "local_instance/sha256.h"

#include <gtest/gtest.h>

namespace orvex::instance {
namespace {

TEST(Sha256Test, MatchesPublishedVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // The cases cover the empty input, a short text, a 56-byte text and a long run of one repeated
  // letter.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  // The input length is streamed into the failure message, so a failing case can be told apart
  // even when its input is long.
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.hex) << c.input.size();
}

TEST(Sha256Test, ConstantTimeEqualsComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEquals("secret-key", "secret-key"));
  EXPECT_FALSE(ConstantTimeEquals("secret-key", "secret-kez"));
  // A longer `b` that starts with all of `a` must still be unequal.
  EXPECT_FALSE(ConstantTimeEquals("secret-key", "secret-key-longer"));
  EXPECT_FALSE(ConstantTimeEquals("secret-key", ""));
}

}  // namespace
}  // namespace orvex::instance
