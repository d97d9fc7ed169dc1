/*
 * Checks the URL parser, join_url and origins against URL Standard behaviour. Most cases compare
 * the serialised href, and expect_hrefs also checks that the href parses back to an equal Url.
 * Other tests compare parsed fields, require exact error texts, run IDNA mapping and its failures,
 * and build hosts from every forbidden code point. The rest resolve relative input against bases
 * and compare origins as text and for equality.
 */
#include "quillpost/platform/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillpost::platform {
namespace {

struct HrefCase {
  std::string input;
  std::string href;
};

// Reparsing the href must give an equal Url, so a serialisation that reads back differently fails.
// ASSERT returns from this helper, so the first failing case skips the cases after it.
void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const HrefCase& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    const Result<Url> url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    // The serialised form must parse back to the same URL.
    const Result<Url> again = parse_url(url->href());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *url);
  }
}

// A port is dropped only when it is its own scheme's default (80 http and ws, 443 https and wss,
// 21 ftp), leading zeros included, so http on 443 keeps it. An empty port or empty credentials
// vanish, the last '@' ends the credentials, and backslashes act as slashes. Leading and trailing
// C0 controls and spaces are trimmed, and tabs and newlines are removed everywhere.
TEST(UrlParse, SpecialSchemesNormaliseSchemeHostAndPort) {
  expect_hrefs({
      {"http://a:80/", "http://a/"},
      {"https://a:443/x", "https://a/x"},
      {"ws://a:80", "ws://a/"},
      {"wss://a:443", "wss://a/"},
      {"ftp://a:21/", "ftp://a/"},
      {"http://a:0080/", "http://a/"},
      {"HTTPS://App.Example.COM", "https://app.example.com/"},
      {"http://a:8080/x", "http://a:8080/x"},
      {"http://a:443/", "http://a:443/"},
      {"https://a:80/", "https://a:80/"},
      {"http://a:/", "http://a/"},
      {"http://u:p@a/", "http://u:p@a/"},
      {"http://u@a/", "http://u@a/"},
      {"http://:p@a/", "http://:p@a/"},
      {"http://@a/", "http://a/"},
      {"http://u s:p@ss@a/", "http://u%20s:p%40ss@a/"},
      {"http:\\\\a\\b\\c", "http://a/b/c"},
      {"http:a", "http://a/"},
      {"http:////a/", "http://a/"},
      {"http:///a/", "http://a/"},
      {" \x01 http://a/b \x1f ", "http://a/b"},
      {"ht\ttp://a/\nb\r", "http://a/b"},
  });
}

