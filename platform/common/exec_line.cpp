#include "exec_line.h"

#include <filesystem>

namespace quillpost::platform {

namespace {

// A NAME=value word of env: a name of at least one character before the first "=".
bool is_assignment(const std::string& word) {
  const std::size_t equals = word.find('=');
  return equals != std::string::npos && equals > 0;
}

}  // namespace

std::optional<std::string> launched_program(const std::vector<std::string>& words) {
  std::optional<std::size_t> word = launched_program_word(words);
  if (!word) return std::nullopt;
  return words[*word];
}

std::optional<std::size_t> launched_program_word(const std::vector<std::string>& words) {
  std::size_t word = 0;
  if (!words.empty() && std::filesystem::path(words[0]).filename() == "env") {
    ++word;
    while (word < words.size() && is_assignment(words[word])) ++word;
  }
  if (word == words.size() || words[word].empty()) return std::nullopt;
  return word;
}

}  // namespace quillpost::platform
