// Verifies an update package as the updater does, for bench/update_bench.py:
//   quillpost_bench_update verify PUBKEY_FILE PACKAGE SIGNATURE_FILE
//   quillpost_bench_update download PUBKEY_FILE URL SIGNATURE_FILE
// The second downloads the package into the current folder as the updater does, verifying it
// while it arrives. Both print the seconds spent verifying and the
// peak resident memory in KiB, as JSON, and exit 1 when the signature does not hold.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "linux_updater.h"
#include "minisign.h"

using namespace quillpost::platform::updater;

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<std::uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s verify|download PUBKEY PACKAGE|URL SIGNATURE\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  auto key = read_minisign_public_key(read_file(argv[2]));
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return 2;
  }
  std::string signature = read_file(argv[4]);
  std::size_t bytes = 0;
  quillpost::platform::Status verified;
  auto start = std::chrono::steady_clock::now();
  if (mode == "download") {
    auto downloaded = download_package(argv[3], ".");
    if (!downloaded) {
      std::fprintf(stderr, "%s\n", downloaded.error().c_str());
      return 2;
    }
    start = std::chrono::steady_clock::now();
    verified = verify_minisign_digest(*key, signature, downloaded->digest());
    bytes = static_cast<std::size_t>(lseek(downloaded->fd(), 0, SEEK_END));
  } else {
    std::vector<std::uint8_t> package = read_bytes(argv[3]);
    bytes = package.size();
    start = std::chrono::steady_clock::now();
    verified = verify_minisign(*key, signature, package);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"verify_s\": %.4f, \"peak_rss_kib\": %ld, \"bytes\": %zu, \"ok\": %s}\n", seconds,
              usage.ru_maxrss, bytes, verified ? "true" : "false");
  if (!verified) std::fprintf(stderr, "%s\n", verified.error().c_str());
  return verified ? 0 : 1;
}