TEST(UrlParse, Hosts) {
  // In IPv4, 0x marks hex and a leading 0 octal (0300 is 192, 0250 is 168), and the last part
  // fills the remaining bytes: 10.0.258 gives 258 = 1×256 + 2, so 10.0.1.2. IPv6 compresses the
  // first longest zero run: [1:0:0:2::3:0] expands to 1,0,0,2,0,0,3,0, two runs of two tie, so the
  // first gives [1::2:0:0:3:0].
  expect_hrefs({
      // IPv4 in its decimal, hexadecimal, octal and short forms.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://0300.0250.1.1/", "http://192.168.1.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7F000001/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://10.0.258/", "http://10.0.1.2/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://0x/", "http://0.0.0.0/"},
      // IPv6 serialised compressed and lower case.
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[1:0:0:0:0:0:0:0]/", "http://[1::]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[1:0::0:1]/", "http://[1::1]/"},
      {"http://[ABCD:EF01:0:0:1:0:0:1]/", "http://[abcd:ef01::1:0:0:1]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"https://[::1]:443/", "https://[::1]/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      // Domains go through IDNA and lower-casing; percent-encoded bytes are decoded first.
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://BÜCHER.Example/", "http://xn--bcher-kva.example/"},
      {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},  // non-transitional: ß is kept
      {"http://日本.jp/", "http://xn--wgv71a.jp/"},
      {"http://ＥＸＡＭＰＬＥ.com/", "http://example.com/"},
      {"http://a%2Eb/", "http://a.b/"},
      {"http://%62%C3%BCcher.example/", "http://xn--bcher-kva.example/"},
      {"http://my_host.example/", "http://my_host.example/"},
      {"http://example.com./", "http://example.com./"},
      // Non-special schemes keep an opaque host, percent-encoded but not lower-cased.
      {"foo://Ex%41mple/", "foo://Ex%41mple/"},
      {"foo://héllo/", "foo://h%C3%A9llo/"},
      {"foo://1.2/", "foo://1.2/"},
      {"foo://[::1]/", "foo://[::1]/"},
      // file: "localhost" is the empty host.
      {"file://localhost/etc/hosts", "file:///etc/hosts"},
      {"file://Server/share", "file://server/share"},
  });
}

// Dot segments are removed even when written %2e, but ..%2f is not a separator. Path, query and
// fragment percent-encode different sets, as the examples show. An invalid escape such as %zz is
// kept, and an empty ? or # survives. For file URLs, C| becomes C: and .. never removes the drive
// letter.
TEST(UrlParse, PathsQueriesAndFragments) {
  expect_hrefs({
      {"http://a/b/../c/./d", "http://a/c/d"},
      {"http://a/b/c/..", "http://a/b/"},
      {"http://a/b/c/.", "http://a/b/c/"},
      {"http://a/../../x", "http://a/x"},
      {"http://a/b/%2e%2E/c/%2e/d/.%2E/e", "http://a/c/e"},
      {"http://a/b/..%2fc", "http://a/b/..%2fc"},
      {"http://a/b//c", "http://a/b//c"},
      {"http://a/ é", "http://a/%20%C3%A9"},
      {"http://a/x?q= é&r=\"<>'", "http://a/x?q=%20%C3%A9&r=%22%3C%3E%27"},
      {"http://a/x#f é`<", "http://a/x#f%20%C3%A9%60%3C"},
      {"http://a/{}^`|", "http://a/%7B%7D%5E%60|"},
      {"http://a/x?%zz%41", "http://a/x?%zz%41"},
      {"http://a/?", "http://a/?"},
      {"http://a/#", "http://a/#"},
      {"http://a?q#f", "http://a/?q#f"},
      {"http://a/\x7f", "http://a/%7F"},
      // The apostrophe is encoded in the query of special schemes only.
      {"foo://h/x?'", "foo://h/x?'"},
      {"file:///C|/x/../..", "file:///C:/"},
      {"file:///a/b/../../..", "file:///"},
  });
}

// Only the scheme is lower-cased. An opaque path keeps its spaces except the one before ? or #. A
// non-special path that would start with // after removing dot segments gets "/." in front, so the
// href does not reparse with b as a host.
TEST(UrlParse, OpaqueAndNonSpecialSchemes) {
  expect_hrefs({
      {"mailto:a@b", "mailto:a@b"},
      {"MAILTO:A@B", "mailto:A@B"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"data:text/plain,x", "data:text/plain,x"},
      {"data:text/plain,a b é", "data:text/plain,a b %C3%A9"},
      {"about:blank", "about:blank"},
      {"tel:+1 555", "tel:+1 555"},
      {"sc:x ?y #z", "sc:x%20?y%20#z"},
      {"foo://", "foo://"},
      {"foo://h", "foo://h"},
      {"foo:/a/b/../c", "foo:/a/c"},
      {"web+x:/a/..//b", "web+x:/.//b"},
      {"foo:/.//x", "foo:/.//x"},
      {"quillpost://localhost/index.html", "quillpost://localhost/index.html"},
  });
}

// Fields hold serialised text: the username keeps %65 undecoded, the password's space becomes %20,
// and query and fragment drop their ? and #. An absent part is nullopt, not an empty string.
TEST(UrlParse, FieldsOfParsedUrls) {
  const Result<Url> full = parse_url("HTTPS://us%65r:pa ss@Host.Example:8443/a/b?q=1#frag");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->scheme, "https");
  EXPECT_EQ(full->username, "us%65r");
  EXPECT_EQ(full->password, "pa%20ss");
  EXPECT_EQ(full->host, "host.example");
  EXPECT_EQ(full->port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(full->path, "/a/b");
  EXPECT_FALSE(full->opaque_path);
  EXPECT_EQ(full->query, "q=1");
  EXPECT_EQ(full->fragment, "frag");

  const Result<Url> bare = parse_url("http://a");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);

  const Result<Url> mail = parse_url("mailto:a@b?subject=x");
  ASSERT_TRUE(mail.ok()) << mail.error();
  EXPECT_TRUE(mail->opaque_path);
  EXPECT_EQ(mail->host, std::nullopt);
  EXPECT_EQ(mail->path, "a@b");
  EXPECT_EQ(mail->query, "subject=x");

  // The local pages' own scheme is not special: it keeps host and path as written.
  const Result<Url> local = parse_url("quillpost://localhost/index.html");
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_EQ(local->scheme, "quillpost");
  EXPECT_EQ(url_host(*local), "localhost");
  EXPECT_EQ(url_path(*local), "/index.html");
  EXPECT_EQ(local->port, std::nullopt);
  EXPECT_FALSE(local->opaque_path);

  const Result<Url> empty_host = parse_url("foo://");
  ASSERT_TRUE(empty_host.ok()) << empty_host.error();
  EXPECT_EQ(url_host(*empty_host), "");
  EXPECT_EQ(url_path(*empty_host), "");
}

