#pragma once
// Page commands as the layer delivers them to the program, their argument readers and answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/platform/json.h"
#include "quillpost/platform/result.h"

namespace quillpost::platform {

using Bytes = std::vector<std::uint8_t>;

/// A JSON payload that could not be read; every argument read of its command fails with
/// `reason`, while a command that reads no argument runs.
struct UnreadablePayload {
  std::string reason;
  bool operator==(const UnreadablePayload&) const = default;
};

/// The payload of a call: a JSON value (normally an object of named arguments), raw bytes, or
/// JSON text that could not be read.
using CommandPayload = std::variant<Json, Bytes, UnreadablePayload>;

/// A JSON value written as text by its command, sent to the page as it stands, so that its
/// objects keep the order their members were written in. Must hold one valid JSON value.
struct JsonText {
  std::string text;
};

/// One answer: a JSON value, an error text the page receives as the failure, raw bytes, or a
/// JSON value as written.
using CommandAnswer = std::variant<Json, Error, Bytes, JsonText>;

/// Sends the one answer of a call back to the calling page. Thread-safe; later answers after
/// the first are dropped.
class CommandResolver {
 public:
  virtual ~CommandResolver() = default;
  virtual void resolve(CommandAnswer answer) = 0;
};

/// A page command that passed the permission test.
struct PageCommand {
  std::string name;
  CommandPayload payload;
  std::shared_ptr<CommandResolver> resolver;
  std::string window_label;  // the window of the calling page
  std::string grant;         // identifier of the grant that allowed the call
};

/// Sends the command's answer.
void answer_command(const PageCommand& command, CommandAnswer answer);

/// "invalid args `{arg}` for command `{name}`: {reason}".
std::string invalid_args_text(std::string_view command, std::string_view arg,
                              std::string_view reason);

/// How the argument readers name a value they did not expect: its kind, with the value itself
/// where that helps ("integer `5`", "string \"x\"", "map").
std::string unexpected_json_value(const Json& value);

/// The argument readers answer the exact invalid-arguments text on failure.
Result<std::string> read_text_arg(const PageCommand& command, std::string_view key);
Result<std::optional<std::string>> read_optional_text_arg(const PageCommand& command,
                                                          std::string_view key);
Result<bool> read_bool_arg(const PageCommand& command, std::string_view key);
Result<std::uint32_t> read_u32_arg(const PageCommand& command, std::string_view key);
enum class Presence { Required, Optional };
/// The raw JSON value under `key` for record arguments; none when absent or null and the
/// argument is optional. Record readers build on it and report faults with invalid_args_text.
Result<std::optional<Json>> read_json_arg(const PageCommand& command, std::string_view key,
                                          Presence presence);

}  // namespace quillpost::platform
