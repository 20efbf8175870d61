#include "core/sync/server_address.h"

#include <gtest/gtest.h>

#include "core/support/errors.h"

namespace corvadel::sync {
namespace {

constexpr const char* kAddress = "Use an HTTPS server URL, or HTTP loopback for local testing";

struct AddressCase {
  const char* text;
  const char* origin;  // nullptr: refused
  const char* message = kAddress;
};

TEST(ServerAddress, AcceptsHttpsAnywhereAndHttpOnlyOnLoopback) {
  const AddressCase cases[] = {
      {"https://sync.example.com", "https://sync.example.com"},
      {"https://sync.example.com/", "https://sync.example.com"},
      {"https://sync.example.com:8443", "https://sync.example.com:8443"},
      {"https://sync.example.com:8443/", "https://sync.example.com:8443"},
      {"HTTPS://Sync.Example.COM/", "https://sync.example.com"},
      {"http://localhost", "http://localhost"},
      {"HTTP://LOCALHOST:8080/", "http://localhost:8080"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://[::1]", "http://[::1]"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"https://[2001:db8::7]:443", "https://[2001:db8::7]:443"},
      // Loopback means exactly these three hosts.
      {"http://127.0.0.2:9000", nullptr},
      {"http://localhost.:9000", nullptr},
      {"http://localhost.example.com", nullptr},
      {"http://sync.example.com", nullptr},
      {"http://[::2]", nullptr},
      // Only scheme, host and port.
      {"https://user@sync.example.com", nullptr},
      {"https://user:secret@sync.example.com", nullptr},
      {"https://@sync.example.com", nullptr},
      {"http://me@localhost:9000", nullptr},
      {"https://sync.example.com/v1", nullptr},
      {"https://sync.example.com//", nullptr},
      {"https://sync.example.com/?", nullptr},
      {"https://sync.example.com?a=1", nullptr},
      {"https://sync.example.com/#", nullptr},
      {"https://sync.example.com#top", nullptr},
      {"https:///sync.example.com", nullptr},
      {"ftp://sync.example.com", nullptr},
      {"ws://localhost", nullptr},
      // No scheme: no host either.
      {"sync.example.com", nullptr},
      {"localhost:8080", nullptr},
      {"//sync.example.com", nullptr},
      {"", nullptr},
      // Texts the URL parser refuses outright.
      {"https://sync.example.com:99999", nullptr, "Invalid server URL"},
      {"https://sync example.com", nullptr, "Invalid server URL"},
      {"http://[::1", nullptr, "Invalid server URL"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.origin != nullptr) {
      EXPECT_EQ(_validatedServer(c.text).origin(), c.origin);
    } else {
      try {
        _validatedServer(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST(ServerAddress, KeepsTheHostWithoutBracketsAndThePortAsWritten) {
  const ServerAddress address = _validatedServer("HTTP://[::1]:8080/");
  EXPECT_EQ(address.scheme(), "http");
  EXPECT_EQ(address.host(), "::1");
  EXPECT_EQ(address.port(), "8080");
  EXPECT_EQ(_validatedServer("https://example.com").port(), std::nullopt);
}

TEST(ServerAddress, EncodesAnIdAsExactlyOnePathSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"6f1c2a7e-0b7d-4e55-9b1e-3c7d9f0a1b2c", "6f1c2a7e-0b7d-4e55-9b1e-3c7d9f0a1b2c"},
      {"../sessions", "..%2Fsessions"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a.b_c~d", "a.b_c~d"},
      {"a/b c", "a%2Fb%20c"},
      {"x?y#z%", "x%3Fy%23z%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"a+b", "a%2Bb"},
  };
  for (const auto& [id, encoded] : cases) {
    EXPECT_EQ(encodePathSegment(id), encoded) << id;
  }
}

TEST(ServerAddress, EncodesQueryValuesAsAnHtmlForm) {
  EXPECT_EQ(encodeQueryComponent("v1.AAAA-_*"), "v1.AAAA-_*");
  EXPECT_EQ(encodeQueryComponent("a b&c=d/~\xC3\xA9+"), "a+b%26c%3Dd%2F%7E%C3%A9%2B");
}

}  // namespace
}  // namespace corvadel::sync
