// Measures the download name rules: a long random run through sanitize_file_name with every
// safety property checked, and unique_target against a folder where the name and all 999
// numbered variants are taken.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_names.h"
#include "unicode_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts UTF-8 code points by counting every byte that is not a continuation byte (top bits 10),
// so a two-byte sequence counts once; a lone lead byte or any other stray byte also counts as one
// character.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Random names mixing separators, dots, blanks, reserved stems, control characters, invalid
// and valid multi-byte sequences and raw bytes; every tenth is long.
std::string random_name(std::mt19937& random) {
  // Pieces are appended whole, so multi-byte runs stay intact unless a raw byte lands beside them;
  // the single NUL is built with std::string(1, '\0') because a "\0" literal would give an empty
  // string.
  static const std::vector<std::string> pieces = {"/",
                                                  "\\",
                                                  ".",
                                                  " ",
                                                  "\t",
                                                  "\"",
                                                  "*",
                                                  ":",
                                                  "<",
                                                  ">",
                                                  "?",
                                                  "|",
                                                  "CON",
                                                  "lpt",
                                                  "COM",
                                                  "1",
                                                  "\xC2\xB9",
                                                  "$",
                                                  "\xE2\x80\x8F",
                                                  "\xC2\xA0",
                                                  "\xFF",
                                                  "\xC3",
                                                  "\xE2\x80",
                                                  "a",
                                                  "Z",
                                                  "pdf",
                                                  "\xC3\xA9",
                                                  "\xF0\x9F\x93\x8E",
                                                  "IN",
                                                  "\x7f",
                                                  std::string(1, '\0'),
                                                  "\xE3\x80\x80",
                                                  "..",
                                                  "\xED\xA0\x80"};
  std::string name;
  // One name in ten draws up to 3000 pieces and the rest up to 30; zero pieces is possible, so the
  // empty name is tested too.
  const int parts = std::uniform_int_distribution<int>(0, random() % 10 == 0 ? 3000 : 30)(random);
  for (int i = 0; i < parts; ++i) {
    // About one step in six appends an arbitrary byte, which can be NUL, a separator or a byte
    // that breaks UTF-8.
    if (random() % 6 == 0) {
      name.push_back(static_cast<char>(random() % 256));
    } else {
      name += pieces[random() % pieces.size()];
    }
  }
  return name;
}

// The properties every sanitized name must hold: non-empty; no slash, backslash or NUL; not
// reserved; within both the byte and the character limit; already valid UTF-8, so replacing
// invalid sequences changes nothing; and neither "." nor "..". The three-byte search set is built
// with an explicit length so that the NUL is in it.
bool safe(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
         !quillpost::is_reserved_name(name) && name.size() <= quillpost::kFileNameByteLimit &&
         characters(name) <= quillpost::kFileNameCharLimit &&
         quillpost::replace_invalid_utf8(name) == name && name != "." && name != "..";
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::stol(argv[1]) : 1000000;
  // A fixed seed gives every run the same names, so timings and failures repeat.
  std::mt19937 random(7);
  long unsafe = 0;
  const auto start = Clock::now();
  for (long i = 0; i < runs; ++i) {
    const std::string name = random_name(random);
    if (!safe(quillpost::sanitize_file_name(name))) {
      // Only the first five failures are reported, and only by size, since the input may hold
      // control and invalid bytes.
      if (++unsafe <= 5)
        std::fprintf(stderr, "unsafe result for a name of %zu bytes\n", name.size());
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sanitize_file_name: %ld random names, %ld unsafe results, %.2f s (%.2f us each)\n",
              runs, unsafe, seconds, seconds * 1e6 / static_cast<double>(runs));

  std::string pattern = (fs::temp_directory_path() / "quillpost-bench.XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place through the string's writable buffer; if it fails, the
  // benchmark exits with 1.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  std::ofstream(folder / "report.pdf") << "x";
  std::vector<fs::path> reserved;
  // The odd variants (1, 3, …, 999: 500 of them) are written to disk and the 499 even ones are
  // only passed as reserved, so taken names come from both the folder and the list.
  for (int n = 1; n <= 999; ++n) {
    const fs::path variant = folder / ("report (" + std::to_string(n) + ").pdf");
    if (n % 2) {
      std::ofstream(variant) << "x";
    } else {
      reserved.push_back(variant);  // half in flight, half on disk
    }
  }
  // The lookup is timed over 20 calls and averaged; every call sees the same folder and list, and
  // the last call's result is printed.
  constexpr int kRepeats = 20;
  fs::path result;
  const auto unique_start = Clock::now();
  for (int i = 0; i < kRepeats; ++i) {
    result =
        quillpost::unique_target(folder, "report.pdf", reserved, std::chrono::system_clock::now());
  }
  const double unique_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - unique_start).count() / kRepeats;
  std::printf("unique_target with 999 variants taken (500 on disk, 499 in flight): %.2f ms -> %s\n",
              unique_ms, result.filename().c_str());

  // The hook's share of 1000 downloads of one name started together: each request hands out a
  // name while all earlier ones are still in flight.
  const fs::path empty = folder / "empty";
  // The folder stays empty, so only the growing in_flight list marks names as taken; the n-th call
  // sees the n-1 names handed out before it.
  fs::create_directory(empty);
  std::vector<fs::path> in_flight;
  const auto hand_out_start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    in_flight.push_back(quillpost::unique_target(empty, quillpost::sanitize_file_name("report.pdf"),
                                                 in_flight, std::chrono::system_clock::now()));
  }
  const double hand_out_us =
      std::chrono::duration<double, std::micro>(Clock::now() - hand_out_start).count();
  // Sorting puts equal paths side by side, so adjacent_find catches any duplicate among the 1000.
  std::sort(in_flight.begin(), in_flight.end());
  const bool distinct = std::adjacent_find(in_flight.begin(), in_flight.end()) == in_flight.end();
  std::printf("1000 names of one download in flight together: %.1f us per download, %s\n",
              hand_out_us / 1000, distinct ? "all distinct" : "NOT DISTINCT");
  // Removing the folder deletes the variants and the empty subfolder; the exit status is 0 only
  // when no sanitized name was unsafe and every handed-out name was distinct.
  fs::remove_all(folder);
  return unsafe == 0 && distinct ? 0 : 1;
}
