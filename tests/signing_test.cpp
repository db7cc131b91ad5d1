#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/keys.h"
#include "platform/signature.h"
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
  // The DER fields one by one: tag and length, then each integer.
  // clang-format off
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
  // clang-format on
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
  ASSERT_TRUE(digest) << digest.error().text();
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
      {"truncated", "abc", good.substr(0, 40), {kKey}, "a.zip.sig holds no ECDSA P-256 signature"},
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
    auto err = platform::Verify(*file, "a.zip", c.keys);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.what << ": " << err->text();
    } else {
      ASSERT_TRUE(err) << c.what;
      EXPECT_TRUE(err->text().starts_with("Verify a.zip: " + c.error))
          << c.what << ": " << err->text();
    }
  }
}

// Test keys as openssl writes them. P-256 by `openssl ecparam -name
// prime256v1 -genkey -noout` (SEC1) with its `openssl ec -pubout`, and by
// `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256` (PKCS#8).
constexpr std::string_view kSec1 = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIBxnD+oe/t8da0X3CwOOOvv7eK8XgW+blSdKl+EzgqVqoAoGCCqGSM49
AwEHoUQDQgAEMKlJqPg72mhb0m54Z7pa8NTxNBkZDLy9gxJjPpIDDv4gWvnPG0IC
QlDqYUMpPlShoDQkVmX6RTaoKGqDD/SvZQ==
-----END EC PRIVATE KEY-----
)";
constexpr std::string_view kSec1Public = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEMKlJqPg72mhb0m54Z7pa8NTxNBkZ
DLy9gxJjPpIDDv4gWvnPG0ICQlDqYUMpPlShoDQkVmX6RTaoKGqDD/SvZQ==
-----END PUBLIC KEY-----
)";
constexpr std::string_view kPkcs8 = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgSoWHY9fMmB2mVNfG
ZWJI9qPSRomZHDdz8Hcp7DBkxL6hRANCAAT47ewm0W6xzrq/ZV12XORfE598keYb
R3kpfu79drxc0iaZA+oCtbhQAH02y3IKRYY7mhR1xOWz/CPEQgClIMXl
-----END PRIVATE KEY-----
)";
constexpr std::string_view kPkcs8Public = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE+O3sJtFusc66v2VddlzkXxOffJHm
G0d5KX7u/Xa8XNImmQPqArW4UAB9NstyCkWGO5oUdcTls/wjxEIApSDF5Q==
-----END PUBLIC KEY-----
)";

platform::PublicKey PublicOf(std::string_view pem) {
  auto key = platform::ParsePublicKeyPem(pem);
  EXPECT_TRUE(key) << key.error().text();
  return key ? *key : platform::PublicKey{};
}

