/*
 * Checks the argument readers that pull typed values out of a page command's payload, and the call
 * that delivers a command's answer. Each reader runs through parameterized cases: a JSON payload
 * is parsed, wrapped by command_with into a PageCommand with a chosen name, and read under one
 * key. The expected result is either a value or the error text that invalid() builds from the
 * command name, the key and a reason. Separate tests cover a bytes payload, null versus missing
 * keys under Presence, a nesting depth limit, and routing answers through the command's resolver.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "quillpost/platform/command.h"

namespace quillpost::platform {
namespace {

// Builds a command carrying only a name and a payload; the resolver stays unset, so readers are
// tested without answering anything. The default name is the one the u32 cases expect in their
// error texts.
PageCommand command_with(CommandPayload payload, std::string name = "set_unread_count") {
  PageCommand command;
  command.name = std::move(name);
  command.payload = std::move(payload);
  return command;
}

// Assembles the exact error text every reader is expected to return, so each case need only give
// the reason part; e.g. command "set_app_icon", arg "style", reason "x" gives "invalid args
// `style` for command `set_app_icon`: x".
std::string invalid(std::string_view command, std::string_view arg, std::string_view reason) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// A readable name for a case: its number and the letters and digits of its payload.
template <class Case>
std::string payload_name(const testing::TestParamInfo<Case>& info) {
  // The index keeps names unique, which parameterized suites require, even when two payloads
  // reduce to the same letters and digits.
  std::string name = "case" + std::to_string(info.index) + "_";
  for (const char c : std::string_view(info.param.payload)) {
    // Casting to unsigned char keeps std::isalnum defined for bytes above 127.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (name.back() != '_') {
      name += '_';
    }
  }
  // Drops a trailing underscore; a payload with no letters or digits, such as `{}` at index 12,
  // leaves just case12.
  if (name.back() == '_') name.pop_back();
  return name;
}

// One u32 case: a set value means the read must succeed with exactly it; nullopt means it must
// fail, and reason holds the expected tail of the error text.
struct U32Case {
  const char* payload;
  std::optional<std::uint32_t> value;
  const char* reason;  // when refused
};

class ReadU32 : public testing::TestWithParam<U32Case> {};

TEST_P(ReadU32, AcceptsOnlyJsonIntegersInRange) {
  const U32Case& c = GetParam();
  // Every case reads the key `count`, so payloads that lack it, spell it differently or are not
  // objects must all report the missing key.
  auto result = read_u32_arg(command_with(Json::parse(c.payload)), "count");
  if (c.value) {
    // ASSERT ends the case on an unexpected failure, so the dereference below never reads an error
    // result, and the error text is streamed into the report.
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, *c.value);
  } else {
    ASSERT_FALSE(result.ok()) << "accepted " << c.payload;
    EXPECT_EQ(result.error(), invalid("set_unread_count", "count", c.reason));
  }
}

// The boundaries pin the accepted range to 0 through 4294967295; one past it and -1 fail with the
// integer echoed back. 3.0 is refused as a float even though its value is whole, so the reader
// goes by JSON type, not value. Extra keys are ignored, key matching is case-sensitive, and
// non-object payloads report the key as missing rather than a type error.
INSTANTIATE_TEST_SUITE_P(
    Counts, ReadU32,
    testing::Values(
        U32Case{R"({"count": 0})", 0u, nullptr},
        U32Case{R"({"count": 7, "extra": "ignored"})", 7u, nullptr},
        U32Case{R"({"count": 4294967295})", 4294967295u, nullptr},
        U32Case{R"({"count": -1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
        U32Case{R"({"count": 4294967296})", std::nullopt,
                "invalid value: integer `4294967296`, expected u32"},
        U32Case{R"({"count": 2.5})", std::nullopt,
                "invalid type: floating point `2.5`, expected u32"},
        U32Case{R"({"count": 3.0})", std::nullopt,
                "invalid type: floating point `3.0`, expected u32"},
        U32Case{R"({"count": "3"})", std::nullopt, "invalid type: string \"3\", expected u32"},
        U32Case{R"({"count": null})", std::nullopt, "invalid type: null, expected u32"},
        U32Case{R"({"count": true})", std::nullopt, "invalid type: boolean `true`, expected u32"},
        U32Case{R"({"count": [1]})", std::nullopt, "invalid type: sequence, expected u32"},
        U32Case{R"({"count": {}})", std::nullopt, "invalid type: map, expected u32"},
        U32Case{R"({})", std::nullopt, "command set_unread_count missing required key count"},
        U32Case{R"({"Count": 1})", std::nullopt,
                "command set_unread_count missing required key count"},
        U32Case{R"([1])", std::nullopt, "command set_unread_count missing required key count"},
        U32Case{R"(5)", std::nullopt, "command set_unread_count missing required key count"}),
    payload_name<U32Case>);

// Same shape as U32Case, with the expected value as text.
struct TextCase {
  const char* payload;
  std::optional<std::string> value;
  const char* reason;
};

class ReadText : public testing::TestWithParam<TextCase> {};

TEST_P(ReadText, AcceptsOnlyStrings) {
  const TextCase& c = GetParam();
  auto result = read_text_arg(command_with(Json::parse(c.payload), "set_app_icon"), "style");
  if (c.value) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, *c.value);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), invalid("set_app_icon", "style", c.reason));
  }
}

// The third case sends JSON escapes and expects the decoded UTF-8 text, so the reader returns the
// string's value, not its source form. An empty string is a valid value, and a bare JSON string
// payload counts as missing the key.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadText,
    testing::Values(
        TextCase{R"({"style": "solid"})", "solid", nullptr},
        TextCase{R"({"style": ""})", "", nullptr},
        TextCase{R"({"style": "caf\u00e9 \"q\""})", "caf\xc3\xa9 \"q\"", nullptr},
        TextCase{R"({"style": null})", std::nullopt, "invalid type: null, expected a string"},
        TextCase{R"({"style": 5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        TextCase{R"({"style": ["a"]})", std::nullopt, "invalid type: sequence, expected a string"},
        TextCase{R"({"style": {"a": 1}})", std::nullopt, "invalid type: map, expected a string"},
        TextCase{R"({"icon": "x"})", std::nullopt,
                 "command set_app_icon missing required key style"},
        TextCase{R"("style")", std::nullopt, "command set_app_icon missing required key style"}),
    payload_name<TextCase>);

// Success and a present value are kept apart here: success with nullopt is the expected answer for
// a null or absent key, so the optional value alone cannot mark success.
struct OptionalTextCase {
  const char* payload;
  bool ok;
  std::optional<std::string> value;
  const char* reason;
};

class ReadOptionalText : public testing::TestWithParam<OptionalTextCase> {};

TEST_P(ReadOptionalText, AbsentAndNullMeanNone) {
  const OptionalTextCase& c = GetParam();
  auto result =
      read_optional_text_arg(command_with(Json::parse(c.payload), "notify_new_mail"), "sound");
  if (c.ok) {
    ASSERT_TRUE(result.ok()) << result.error();
    // Compares the whole optional, so a null or missing key must give an empty optional, not an
    // empty string.
    EXPECT_EQ(*result, c.value);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), invalid("notify_new_mail", "sound", c.reason));
  }
}

// Null and absent both mean no value; any other non-string value is still an error even though the
// key is optional.
INSTANTIATE_TEST_SUITE_P(
    OptionalTexts, ReadOptionalText,
    testing::Values(OptionalTextCase{R"({"sound": "chime"})", true, "chime", nullptr},
                    OptionalTextCase{R"({"sound": null})", true, std::nullopt, nullptr},
                    OptionalTextCase{R"({})", true, std::nullopt, nullptr},
                    OptionalTextCase{R"({"sound": false})", false, std::nullopt,
                                     "invalid type: boolean `false`, expected a string"},
                    OptionalTextCase{R"({"sound": 1})", false, std::nullopt,
                                     "invalid type: integer `1`, expected a string"}),
    payload_name<OptionalTextCase>);

struct BoolCase {
  const char* payload;
  std::optional<bool> value;
  const char* reason;
};

class ReadBool : public testing::TestWithParam<BoolCase> {};

TEST_P(ReadBool, AcceptsOnlyJsonBooleans) {
  const BoolCase& c = GetParam();
  auto result =
      read_bool_arg(command_with(Json::parse(c.payload), "set_launch_at_login"), "enabled");
  if (c.value) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, *c.value);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), invalid("set_launch_at_login", "enabled", c.reason));
  }
}

// Only JSON true and false pass; 1 and the string "true" are refused, and the reason names the
// value's type, with strings quoted and numbers in backticks.
INSTANTIATE_TEST_SUITE_P(
    Bools, ReadBool,
    testing::Values(BoolCase{R"({"enabled": true})", true, nullptr},
                    BoolCase{R"({"enabled": false})", false, nullptr},
                    BoolCase{R"({"enabled": 1})", std::nullopt,
                             "invalid type: integer `1`, expected a boolean"},
                    BoolCase{R"({"enabled": "true"})", std::nullopt,
                             "invalid type: string \"true\", expected a boolean"},
                    BoolCase{R"({"enabled": null})", std::nullopt,
                             "invalid type: null, expected a boolean"},
                    BoolCase{R"({})", std::nullopt,
                             "command set_launch_at_login missing required key enabled"}),
    payload_name<BoolCase>);

// A bytes payload has no keys at all, so every reader, the optional ones and read_json_arg under
// either presence included, must refuse with the same bytes-payload reason instead of treating the
// key as absent.
TEST(CommandArgs, BytesPayloadIsRefusedByEveryReader) {
  PageCommand command = command_with(Bytes{1, 2, 3}, "read_mail_file");
  std::string reason =
      invalid("read_mail_file", "id",
              "command read_mail_file expected a value for key id but the IPC call used a bytes "
              "payload");
  EXPECT_EQ(read_text_arg(command, "id").error(), reason);
  EXPECT_EQ(read_optional_text_arg(command, "id").error(), reason);
  EXPECT_EQ(read_bool_arg(command, "id").error(), reason);
  EXPECT_EQ(read_u32_arg(command, "id").error(), reason);
  EXPECT_EQ(read_json_arg(command, "id", Presence::Optional).error(), reason);
  EXPECT_EQ(read_json_arg(command, "id", Presence::Required).error(), reason);
}

// read_json_arg yields an optional Json: a present value comes back as parsed, and with Optional
// presence both null and a missing key give an empty optional.
TEST(CommandArgs, JsonArgumentPresence) {
  PageCommand command =
      command_with(Json::parse(R"({"target": {"kind": "mail"}, "none": null})"), "notify_new_mail");

  auto present = read_json_arg(command, "target", Presence::Required);
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(*present, Json::parse(R"({"kind": "mail"})"));

  auto null_optional = read_json_arg(command, "none", Presence::Optional);
  ASSERT_TRUE(null_optional.ok());
  EXPECT_FALSE(null_optional->has_value());

  auto absent_optional = read_json_arg(command, "files", Presence::Optional);
  ASSERT_TRUE(absent_optional.ok());
  EXPECT_FALSE(absent_optional->has_value());

  // A required record that is null is handed on: the record's reader words the fault.
  auto null_required = read_json_arg(command, "none", Presence::Required);
  ASSERT_TRUE(null_required.ok());
  // The value comes back as a held JSON null, distinct from the empty optional that Optional
  // presence gives.
  EXPECT_EQ(*null_required, std::optional<Json>(Json(nullptr)));

  // Under Required only a missing key fails, with the missing-key reason.
  EXPECT_EQ(
      read_json_arg(command, "files", Presence::Required).error(),
      invalid("notify_new_mail", "files", "command notify_new_mail missing required key files"));
}

// A page can send values nested far deeper than any record; reading one must refuse it rather
// than exhaust the stack copying it.
TEST(CommandArgs, JsonArgumentNestedTooDeeplyIsRefused) {
  // The target is built as plain text, 300000 opening brackets then 300000 closing ones, so the
  // reader meets arrays nested 300000 deep.
  constexpr std::size_t kDepth = 300000;
  std::string text = "{\"target\": " + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  PageCommand deep = command_with(Json::parse(text), "notify_new_mail");
  EXPECT_EQ(read_json_arg(deep, "target", Presence::Optional).error(),
            invalid("notify_new_mail", "target", "recursion limit exceeded"));

  // Records as deep as the limit still pass.
  std::string limit = "{\"files\": " + std::string(127, '[') + "{}" + std::string(127, ']') + "}";
  // The value under files nests 127 arrays around an empty object, 128 levels, and must still be
  // accepted.
  PageCommand at_limit = command_with(Json::parse(limit), "begin_download_batch");
  EXPECT_TRUE(read_json_arg(at_limit, "files", Presence::Required).ok());
}

// Keeps every answer in arrival order so the test can count and inspect what answer_command
// delivered.
class RecordingResolver : public CommandResolver {
 public:
  void resolve(CommandAnswer answer) override { answers.push_back(std::move(answer)); }
  std::vector<CommandAnswer> answers;
};

TEST(CommandArgs, AnswerGoesToTheResolver) {
  auto resolver = std::make_shared<RecordingResolver>();
  PageCommand command = command_with(Json::object());
  // The test keeps its own pointer to the resolver to read the answers after answer_command.
  command.resolver = resolver;
  // An Error answer must arrive exactly once, with its text unchanged, as the Error alternative.
  answer_command(command, Error{"no"});
  ASSERT_EQ(resolver->answers.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Error>(resolver->answers[0]));
  EXPECT_EQ(std::get<Error>(resolver->answers[0]).text, "no");

  // After the reset the call below has nothing to deliver to; it passes as long as it returns
  // without failing.
  command.resolver.reset();
  answer_command(command, Json(nullptr));  // a command without a resolver is answered nowhere
}

}  // namespace
}  // namespace quillpost::platform
