/*
 * Checks the locally served pages. The fixture builds an asset table of brotli streams, and the
 * table must answer lookups by exact key only. The hashes for a page are the global script hashes
 * followed by the page's own. serve_local_page resolves a request path through a fallback chain to
 * a stored file and adds a content security policy with those hashes to HTML answers only, and a
 * damaged stream counts as an absent file. Two free helpers are checked alone: the policy rewriter
 * that adds script hashes and the strict semantic version parser.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <list>
#include <string>
#include <tuple>

#include "local_pages.h"

namespace quillpost::platform {
namespace {

// The base policy every served HTML page starts from; the page's script hashes are inserted into
// its script-src directive.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src "
    "https: http://localhost:* http://127.0.0.1:*";
// The one global script hash, expected right after 'self' in the script-src of every HTML answer.
constexpr std::string_view kLoaderHash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";

// Compresses with the library's default quality, window and mode into a buffer of the encoder's
// worst-case size, then shrinks the vector to the bytes actually written; a failed compression is
// reported without stopping the test.
std::vector<std::uint8_t> brotli(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, plain.size(),
      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// An asset table in the shape of the loader's, with its compressed streams owned here.
class LocalPagesTest : public testing::Test {
 protected:
  // Stores five pages in this order, so files[0] is /index.html, files[2] /loader.css and files[4]
  // /about.html, the indices the damage test relies on. /index.html gets an explicit empty hash
  // list and /about.html one hash of its own.
  void SetUp() override {
    store("/index.html", "<!doctype html><title>loader</title>");
    store("/loader.js", std::string(5000, 'j'));  // long enough to grow the output buffer
    store("/loader.css", "body { margin: 0 }");
    store("/settings/index.html", "<p>settings</p>");
    store("/about.html", "<p>about</p>");
    assets.global_script_hashes = {std::string(kLoaderHash)};
    assets.page_hashes["/index.html"] = {};
    assets.page_hashes["/about.html"] = {"'sha256-about'"};
  }

  // The key and stream go into the lists first and the table entry takes them from back(): a
  // std::list never moves its elements when more are added, so what the entry refers to stays in
  // place across later calls.
  void store(std::string_view key, std::string_view plain) {
    keys.emplace_back(key);
    streams.push_back(brotli(plain));
    assets.files.push_back(StoredAsset{keys.back(), streams.back()});
  }

  std::list<std::string> keys;
  std::list<std::vector<std::uint8_t>> streams;
  AssetTable assets;
};

// Lookup is exact: a missing leading slash or another letter case misses. list() returns every
// decompressed key and text pair in storage order, five here.
TEST_F(LocalPagesTest, TableAnswersExactKeysOnly) {
  EXPECT_EQ(assets.get("/loader.js"), std::string(5000, 'j'));
  EXPECT_EQ(assets.get("/loader.css"), "body { margin: 0 }");
  EXPECT_EQ(assets.get("loader.css"), std::nullopt);
  EXPECT_EQ(assets.get("/LOADER.CSS"), std::nullopt);
  EXPECT_EQ(assets.list().size(), 5u);
  EXPECT_EQ(assets.list()[0], (std::pair<std::string, std::string>(
                                  "/index.html", "<!doctype html><title>loader</title>")));
}

// An empty page list and a page with no entry at all both yield the global hashes alone; a page's
// own hashes come after them.
TEST_F(LocalPagesTest, HashesAreGlobalThenThePagesOwn) {
  EXPECT_EQ(assets.hashes_for("/index.html"), std::vector<std::string>{std::string(kLoaderHash)});
  EXPECT_EQ(assets.hashes_for("/about.html"),
            (std::vector<std::string>{std::string(kLoaderHash), "'sha256-about'"}));
  EXPECT_EQ(assets.hashes_for("/unlisted.html"),
            std::vector<std::string>{std::string(kLoaderHash)});
}

// The empty path, "/", the file name and the name without ".html" all resolve to the loader page.
// Its policy is the base one with the global hash appended to script-src and every other directive
// unchanged.
TEST_F(LocalPagesTest, RootServesTheLoaderWithItsPolicy) {
  for (std::string_view path : {"", "/", "/index.html", "/index"}) {
    auto response = serve_local_page(assets, kPolicy, path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->key, "/index.html") << path;
    EXPECT_EQ(response->body, "<!doctype html><title>loader</title>");
    EXPECT_EQ(response->content_type, "text/html");
    EXPECT_EQ(response->content_security_policy,
              "default-src 'self'; script-src 'self' " + std::string(kLoaderHash) +
                  "; style-src 'self'; img-src 'self'; connect-src https: http://localhost:* "
                  "http://127.0.0.1:*");
  }
}

// The chain as the cases show it: an exact key, then the path with ".html", then the path's
// index.html, and otherwise the loader page; "/../index.html" and a path below a script file both
// end at the loader. Only text/html answers carry a policy.
TEST_F(LocalPagesTest, FallbackChain) {
  struct {
    const char* path;
    const char* key;
    const char* content_type;
  } const cases[] = {
      {"/loader.js", "/loader.js", "text/javascript"},
      {"/loader.css", "/loader.css", "text/css"},
      {"/about", "/about.html", "text/html"},
      {"/settings", "/settings/index.html", "text/html"},
      {"/favicon.ico", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
      {"/loader.js/index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto response = serve_local_page(assets, kPolicy, c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->key, c.key) << c.path;
    EXPECT_EQ(response->content_type, c.content_type) << c.path;
    EXPECT_EQ(response->content_security_policy.has_value(),
              std::string_view(c.content_type) == "text/html")
        << c.path;
  }
}

// The page's own hash follows the global one inside script-src, and the directive still ends in
// its semicolon, so the later directives stay in place.
TEST_F(LocalPagesTest, PageHashesJoinTheGlobalOnes) {
  auto response = serve_local_page(assets, kPolicy, "/about");
  ASSERT_TRUE(response);
  EXPECT_NE(response->content_security_policy->find("script-src 'self' " +
                                                    std::string(kLoaderHash) + " 'sha256-about';"),
            std::string::npos)
      << *response->content_security_policy;
}

// Two of five streams are damaged, so list() keeps three and "/about" falls through to the loader.
// Once the loader's own stream is damaged too, an unknown path has nowhere left to land and the
// answer is empty.
TEST_F(LocalPagesTest, DamagedStreamIsAnsweredLikeAMissingFile) {
  // Cut the stream of /about.html short and flip bits in /loader.css.
  std::vector<std::uint8_t> cut(streams.back().begin(), streams.back().end() - 3);
  // streams.back() is the /about.html stream, the last one stored; without its last three bytes it
  // no longer decodes.
  assets.files[4].brotli = cut;
  std::vector<std::uint8_t> flipped(assets.files[2].brotli.begin(), assets.files[2].brotli.end());
  for (std::uint8_t& byte : flipped) byte ^= 0x5a;
  assets.files[2].brotli = flipped;

  EXPECT_EQ(assets.get("/about.html"), std::nullopt);
  EXPECT_EQ(assets.get("/loader.css"), std::nullopt);
  EXPECT_EQ(assets.list().size(), 3u);
  auto response = serve_local_page(assets, kPolicy, "/about");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->key, "/index.html");

  assets.files[0].brotli = cut;
  EXPECT_EQ(serve_local_page(assets, kPolicy, "/favicon.ico"), std::nullopt);
}

// Hashes are appended, space separated and in the order given, to the existing script-src; without
// one, a new "script-src 'self'" directive carrying them goes at the end. Matching ignores letter
// case and surrounding whitespace, empty directives are dropped, the directive name keeps its
// case, and script-src-elem does not count. An empty hash list leaves both shapes of policy as
// they were.
TEST(ScriptHashes, AddedToScriptSrcOrAsANewDirective) {
  struct {
    const char* policy;
    std::vector<std::string> hashes;
    const char* expected;
  } const cases[] = {
      {"default-src 'self'; script-src 'self'",
       {"'h1'", "'h2'"},
       "default-src 'self'; script-src 'self' 'h1' 'h2'"},
      {"default-src 'self'", {"'h1'"}, "default-src 'self'; script-src 'self' 'h1'"},
      {" Script-Src 'self' ;;img-src 'self'; ", {"'h1'"}, "Script-Src 'self' 'h1'; img-src 'self'"},
      {"script-src-elem 'none'", {"'h1'"}, "script-src-elem 'none'; script-src 'self' 'h1'"},
      {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
      {"default-src 'self'", {}, "default-src 'self'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy_with_script_hashes(c.policy, c.hashes), c.expected) << c.policy;
  }
}

// The package version of the context is parsed with the same strict reader.
TEST(SemanticVersions, StrictMajorMinorPatch) {
  auto v = parse_semantic_version("0.8.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::tie(v->major, v->minor, v->patch), std::make_tuple(0u, 8u, 0u));
  EXPECT_EQ(v->pre_release, "");
  EXPECT_EQ(v->build, "");

  // Hyphens are allowed inside a pre-release identifier, and build identifiers may keep leading
  // zeros.
  v = parse_semantic_version("1.20.3-rc.1-x+build.007");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::tie(v->major, v->minor, v->patch), std::make_tuple(1u, 20u, 3u));
  EXPECT_EQ(v->pre_release, "rc.1-x");
  EXPECT_EQ(v->build, "build.007");

  // The largest unsigned 64-bit value is accepted as a component; one more, in the list below,
  // overflows and is rejected.
  EXPECT_EQ(parse_semantic_version("18446744073709551615.0.0")->major, 18446744073709551615u);

  // Rejected: a wrong count of components, a prefix, leading zeros in numbers or numeric
  // pre-release identifiers, empty pre-release or build parts, an empty identifier, characters
  // outside letters, digits, dots and hyphens, a second plus sign, surrounding spaces, signs and
  // non-digits.
  for (const char* bad : {"", "0.8", "0.8.0.1", "v0.8.0", "00.8.0", "0.08.0", "0.8.01", "0.8.0-",
                          "0.8.0+", "0.8.0-rc..1", "0.8.0-01", "0.8.0-rc_1", "0.8.0+a+b", " 0.8.0",
                          "0.8.0 ", "0.-8.0", "18446744073709551616.0.0", "1.2.x"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace quillpost::platform