TEST(PrivateKeyPem, TakesTheKeysOpensslWritesAndNamesWhatIsWrongWithOthers) {
  struct Case {
    const char* what;
    std::string pem;
    std::string error;  // empty: parsed, with the public point of the key below
    std::string_view pub = {};
  } cases[] = {
      {"SEC1", std::string(kSec1), "", kSec1Public},
      {"PKCS#8", std::string(kPkcs8), "", kPkcs8Public},
      {"SEC1 after its EC PARAMETERS block (ecparam -genkey without -noout)",
       "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" +
           std::string(kSec1),
       "", kSec1Public},
      {"P-384 (ecparam -name secp384r1)", R"(-----BEGIN EC PRIVATE KEY-----
MIGkAgEBBDDf9Q6/OgN1OECeLKS45Zko824QXJCyIuJTN2s+vns64khN1M1Tn5Na
8Qi+FgsXKp6gBwYFK4EEACKhZANiAASimWlVTpjp1DVvy0Vh9xoHNmBIdPChflDY
zp0n/38mChiEpyhQNk5hdTjR8UaUdpAfJi6ThUAHS+aboc+W9yzdTm/WWzh8Ir7M
Mbh7hr4/GVuOx4SQfD7DXdVw92PgoRI=
-----END EC PRIVATE KEY-----
)",
       "not a key on the named curve P-256 (prime256v1)"},
      {"Ed25519 (genpkey -algorithm ed25519)", R"(-----BEGIN PRIVATE KEY-----
MC4CAQAwBQYDK2VwBCIEINmwApafTHSIjJByzmZ3SEvPNftjerYfoKhuCiXjtAln
-----END PRIVATE KEY-----
)",
       "not an EC key"},
      {"a public key", std::string(kSec1Public), "a public key, not a private one"},
      {"without its public point (ec -no_public)", R"(-----BEGIN EC PRIVATE KEY-----
MDECAQEEIBxnD+oe/t8da0X3CwOOOvv7eK8XgW+blSdKl+EzgqVqoAoGCCqGSM49
AwEH
-----END EC PRIVATE KEY-----
)",
       "the key holds no public point"},
      {"truncated DER", R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIBxnD+oe/t8da0X3CwOOOvv7eK8XgW+blSdKl+EzgqVqoAoGCCqGSM49AwEHoUQDQgAEMKlJqPg72mhb0m54Z7pa8NTxNBkZDLy9gxJjPpIDDv4gWvnPG0ICQlDqYUMpPlShoDQkVmX6
-----END EC PRIVATE KEY-----
)",
       "its DER encoding is damaged or truncated"},
      {"encrypted (ec -aes128)", R"(-----BEGIN EC PRIVATE KEY-----
Proc-Type: 4,ENCRYPTED
DEK-Info: AES-128-CBC,48002FCD0267C2016CEE81AEF0F4EB42

sFKPqMePXwkcIGifI7aE4DU4dV0eLE5ZLqMp6BZLAlGf3qcuv1GoPKr6wEN+ELud
77q3hIM9d7sxpgWpG5smiVkoZnoW5AakfDmOj9QLmCoCRbKojI+N924X1ocE/zS1
0H5bKXfDPtirJ4sFfnzUWoFn8cI5/2mi8gqb8lV3TpQ=
-----END EC PRIVATE KEY-----
)",
       "an encrypted key: give it unencrypted"},
      {"an RSA key's block",
       "-----BEGIN RSA PRIVATE KEY-----\nMA==\n-----END RSA PRIVATE KEY-----\n",
       "a \"RSA PRIVATE KEY\" block, not an EC private key"},
      {"cut before its END line", std::string(kSec1.substr(0, 100)),
       "the PEM block has no END line"},
      {"not base64", "-----BEGIN EC PRIVATE KEY-----\nMHc*\n-----END EC PRIVATE KEY-----\n",
       "the PEM block is not base64"},
      {"garbage", "not a key at all\n", "no EC PRIVATE KEY or PRIVATE KEY block"},
      {"empty", "", "no EC PRIVATE KEY or PRIVATE KEY block"},
  };
  for (const Case& c : cases) {
    auto key = platform::ParsePrivateKeyPem(c.pem);
    if (c.error.empty()) {
      ASSERT_TRUE(key) << c.what << ": " << key.error().text();
      EXPECT_EQ(key->point, PublicOf(c.pub)) << c.what;
      EXPECT_NE(key->d, (std::array<std::uint8_t, 32>{})) << c.what;
    } else {
      ASSERT_FALSE(key) << c.what;
      EXPECT_EQ(key.error().text(), c.error) << c.what;
    }
  }
}

TEST(PublicKeyPem, TakesOnlyAnUncompressedP256Key) {
  struct Case {
    const char* what;
    std::string pem;
    std::string error;  // empty: parsed
  } cases[] = {
      {"ec -pubout", std::string(kPkcs8Public), ""},
      {"a private key", std::string(kSec1),
       "a private key, not a public one: give its public "
       "key (openssl ec -pubout)"},
      {"P-384", R"(-----BEGIN PUBLIC KEY-----
MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEoplpVU6Y6dQ1b8tFYfcaBzZgSHTwoX5Q
2M6dJ/9/JgoYhKcoUDZOYXU40fFGlHaQHyYuk4VAB0vmm6HPlvcs3U5v1ls4fCK+
zDG4e4a+PxlbjseEkHw+w13VcPdj4KES
-----END PUBLIC KEY-----
)",
       "not an uncompressed ECDSA P-256 public key"},
      {"garbage", "PUBLIC KEY", "no PUBLIC KEY block"},
  };
  for (const Case& c : cases) {
    auto key = platform::ParsePublicKeyPem(c.pem);
    if (c.error.empty()) {
      EXPECT_TRUE(key) << c.what << ": " << key.error().text();
    } else {
      ASSERT_FALSE(key) << c.what;
      EXPECT_EQ(key.error().text(), c.error) << c.what;
    }
  }
}

