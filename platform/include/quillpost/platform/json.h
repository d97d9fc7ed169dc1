#pragma once
// JSON helpers shared by the program and the layer.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillpost::platform {

using Json = nlohmann::json;

/// The text as a JSON string literal: quoted, with the standard JSON escapes.
std::string write_json_string(std::string_view text);
/// Appends the JSON string literal of `text` to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quillpost::platform
