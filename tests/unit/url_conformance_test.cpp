// The URL parser against the Web Platform Tests' URL parsing data
// (tests/fixtures/url/urltestdata.json): every case's href, origin or failure.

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

nlohmann::json load_cases() {
  std::ifstream file(std::string(QUILLPOST_SOURCE_DIR) + "/tests/fixtures/url/urltestdata.json");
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
  const nlohmann::json cases = load_cases();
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

}  // namespace
}  // namespace quillpost::platform
