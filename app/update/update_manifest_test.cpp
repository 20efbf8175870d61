/*
 * Drives `UpdateManifest::verify` with envelopes built from raw JSON text and signed by
 * `ManifestSigner`, then compares the exact rejection message. Because each stage of the check has
 * its own message, the text shows how far an input got before it was stopped. The string helpers
 * build a valid payload from parts, so a case can spoil one part and leave the rest valid. The
 * last test calls `isSafeAssetFileName` directly.
 */
#include "app/update/update_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "core/support/ids.h"
#include "testing/core/manifest_signer.h"

namespace corvadel::update {
namespace {

using corvadel::testing::base64;
using corvadel::testing::ManifestSigner;

constexpr const char* kPrefix = "https://updates.example.test/brisklane/corvadel-updates/releases/download/";
// Has the form of a digest, 64 lowercase hex digits, which is as much as the parser checks; no
// file with this hash is needed.
const std::string kDigest(64, 'a');

constexpr const char* kMalformed = "Update information is malformed.";
constexpr const char* kNotTrusted = "Update signature does not match. The update was not trusted.";

// The arguments are pasted into the JSON without escaping, and `size` without quotes. A case can
// therefore pass 10.5 as the size, or a JSON escape inside the file name.
std::string asset(const std::string& file, const std::string& url, const std::string& size = "1000",
                  const std::string& sha = kDigest) {
  return R"({"file":")" + file + R"(","url":")" + url + R"(","size":)" + size + R"(,"sha256":")" +
         sha + R"("})";
}

// Puts the file name into the url as well. The url still begins with the prefix, so a bad name is
// refused for the name alone.
std::string goodAsset(const std::string& file = "corvadel_1.2.3_amd64.deb") {
  return asset(file, std::string(kPrefix) + "v1.2.3/" + file);
}

// Each argument is raw JSON, so a text value must bring its own quotes: `"1.2.3"` with quotes is a
// string, 69 a number. `extra` follows the platforms and must start with a comma.
std::string payload(const std::string& schema, const std::string& version, const std::string& build,
                    const std::string& platforms, const std::string& extra = "") {
  return R"({"schema":)" + schema + R"(,"version":)" + version + R"(,"build":)" + build +
         R"(,"platforms":)" + platforms + extra + "}";
}

// The keys are deliberately not in alphabetical order: android-apk comes last, so a parser that
// sorted them would fail the order test. Only the Android entry can be replaced, which leaves
// three valid assets beside a broken one.
std::string goodPlatforms(const std::string& androidAsset = goodAsset("corvadel.apk")) {
  return R"({"linux-x64-deb":)" + goodAsset() + R"(,"linux-x64-tar":)" +
         goodAsset("corvadel-linux-x64.tar.gz") + R"(,"windows-x64-setup":)" +
         goodAsset("corvadel-setup.exe") + R"(,"android-apk":)" + androidAsset + "}";
}

// The message of the rejection, or none when the manifest is accepted.
std::optional<std::string> rejection(const std::string& text, const std::string& key) {
  // Catches only the verification exception. Any other type escapes and fails the test, so a stray
  // JSON library error cannot pass as a rejection.
  try {
    UpdateManifest::verify(text, key, kPrefix);
    return std::nullopt;
  } catch (const UpdateVerificationException& e) {
    return std::string(e.what());
  }
}

