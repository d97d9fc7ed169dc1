#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_message.h"
#include "quillpost/platform/json.h"

namespace quillpost::platform {
namespace {

// The isolated script's message: the document's address and the page's call as JSON text.
std::string message(const std::string& url, const Json& call) {
  return Json{{"url", url}, {"call", call.dump()}}.dump();
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(Base64Test, KnownVectorsBothWays) {
  // RFC 4648's test vectors: every length of the last group, with its padding.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // The high bytes land on the last two letters of the alphabet.
  EXPECT_EQ(base64_encode({0xfb, 0xff, 0xbf}), "+/+/");
  for (std::size_t length : {all.size(), all.size() - 1, all.size() - 2}) {
    Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    auto decoded = base64_decode(base64_encode(part));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, part);
  }
}

TEST(Base64Test, RefusesMalformedText) {
  for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zm9v=", "Zm 9v", "Zm-v", "Zm_v",
                               "Z=g=", "Zm9v\n", "Zg==Zg=="}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(base64_decode(bad).has_value());
  }
}

TEST(BridgeMessageTest, ReadsJsonAndBytePayloads) {
  auto json = parse_bridge_message(
      message("http://127.0.0.1:47810/inbox?x=1",
              {{"id", 7}, {"name", "set_unread_count"}, {"payload", {{"json", {{"count", 3}}}}}}));
  ASSERT_TRUE(json.ok()) << json.error();
  EXPECT_EQ(json->name, "set_unread_count");
  EXPECT_EQ(json->document_url, "http://127.0.0.1:47810/inbox?x=1");
  EXPECT_EQ(std::get<Json>(json->payload), (Json{{"count", 3}}));

  auto bytes = parse_bridge_message(
      message("quillpost://localhost/index.html",
              {{"id", 8}, {"name", "read_mail_file"}, {"payload", {{"bytes", "AP8Kgw=="}}}}));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::get<Bytes>(bytes->payload), (Bytes{0x00, 0xff, 0x0a, 0x83}));

  auto empty_bytes = parse_bridge_message(
      message("http://127.0.0.1:47810/", {{"name", "x"}, {"payload", {{"bytes", ""}}}}));
  ASSERT_TRUE(empty_bytes.ok()) << empty_bytes.error();
  EXPECT_EQ(std::get<Bytes>(empty_bytes->payload), Bytes{});
}

TEST(BridgeMessageTest, PayloadValuesPassAsTheyCame) {
  // (payload, the JSON payload the command receives)
  const std::vector<std::pair<Json, Json>> cases = {
      {Json::object(), Json::object()},  // neither kind: an empty object
      {{{"json", nullptr}}, nullptr},
      {{{"json", Json::array({1, 2})}}, Json::array({1, 2})},
      {{{"json", "text"}}, "text"},
      {{{"json", {{"nested", {{"deep", true}}}}}}, {{"nested", {{"deep", true}}}}},
      {{{"json", 1}, {"other", 2}}, 1},
  };
  for (const auto& [payload, expected] : cases) {
    SCOPED_TRACE(payload.dump());
    auto call = parse_bridge_message(
        message("http://127.0.0.1:47810/", {{"name", "n"}, {"payload", payload}}));
    ASSERT_TRUE(call.ok()) << call.error();
    EXPECT_EQ(std::get<Json>(call->payload), expected);
  }
}

TEST(BridgeMessageTest, RefusesMalformedMessages) {
  const Json good_call = {{"name", "n"}, {"payload", Json::object()}};
  // (message text, the error it gets)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "malformed bridge message"},
      {"not json", "malformed bridge message"},
      {"[]", "malformed bridge message"},
      {R"({"call": "{}"})", "malformed bridge message"},
      {Json{{"url", "u"}}.dump(), "malformed bridge message"},
      {Json{{"url", 5}, {"call", good_call.dump()}}.dump(), "malformed bridge message"},
      // The call must come as text, not as an object of its own.
      {Json{{"url", "u"}, {"call", good_call}}.dump(), "malformed bridge message"},
      {Json{{"url", "u"}, {"call", "{oops"}}.dump(), "malformed bridge call"},
      {Json{{"url", "u"}, {"call", "[1]"}}.dump(), "malformed bridge call"},
      {message("u", {{"payload", Json::object()}}), "malformed bridge call"},
      {message("u", {{"name", 1}, {"payload", Json::object()}}), "malformed bridge call"},
      {message("u", {{"name", "n"}}), "malformed bridge call"},
      {message("u", {{"name", "n"}, {"payload", "text"}}), "malformed bridge call"},
      {message("u", {{"name", "n"}, {"payload", {{"bytes", 12}}}}), "malformed bridge call"},
      {message("u", {{"name", "n"}, {"payload", {{"bytes", "Zm9"}}}}),
       "malformed bridge call: bad base64 payload"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto call = parse_bridge_message(text);
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error(), expected);
  }
}

TEST(BridgeMessageTest, AnswersInTheirThreeForms) {
  EXPECT_EQ(Json::parse(encode_bridge_answer(Json{{"a", Json::array({1, nullptr})}})),
            (Json{{"value", {{"a", Json::array({1, nullptr})}}}}));
  EXPECT_EQ(Json::parse(encode_bridge_answer(Json(nullptr))), (Json{{"value", nullptr}}));
  EXPECT_EQ(Json::parse(encode_bridge_answer(error("Command x not allowed by ACL"))),
            (Json{{"error", "Command x not allowed by ACL"}}));
  EXPECT_EQ(Json::parse(encode_bridge_answer(Bytes{0x00, 0xff, 0x0a, 0x83})),
            (Json{{"bytes", "AP8Kgw=="}}));
  EXPECT_EQ(Json::parse(encode_bridge_answer(Bytes{})), (Json{{"bytes", ""}}));
}

TEST(BridgeMessageTest, TextThatIsNotUtf8IsReplacedNotRefused) {
  std::string answer = encode_bridge_answer(Json("bad \xff byte"));
  Json parsed = Json::parse(answer);
  EXPECT_EQ(parsed["value"], "bad \xEF\xBF\xBD byte");
  Json failure = Json::parse(encode_bridge_answer(error("no \xc3 file")));
  EXPECT_EQ(failure["error"], "no \xEF\xBF\xBD file");
}

}  // namespace
}  // namespace quillpost::platform