// Each input must fail with exactly this text. Percent-decoding comes before the host checks, so
// %20 fails like a space. 4294967296 is 2^32, one past the largest address. 09 is not octal.
// foo.0x ends in a numeric label, so the whole host is read as IPv4.
TEST(UrlParse, RejectsInvalidInput) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "empty URL"},
      {" \t ", "empty URL"},
      {"not a url", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://:80/", "empty host"},
      {"http://u@/", "missing host after credentials"},
      {"http://a:99999/", "invalid port"},
      {"http://a:65536/", "invalid port"},
      {"http://a:8a/", "invalid port"},
      {"http://a:-1/", "invalid port"},
      {"http://a b/", "forbidden character in host"},
      {"http://a%20b/", "forbidden character in host"},
      {"http://a<b/", "forbidden character in host"},
      {"http://a%/", "forbidden character in host"},
      {"foo://h o/", "forbidden character in host"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[:1]/", "invalid IPv6 address"},
      {"http://[1:]/", "invalid IPv6 address"},
      {"http://[1:2:3]/", "invalid IPv6 address"},
      {"http://[::1.2.3]/", "invalid IPv6 address"},
      {"http://[::1.2.3.256]/", "invalid IPv6 address"},
      {"http://[::01.2.3.4]/", "invalid IPv6 address"},
      {"http://[g::1]/", "invalid IPv6 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://256.1.1.1/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://foo.0x/", "invalid IPv4 address"},
      {"http://99999999999999999999/", "invalid IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    const Result<Url> url = parse_url(c.input);
    // The streamed href is evaluated only when the assertion fails, that is when parsing
    // succeeded.
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), c.error);
  }
}