TEST(UpdateManifestTest, SignedPayloadsAreAcceptedOrRejectedWhole) {
  struct Case {
    const char* name;
    std::string payload;
    bool accepted;
  };
  const std::string v = R"("1.2.3")";
  const std::vector<Case> cases = {
      {"valid", payload("1", v, "69", goodPlatforms()), true},
      {"schema 1.0", payload("1.0", v, "69", goodPlatforms()), true},
      {"no platforms", payload("1", v, "69", "{}"), true},
      {"notes a number, notes_url a number",
       payload("1", v, "69", "{}", R"(,"notes":5,"notes_url":7)"), true},
      {"schema 2", payload("2", v, "69", goodPlatforms()), false},
      {"schema as text", payload(R"("1")", v, "69", goodPlatforms()), false},
      {"version 1.2", payload("1", R"("1.2")", "69", goodPlatforms()), false},
      {"version v1.2.3", payload("1", R"("v1.2.3")", "69", goodPlatforms()), false},
      {"version with a line break", payload("1", R"("1.2.3\n")", "69", goodPlatforms()), false},
      {"version 1.2.3.4", payload("1", R"("1.2.3.4")", "69", goodPlatforms()), false},
      {"version with non-ASCII digits", payload("1", "\"1.2.\xd9\xa3\"", "69", goodPlatforms()), false},
      {"build 68.0", payload("1", v, "68.0", goodPlatforms()), false},
      {"build 6.8e1", payload("1", v, "6.8e1", goodPlatforms()), false},
      {"build as text", payload("1", v, R"("68")", goodPlatforms()), false},
      {"platforms missing", R"({"schema":1,"version":"1.2.3","build":69})", false},
      {"platforms a list", payload("1", v, "69", "[]"), false},
      {"payload a list", "[1]", false},
      {"an unused platform with an upper-case digest",
       payload("1", v, "69", goodPlatforms(asset("c.apk", std::string(kPrefix) + "c.apk", "1", std::string(64, 'A')))),
       false},
      {"digest too short",
       payload("1", v, "69", goodPlatforms(asset("c.apk", std::string(kPrefix) + "c.apk", "1", std::string(63, 'a')))),
       false},
      {"size 10.5",
       payload("1", v, "69", goodPlatforms(asset("c.apk", std::string(kPrefix) + "c.apk", "10.5"))), false},
      {"asset not an object", payload("1", v, "69", R"({"android-apk":"x"})"), false},
      {"file with a slash", payload("1", v, "69", goodPlatforms(goodAsset("a/b.apk"))), false},
      {"file with a backslash", payload("1", v, "69", goodPlatforms(goodAsset("a\\\\b.apk"))), false},
      {"file empty", payload("1", v, "69", goodPlatforms(goodAsset(""))), false},
      {"file dot", payload("1", v, "69", goodPlatforms(goodAsset("."))), false},
      {"file dot dot", payload("1", v, "69", goodPlatforms(goodAsset(".."))), false},
      {"file with a control character", payload("1", v, "69", goodPlatforms(goodAsset("a\\u0007.apk"))), false},
      {"file with a C1 control character", payload("1", v, "69", goodPlatforms(goodAsset("a\\u0085.apk"))), false},
      {"link to another host",
       payload("1", v, "69",
               goodPlatforms(asset("c.apk", "https://evil.example.test/brisklane/corvadel-updates/releases/download/c.apk"))),
       false},
      {"link over http",
       payload("1", v, "69",
               goodPlatforms(asset("c.apk", "http://updates.example.test/brisklane/corvadel-updates/releases/download/c.apk"))),
       false},
      {"link outside the trusted path",
       payload("1", v, "69",
               goodPlatforms(asset("c.apk", "https://updates.example.test/brisklane/corvadel-updates/raw/branch/main/c.apk"))),
       false},
  };
  ManifestSigner signer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every payload is signed with the key it is checked against, so the signature stage passes
    // and the outcome is decided by `parse` alone.
    auto outcome = rejection(signer.envelope(c.payload), signer.publicKeyBase64());
    if (c.accepted) {
      EXPECT_EQ(outcome, std::nullopt);
    } else {
      EXPECT_EQ(outcome, std::optional<std::string>(kMalformed));
    }
  }
}

