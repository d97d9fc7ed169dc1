#include "document_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillpost/platform/url.h"

namespace quillpost::platform {
namespace {

UrlOrigin origin_from(std::string_view text) {
  Result<Url> url = parse_url(text);
  EXPECT_TRUE(url.ok()) << text;
  return url ? origin_of(*url) : UrlOrigin{};
}

// The rule list as (url-filter, action) pairs, checking that every rule is a top-frame
// document rule.
std::vector<std::pair<std::string, std::string>> rules_of(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const nlohmann::json& rule : nlohmann::json::parse(text)) {
    EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json::array({"document"}));
    EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json::array({"top-frame"}));
    out.emplace_back(rule["trigger"]["url-filter"], rule["action"]["type"]);
  }
  return out;
}

TEST(DocumentRules, BlockEveryTopFrameDocumentButTheOwnOnes) {
  const auto rules = rules_of(top_frame_document_rules({origin_from("http://127.0.0.1:47810"),
                                                        origin_from("https://[::1]:8443/x"),
                                                        origin_from("mailto:a@example.com")}));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {".*", "block"},
      {"^quillpost://localhost/", "ignore-previous-rules"},
      {"^about:", "ignore-previous-rules"},
      // Dots and brackets are literal; the "/" after the port ends the host, so a longer
      // host or another port does not match.
      {"^http://127\\.0\\.0\\.1:47810/", "ignore-previous-rules"},
      {"^blob:http://127\\.0\\.0\\.1:47810/", "ignore-previous-rules"},
      {"^https://\\[::1\\]:8443/", "ignore-previous-rules"},
      {"^blob:https://\\[::1\\]:8443/", "ignore-previous-rules"},
  };
  EXPECT_EQ(rules, expected);
}

}  // namespace
}  // namespace quillpost::platform
