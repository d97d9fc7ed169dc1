// The URL parser against the Web Platform Tests' URL data (tests/fixtures/url/): every case's
// href, origin or failure, and the host that UTS #46 ToASCII makes of each domain.

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quillpost/platform/url.h"

namespace quillpost::platform {
namespace {

// Cases that a later change of the URL Standard made obsolete, keyed by input and base, with
// the href the parser now gives. The data strips the spaces that end an opaque path before a
// query or fragment; the Standard since percent-encodes the last such space instead, so that
// the path keeps its spaces and still survives serialising without the query or fragment.
struct Superseded {
  std::string href;
  std::string reason;
};
const std::map<std::pair<std::string, std::string>, Superseded>& superseded_cases() {
  static const std::string kOpaqueSpace =
      "a space just before ? or # in an opaque path is now encoded as %20, not stripped";
  static const std::map<std::pair<std::string, std::string>, Superseded> cases = {
      {{"non-special:opaque  ?hi", ""}, {"non-special:opaque %20?hi", kOpaqueSpace}},
      {{"non-special:opaque  #hi", ""}, {"non-special:opaque %20#hi", kOpaqueSpace}},
  };
  return cases;
}

nlohmann::json load_cases(const std::string& name) {
  std::ifstream file(std::string(QUILLPOST_SOURCE_DIR) + "/tests/fixtures/url/" + name);
  EXPECT_TRUE(file.is_open());
  return nlohmann::json::parse(file);
}

Result<Url> parse_case(const std::string& input, const std::optional<std::string>& base) {
  if (!base) return parse_url(input);
  Result<Url> parsed_base = parse_url(*base);
  if (!parsed_base) return error("base: " + parsed_base.error());
  return join_url(*parsed_base, input);
}

TEST(UrlConformance, WebPlatformTestsUrlData) {
  const nlohmann::json cases = load_cases("urltestdata.json");
  ASSERT_TRUE(cases.is_array());
  int run = 0;
  for (const nlohmann::json& c : cases) {
    if (!c.is_object()) continue;  // a comment line
    const std::string input = c.at("input").get<std::string>();
    const std::optional<std::string> base =
        c.at("base").is_null() ? std::nullopt : std::optional(c.at("base").get<std::string>());
    SCOPED_TRACE("input: " + nlohmann::json(input).dump() +
                 ", base: " + nlohmann::json(c.at("base")).dump());
    ++run;
    const Result<Url> url = parse_case(input, base);
    const auto superseded = superseded_cases().find({input, base.value_or("")});
    if (superseded != superseded_cases().end()) {
      SCOPED_TRACE("superseded: " + superseded->second.reason);
      ASSERT_TRUE(url.ok()) << url.error();
      EXPECT_EQ(url->href(), superseded->second.href);
      continue;
    }
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.at("href").get<std::string>());
    if (c.contains("origin")) {
      EXPECT_EQ(origin_text(origin_of(*url)), c.at("origin").get<std::string>());
    }
  }
  EXPECT_GT(run, 0);
}

// Domains where the parser keeps ICU's answer, as WebKit does, over the data's: ICU holds
// every label of a domain with right-to-left text to the bidi rule, so an all-digit label
// there fails; the data expects ASCII labels to be spared, which the Standard has not settled.
const std::map<std::string, std::string>& icu_bidi_cases() {
  static const std::map<std::string, std::string> cases = {
      {"1.\u064a", "the label \"1\" starts with a digit in a domain with Arabic text"},
  };
  return cases;
}

TEST(UrlConformance, WebPlatformTestsToAsciiData) {
  const nlohmann::json cases = load_cases("toascii.json");
  ASSERT_TRUE(cases.is_array());
  for (const nlohmann::json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    SCOPED_TRACE("input: " + nlohmann::json(input).dump());
    const Result<Url> url = parse_url("https://" + input + "/x");
    if (const auto kept = icu_bidi_cases().find(input); kept != icu_bidi_cases().end()) {
      SCOPED_TRACE("kept: " + kept->second);
      ASSERT_FALSE(url.ok()) << url->href();
      EXPECT_EQ(url.error(), "invalid domain (bidi rule)");
      continue;
    }
    if (c.at("output").is_null()) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url_host(*url), c.at("output").get<std::string>());
  }
}

}  // namespace
}  // namespace quillpost::platform
