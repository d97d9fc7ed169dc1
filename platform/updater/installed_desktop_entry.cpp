#include "installed_desktop_entry.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "exec_line.h"
#include "quillpost/platform/login_launch.h"

namespace quillpost::platform::updater {

namespace {

// One word of an Exec value: its text, unescaped and unquoted, and where it is written.
struct ExecWord {
  std::string text;
  std::size_t begin = 0;  // in the value as written
  std::size_t end = 0;
};

// One character of an Exec value once the string escapes are undone, and where it is written.
struct ValueChar {
  char c = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The value's characters with the string escapes of a key file undone; none when an escape is
// not one of them.
std::optional<std::vector<ValueChar>> unescaped(std::string_view value) {
  std::vector<ValueChar> chars;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '\\') {
      chars.push_back({value[at], at, at + 1});
      continue;
    }
    if (at + 1 == value.size()) return std::nullopt;
    char c = 0;
    switch (value[at + 1]) {
      case 's':
        c = ' ';
        break;
      case 'n':
        c = '\n';
        break;
      case 't':
        c = '\t';
        break;
      case 'r':
        c = '\r';
        break;
      case '\\':
        c = '\\';
        break;
      default:
        return std::nullopt;
    }
    chars.push_back({c, at, at + 2});
    ++at;
  }
  return chars;
}

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// The words of an Exec value by the quoting rules of desktop entries: separated by blanks, a
// double-quoted part taking a backslash before ", `, $ and \. None when a quote is not closed.
std::optional<std::vector<ExecWord>> exec_words(std::string_view value) {
  std::optional<std::vector<ValueChar>> chars = unescaped(value);
  if (!chars) return std::nullopt;
  std::vector<ExecWord> words;
  std::optional<ExecWord> word;
  bool quoted = false;
  for (std::size_t at = 0; at < chars->size(); ++at) {
    const ValueChar& current = (*chars)[at];
    if (!quoted && is_separator(current.c)) {
      if (word) words.push_back(std::move(*word));
      word.reset();
      continue;
    }
    if (!word) word = ExecWord{"", current.begin, current.end};
    word->end = current.end;
    if (current.c == '"') {
      quoted = !quoted;
    } else if (quoted && current.c == '\\' && at + 1 < chars->size()) {
      word->text += (*chars)[++at].c;
      word->end = (*chars)[at].end;
    } else {
      word->text += current.c;
    }
  }
  if (quoted) return std::nullopt;
  if (word) words.push_back(std::move(*word));
  return words;
}

// Where an Exec line's value starts: after the key, the "=" and the blanks around them.
std::optional<std::size_t> exec_value_start(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (line.substr(at, 4) != "Exec") return std::nullopt;
  at += 4;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at == line.size() || line[at] != '=') return std::nullopt;
  ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at;
}

// The line with its Exec program replaced, or as it is when it is no Exec line that names one.
std::string with_program(std::string_view line, const std::string& quoted_program) {
  std::optional<std::size_t> start = exec_value_start(line);
  if (!start) return std::string(line);
  std::size_t end = line.ends_with('\r') ? line.size() - 1 : line.size();
  std::string_view value = line.substr(*start, end - *start);
  std::optional<std::vector<ExecWord>> words = exec_words(value);
  if (!words) return std::string(line);
  std::vector<std::string> texts;
  for (const ExecWord& word : *words) texts.push_back(word.text);
  std::optional<std::size_t> program = launched_program_word(texts);
  if (!program) return std::string(line);
  const ExecWord& replaced = (*words)[*program];
  return std::string(line.substr(0, *start + replaced.begin)) + quoted_program +
         std::string(line.substr(*start + replaced.end));
}

}  // namespace

bool is_desktop_entry(std::string_view relative) {
  return relative.starts_with("share/applications/") && relative.ends_with(".desktop");
}

std::string with_installed_program(std::string_view entry, const std::filesystem::path& program) {
  const std::string quoted_program = desktop_entry_exec({program.string()});
  std::string rewritten;
  while (true) {
    std::size_t newline = entry.find('\n');
    rewritten += with_program(entry.substr(0, newline), quoted_program);
    if (newline == std::string_view::npos) return rewritten;
    rewritten += '\n';
    entry.remove_prefix(newline + 1);
  }
}

}  // namespace quillpost::platform::updater