TEST(SignatureDer, OurEncodingIsTheMinimalOneTheParserTakesBack) {
  // openssl's own bytes come out again.
  auto theirs = Hex(kSignature);
  auto parsed = platform::ParseSignature(theirs);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(platform::EncodeSignature(*parsed), theirs);
  // Numbers with the high bit set, with leading zeros, and the smallest.
  const std::string high = "ff" + std::string(62, '0');
  const std::string zeros = "00007f" + std::string(58, 'a');
  const std::string one = std::string(62, '0') + "01";
  const std::string high80 = std::string(62, '0') + "80";
  struct Case {
    std::string r, s;
    std::size_t size;  // of the encoding
  } cases[] = {
      {high, one, 2 + 35 + 3},
      {zeros, high80, 2 + 32 + 4},
      {one, one, 2 + 3 + 3},
      {high, high, 2 + 35 + 35},
  };
  for (const Case& c : cases) {
    auto raw = Fixed<64>(c.r + c.s);
    auto der = platform::EncodeSignature(raw);
    EXPECT_EQ(der.size(), c.size) << c.r << c.s;
    auto back = platform::ParseSignature(der);
    ASSERT_TRUE(back) << c.r << c.s;
    EXPECT_EQ(*back, raw);
  }
}

TEST_F(SigningTest, WhatWeSignVerifies) {
  auto sec1 = platform::ParsePrivateKeyPem(kSec1);
  auto pkcs8 = platform::ParsePrivateKeyPem(kPkcs8);
  ASSERT_TRUE(sec1 && pkcs8);
  // A key whose public point is another key's: it must sign nothing.
  platform::PrivateKey swapped = *sec1;
  swapped.point = pkcs8->point;
  struct Case {
    const char* what;
    const platform::PrivateKey& key;
    std::size_t verifiedBy;  // of {pkcs8's point, sec1's point}; 9: signs nothing
  } cases[] = {{"SEC1", *sec1, 1}, {"PKCS#8", *pkcs8, 0}, {"another key's point", swapped, 9}};
  const std::vector<platform::PublicKey> keys = {PublicOf(kPkcs8Public), PublicOf(kSec1Public)};
  for (const Case& c : cases) {
    Put("a.zip", std::string(100000, 'z') + c.what);
    auto file = platform::OpenRead("a.zip");
    ASSERT_TRUE(file);
    auto der = platform::Sign(*file, "a.zip", c.key);
    if (c.verifiedBy == 9) {
      ASSERT_FALSE(der) << c.what;
      EXPECT_TRUE(der.error().text().starts_with("Sign a.zip: ")) << der.error().text();
      continue;
    }
    ASSERT_TRUE(der) << c.what << ": " << der.error().text();
    ASSERT_TRUE(platform::ParseSignature(*der)) << c.what;
    Put("a.zip.sig", Bytes(*der));
    auto which = platform::VerifiedBy(*file, "a.zip", keys);
    ASSERT_TRUE(which) << c.what << ": " << which.error().text();
    EXPECT_EQ(*which, c.verifiedBy) << c.what;
  }
}

TEST_F(SigningTest, KeyFilesAreNamedInTheirErrorsAndTheirBytesNeverAre) {
  Put("p8.pem", std::string(kPkcs8));
  Put("pub.pem", std::string(kSec1Public));
  EXPECT_TRUE(platform::ReadPrivateKey("p8.pem"));
  EXPECT_TRUE(platform::ReadPublicKey("pub.pem"));
  auto missing = platform::ReadPrivateKey("missing.pem");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("Read key missing.pem: "))
      << missing.error().text();
  auto given = platform::ReadPublicKey("p8.pem");
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().text(),
            "Read key p8.pem: a private key, not a public one: give its "
            "public key (openssl ec -pubout)");
  Put("big.pem", std::string(kSec1) + std::string(70000, '\n'));
  auto big = platform::ReadPrivateKey("big.pem");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "Read key big.pem: read big.pem: too big for a key file");
}

}  // namespace
