/*
 * Tests the window-state store from the pure pieces up to the book that owns a file. The free
 * functions are checked first: trackable_window_properties filters the property mask,
 * parse_window_state_file and write_window_state_file turn JSON text into a map of
 * SavedWindowState by label and back, and observed_window_state folds one ObservedWindow into the
 * previously saved state. WindowStateBook then combines these with a label filter and a file path,
 * and each fixture test gets a fresh temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quillpost/platform/files.h"
#include "quillpost/platform/json.h"
#include "window_state_file.h"

namespace quillpost::platform {
namespace {

// A complete, valid entry; the helpers below derive broken or partial variants from it by value,
// so this constant is never changed.
const Json kMainEntry = {
    {"width", 1280},     {"height", 820},      {"x", 40}, {"y", 60}, {"maximized", true},
    {"decorated", true}, {"fullscreen", false}};

// The mask the program registers: everything but visibility.
constexpr unsigned kMainMask = kWindowStateSize | kWindowStatePosition | kWindowStateMaximized |
                               kWindowStateDecorations | kWindowStateFullscreen;

// Matches the exact text only, so case, trailing spaces and longer labels are all rejected.
bool only_main(std::string_view label) {
  return label == "main";
}

Json with(Json entry, const std::string& key, Json value) {
  entry[key] = std::move(value);
  return entry;
}

Json without(Json entry, const std::string& key) {
  entry.erase(key);
  return entry;
}

// Builds a visible, unmaximised window whose default size matches kMainEntry, so tests that fall
// back to the default can expect 1280 by 820.
ObservedWindow normal_window(int width, int height, int x, int y) {
  ObservedWindow now;
  now.width = width;
  now.height = height;
  now.x = x;
  now.y = y;
  now.visible = true;
  now.default_width = 1280;
  now.default_height = 820;
  return now;
}

TEST(WindowStateFileTest, TracksEverythingButVisibility) {
  // The result never exceeds 55: setting every bit, or 63, still gives 55, and the visibility flag
  // alone gives zero.
  EXPECT_EQ(trackable_window_properties(55), 55u);
  EXPECT_EQ(trackable_window_properties(63), 55u);
  EXPECT_EQ(trackable_window_properties(kWindowStateVisible), 0u);
  EXPECT_EQ(trackable_window_properties(0xffffffffu), 55u);
}

TEST(WindowStateFileTest, ReadsEntriesAndWritesThemBack) {
  Json document = {{"main", kMainEntry}, {"other", without(without(kMainEntry, "x"), "y")}};
  SavedWindowStates states = parse_window_state_file(document.dump());
  ASSERT_EQ(states.size(), 2u);
  const SavedWindowState& main = states.at("main");
  EXPECT_EQ((std::vector<int>{main.width, main.height, main.x, main.y}),
            (std::vector<int>{1280, 820, 40, 60}));
  EXPECT_TRUE(main.has_position);
  EXPECT_TRUE(main.maximized);
  EXPECT_TRUE(main.decorated);
  EXPECT_FALSE(main.fullscreen);
  EXPECT_FALSE(states.at("other").has_position);

  // Writing and reparsing must give back the same JSON and the same map, including the entry
  // without a position.
  EXPECT_EQ(Json::parse(write_window_state_file(states)), document);
  EXPECT_EQ(parse_window_state_file(write_window_state_file(states)), states);
}

TEST(WindowStateFileTest, DamagedTextGivesNothing) {
  // Empty, truncated, non-object and trailing-garbage inputs all yield an empty map rather than a
  // partial one.
  for (std::string_view text : {"", "{", "null", "[]", "\"main\"", "{\"main\": 1} trailing"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_TRUE(parse_window_state_file(text).empty());
  }
}

TEST(WindowStateFileTest, ABadEntryIsDroppedAlone) {
  const std::vector<std::pair<std::string, Json>> bad = {
      {"not an object", Json::array({1280, 820})},
      {"no width", without(kMainEntry, "width")},
      {"no maximized", without(kMainEntry, "maximized")},
      {"no decorated", without(kMainEntry, "decorated")},
      {"no fullscreen", without(kMainEntry, "fullscreen")},
      {"width as text", with(kMainEntry, "width", "1280")},
      {"fractional height", with(kMainEntry, "height", 820.5)},
      {"zero width", with(kMainEntry, "width", 0)},
      {"negative height", with(kMainEntry, "height", -820)},
      {"maximized as number", with(kMainEntry, "maximized", 1)},
      // Sizes past an int would wrap round into some other size.
      {"width past an int", with(kMainEntry, "width", 4294967297ull)},
      {"height past an int", with(kMainEntry, "height", 2147483648ll)},
  };
  // Each bad entry sits next to a valid main entry, so the test shows that dropping one entry
  // never drops its neighbour.
  for (const auto& [what, entry] : bad) {
    SCOPED_TRACE(what);
    Json document = {{"broken", entry}, {"main", kMainEntry}};
    SavedWindowStates states = parse_window_state_file(document.dump());
    EXPECT_EQ(states.count("broken"), 0u);
    EXPECT_EQ(states.count("main"), 1u);
  }
}

TEST(WindowStateFileTest, APositionNeedsBothWholeCoordinates) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {"no y", without(kMainEntry, "y")},
      {"x as text", with(kMainEntry, "x", "40")},
      {"y past an int", with(kMainEntry, "y", -2147483649ll)},
  };
  for (const auto& [what, entry] : cases) {
    SCOPED_TRACE(what);
    // Here the position is ignored but the entry is kept, unlike the required fields tested above.
    SavedWindowStates states = parse_window_state_file(Json{{"main", entry}}.dump());
    ASSERT_EQ(states.count("main"), 1u);
    EXPECT_FALSE(states.at("main").has_position);
    EXPECT_EQ(states.at("main").width, 1280);
  }
  // A place off the left or top of the first screen is a place like any other.
  SavedWindowStates left =
      parse_window_state_file(Json{{"main", with(kMainEntry, "x", -1900)}}.dump());
  // A negative x is kept as a real position, for example -1900 stays -1900.
  EXPECT_TRUE(left.at("main").has_position);
  EXPECT_EQ(left.at("main").x, -1900);
}

TEST(WindowStateFileTest, ObservingANormalWindowTakesItsSizeAndPlace) {
  // An empty previous state plus a visible, normal window gives exactly the observed size and
  // place.
  SavedWindowState state = observed_window_state({}, normal_window(1000, 700, 30, 50));
  EXPECT_EQ((std::vector<int>{state.width, state.height, state.x, state.y}),
            (std::vector<int>{1000, 700, 30, 50}));
  EXPECT_TRUE(state.has_position);
  EXPECT_FALSE(state.maximized);
}

TEST(WindowStateFileTest, MaximisedOrFullScreenKeepsTheLastNormalSizeAndPlace) {
  SavedWindowState normal = observed_window_state({}, normal_window(1000, 700, 30, 50));
  for (bool fullscreen : {false, true}) {
    SCOPED_TRACE(fullscreen ? "full screen" : "maximised");
    ObservedWindow big = normal_window(1920, 1080, 0, 0);
    big.maximized = !fullscreen;
    big.fullscreen = fullscreen;
    // The 1920 by 1080 size of the big window is discarded; the 1000 by 700 at 30,50 from the
    // earlier normal observation is kept, and only the flag changes.
    SavedWindowState state = observed_window_state(normal, big);
    EXPECT_EQ(state.maximized, !fullscreen);
    EXPECT_EQ(state.fullscreen, fullscreen);
    EXPECT_EQ((std::vector<int>{state.width, state.height, state.x, state.y}),
              (std::vector<int>{1000, 700, 30, 50}));
  }
}

TEST(WindowStateFileTest, AHiddenWindowKeepsItsPlace) {
  SavedWindowState shown = observed_window_state({}, normal_window(1000, 700, 30, 50));
  ObservedWindow hidden = normal_window(900, 600, 0, 0);
  hidden.visible = false;
  // A hidden window updates the size to 900 by 600 but keeps the place 30,50 from the last shown
  // state, since a hidden window's 0,0 is not trusted.
  SavedWindowState state = observed_window_state(shown, hidden);
  EXPECT_EQ((std::vector<int>{state.width, state.height, state.x, state.y}),
            (std::vector<int>{900, 600, 30, 50}));

  // Never shown: no place is remembered at all.
  EXPECT_FALSE(observed_window_state({}, hidden).has_position);
}

TEST(WindowStateFileTest, HidingKeepsMaximisedAndFullScreen) {
  // The window manager reports a hidden window as neither maximised nor full screen.
  ObservedWindow hidden = normal_window(1920, 1080, 0, 0);
  hidden.visible = false;
  for (bool fullscreen : {false, true}) {
    SCOPED_TRACE(fullscreen ? "full screen" : "maximised");
    ObservedWindow big = normal_window(1920, 1080, 0, 0);
    big.maximized = !fullscreen;
    big.fullscreen = fullscreen;
    // Builds the state in two steps, normal then maximised or full screen, so the saved size and
    // place come from the normal window.
    SavedWindowState shown =
        observed_window_state(observed_window_state({}, normal_window(1000, 700, 30, 50)), big);
    // The hidden observation reports neither flag, yet the earlier flag must survive.
    SavedWindowState state = observed_window_state(shown, hidden);
    EXPECT_EQ(state.maximized, !fullscreen);
    EXPECT_EQ(state.fullscreen, fullscreen);
    EXPECT_EQ((std::vector<int>{state.width, state.height, state.x, state.y}),
              (std::vector<int>{1000, 700, 30, 50}));
    // Shown again and restored by the user: that is recorded.
    EXPECT_FALSE(observed_window_state(state, normal_window(1000, 700, 30, 50)).maximized);
  }
}

TEST(WindowStateFileTest, AWindowWithoutASizeTakesItsDefault) {
  // A zero size with maximized set: the size comes from the defaults and, with no earlier state,
  // no place is recorded.
  ObservedWindow first = normal_window(0, 0, 10, 10);
  first.maximized = true;
  SavedWindowState state = observed_window_state({}, first);
  EXPECT_EQ(state.width, 1280);
  EXPECT_EQ(state.height, 820);
  EXPECT_FALSE(state.has_position);

  // Non-positive defaults are raised to 1, so a saved size is never zero or negative.
  first.default_width = 0;
  first.default_height = -1;
  state = observed_window_state({}, first);
  EXPECT_EQ(state.width, 1);
  EXPECT_EQ(state.height, 1);
}

class WindowStateBookTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the buffer must be writable and pattern
    // then holds the real folder name.
    std::string pattern = (fs::path(testing::TempDir()) / "window_state.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // The file lies one folder below root, and that folder does not exist yet, so save has to
    // create it.
    file = root / "com.quillpost.desktop" / ".window-state.json";
  }
  void TearDown() override { fs::remove_all(root); }

  // Throws if the file cannot be read, which fails the test that called it.
  Json written() const { return Json::parse(read_whole_file(file).value()); }

  fs::path root;
  fs::path file;
};

TEST_F(WindowStateBookTest, OnlyTheWindowsTheFilterAcceptsAreTracked) {
  // Filtered-out labels make record return false and leave nothing unsaved.
  WindowStateBook book(file, kMainMask, only_main);
  for (std::string_view label : {"popup-1", "Main", "main ", "mainx", ""}) {
    SCOPED_TRACE(std::string(label));
    EXPECT_FALSE(book.tracks(label));
    // record takes a std::string, so each label view is copied first.
    EXPECT_FALSE(book.record(std::string(label), normal_window(800, 600, 1, 2)));
    EXPECT_EQ(book.find(label), nullptr);
  }
  EXPECT_FALSE(book.unsaved());
  EXPECT_TRUE(book.tracks("main"));
  EXPECT_TRUE(book.record("main", normal_window(800, 600, 1, 2)));
  ASSERT_TRUE(book.save().ok());
  EXPECT_EQ(written().size(), 1u);
  EXPECT_TRUE(written().contains("main"));
}

TEST_F(WindowStateBookTest, NoTrackedPropertyTracksNothingAndNoFilterTracksAll) {
  // A mask with only visibility reduces to zero, and a zero mask tracks no window even without a
  // filter.
  WindowStateBook visibility_only(file, kWindowStateVisible, nullptr);
  EXPECT_EQ(visibility_only.mask(), 0u);
  EXPECT_FALSE(visibility_only.tracks("main"));

  WindowStateBook unfiltered(file, kMainMask, nullptr);
  EXPECT_TRUE(unfiltered.tracks("popup-1"));
  // The constructor applies the same reduction as trackable_window_properties.
  EXPECT_EQ(WindowStateBook(file, 63, nullptr).mask(), 55u);
}

TEST_F(WindowStateBookTest, SavesOnlyAfterAChangeAndRestartsFromTheFile) {
  {
    WindowStateBook book(file, kMainMask, only_main);
    EXPECT_EQ(book.find("main"), nullptr);
    ASSERT_TRUE(book.save().ok());
    // With no recorded change, save succeeds but writes no file at all.
    EXPECT_FALSE(file_exists(file)) << "nothing changed, so nothing is written";

    ASSERT_TRUE(book.record("main", normal_window(1000, 700, 30, 50)));
    // Recording the same observation twice reports no change the second time.
    EXPECT_FALSE(book.record("main", normal_window(1000, 700, 30, 50)));
    ObservedWindow maximised = normal_window(1920, 1080, 0, 0);
    maximised.maximized = true;
    // Maximising keeps the 1000 by 700 at 30,50 from the normal window but sets the flag, which
    // counts as a change.
    EXPECT_TRUE(book.record("main", maximised));
    EXPECT_TRUE(book.unsaved());
    ASSERT_TRUE(book.save().ok()) << "the folder is created";
    EXPECT_FALSE(book.unsaved());
  }
  // Checked after the book goes out of scope, so the content comes only from the explicit save.
  EXPECT_EQ(written(), (Json{{"main",
                              {{"width", 1000},
                               {"height", 700},
                               {"x", 30},
                               {"y", 50},
                               {"maximized", true},
                               {"decorated", true},
                               {"fullscreen", false}}}}));

  // A new book reads the file back on construction and starts with nothing unsaved.
  WindowStateBook again(file, kMainMask, only_main);
  const SavedWindowState* main = again.find("main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->maximized);
  EXPECT_EQ(main->x, 30);
  EXPECT_FALSE(again.unsaved());
  EXPECT_EQ(WindowStateBook(file, kMainMask, only_main).find("popup-1"), nullptr);
}

TEST_F(WindowStateBookTest, ADamagedFileStartsEmptyAndIsReplaced) {
  ASSERT_TRUE(create_folder_tree(file.parent_path()).ok());
  // A truncated document in the file makes the book start empty instead of failing.
  ASSERT_TRUE(write_whole_file(file, "{\"main\": {\"width\": ").ok());
  // Construction succeeds even though the file cannot be parsed.
  WindowStateBook book(file, kMainMask, only_main);
  EXPECT_EQ(book.find("main"), nullptr);
  ASSERT_TRUE(book.record("main", normal_window(800, 600, 5, 6)));
  ASSERT_TRUE(book.save().ok());
  EXPECT_EQ(written()["main"]["width"], 800);
}

TEST_F(WindowStateBookTest, AFailedWriteStaysUnsavedAndIsRetried) {
  WindowStateBook book(file, kMainMask, only_main);
  ASSERT_TRUE(book.record("main", normal_window(800, 600, 5, 6)));
  // A file where the folder belongs: the folder cannot be made.
  ASSERT_TRUE(write_whole_file(file.parent_path(), "in the way").ok());
  // An ordinary file where the folder belongs makes the folder impossible to create, so save
  // fails.
  EXPECT_FALSE(book.save().ok());
  EXPECT_TRUE(book.unsaved());
  // After the obstacle is removed, the same book saves again because the change is still marked
  // unsaved.
  ASSERT_TRUE(delete_file(file.parent_path()).ok());
  ASSERT_TRUE(book.save().ok());
  EXPECT_FALSE(book.unsaved());
  EXPECT_EQ(written()["main"]["width"], 800);
}

}  // namespace
}  // namespace quillpost::platform
