/*
 * Runs the link check over accepted and then refused addresses, with rows aimed at the scheme, the
 * authority, the port, the bracketed host and control characters.
 */
#include "core/document/web_link.h"

#include <gtest/gtest.h>

namespace corvadel {
namespace {

TEST(WebLink, AllowsHttpHttpsAndMailtoAddressesThatParse) {
  struct Case {
    const char* address;
    bool allowed;
  };
  // The bare "http:" passes because the authority is examined only after two slashes. The space in
  // "/a b" passes while the one in "exa mple.com" fails, since the host rules stop at the first
  // slash. "[zz]" fails for want of a colon and of hex digits.
  const Case cases[] = {
      {"https://example.com", true},
      {"http://example.com:8080/path?q=1#frag", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"Http://example.com", true},
      {"mailto:someone@example.com", true},
      {"MAILTO:someone@example.com?subject=Hi%20there", true},
      {"https://user:pw@example.com/", true},
      {"https://[2001:db8::1]:443/", true},
      {"https://bücher.example/straße", true},
      {"https://example.com/a b", true},
      {"http:", true},

      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https", false},
      {"example.com", false},
      {"//example.com/path", false},
      {"/relative/path", false},
      {":https://x", false},
      {"", false},
      {"1http://example.com", false},
      {"ht tp://example.com", false},
      {"https://example.com:80a/", false},
      {"https://[::1/", false},
      {"https://[zz]/", false},
      {"https://exa mple.com/", false},
      {"https://exa<mple.com/", false},
      {"https://example.com/\tx", false},
      {"https://example.com/\x7f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAllowedLinkAddress(c.address), c.allowed) << c.address;
  }
}

}  // namespace
}  // namespace corvadel
