#include "download_reservations.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "quillpost/platform/window.h"

namespace quillpost::platform {
namespace {

namespace fs = std::filesystem;

class DownloadReservationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "reservations.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directory(root / "Downloads");
  }
  void TearDown() override { fs::remove_all(root); }

  // The webview's two files of a download under way: the empty one under the final name and
  // the partial one it writes.
  fs::path start_download(const std::string& name) {
    const fs::path path = root / "Downloads" / name;
    std::ofstream{path};
    std::ofstream(download_partial_path(path)) << "some bytes";
    return path;
  }

  fs::path root;
};

TEST_F(DownloadReservationsTest, ALaterStartRemovesOnlyWhatKilledDownloadsLeft) {
  auto before_kill = std::make_unique<DownloadReservations>(root / "records");
  const fs::path killed = start_download("report.pdf");
  ASSERT_TRUE(before_kill->record(killed));
  // A download that ended: its record is gone, its file stays.
  const fs::path ended = start_download("done.pdf");
  const auto ended_record = before_kill->record(ended);
  ASSERT_TRUE(ended_record);
  before_kill->forget(*ended_record);
  // The user wrote into a reserved file since, or put another file in its place: not ours now.
  const fs::path written = start_download("written.pdf");
  ASSERT_TRUE(before_kill->record(written));
  std::ofstream(written) << "the user's";
  const fs::path replaced = start_download("replaced.pdf");
  ASSERT_TRUE(before_kill->record(replaced));
  std::ofstream{root / "new"};
  fs::rename(root / "new", replaced);
  // A name that is not valid UTF-8 and holds a line feed.
  const fs::path odd = start_download(std::string("odd\xff\nname"));
  ASSERT_TRUE(before_kill->record(odd));
  std::ofstream(root / "records" / "torn") << "12";
  before_kill.reset();  // the kill lets go of its records

  DownloadReservations after_restart(root / "records");
  after_restart.remove_leftovers();
  for (const fs::path& gone : {killed, odd}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_FALSE(fs::exists(download_partial_path(gone))) << gone;
  }
  for (const fs::path& kept : {ended, written, replaced}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::exists(download_partial_path(kept))) << kept;
  }
  EXPECT_TRUE(fs::is_empty(root / "records"));
  DownloadReservations(root / "missing").remove_leftovers();  // no records: nothing
}

TEST_F(DownloadReservationsTest, TheStartOfAnotherSessionLeavesTheDownloadsOfARunningOne) {
  const fs::path records = root / "records";
  DownloadReservations running(records);
  const fs::path under_way = start_download("under-way.pdf");
  const auto under_way_record = running.record(under_way);
  ASSERT_TRUE(under_way_record);
  auto killed = std::make_unique<DownloadReservations>(records);
  const fs::path left = start_download("left.pdf");
  ASSERT_TRUE(killed->record(left));
  killed.reset();

  DownloadReservations other_session(records);
  other_session.remove_leftovers();
  EXPECT_TRUE(fs::exists(under_way));
  EXPECT_TRUE(fs::exists(download_partial_path(under_way)));
  EXPECT_TRUE(fs::exists(records / *under_way_record));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(download_partial_path(left)));

  running.forget(*under_way_record);
  EXPECT_TRUE(fs::is_empty(records));
}

TEST_F(DownloadReservationsTest, NothingIsRecordedForAFileThatIsNotThere) {
  DownloadReservations reservations(root / "records");
  EXPECT_EQ(reservations.record(root / "Downloads" / "missing.pdf"), std::nullopt);
}

}  // namespace
}  // namespace quillpost::platform
