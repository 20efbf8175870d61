/*
 * Exercises the id, digest and encoding functions through their public interface. Random output is
 * judged by shape, length and uniqueness, digests by fixed values, and encodings by pairs that
 * must convert both ways. Malformed text must give nullopt rather than partial bytes.
 */
#include "core/support/ids.h"

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvadel {
namespace {

TEST(Ids, HexIdsAndUuidsHaveTheirShapeAndDoNotRepeat) {
  const std::regex hexId("^[0-9a-f]{32}$");
  // The fixed 4 and the [89ab] are the version and variant digits that newUuidV4 forces into the
  // random bytes.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = newHexId();
    const std::string u = newUuidV4();
    EXPECT_TRUE(std::regex_match(id, hexId)) << id;
    EXPECT_TRUE(std::regex_match(u, uuid)) << u;
    seen.insert(id);
    seen.insert(u);
  }
  // Two ids in each of 200 rounds; a UUID has hyphens, so it cannot equal a hex id and one set
  // serves both kinds.
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_EQ(secureRandomBytes(0), "");
  EXPECT_EQ(secureRandomBytes(33).size(), 33u);
}

TEST(Ids, FirstUseFromManyThreadsIsSafe) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<std::string> ids(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&ids, i] { ids[i] = newHexId(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 8u);
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("a");
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.finishHex(), sha256Hex("abc"));
  EXPECT_THROW(h.update("x"), std::logic_error);
  EXPECT_EQ(sha256Bytes("abc"), *hexDecode(sha256Hex("abc")));
  EXPECT_EQ(sha256Bytes("abc").size(), 32u);
}

TEST(Encodings, HexAndUrlSafeBase64WithoutPadding) {
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // literal.
  EXPECT_EQ(hexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(hexDecode("00FF10"), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(hexDecode("0"), std::nullopt);
  EXPECT_EQ(hexDecode("zz"), std::nullopt);

  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"\xfb\xff", "-_8"},  // the URL-safe letters
      {"note-1", "bm90ZS0x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64UrlEncodeNoPad(c.bytes), c.text);
    EXPECT_EQ(base64UrlDecodeNoPad(c.text), c.bytes) << c.text;
  }
  const std::string random = secureRandomBytes(1000);
  EXPECT_EQ(base64UrlDecodeNoPad(base64UrlEncodeNoPad(random)), random);
  // "Z" fails because one character holds only six bits, too few for a byte.
  for (const char* bad : {"Zg==", "+/8", "Z", "Zm 9v", "Zh"}) {  // "Zh" has stray bits
    EXPECT_EQ(base64UrlDecodeNoPad(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace corvadel
