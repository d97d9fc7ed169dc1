// The update endpoint's address and the reading of its answers.
#include "update_offer.h"

#include <gtest/gtest.h>

namespace quillpost::platform::updater {
namespace {

// Every answer is compared against this running version, and it also fills the offer's
// current_version.
const SemanticVersion kRunning = *parse_semantic_version("0.8.0");

// Builds the smallest accepted body. The version and url are pasted in unescaped, so a test can
// inject escape sequences or long text.
std::string answer(std::string_view version, std::string_view url = "https://u.example/p.tar") {
  return "{\"version\": \"" + std::string(version) + "\", \"url\": \"" + std::string(url) +
         "\", \"signature\": \"c2ln\"}";
}

// Each placeholder is replaced by the matching argument, and the rest of the template is kept.
TEST(UpdateOfferTest, FillsTheEndpointTemplate) {
  EXPECT_EQ(fill_endpoint("http://127.0.0.1:1/api/desktop/update/{{target}}/{{arch}}/"
                          "{{current_version}}",
                          "linux", "x86_64", "0.8.0"),
            "http://127.0.0.1:1/api/desktop/update/linux/x86_64/0.8.0");
}

// Newer includes a pre-release of a higher patch and a newer version with build metadata. Not
// newer: the same version, the same with build metadata (ignored when comparing), its own
// pre-release (lower) and an older one. A 204 with an empty body means no update, not a failure.
TEST(UpdateOfferTest, OnlyANewerVersionIsAnOffer) {
  auto offer = read_offer_answer(
      200,
      R"({"version": "0.9.0", "url": "https://u.example/p.tar", "signature": "c2ln",
          "notes": "Faster.", "pub_date": "2026-12-01T00:00:00Z"})",
      kRunning);
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.9.0");
  EXPECT_EQ((*offer)->current_version, "0.8.0");
  EXPECT_EQ((*offer)->package_url, "https://u.example/p.tar");
  EXPECT_EQ((*offer)->signature, "c2ln");
  EXPECT_EQ((*offer)->notes, "Faster.");

  for (const char* newer : {"0.8.1", "0.8.1-alpha", "1.0.0", "0.9.0+7"}) {
    auto result = read_offer_answer(200, answer(newer), kRunning);
    ASSERT_TRUE(result.ok()) << newer << ": " << result.error();
    EXPECT_TRUE(result->has_value()) << newer;
  }
  for (const char* not_newer : {"0.8.0", "0.8.0+build.9", "0.8.0-rc.1", "0.7.99"}) {
    auto result = read_offer_answer(200, answer(not_newer), kRunning);
    ASSERT_TRUE(result.ok()) << not_newer << ": " << result.error();
    EXPECT_FALSE(result->has_value()) << not_newer;
  }
  auto none = read_offer_answer(204, "", kRunning);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// Unknown keys and a null notes value are accepted, but a key that is read must still have the
// right type.
TEST(UpdateOfferTest, KeysThisProgramDoesNotReadAreIgnored) {
  auto offer = read_offer_answer(
      200,
      R"({"version": "0.9.0", "url": "https://u.example/p.tar", "signature": "c2ln",
          "platforms": {"linux-x86_64": {}}, "rollout": 0.5, "notes": null})",
      kRunning);
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.9.0");
  // The keys it reads are still checked.
  EXPECT_FALSE(
      read_offer_answer(200, R"({"version": 9, "url": "https://u.example/p", "signature": "c2ln",
                            "platforms": {}})",
                        kRunning)
          .ok());
}

// The server's text is quoted with its escapes kept as text, so an embedded newline cannot start a
// fake log line. Long text is cut so the whole error stays under 300 characters.
TEST(UpdateOfferTest, AServerTextInAFailureIsEscapedAndCut) {
  auto split = read_offer_answer(200, answer("1.0.0\\n[updates] fake"), kRunning);
  ASSERT_FALSE(split.ok());
  EXPECT_EQ(split.error(),
            "The update server sent an invalid answer: \"1.0.0\\n[updates] fake\" is not a "
            "semantic version");
  auto long_text = read_offer_answer(200, answer(std::string(5000, 'v')), kRunning);
  ASSERT_FALSE(long_text.ok());
  EXPECT_LT(long_text.error().size(), 300u) << long_text.error();
}

// Each of these fails: statuses other than 200 and 204, an empty or non-object body, trailing
// junk, missing or mistyped keys, an empty signature, partial or prefixed versions, file, ftp or
// relative URLs, non-string notes, and invalid UTF-8.
TEST(UpdateOfferTest, AnythingElseIsAFailure) {
  struct Case {
    long status;
    std::string body;
  };
  const Case cases[] = {
      {500, answer("0.9.0")},
      {404, ""},
      {202, answer("0.9.0")},
      {200, ""},
      {200, "garbage"},
      {200, "[]"},
      {200, answer("0.9.0") + "x"},
      {200, R"({"version": 9, "url": "https://u.example/p", "signature": "c2ln"})"},
      {200, R"({"url": "https://u.example/p", "signature": "c2ln"})"},
      {200, R"({"version": "0.9.0", "signature": "c2ln"})"},
      {200, R"({"version": "0.9.0", "url": "https://u.example/p"})"},
      {200, R"({"version": "0.9.0", "url": "https://u.example/p", "signature": ""})"},
      {200, answer("0.9")},
      {200, answer("v0.9.0")},
      {200, answer("0.9.0", "file:///etc/passwd")},
      {200, answer("0.9.0", "ftp://u.example/p.tar")},
      {200, answer("0.9.0", "/relative/p.tar")},
      {200, R"({"version": "0.9.0", "url": "https://u.example/p", "signature": "c2ln",
                "notes": 5})"},
      {200,
       "{\"version\": \"0.9.0\xff\", \"url\": \"https://u.example/p\", \"signature\": "
       "\"c2ln\"}"},
  };
  for (const auto& test : cases) {
    auto result = read_offer_answer(test.status, test.body, kRunning);
    EXPECT_FALSE(result.ok()) << test.status << " " << test.body;
  }
}

// Each adjacent pair must compare in both directions. Numeric identifiers compare as numbers
// (beta.2 before beta.11, 2.0.0 before 10.0.0), a pre-release sorts before its release, and a
// shorter pre-release wins on an equal prefix. Build metadata is ignored by the comparison but
// kept in the text.
TEST(SemanticVersionOrderTest, FollowsPrecedence) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.2.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = *parse_semantic_version(ascending[i]);
    auto higher = *parse_semantic_version(ascending[i + 1]);
    EXPECT_LT(compare_semantic_versions(lower, higher), 0) << ascending[i];
    EXPECT_GT(compare_semantic_versions(higher, lower), 0) << ascending[i];
  }
  EXPECT_EQ(compare_semantic_versions(*parse_semantic_version("1.0.0+a"),
                                      *parse_semantic_version("1.0.0+b")),
            0);
  EXPECT_EQ(semantic_version_text(*parse_semantic_version("1.2.3-rc.1+b.7")), "1.2.3-rc.1+b.7");
}

}  // namespace
}  // namespace quillpost::platform::updater
