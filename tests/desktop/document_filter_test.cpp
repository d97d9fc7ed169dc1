// The top-frame content rules in WebKit's filter store: compiled on first use, loaded from the
// store afterwards, compiled again when the rules change or the stored form cannot be read.

#include "document_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document_rules.h"

namespace quillpost::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Spins the default GLib context without blocking until `done` holds, and returns false after 20
// seconds so callers can fail instead of hanging. The store answers through this loop, so nothing
// arrives unless it is iterated.
template <class F>
bool iterate_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// `filter` is true when the callback got a non-null filter; `failure` holds the text passed
// alongside it.
struct Outcome {
  bool filter = false;
  std::string failure;
};

// Builds the top-frame rules for a single origin; `value()` throws if the test address does not
// parse.
std::string rules_for(const char* origin) {
  return top_frame_document_rules({origin_of(parse_url(origin).value())});
}

class DocumentFilterTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder, so no filter from an earlier test can be loaded in place of a
  // compile.
  void SetUp() override {
    gchar* made = g_dir_make_tmp("quillpost-filter-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    g_free(made);
    store_ = webkit_user_content_filter_store_new(folder_.c_str());
  }

  void TearDown() override {
    // The store is released before its folder is deleted.
    g_object_unref(store_);
    fs::remove_all(folder_);
  }

  // Compiling may answer later through the main loop, so the loop runs until the callback has
  // filled `outcome`. On timeout a failure is recorded and an empty Outcome with `filter` false is
  // returned, so the caller's ASSERT stops the test.
  Outcome filter_of(const std::string& rules) {
    std::optional<Outcome> outcome;
    compile_document_filter(store_, rules, [&](WebKitUserContentFilter* filter, std::string text) {
      outcome = Outcome{filter != nullptr, std::move(text)};
    });
    EXPECT_TRUE(iterate_until([&] { return outcome.has_value(); })) << "no answer from the store";
    return outcome.value_or(Outcome{});
  }

  // The files of the store whose names hold `identifier`.
  std::vector<fs::path> stored(const std::string& identifier) const {
    // Matches any file name containing the identifier, not only an exact name.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename().string().find(identifier) != std::string::npos) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  fs::path folder_;
  WebKitUserContentFilterStore* store_ = nullptr;
};

TEST_F(DocumentFilterTest, RulesAreCompiledOnceAndLoadedFromTheStoreAfterwards) {
  const std::string rules = rules_for("https://app.example");
  const std::string identifier = document_filter_identifier(rules);
  Outcome first = filter_of(rules);
  ASSERT_TRUE(first.filter) << first.failure;
  std::vector<fs::path> files = stored(identifier);
  ASSERT_EQ(files.size(), 1u);
  // The time is taken before the pause, so a second write, even of the same bytes, would show a
  // later time here.
  const auto written = fs::last_write_time(files[0]);

  // A later start: the stored filter serves, and nothing is compiled or written again.
  std::this_thread::sleep_for(10ms);
  Outcome again = filter_of(rules);
  ASSERT_TRUE(again.filter) << again.failure;
  ASSERT_EQ(stored(identifier), files);
  EXPECT_EQ(fs::last_write_time(files[0]), written);
}

TEST_F(DocumentFilterTest, ChangedRulesAreCompiledAndTheEarlierFilterLeavesTheStore) {
  const std::string before = rules_for("https://app.example");
  const std::string after = rules_for("https://mail.example");
  // If both rule sets mapped to one identifier, the removal check below would prove nothing.
  ASSERT_NE(document_filter_identifier(before), document_filter_identifier(after));
  ASSERT_TRUE(filter_of(before).filter);
  ASSERT_TRUE(filter_of(after).filter);
  EXPECT_EQ(stored(document_filter_identifier(after)).size(), 1u);
  // The earlier filter may leave the store only after the answer, so this waits for it.
  EXPECT_TRUE(iterate_until([&] { return stored(document_filter_identifier(before)).empty(); }))
      << "the filter of the earlier rules is still stored";
}

TEST_F(DocumentFilterTest, AStoredFilterThatCannotBeReadIsCompiledAgain) {
  const std::string rules = rules_for("https://app.example");
  ASSERT_TRUE(filter_of(rules).filter);
  std::vector<fs::path> files = stored(document_filter_identifier(rules));
  ASSERT_EQ(files.size(), 1u);
  // What a WebKit with another compiled format, or a cut-short write, leaves behind.
  std::ofstream(files[0], std::ios::trunc) << "not a compiled filter";
  Outcome again = filter_of(rules);
  EXPECT_TRUE(again.filter) << again.failure;
  // Growing past the junk text shows the stored file was written again by a fresh compile.
  EXPECT_GT(fs::file_size(files[0]), std::string("not a compiled filter").size());
}

TEST_F(DocumentFilterTest, RulesThatDoNotCompileGiveTheError) {
  // A trigger with no fields is expected to be refused, with a null filter and non-empty error
  // text.
  Outcome outcome = filter_of("[{\"trigger\": {}}]");
  EXPECT_FALSE(outcome.filter);
  EXPECT_FALSE(outcome.failure.empty());
}

}  // namespace
}  // namespace quillpost::platform::linux_desktop
