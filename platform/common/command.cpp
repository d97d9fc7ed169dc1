/*
 * Reads typed arguments from a page command's payload and words their faults. Each reader goes
 * through lookup, which tells a bytes or unreadable payload apart from an absent key;
 * lookup_required turns absence into a missing-key fault. Faults are built by invalid, which wraps
 * a reason in invalid_args_text, and the reason names the value found through
 * unexpected_json_value. The optional readers treat an absent key and a JSON null alike as none.
 * read_json_arg also refuses a value nested deeper than kMaxRecordDepth before copying it.
 */
#include "quillpost/platform/command.h"

#include <limits>
#include <utility>
#include <vector>

namespace quillpost::platform {

namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + unexpected_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + unexpected_json_value(value) + ", expected " + std::string(expected);
}

Error invalid(const PageCommand& command, std::string_view key, std::string_view reason) {
  return error(invalid_args_text(command.name, key, reason));
}

Error missing(const PageCommand& command, std::string_view key) {
  return invalid(command, key,
                 "command " + command.name + " missing required key " + std::string(key));
}

Error bytes_payload(const PageCommand& command, std::string_view key) {
  return invalid(command, key,
                 "command " + command.name + " expected a value for key " + std::string(key) +
                     " but the IPC call used a bytes payload");
}

// The value under `key`, null when the payload holds no such key (a payload that is not an
// object holds no keys), or the fault of a bytes or unreadable payload.
Result<const Json*> lookup(const PageCommand& command, std::string_view key) {
  if (const auto* unreadable = std::get_if<UnreadablePayload>(&command.payload)) {
    return invalid(command, key, unreadable->reason);
  }
  const Json* payload = std::get_if<Json>(&command.payload);
  if (!payload) return bytes_payload(command, key);
  // An array or scalar payload yields null here, so a required key of such a payload is reported
  // as missing rather than as a payload of the wrong type.
  if (!payload->is_object()) return static_cast<const Json*>(nullptr);
  auto it = payload->find(key);
  if (it == payload->end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// Arrays and objects a record argument may nest; any record is far shallower. A deeper value
// is refused before it is copied, since copying a JSON value recurses once per level.
constexpr std::size_t kMaxRecordDepth = 128;

// True when no chain of nested arrays and objects in `value`, itself included, is longer than
// `limit`. Walks the value with a stack of its own, however deep it is.
bool nests_within(const Json& value, std::size_t limit) {
  // Depth counts the value itself as 1. With limit 2, [[1]] passes: the inner array is at depth 2
  // and its number is skipped. [[[]]] fails, since its innermost array is at depth 3.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [current, depth] = pending.back();
    pending.pop_back();
    // Scalars are skipped before the depth test, so only arrays and objects count toward the
    // limit.
    if (!current->is_structured()) continue;
    if (depth > limit) return false;
    for (const Json& child : *current) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

Result<const Json*> lookup_required(const PageCommand& command, std::string_view key) {
  auto found = lookup(command, key);
  // A payload fault passes through as it is; only a readable payload without the key becomes a
  // missing-key fault.
  if (!found) return found;
  if (!*found) return missing(command, key);
  return found;
}

}  // namespace

std::string unexpected_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // dump quotes and escapes the string, so the text reads like string "abc".
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    // discarded falls through to the text after the switch.
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

void answer_command(const PageCommand& command, CommandAnswer answer) {
  // Without a resolver the answer is dropped.
  if (command.resolver) command.resolver->resolve(std::move(answer));
}

// For command save, argument path and reason r, the text is: invalid args `path` for command
// `save`: r.
std::string invalid_args_text(std::string_view command, std::string_view arg,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(arg);
  text.append("` for command `");
  text.append(command);
  text.append("`: ");
  text.append(reason);
  return text;
}

Result<std::string> read_text_arg(const PageCommand& command, std::string_view key) {
  auto found = lookup_required(command, key);
  if (!found) return Error{found.error()};
  const Json& value = **found;
  // Numbers, booleans and null are refused, not converted to text.
  if (!value.is_string()) return invalid(command, key, invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text_arg(const PageCommand& command,
                                                          std::string_view key) {
  auto found = lookup(command, key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  // An absent key and an explicit JSON null both read as none; any other non-string is a type
  // fault.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return invalid(command, key, invalid_type(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> read_bool_arg(const PageCommand& command, std::string_view key) {
  auto found = lookup_required(command, key);
  if (!found) return Error{found.error()};
  const Json& value = **found;
  if (!value.is_boolean()) return invalid(command, key, invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint32_t> read_u32_arg(const PageCommand& command, std::string_view key) {
  auto found = lookup_required(command, key);
  if (!found) return Error{found.error()};
  const Json& value = **found;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Unsigned and signed JSON integers are checked apart. 4294967296 is unsigned and over kMax, and
  // -1 is signed and below zero, so both are invalid values; a float such as 1.0 reaches the
  // invalid-type fault at the end.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > kMax) return invalid(command, key, invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    // The sign test comes first, so the cast to uint64 never turns a negative number into a large
    // one.
    if (number < 0 || static_cast<std::uint64_t>(number) > kMax) {
      return invalid(command, key, invalid_value(value, "u32"));
    }
    return static_cast<std::uint32_t>(number);
  }
  return invalid(command, key, invalid_type(value, "u32"));
}

Result<std::optional<Json>> read_json_arg(const PageCommand& command, std::string_view key,
                                          Presence presence) {
  auto found = lookup(command, key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  // With Presence::Optional a null is none, like an absent key. Otherwise only absence is a fault,
  // and a present null is returned as a JSON null.
  if (presence == Presence::Optional) {
    if (!value || value->is_null()) return std::optional<Json>();
  } else if (!value) {
    return missing(command, key);
  }
  // Checked before the copy below, whose recursion the limit guards.
  if (!nests_within(*value, kMaxRecordDepth)) {
    return invalid(command, key, "recursion limit exceeded");
  }
  return std::optional<Json>(*value);
}

}  // namespace quillpost::platform