// Only the "invalid domain" opening is checked, not which rule failed.
TEST(UrlParse, RejectsDomainsThatFailIdna) {
  for (const std::string input : {"http://xn--/", "http://xn--a.example/", "http://\xff.com/"}) {
    SCOPED_TRACE("input: " + input);
    const Result<Url> url = parse_url(input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_TRUE(url.error().starts_with("invalid domain")) << url.error();
  }
}

// Domains go through UTS #46 under the URL Standard's settings: no STD3 rules, no hyphen or
// DNS length checks, non-transitional mapping.
TEST(UrlHost, DomainsMapThroughUts46) {
  // No DNS length or hyphen checks, so a 71-scalar label and labels with -- are kept. XN-- is
  // lower-cased, an ideographic full stop acts as a dot, a soft hyphen is dropped, and empty or
  // trailing labels stay.
  expect_hrefs({
      {"https://%e2%98%83", "https://xn--n3h/"},
      {"https://\u2603.example/", "https://xn--n3h.example/"},
      {"http://\U0001F4A9.example/", "http://xn--ls8h.example/"},
      {"http://XN--LS8H.example/", "http://xn--ls8h.example/"},
      {"http://\u00e9" + std::string(70, 'a') + ".example/",
       "http://xn--" + std::string(70, 'a') + "-9cg.example/"},
      {"http://-\u00e9-.example/", "http://xn-----bja.example/"},
      {"http://ab--\u00e9.example/", "http://xn--ab---epa.example/"},
      {"http://my_host.b\u00fccher.example/", "http://my_host.xn--bcher-kva.example/"},
      {"http://b\u00fccher.example./", "http://xn--bcher-kva.example./"},
      {"http://b\u00fccher..example/", "http://xn--bcher-kva..example/"},
      {"http://\u00c9XAMPLE.com/", "http://xn--xample-9ua.com/"},
      {"http://b\u00fccher\u3002example/", "http://xn--bcher-kva.example/"},
      {"http://b\u00fc\u00adcher.example/", "http://xn--bcher-kva.example/"},
      {"http://\u05d0\u05d1.example/", "http://xn--4dbc.example/"},
  });
}

// Each failure names the IDNA rule that refused the domain.
TEST(UrlHost, IdnaErrorsTheStandardKeepsFail) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://a\u0661.example/", "invalid domain (bidi rule)"},
      {"http://a\u200db.example/", "invalid domain (joiner rule)"},
      {"http://\ufdd0.example/", "invalid domain (disallowed code point)"},
      {"http://xn--a.example/", "invalid domain (bad xn-- label)"},
      {"https://\ufffd/", "invalid domain (disallowed code point)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    const Result<Url> url = parse_url(c.input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), c.error);
  }
}

// A forbidden domain code point fails the host wherever it stands, raw or percent-encoded, in
// an ASCII domain, in a label IDNA maps or beside one, and in what would else be an address.
TEST(UrlHost, ForbiddenDomainCodePointsFailEverywhere) {
  // The list holds the C0 controls, the space, the listed punctuation and DEL.
  std::vector<char> forbidden;
  for (int c = 0; c < 0x20; ++c) forbidden.push_back(static_cast<char>(c));
  for (char c : std::string(" #%/:<>?@[\\]^|\x7f")) forbidden.push_back(c);
  const std::vector<std::string> hosts = {
      "a{}b.example", "\u00e9{}b.example", "app.quillpost.com{}.xn--ls8h.evil.example",
      "127.0.0.1{}\u00e9.evil.example", "b\u00fccher{}.example"};
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : forbidden) {
    const auto byte = static_cast<unsigned char>(c);
    // Uppercase %XX of the byte; '#' (0x23) gives "%23".
    const std::string encoded = {'%', kHex[byte >> 4], kHex[byte & 0x0f]};
    for (const std::string& pattern : hosts) {
      // The five patterns put the code point in an ASCII domain, inside and beside IDNA-mapped
      // labels, and after what would else be an IPv4 address.
      const std::size_t slot = pattern.find("{}");
      const std::string host = pattern.substr(0, slot) + encoded + pattern.substr(slot + 2);
      for (const std::string& input : {"http://" + host + "/", "https://" + host + ":47810/x"}) {
        SCOPED_TRACE("input: " + input);
        const Result<Url> url = parse_url(input);
        EXPECT_FALSE(url.ok()) << url->href();
      }
    }
  }
  // Raw, where the code point reaches the host at all: tabs and newlines are removed first
  // and the delimiters end the host.
  for (char c : forbidden) {
    // Tab, newline and CR are removed before parsing. The other skipped characters end the host,
    // or in the case of '@' the credentials, so they never reach it raw.
    if (std::string("\t\n\r#/:?@\\").find(c) != std::string::npos) continue;
    for (const std::string& pattern : hosts) {
      const std::size_t slot = pattern.find("{}");
      const std::string input =
          "https://" + pattern.substr(0, slot) + c + pattern.substr(slot + 2) + "/";
      SCOPED_TRACE("input: " + input);
      const Result<Url> url = parse_url(input);
      EXPECT_FALSE(url.ok()) << url->href();
    }
  }
  // Fullwidth forms that IDNA maps to a forbidden code point fail as well.
  EXPECT_FALSE(parse_url("http://\u00e9\uff05\uff10\uff10.example/").ok());
  EXPECT_FALSE(parse_url("http://\u00e9\uff0fx.example/").ok());
}

