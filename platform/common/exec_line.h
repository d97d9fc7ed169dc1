#pragma once
// The program that a desktop entry's Exec line starts.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::platform {

/// The program that the words of an Exec line (already unquoted) start: the first word, or,
/// when that is `env` (by any path), the first word after env's options (with the values of
/// -u and -C) and its NAME=value words, as desktop launchers run it. None when no word names a
/// program.
std::optional<std::string> launched_program(const std::vector<std::string>& words);

/// Where launched_program finds the program among the words: its index.
std::optional<std::size_t> launched_program_word(const std::vector<std::string>& words);

}  // namespace quillpost::platform