TEST(UpdateManifestTest, AcceptedManifestKeepsItsFieldsAndPlatformOrder) {
  ManifestSigner signer;
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. A build number read through a double
  // would come back as 9007199254740992 and fail the comparison below.
  auto text = signer.envelope(
      payload("1", R"("10.20.30")", "9007199254740993", goodPlatforms(),
              R"(,"notes":"  Faster sync.\n","notes_url":"https://example.test/notes")"));
  auto manifest = UpdateManifest::verify(text, signer.publicKeyBase64(), kPrefix);
  EXPECT_EQ(manifest.version, "10.20.30");
  EXPECT_EQ(manifest.build, 9007199254740993);
  // The leading spaces and the final line break must survive: notes are stored untrimmed.
  EXPECT_EQ(manifest.notes, "  Faster sync.\n");
  std::vector<std::string> keys;
  for (const auto& [key, value] : manifest.platforms) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("linux-x64-deb", "linux-x64-tar", "windows-x64-setup",
                                           "android-apk"));
  // An assertion, not an expectation, because the next statement dereferences the pointer.
  ASSERT_NE(manifest.asset("linux-x64-deb"), nullptr);
  EXPECT_EQ(*manifest.asset("linux-x64-deb"),
            (UpdateAsset{"corvadel_1.2.3_amd64.deb",
                         std::string(kPrefix) + "v1.2.3/corvadel_1.2.3_amd64.deb", 1000, kDigest}));
  EXPECT_EQ(manifest.asset("linux-arm64-deb"), nullptr);

  // A null note is accepted like a missing one, and an empty platforms object gives a valid
  // manifest with no assets.
  auto nullNotes = UpdateManifest::verify(
      signer.envelope(payload("1", R"("1.0.0")", "1", "{}", R"(,"notes":null)")),
      signer.publicKeyBase64(), kPrefix);
  EXPECT_EQ(nullNotes.notes, "");
  EXPECT_TRUE(nullNotes.platforms.empty());
}

TEST(UpdateManifestTest, EnvelopeIsCheckedAndSignatureVerifiedBeforeThePayloadIsRead) {
  ManifestSigner signer;
  // Needed for the case of a well-formed signature made with a different key than the one the
  // check uses.
  ManifestSigner stranger;
  const std::string compact = payload("1", R"("1.2.3")", "69", "{}");
  // The same JSON values as `compact` in different bytes. Paired with the signature of `compact`
  // it must fail, which shows that the text is verified and not its parsed meaning.
  const std::string reindented = "{\n  \"schema\": 1,\n  \"version\": \"1.2.3\",\n  \"build\": 69,\n  \"platforms\": {}\n}";
  // Unlike `signer.envelope`, this pairs any payload with any signature, matching or not.
  auto envelopeOf = [](const std::string& payloadText, const std::string& signature) {
    return nlohmann::json({{"payload", payloadText}, {"signature", signature}}).dump();
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> message;
  };
  // The expected message tells which stage must stop each input. A 64-byte signature takes 88
  // Base64 characters ending in "==", so cutting it to 86 removes just the padding and makes it
  // unreadable. "short" decodes well but gives five bytes, so it is readable and not trusted. The
  // deeply nested arrays must come back as an ordinary rejection, not exhaust the stack. In the
  // last case both payload and signature are bad, and the signature message has to win.
  const std::vector<Case> cases = {
      {"valid, with an extra key", R"({"note":"x","payload":)" + nlohmann::json(compact).dump() +
                                       R"(,"signature":")" + signer.signatureBase64(compact) + "\"}",
       std::nullopt},
      {"not JSON", "update", "Update information is unreadable."},
      {"truncated JSON", signer.envelope(compact).substr(0, 20), "Update information is unreadable."},
      {"an array", "[" + signer.envelope(compact) + "]", "Update information is incomplete."},
      {"deeply nested arrays", std::string(250000, '[') + std::string(250000, ']'),
       "Update information is incomplete."},
      {"a text", R"("payload")", "Update information is incomplete."},
      {"no signature", R"({"payload":"{}"})", "Update information is incomplete."},
      {"payload an object", R"({"payload":{},"signature":"AAAA"})", "Update information is incomplete."},
      {"signature a number", R"({"payload":"{}","signature":5})", "Update information is incomplete."},
      {"signature not Base64", envelopeOf(compact, "not base64!"), "Update signature is unreadable."},
      {"signature without padding",
       envelopeOf(compact, signer.signatureBase64(compact).substr(0, 86)), "Update signature is unreadable."},
      {"re-indented payload", envelopeOf(reindented, signer.signatureBase64(compact)), kNotTrusted},
      {"signature of a stranger's key", envelopeOf(compact, stranger.signatureBase64(compact)), kNotTrusted},
      {"signature too short", envelopeOf(compact, base64("short")), kNotTrusted},
      {"valid signature over a payload that is not JSON", signer.envelope("not json"), kMalformed},
      {"valid signature over deeply nested arrays",
       signer.envelope(std::string(250000, '[') + std::string(250000, ']')), kMalformed},
      {"valid signature over a number past a double's range", signer.envelope("[1E400]"), kMalformed},
      {"bad signature over a payload that is not JSON",
       envelopeOf("not json", signer.signatureBase64("other")), kNotTrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rejection(c.text, signer.publicKeyBase64()), c.message);
  }
}