// No input that fails at a NUL may parse as the host before the NUL. The blob URL still parses
// because its path is opaque, but its inner URL fails, so its origin is opaque.
TEST(UrlHost, NulInAHostNeverYieldsTheOriginBeforeIt) {
  using namespace std::string_literals;
  for (const std::string& input :
       {"https://app.quillpost.com%00.xn--ls8h.evil.example/"s,
        "https://app.quillpost.com\0.xn--ls8h.evil.example/"s,
        "http://127.0.0.1%00\u00e9.evil.example:47810/"s,
        "http://127.0.0.1\0\u00e9.evil.example:47810/"s, "https://app.quillpost.com%00\u00e9/"s}) {
    SCOPED_TRACE("input: " + input);
    const Result<Url> url = parse_url(input);
    EXPECT_FALSE(url.ok()) << url->href();
  }
  const Result<Url> blob = parse_url("blob:https://app.quillpost.com%00.xn--ls8h/x");
  ASSERT_TRUE(blob.ok()) << blob.error();
  EXPECT_TRUE(origin_of(*blob).opaque);
  EXPECT_EQ(origin_text(origin_of(*blob)), "null");
}

// An empty input drops only the fragment. http:d shares the base's special scheme and is resolved
// as relative, while https:d gets d as its host. Scheme-relative input replaces the authority, and
// a file base keeps its drive letter.
TEST(UrlJoin, ResolvesAgainstBase) {
  struct Case {
    std::string base;
    std::string input;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"https://app.example.com", "/settings", "https://app.example.com/settings"},
      {"http://a/b/c?q#f", "d", "http://a/b/d"},
      {"http://a/b/c?q#f", "./d/", "http://a/b/d/"},
      {"http://a/b/c?q#f", "../d", "http://a/d"},
      {"http://a/b/c?q#f", "../../../../d", "http://a/d"},
      {"http://a/b/c?q#f", ".", "http://a/b/"},
      {"http://a/b/c?q#f", "?y", "http://a/b/c?y"},
      {"http://a/b/c?q#f", "#g", "http://a/b/c?q#g"},
      {"http://a/b/c?q#f", "", "http://a/b/c?q"},
      {"http://a/b/c?q#f", "//other:8080/p", "http://other:8080/p"},
      {"http://a/b/c?q#f", "\\\\other\\p", "http://other/p"},
      {"http://a/b/c?q#f", "http:d", "http://a/b/d"},
      {"http://a/b/c?q#f", "https:d", "https://d/"},
      {"http://a/b/c?q#f", "mailto:x@y", "mailto:x@y"},
      {"http://u:p@a:81/b", "/c", "http://u:p@a:81/c"},
      {"http://[::1]:8443/a", "b c", "http://[::1]:8443/b%20c"},
      {"quillpost://localhost/index.html", "settings.html", "quillpost://localhost/settings.html"},
      {"quillpost://localhost/a/b", "/c", "quillpost://localhost/c"},
      {"sc:/a/b", "../../c", "sc:/c"},
      {"mailto:a@b", "#frag", "mailto:a@b#frag"},
      {"file:///C:/a/b", "../../..", "file:///C:/"},
      {"file:///C:/a/b", "/d", "file:///C:/d"},
      {"file:///a/b", "//host/x", "file://host/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("base: " + c.base + ", input: " + c.input);
    const Result<Url> base = parse_url(c.base);
    ASSERT_TRUE(base.ok()) << base.error();
    const Result<Url> joined = join_url(*base, c.input);
    ASSERT_TRUE(joined.ok()) << joined.error();
    EXPECT_EQ(joined->href(), c.href);
  }
}

