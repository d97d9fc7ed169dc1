// The webview's partial files of long destinations: when a short staging name stands in, and
// the move of the finished file that never replaces anything.

#include "download_partial.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include "quillpost/platform/window.h"

namespace quillpost::platform {
namespace {

namespace fs = std::filesystem;

class DownloadPartialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "download_partial.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }
  void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder;
};

TEST_F(DownloadPartialTest, OnlyNamesWhosePartialFileWouldNotFitAreStaged) {
  // 244 bytes leave room for the 11 of the partial suffix; 245 do not.
  EXPECT_EQ(staging_path_for(folder / "report.pdf"), std::nullopt);
  EXPECT_EQ(staging_path_for(folder / (std::string(240, 'a') + ".pdf")), std::nullopt);
  for (const std::size_t length : {245u, 250u, 255u}) {
    const fs::path destination = folder / std::string(length, 'b');
    const std::optional<fs::path> staged = staging_path_for(destination);
    ASSERT_TRUE(staged) << length;
    EXPECT_EQ(staged->parent_path(), folder);
    EXPECT_LE(download_partial_path(*staged).filename().native().size(), 255u);
    EXPECT_FALSE(fs::exists(*staged));
    EXPECT_FALSE(fs::exists(download_partial_path(*staged)));
    // The staged file is written under the long name in the end.
    write(*staged, "whole");
    ASSERT_TRUE(move_staged_download(*staged, destination)) << length;
    EXPECT_EQ(read(destination), "whole");
    EXPECT_FALSE(fs::exists(*staged));
  }
}

TEST_F(DownloadPartialTest, AMoveNeverReplacesAnEntryThatAppeared) {
  const fs::path staged = folder / ".staged";
  const fs::path destination = folder / "taken.txt";
  write(staged, "download");
  write(destination, "the user's");
  const Status moved = move_staged_download(staged, destination);
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().find("taken.txt"), std::string::npos) << moved.error();
  EXPECT_EQ(read(destination), "the user's");
  EXPECT_EQ(read(staged), "download");
}

}  // namespace
}  // namespace quillpost::platform
