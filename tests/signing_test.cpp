#include "updater/signing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "tests/fixture.h"

namespace {

std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> Fixed(std::string_view hex) {
  auto bytes = Hex(hex);
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A P-256 key and `openssl dgst -sha256 -sign` of the three bytes "abc".
const platform::PublicKey kKey = Fixed<64>(
    "8fafe65bdcef22a0c9de6f58cb09586f8277f3f449d29b9fce62952aecbe841a"
    "81ba8e808592a9c9365ea037f56731e067276a91bc91e4b541be55954e518600");
constexpr std::string_view kSignature =
    "3046022100ba9d0e6b371d9bd4f9297860e79c063899ebe566928e11dcb5833d64d2c48c72"
    "02210094d045d1bab9161e6be433ac72e6c57bd02323fd4e60a2c3ed65181a52eeabf5";
// Another key: the same point with Y negated, so still on the curve.
const platform::PublicKey kOtherKey = Fixed<64>(
    "8fafe65bdcef22a0c9de6f58cb09586f8277f3f449d29b9fce62952aecbe841a"
    "7e45717e7a6d5637c9a15fc80a98ce1f98d8956f436e1b4abe41aa6ab1ae79ff");

TEST(SignatureDer, OnlyOneMinimalPositiveValuePairIsTaken) {
  const std::string r33 = "0221" "00" + std::string(64, 'f');  // high bit: one zero before
  const std::string s1 = "020101";
  struct Case {
    const char* what;
    std::string hex;
    bool ok;
  } cases[] = {
      {"openssl's own", std::string(kSignature), true},
      {"short numbers", "3006" "020101" "020102", true},
      {"r of 33 bytes with its zero", "3026" + r33 + s1, true},
      {"empty", "", false},
      {"not a sequence", "3106" "020101" "020102", false},
      {"length past the end", "3007" "020101" "020102", false},
      {"a byte after the value", "3006" "020101" "020102" "00", false},
      {"long-form length", "308106" "020101" "020102", false},
      {"one number only", "3003" "020101", false},
      {"zero", "3006" "020100" "020102", false},
      {"negative", "3006" "020181" "020102", false},
      {"zero before a low byte", "3007" "02020001" "020102", false},
      {"33 bytes without the zero", "3026" "0221" "01" + std::string(64, '0') + s1, false},
      {"an empty integer", "3005" "0200" "020102", false},
      {"not an integer", "3006" "040101" "020102", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ParseSignature(Hex(c.hex)).has_value(), c.ok) << c.what;
  }
  auto sig = platform::ParseSignature(Hex("3006020101020102"));
  ASSERT_TRUE(sig);
  EXPECT_EQ((*sig)[31], 1);
  EXPECT_EQ((*sig)[63], 2);
  EXPECT_EQ(std::count(sig->begin(), sig->end(), 0), 62);
}

using SigningTest = TempDirTest;

TEST_F(SigningTest, Sha256ReadsTheWholeFileAndLeavesThePosition) {
  Put("big.bin", std::string(200000, 'x') + "abc");
  auto file = platform::OpenRead("big.bin");
  ASSERT_TRUE(file);
  char first[3];
  ASSERT_EQ(*file->Read(first), 3u);
  auto digest = platform::Sha256(*file);
  ASSERT_TRUE(digest) << digest.error().text;
  char next;
  ASSERT_EQ(*file->Read(std::span(&next, 1)), 1u);  // the position stayed after 3 bytes
  EXPECT_EQ(next, 'x');

  Put("abc", "abc");
  auto abc = platform::OpenRead("abc");
  ASSERT_TRUE(abc);
  EXPECT_EQ(*platform::Sha256(*abc),
            (Fixed<32>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
}

TEST_F(SigningTest, VerifyAcceptsOnlyTheSignatureOfTheseBytesByABuiltInKey) {
  std::string good = Bytes(Hex(kSignature));
  std::string flipped = good;
  flipped[10] ^= 1;
  struct Case {
    const char* what;
    std::string data;
    std::optional<std::string> sig;  // nothing: no signature file
    std::vector<platform::PublicKey> keys;
    std::string error;  // after "Verify a.zip: "; empty for success
  } cases[] = {
      {"signed", "abc", good, {kKey}, ""},
      {"by the second key", "abc", good, {kOtherKey, kKey}, ""},
      {"by another key", "abc", good, {kOtherKey}, "the signature does not match any built-in key"},
      {"of other bytes", "abd", good, {kKey}, "the signature does not match any built-in key"},
      {"one bit changed", "abc", flipped, {kKey}, "the signature does not match any built-in key"},
      {"truncated", "abc", good.substr(0, 40), {kKey},
       "a.zip.sig holds no ECDSA P-256 signature"},
      {"garbage", "abc", std::string(300, 'g'), {kKey}, "a.zip.sig holds no ECDSA P-256 signature"},
      {"empty", "abc", "", {kKey}, "a.zip.sig holds no ECDSA P-256 signature"},
      {"missing", "abc", std::nullopt, {kKey}, "open a.zip.sig: "},
  };
  for (const Case& c : cases) {
    Put("a.zip", c.data);
    (void)platform::Remove("a.zip.sig");
    if (c.sig) Put("a.zip.sig", *c.sig);
    auto file = platform::OpenReadDenyWrite("a.zip");
    ASSERT_TRUE(file) << c.what;
    auto err = Verify(*file, "a.zip", c.keys);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.what << ": " << err->text;
    } else {
      ASSERT_TRUE(err) << c.what;
      EXPECT_TRUE(err->text.starts_with("Verify a.zip: " + c.error)) << c.what << ": " << err->text;
    }
  }
}

}  // namespace
