#pragma once
// Reading inputs and writing generated sources, shared by the build-time generators.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillpost::tools {

/// Ends the generator with a message (caught and printed by its main).
[[noreturn]] inline void fail(const std::string& message) {
  throw std::runtime_error(message);
}

/// The whole of an input file; a missing or unreadable one fails.
inline std::string read_input(const std::filesystem::path& path) {
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) fail("missing input file " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return bytes;
}

/// Writes through a temporary file so that an interrupted build leaves no half-written source.
inline void write_output(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + temporary.string() + ": " + std::strerror(errno));
    out << text;
    out.close();
    if (!out) fail("cannot write " + temporary.string());
  }
  std::error_code code;
  std::filesystem::rename(temporary, path, code);
  if (code) fail("cannot replace " + path.string() + ": " + code.message());
}

}  // namespace quillpost::tools
