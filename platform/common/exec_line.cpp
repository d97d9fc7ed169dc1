#include "exec_line.h"

#include <algorithm>
#include <filesystem>

namespace quillpost::platform {

namespace {

// A NAME=value word of env: a name of at least one character before the first "=".
bool is_assignment(const std::string& word) {
  const std::size_t equals = word.find('=');
  return equals != std::string::npos && equals > 0;
}

// Whether an option word of env takes the next word as its value: -u NAME and -C FOLDER, in
// their long forms without "=", or at the end of a cluster of short options ("-iu NAME").
bool takes_next_word(const std::string& option) {
  if (option == "--unset" || option == "--chdir") return true;
  if (option.starts_with("--")) return false;
  return option.find_first_of("uC", 1) == option.size() - 1;
}

// The index of the first word after the options of the env that is the first word.
std::size_t after_env_options(const std::vector<std::string>& words) {
  std::size_t word = 1;
  while (word < words.size() && words[word].starts_with('-')) {
    word += takes_next_word(words[word]) ? 2 : 1;
  }
  return std::min(word, words.size());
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
    word = after_env_options(words);
    while (word < words.size() && is_assignment(words[word])) ++word;
  }
  if (word == words.size() || words[word].empty()) return std::nullopt;
  return word;
}

}  // namespace quillpost::platform