// An opaque base accepts only a fragment, and an error from the joined authority keeps the
// parser's message.
TEST(UrlJoin, ReportsErrors) {
  const Result<Url> mail = parse_url("mailto:a@b");
  ASSERT_TRUE(mail.ok());
  const Result<Url> relative = join_url(*mail, "x");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), "relative URL without a base");

  const Result<Url> http = parse_url("http://a/");
  ASSERT_TRUE(http.ok());
  const Result<Url> bad_port = join_url(*http, "//b:70000/");
  ASSERT_FALSE(bad_port.ok());
  EXPECT_EQ(bad_port.error(), "invalid port");
}

// An origin is scheme, host and a non-default port, without credentials. A blob URL takes its
// inner URL's origin only for http and https, and every other case shown is "null".
TEST(UrlOrigin, Text) {
  struct Case {
    std::string input;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"https://App.Example.COM/path?q#f", "https://app.example.com"},
      {"http://a:80/", "http://a"},
      {"http://a:8080/", "http://a:8080"},
      {"https://u:p@a:444/", "https://a:444"},
      {"ws://a/", "ws://a"},
      {"wss://a:8443/", "wss://a:8443"},
      {"ftp://a/", "ftp://a"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://127.1/", "http://127.0.0.1"},
      {"blob:https://a.com:444/uuid", "https://a.com:444"},
      {"blob:http://a/uuid", "http://a"},
      {"blob:ftp://a/uuid", "null"},
      {"blob:file:///x", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/hosts", "null"},
      {"about:blank", "null"},
      {"data:text/plain,x", "null"},
      {"mailto:a@b", "null"},
      {"javascript:alert(1)", "null"},
      {"quillpost://localhost/index.html", "null"},
      {"custom://host:99/", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    const Result<Url> url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(origin_text(origin_of(*url)), c.origin);
  }
}

// On a parse failure this records a test failure and returns a default UrlOrigin, so the
// comparison still runs.
UrlOrigin origin(const std::string& text) {
  const Result<Url> url = parse_url(text);
  EXPECT_TRUE(url.ok()) << text << ": " << url.error();
  return url.ok() ? origin_of(*url) : UrlOrigin{};
}

// Equality needs the same scheme, host and effective port, so ws and http on one host differ, and
// a blob equals its inner origin.
TEST(UrlOrigin, Equality) {
  EXPECT_EQ(origin("https://a.com/x?q"), origin("HTTPS://A.COM:443/y#f"));
  EXPECT_EQ(origin("https://a.com/"), origin("blob:https://a.com/uuid"));
  EXPECT_NE(origin("https://a.com/"), origin("http://a.com/"));
  EXPECT_NE(origin("https://a.com/"), origin("https://a.com:8443/"));
  EXPECT_NE(origin("https://a.com/"), origin("https://b.a.com/"));
  EXPECT_NE(origin("http://a.com/"), origin("ws://a.com/"));
  // Opaque origins equal nothing, not even themselves.
  const UrlOrigin local = origin("quillpost://localhost/index.html");
  EXPECT_TRUE(local.opaque);
  EXPECT_NE(local, local);
  EXPECT_NE(origin("file:///a"), origin("file:///a"));
}

}  // namespace
}  // namespace quillpost::platform