TEST(UpdateManifestTest, AKeyThatIsNotThirtyTwoBytesTrustsNothing) {
  ManifestSigner signer;
  auto text = signer.envelope(payload("1", R"("1.2.3")", "69", "{}"));
  // "not a key" fails to decode because of its spaces, while "short key" decodes to nine bytes and
  // fails the length check. Both give the same message as a wrong signature.
  for (const std::string& key : {std::string(), std::string("not a key"), base64("short key")}) {
    EXPECT_EQ(rejection(text, key), std::optional<std::string>(kNotTrusted)) << key;
  }
}

// RFC 8032, section 7.1, tests 1 and 2: plain Ed25519 over the payload bytes.
TEST(UpdateManifestTest, Rfc8032VectorsVerify) {
  struct Vector {
    const char* publicKey;
    std::string message;
    const char* signature;
  };
  // The first message is empty and the second is the single byte 72, the letter r. Neither is
  // JSON, so a signature that holds still ends in a rejection, but from the payload parser.
  const std::vector<Vector> vectors = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
       "d25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
       "387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& vector : vectors) {
    SCOPED_TRACE(vector.publicKey);
    // The vectors are written in hex, while `verify` expects the key and the signature in Base64.
    auto key = base64(*hexDecode(vector.publicKey));
    auto signature = *hexDecode(vector.signature);
    auto envelope = [&](const std::string& sig) {
      return nlohmann::json({{"payload", vector.message}, {"signature", base64(sig)}}).dump();
    };
    // The signature holds, so the message reaches the payload parser, which
    // refuses it as a manifest.
    EXPECT_EQ(rejection(envelope(signature), key), std::optional<std::string>(kMalformed));
    auto flipped = signature;
    // One changed bit out of 512 must move the outcome from malformed to not trusted. The length
    // stays at 64 bytes, so the signature check itself refuses it and not the length test.
    flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
    EXPECT_EQ(rejection(envelope(flipped), key), std::optional<std::string>(kNotTrusted));
  }
}

TEST(UpdateManifestTest, SafeAssetFileNames) {
  // "..deb" only starts with the dots of a parent folder, and "ñ" is the two bytes C3 B1, neither
  // of them a control character.
  for (const char* name : {"corvadel_1.2.3_amd64.deb", "corvadel.tar.gz", "..deb", "a b", "ñ.deb"}) {
    EXPECT_TRUE(isSafeAssetFileName(name)) << name;
  }
  // The name with a zero byte is given its length of 3; without it the string would end at "a",
  // which is an allowed name. C2 9F is the last of the C1 controls, so it tests the upper end of
  // that range.
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."),
                                 std::string("a/b"), std::string("a\\b"), std::string("a\nb"),
                                 std::string("a\0b", 3), std::string("a\x7f"), std::string("a\xc2\x9f")}) {
    EXPECT_FALSE(isSafeAssetFileName(name)) << name;
  }
}

}  // namespace
}  // namespace corvadel::update
