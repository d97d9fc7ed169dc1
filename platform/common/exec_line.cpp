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
  auto word = words.begin();
  if (word != words.end() && std::filesystem::path(*word).filename() == "env") {
    ++word;
    while (word != words.end() && is_assignment(*word)) ++word;
  }
  if (word == words.end() || word->empty()) return std::nullopt;
  return *word;
}

}  // namespace quillpost::platform
