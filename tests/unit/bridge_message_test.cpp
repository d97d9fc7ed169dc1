/*
 * Checks the message format of the bridge between a page and the program, and its admission step.
 * A message is three newline-ended lines (the document's address, origin and place), then the
 * command name as a JSON string and, with no separator, a payload tagged j for JSON or b for
 * base64 bytes. read_bridge_head splits off the head and leaves the payload as text, and
 * read_bridge_payload decodes it. admit_bridge_call applies the size limit first, then the grant
 * for the caller's address, origin, place and window, and only then reads the arguments.
 * encode_bridge_answer wraps a result as a JSON object holding value, error or bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "bridge_message.h"
#include "quillpost/platform/json.h"

namespace quillpost::platform {
namespace {

// The isolated script's message: the document's address, origin and place, then the page's
// call.
std::string message(const std::string& url, const std::string& origin, const std::string& name,
                    const std::string& payload, std::string_view place = kTopDocument) {
  // The name goes through Json, so quotes and escapes in it arrive as in a JSON string; place
  // defaults to the top document.
  return url + "\n" + origin + "\n" + std::string(place) + "\n" + Json(name).dump() + payload;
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
  // Lengths 256, 255 and 254 leave 1, 0 and 2 bytes for the last group of three, so each padding
  // form is decoded back.
  for (std::size_t length : {all.size(), all.size() - 1, all.size() - 2}) {
    Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    auto decoded = base64_decode(base64_encode(part));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, part);
  }
}

TEST(Base64Test, RefusesMalformedText) {
  // Refused: missing, short or extra padding, padding alone or in the middle, a space, the
  // URL-safe letters - and _, a trailing newline, and a second group after padding.
  for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zm9v=", "Zm 9v", "Zm-v", "Zm_v",
                               "Z=g=", "Zm9v\n", "Zg==Zg=="}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(base64_decode(bad).has_value());
  }
}

TEST(BridgeMessageTest, HeadNamesTheCallerAndTheCommandAndLeavesThePayloadUnread) {
  // The payload is not valid JSON, yet the head reads, because read_bridge_head does not parse
  // past the name.
  auto head = read_bridge_head(message("http://127.0.0.1:47810/inbox?x=1", "http://127.0.0.1:47810",
                                       "set_unread_count", "j{\"count\": oops"));
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->document_url, "http://127.0.0.1:47810/inbox?x=1");
  EXPECT_EQ(head->document_origin, "http://127.0.0.1:47810");
  EXPECT_TRUE(head->top_document);
  EXPECT_EQ(head->name, "set_unread_count");
  EXPECT_EQ(head->payload, "j{\"count\": oops");

  // Names are JSON strings: escapes are read, a quote inside does not end them.
  auto escaped = read_bridge_head(message("u", "null", "a\"b\\\n\u00e9", "j{}", kFramedDocument));
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  EXPECT_FALSE(escaped->top_document);
  EXPECT_EQ(escaped->name, "a\"b\\\n\u00e9");
  EXPECT_EQ(escaped->document_origin, "null");
  EXPECT_EQ(escaped->payload, "j{}");
}

TEST(BridgeMessageTest, RefusesMalformedHeads) {
  // (message text, the error it gets)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "malformed bridge message"},
      {"http://a/", "malformed bridge message"},
      {"http://a/\nhttp://a", "malformed bridge message"},
      {"http://a/\nhttp://a\n\"n\"j{}", "malformed bridge message"},
      {"http://a/\nhttp://a\nTop\n\"n\"j{}", "malformed bridge message"},
      {"http://a/\nhttp://a\ntop\n", "malformed bridge call"},
      {"http://a/\nhttp://a\ntop\nname", "malformed bridge call"},
      {"http://a/\nhttp://a\ntop\n\"unterminated", "malformed bridge call"},
      {"http://a/\nhttp://a\ntop\n\"bad escape \\x\"j{}", "malformed bridge call"},
      {"http://a/\nhttp://a\ntop\n5j{}", "malformed bridge call"},
  };
  // Too few lines, or a place that is not an exact place word (Top fails), gives the message
  // error. A head that reads but whose name is missing, unquoted, unterminated, badly escaped or a
  // number gives the call error.
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto head = read_bridge_head(text);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error(), expected);
  }
}

TEST(BridgeMessageTest, PayloadsInBothKinds) {
  // (payload text, the payload the command receives)
  const std::vector<std::pair<std::string, CommandPayload>> cases = {
      {"j{}", Json::object()},
      {"j{\"count\":3}", Json{{"count", 3}}},
      {"jnull", Json(nullptr)},
      {"j[1,2]", Json::array({1, 2})},
      {"j\"text\"", Json("text")},
      {"j{\"nested\":{\"deep\":true}}", Json{{"nested", {{"deep", true}}}}},
      {"bAP8Kgw==", Bytes{0x00, 0xff, 0x0a, 0x83}},
      {"b", Bytes{}},
  };
  // A leading j parses the rest as JSON of any kind, null and arrays included; a leading b decodes
  // base64, and b alone gives zero bytes.
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto payload = read_bridge_payload(text);
    ASSERT_TRUE(payload.ok()) << payload.error();
    EXPECT_EQ(*payload, expected);
  }
}

TEST(BridgeMessageTest, LoneSurrogatesBecomeReplacementCharacters) {
  // (JSON text as the page's script writes it, the text it is read as)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("x\ud800")", R"("x\uFFFD")"},
      {R"("\udc00y")", R"("\uFFFDy")"},
      {R"("\uD83D")", R"("\uFFFD")"},
      {R"("\ud83d\ud83d\udce8")", R"("\uFFFD\ud83d\udce8")"},  // the pair after it is whole
      {R"("\ud83d\udce8")", R"("\ud83d\udce8")"},
      {R"("\udce8\ud83d")", R"("\uFFFD\uFFFD")"},
      {R"("\ud800\n")", R"("\uFFFD\n")"},
      {R"("\\ud800")", R"("\\ud800")"},  // an escaped backslash, then plain text
      {R"("\u0041\u00e9")", R"("\u0041\u00e9")"},
      {R"("\ud80")", R"("\ud80")"},  // not an escape: the reader refuses it
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(replace_lone_surrogate_escapes(text), expected);
  }
  // A title cut inside an emoji is read with U+FFFD, in the name as in the payload.
  auto payload = read_bridge_payload(R"(j{"title":"New \ud83d","body":"\udce8!"})");
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ(*payload, CommandPayload(Json{{"title", "New \uFFFD"}, {"body", "\uFFFD!"}}));
  auto head = read_bridge_head("http://a/\nhttp://a\nframe\n\"lone surrogate \\ud800\"j{}");
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->name, "lone surrogate \uFFFD");
}

TEST(BridgeMessageTest, UnreadableJsonReachesTheArgumentReaders) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"j", "parse error"},
      {"j{oops", "parse error"},
      {"j{} trailing", "parse error"},
      {R"(j{"a":"\ud80"})", "parse error"},
      {R"(j{"a":1e400})", "number overflow"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    auto payload = read_bridge_payload(text);
    ASSERT_TRUE(payload.ok()) << payload.error();
    const auto* unreadable = std::get_if<UnreadablePayload>(&*payload);
    ASSERT_NE(unreadable, nullptr);
    EXPECT_TRUE(unreadable->reason.starts_with(reason)) << unreadable->reason;
  }
}

TEST(BridgeMessageTest, RefusesMalformedPayloads) {
  // Unlike bad JSON, a missing or unknown tag and bad base64 refuse the call outright.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "malformed bridge call"},
      {"x{}", "malformed bridge call"},
      {"{}", "malformed bridge call"},
      {"bZm9", "malformed bridge call: bad base64 payload"},
      {"bZm 9v", "malformed bridge call: bad base64 payload"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto payload = read_bridge_payload(text);
    ASSERT_FALSE(payload.ok());
    EXPECT_EQ(payload.error(), expected);
  }
}

TEST(BridgeMessageTest, SizeLimitComesBeforeAnythingIsRead) {
  // The head of a message whose argument is a single JSON string, left open after j".
  const std::string head = "http://127.0.0.1:47810/\nhttp://127.0.0.1:47810\ntop\n\"n\"j\"";
  // A JSON string argument that fills the message to `size` bytes.
  auto of_size = [&](std::size_t size) {
    // For size 100 the filler is 100 - head.size() - 1 x's, leaving one byte for the closing
    // quote, so the text is exactly 100 bytes.
    return head + std::string(size - head.size() - 1, 'x') + "\"";
  };
  // A message of exactly kMaxBridgeMessageBytes is accepted; one byte more is refused.
  auto at_limit = read_bridge_head(of_size(kMaxBridgeMessageBytes));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->name, "n");

  auto over = read_bridge_head(of_size(kMaxBridgeMessageBytes + 1));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kBridgeMessageTooLarge);
  // Refused for its size even when nothing in it could be read.
  auto garbage = read_bridge_head(std::string(kMaxBridgeMessageBytes + 1, '\xff'));
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), kBridgeMessageTooLarge);
}

// Admission against one grant: set_unread_count for the hosted origin and the local pages in
// window "main".
class BridgeAdmissionTest : public testing::Test {
 protected:
  void SetUp() override {
    CommandPermission allow;
    allow.identifier = "allow-set-unread-count";
    allow.commands_allowed = {"set_unread_count"};
    table["__app-acl__"].permissions.emplace(allow.identifier, allow);
    OriginGrant grant;
    grant.identifier = "hosted-origin";
    grant.remote_urls = {"http://127.0.0.1:47810/*"};
    grant.local = true;
    grant.windows = {"main"};
    grant.permissions = {"allow-set-unread-count"};
    ASSERT_TRUE(access.add_grant(grant).ok());
  }

  Result<AdmittedCall> admit(const std::string& text, std::string_view window = "main") {
    return admit_bridge_call(text, window, access, [](const Url& url) {
      return url.scheme == "quillpost" && url.host == "localhost";
    });
  }

  // table is declared first, so it is built before access, which is constructed from it.
  PermissionTable table;
  AccessControl access{table};
};

constexpr const char* kHosted = "http://127.0.0.1:47810/inbox";
constexpr const char* kHostedOrigin = "http://127.0.0.1:47810";
// The refusal every denied caller gets, whatever its arguments hold.
const std::string kRefused = "Command set_unread_count not allowed by ACL";

TEST_F(BridgeAdmissionTest, GrantedCallerGetsItsArgumentsRead) {
  auto call = admit(message(kHosted, kHostedOrigin, "set_unread_count", "j{\"count\":3}"));
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->name, "set_unread_count");
  // grant is the identifier of the OriginGrant that admitted the call.
  EXPECT_EQ(call->grant, "hosted-origin");
  EXPECT_EQ(std::get<Json>(call->payload), (Json{{"count", 3}}));

  // A local page in the top document is admitted through the grant's local flag and the predicate.
  auto loader = admit(message("quillpost://localhost/index.html", "quillpost://localhost",
                              "set_unread_count", "j{}"));
  EXPECT_TRUE(loader.ok()) << loader.error();

  // A hosted document in a frame of its own page keeps its grant.
  auto framed = admit(message(kHosted, kHostedOrigin, "set_unread_count", "j{}", kFramedDocument));
  EXPECT_TRUE(framed.ok()) << framed.error();

  // Arguments that cannot be read are the command's to answer, as argument faults.
  auto bad_args = admit(message(kHosted, kHostedOrigin, "set_unread_count", "j{oops"));
  ASSERT_TRUE(bad_args.ok()) << bad_args.error();
  EXPECT_TRUE(std::holds_alternative<UnreadablePayload>(bad_args->payload));
}

TEST_F(BridgeAdmissionTest, PermissionIsTestedBeforeTheArgumentsAreRead) {
  // Every one of these carries arguments that cannot be read: the refusal is the permission's.
  // (document address, its security origin, window)
  const std::vector<std::tuple<std::string, std::string, std::string>> callers = {
      {"http://127.0.0.1:47812/child", "http://127.0.0.1:47812", "main"},
      {"http://127.0.0.2:47810/", "http://127.0.0.2:47810", "main"},
      {kHosted, kHostedOrigin, "popup-1"},
      // Sandboxed documents: the hosted address, an opaque origin.
      {kHosted, "null", "main"},
      {"quillpost://localhost/index.html", "null", "main"},
      {"about:srcdoc", kHostedOrigin, "main"},
      {"not an address", kHostedOrigin, "main"},
  };
  // Each caller differs from the grant in one way: port, host, window, an opaque origin with a
  // granted address, or a granted origin with an address that is srcdoc or cannot be parsed. The
  // address and origin must both match. Each carries j{oops, yet gets kRefused, not an argument
  // fault.
  for (const auto& [url, origin, window] : callers) {
    SCOPED_TRACE(url + " " + origin + " " + window);
    auto call = admit(message(url, origin, "set_unread_count", "j{oops"), window);
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error(), kRefused);
  }
  // The program's own page framed by another document has no local grant.
  auto framed_loader = admit(message("quillpost://localhost/index.html", "quillpost://localhost",
                                     "set_unread_count", "j{oops", kFramedDocument));
  ASSERT_FALSE(framed_loader.ok());
  EXPECT_EQ(framed_loader.error(), kRefused);
  // An unknown command is refused by name before its bad base64 is looked at.
  auto unknown = admit(message(kHosted, kHostedOrigin, "no_such_command", "bnot base64"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Command no_such_command not allowed by ACL");
}

TEST_F(BridgeAdmissionTest, LongNamesAreCutInTheRefusal) {
  // The echoed name is cut to kMaxEchoedNameBytes bytes and ended with an ellipsis, so the error
  // stays short however long the name is.
  const std::string name(100000, 'n');
  auto call = admit(message("http://127.0.0.1:47812/", "http://127.0.0.1:47812", name, "j{}"));
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error(),
            "Command " + std::string(kMaxEchoedNameBytes, 'n') + "\u2026 not allowed by ACL");
}

TEST_F(BridgeAdmissionTest, OversizedMessagesAreRefusedWhoeverSendsThem) {
  // big alone fills the limit, so with the head and quotes every message is over it; the size
  // refusal comes before the grant is checked, granted caller or not.
  const std::string big(kMaxBridgeMessageBytes, 'x');
  for (const char* url : {kHosted, "http://127.0.0.1:47812/"}) {
    SCOPED_TRACE(url);
    auto call = admit(message(url, kHostedOrigin, "set_unread_count", "j\"" + big + "\""));
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error(), kBridgeMessageTooLarge);
  }
}

TEST(BridgeMessageTest, AnswersInTheirThreeForms) {
  // A Json result comes back as value, an error as error, and bytes as base64 under bytes, with
  // zero bytes as an empty string. The JsonText case below compares raw text rather than
  // reparsing, which shows the command's text is inserted unchanged.
  EXPECT_EQ(Json::parse(encode_bridge_answer(Json{{"a", Json::array({1, nullptr})}})),
            (Json{{"value", {{"a", Json::array({1, nullptr})}}}}));
  EXPECT_EQ(Json::parse(encode_bridge_answer(Json(nullptr))), (Json{{"value", nullptr}}));
  EXPECT_EQ(Json::parse(encode_bridge_answer(error("Command x not allowed by ACL"))),
            (Json{{"error", "Command x not allowed by ACL"}}));
  EXPECT_EQ(Json::parse(encode_bridge_answer(Bytes{0x00, 0xff, 0x0a, 0x83})),
            (Json{{"bytes", "AP8Kgw=="}}));
  EXPECT_EQ(Json::parse(encode_bridge_answer(Bytes{})), (Json{{"bytes", ""}}));
  // A value written by its command reaches the page as written, members in their order.
  EXPECT_EQ(encode_bridge_answer(JsonText{R"({"z":1,"a":[{"y":null,"b":"x"}]})"}),
            R"({"value":{"z":1,"a":[{"y":null,"b":"x"}]}})");
}

TEST(BridgeMessageTest, TextThatIsNotUtf8IsReplacedNotRefused) {
  // The invalid byte 0xff becomes U+FFFD, encoded EF BF BD, in a value; a lone lead byte 0xc3 is
  // replaced the same way in an error message.
  std::string answer = encode_bridge_answer(Json("bad \xff byte"));
  Json parsed = Json::parse(answer);
  EXPECT_EQ(parsed["value"], "bad \xEF\xBF\xBD byte");
  Json failure = Json::parse(encode_bridge_answer(error("no \xc3 file")));
  EXPECT_EQ(failure["error"], "no \xEF\xBF\xBD file");
}

}  // namespace
}  // namespace quillpost::platform
