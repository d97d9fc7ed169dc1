/*
 * Tests the appearance record end to end through the shell fixture. The covered steps are loading
 * appearance.json from the config folder, normalising names against kAppIcons and kIconStyles, and
 * checking the embedded icon images. They also include showing the chosen image on window "main",
 * tray "main" and later toasts, and the set_app_icon, set_window_transparency and set_window_theme
 * commands. AppearanceTest points the fake app at a config path under a TempFolder but never
 * creates it, so tests expecting no write can check that the folder is still missing. Tests that
 * read or change the record call register_stored first, and those checking pixels call
 * build_window_and_tray. Expected pixels come from decoded embedded PNG rows, except for
 * quillpost-solid, which shows the app context's default window icon.
 */
#include "appearance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/app_icon_images.h"
#include "context/embedded_assets.h"
#include "quillpost/platform/image.h"
#include "setup.h"
#include "shell_fixture.h"

namespace quillpost {

// How a record shows in a failed expectation.
void PrintTo(const Appearance& a, std::ostream* out) {
  *out << a.icon << " / " << a.icon_style << " / " << a.transparency;
}

namespace {

namespace fs = std::filesystem;
using platform::Json;

// A fresh folder under the temporary folder, removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillpost-appearance-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern must stay a writable buffer.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code code;
    // The error_code overload keeps a failed cleanup from throwing in a destructor.
    fs::remove_all(path_, code);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode with truncation writes exactly the given bytes, zero bytes included, and replaces
// any earlier content.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator stop the line from being read as a function
  // declaration.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> pixels_of(const platform::OwnedImage& image) {
  return image.pixels;
}

// Searches the embedded table by exact name and decodes the matching PNG. It reports problems with
// EXPECT_TRUE and ADD_FAILURE rather than ASSERT, because Google Test's ASSERT macros only work in
// functions returning void. A missing or undecodable row fails the calling test and returns an
// empty image.
platform::OwnedImage decoded_row(std::string_view name) {
  for (const context::IconImage& row : context::app_icon_images()) {
    if (row.name != name) continue;
    platform::Result<platform::OwnedImage> image = platform::decode_png(row.png);
    EXPECT_TRUE(image.ok()) << name;
    if (image) return *image;
  }
  ADD_FAILURE() << "no image " << name;
  return {};
}

const Appearance kDefaults{"quillpost", "solid", "off"};

class AppearanceTest : public testing::ShellTest {
 protected:
  // Only the path is set; the folder is created by store_file or by a save. The default window
  // icon is set because showing the quillpost-solid pair uses it.
  AppearanceTest() {
    config = folder.path() / "config" / "com.quillpost.desktop";
    app.config_folder_path = config;
    app.app_context.default_window_icon = context::default_icon();
  }

  void register_stored(Appearance appearance = default_appearance()) {
    // Managed state Stored holds the record behind Locked. Later reads and writes go through
    // lock().
    app.register_managed_state(Stored{Locked<Appearance>(std::move(appearance))});
  }
  // Returns a copy taken under the lock, so comparisons don't hold it.
  Appearance stored() { return *app.managed_state<Stored>().lock(); }

  // Builds window "main" and tray icon "main", as setup has them when the icon is applied.
  void build_window_and_tray() {
    app.add_window("main", "quillpost://localhost/index.html");
    platform::TraySpec spec;
    spec.id = "main";
    // ASSERT here ends only this helper on failure; the calling test carries on with no tray.
    ASSERT_TRUE(app.build_tray_icon(std::move(spec)));
  }
  testing::FakeWindow& window() { return *app.fake_window("main"); }
  testing::FakeTray& tray() { return *app.fake_tray("main"); }

  // The pixels the window and the tray show now; empty when nothing was set.
  std::vector<std::uint8_t> window_pixels() { return window().icon_pixels; }
  std::vector<std::uint8_t> tray_pixels() {
    // The tray may have no image yet, which gives an empty vector just as window_pixels does.
    return tray().image ? tray().image->pixels : std::vector<std::uint8_t>{};
  }
  // The icon the toasts shown from now on carry.
  std::vector<std::uint8_t> toast_pixels() {
    const auto& icons = app.fake_notifications.icons;
    // The notifications record each icon they are given, and the last one is the icon that later
    // toasts carry.
    return icons.empty() ? std::vector<std::uint8_t>{} : icons.back().pixels;
  }
  std::vector<std::uint8_t> default_pixels() {
    platform::RgbaImage icon = context::default_icon();
    // Copies the RGBA bytes into a vector so they compare directly with what the window and tray
    // received.
    return {icon.pixels.begin(), icon.pixels.end()};
  }

  fs::path file() { return config / "appearance.json"; }
  void store_file(std::string_view bytes) {
    // The fixture leaves the config folder uncreated, so it is made here before writing.
    fs::create_directories(config);
    write_file(file(), bytes);
  }

  TempFolder folder;
  fs::path config;
};

// Loading.

struct LoadCase {
  const char* name;
  std::string bytes;
  Appearance expected;
};

class LoadAppearanceTest : public AppearanceTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadAppearanceTest, ReadsTheRecordOrGivesTheDefaults) {
  store_file(GetParam().bytes);
  EXPECT_EQ(load_appearance(app), GetParam().expected);
}

// Pads the 15-byte record with trailing spaces to exactly size bytes. For example, size 20 gives
// the record followed by 5 spaces. Trailing whitespace is accepted, so only the size limit decides
// the AtTheSizeLimit and PastTheSizeLimit cases.
std::string padded_record(std::size_t size) {
  std::string record = R"({"icon":"moss"})";
  record.resize(size, ' ');
  return record;
}

// Cases to note: a repeated known key rejects the whole file, while a repeated unknown key does
// not. Transparency "subtle" is read but normalised to off. A capitalised icon falls back only in
// its own field. TrailingZeroByte passes an explicit length of 17 so the NUL and the x after it
// stay in the string.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadAppearanceTest,
    ::testing::Values(
        LoadCase{"OnlyIcon", R"({"icon":"moss"})", {"moss", "solid", "off"}},
        LoadCase{"AllKeysAndANestedExtra",
                 R"({"icon":"moss","iconStyle":"frosted","transparency":"subtle",)"
                 R"("extra":[1,[{"icon":null}],{"a":{"icon":"slate"}}]})",
                 {"moss", "frosted", "off"}},
        LoadCase{
            "WrittenLayout", appearance_json({"paper", "clear", "off"}), {"paper", "clear", "off"}},
        LoadCase{"RepeatedKnownKey", R"({"icon":"moss","icon":"slate"})", kDefaults},
        LoadCase{"RepeatedUnknownKey", R"({"x":1,"x":2,"icon":"moss"})", {"moss", "solid", "off"}},
        LoadCase{"NullValue", R"({"icon":null,"iconStyle":"clear"})", kDefaults},
        LoadCase{"NumberValue", R"({"icon":5})", kDefaults},
        LoadCase{"ObjectValue", R"({"iconStyle":{}})", kDefaults},
        LoadCase{"TrailingText", R"({"icon":"moss"} x)", kDefaults},
        LoadCase{"SecondValue", R"({"icon":"moss"}{})", kDefaults},
        LoadCase{"TrailingWhiteSpace", "\r\n\t {\"icon\":\"moss\"} \n\t", {"moss", "solid", "off"}},
        LoadCase{"TrailingZeroByte", std::string("{\"icon\":\"moss\"}\0x", 17), kDefaults},
        LoadCase{"ArrayOfTwo", R"(["slate","clear"])", {"slate", "clear", "off"}},
        LoadCase{"ArrayOfThree", R"(["slate","clear","subtle"])", {"slate", "clear", "off"}},
        LoadCase{"ArrayOfFour", R"(["slate","clear","off","off"])", kDefaults},
        LoadCase{"ArrayWithANumber", R"(["slate",1])", kDefaults},
        LoadCase{"ArrayWithAnArray", R"(["slate",["clear"]])", kDefaults},
        LoadCase{"EmptyArray", "[]", kDefaults}, LoadCase{"EmptyObject", "{}", kDefaults},
        LoadCase{"CapitalisedIcon",
                 R"({"icon":"Moss","iconStyle":"clear"})",
                 {"quillpost", "clear", "off"}},
        LoadCase{"CapitalisedKey", R"({"Icon":"moss","icon":"slate"})", {"slate", "solid", "off"}},
        LoadCase{"NameWithSpace", R"({"icon":"moss ","iconStyle":" clear"})", kDefaults},
        LoadCase{"EscapedName", R"({"icon":"mo\u0073s"})", {"moss", "solid", "off"}},
        LoadCase{"InvalidUtf8InAName", "{\"icon\":\"mo\xffss\"}", kDefaults},
        LoadCase{"InvalidUtf8InAnUnknownValue", "{\"icon\":\"moss\",\"x\":\"\xc0\xaf\"}",
                 kDefaults},
        LoadCase{"LoneSurrogateEscape", R"({"icon":"moss","x":"\ud800"})", kDefaults},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"icon\":\"moss\"}", kDefaults},
        LoadCase{"Empty", "", kDefaults}, LoadCase{"OnlyWhiteSpace", " \n", kDefaults},
        LoadCase{"LoneString", R"("moss")", kDefaults},
        LoadCase{"Truncated", R"({"icon":"moss")", kDefaults},
        LoadCase{"AtTheSizeLimit", padded_record(kAppearanceFileLimit), {"moss", "solid", "off"}},
        LoadCase{"PastTheSizeLimit", padded_record(kAppearanceFileLimit + 1), kDefaults}),
    [](const ::testing::TestParamInfo<LoadCase>& param_info) {
      // Each case's name becomes the test name, so names must be unique and use only letters,
      // digits and underscores.
      return std::string(param_info.param.name);
    });

TEST_F(AppearanceTest, LoadGivesTheDefaultsWithoutAReadableFile) {
  EXPECT_EQ(load_appearance(app), kDefaults);  // no file

  fs::create_directories(file());  // a folder in its place
  EXPECT_EQ(load_appearance(app), kDefaults);
  fs::remove(file());

  // Opening a FIFO for reading normally blocks until a writer appears. A load that waited here
  // would leave the test hanging.
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);  // a pipe nobody writes to: no waiting on it
  EXPECT_EQ(load_appearance(app), kDefaults);
  fs::remove(file());

  // With no config folder there is no file path, and loading still gives the defaults.
  app.config_folder_path.reset();
  EXPECT_EQ(appearance_file_path(app), std::nullopt);
  EXPECT_EQ(load_appearance(app), kDefaults);
}

TEST_F(AppearanceTest, LoadRemovesTheTemporariesOfSavesThatWereKilled) {
  store_file(appearance_json({"moss", "clear", "off"}));
  const fs::path beside = file().parent_path();
  // These two half-written leftovers sit beside the record. The load must delete them, keep the
  // .backup file untouched, and still read the record.
  for (const char* name : {"appearance.json.quillpost-tmp-zzzzzz", "appearance.json.Ab12Cd"}) {
    std::ofstream(beside / name) << "{\n  \"icon\": \"mid";
  }
  std::ofstream(beside / "appearance.json.backup") << appearance_json({"paper", "solid", "off"});
  EXPECT_EQ(load_appearance(app), (Appearance{"moss", "clear", "off"}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(beside)) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"appearance.json", "appearance.json.backup"}));
}

TEST_F(AppearanceTest, EveryTornWriteOfTheRecordGivesTheDefaults) {
  const std::string whole = appearance_json({"midnight", "clear", "off"});
  // Every prefix of the written layout, from zero bytes up to one byte short, must be rejected.
  // The layout ends with its closing brace, so each shorter prefix lacks it.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    store_file(whole.substr(0, size));
    EXPECT_EQ(load_appearance(app), kDefaults) << size;
  }
  store_file(whole);
  EXPECT_EQ(load_appearance(app), (Appearance{"midnight", "clear", "off"}));
}

TEST(AppearanceNames, NormalisingKeepsOnlyExactTableEntries) {
  EXPECT_EQ(normalize_appearance({"slate", "frosted", "subtle"}),
            (Appearance{"slate", "frosted", "off"}));
  EXPECT_EQ(normalize_appearance({"SLATE", "Frosted", "off"}), kDefaults);
  EXPECT_EQ(normalize_appearance({"", "", ""}), kDefaults);
  // "solid\n" is not an exact table entry and falls back to solid, while the unknown transparency
  // "x" becomes off.
  EXPECT_EQ(normalize_appearance({"paper", "solid\n", "x"}), (Appearance{"paper", "solid", "off"}));
}

TEST(AppearanceNames, TheFileLayoutIsFiveLinesWithoutAFinalNewline) {
  EXPECT_EQ(appearance_json({"midnight", "clear", "off"}),
            "{\n  \"icon\": \"midnight\",\n  \"iconStyle\": \"clear\",\n  \"transparency\": "
            "\"off\"\n}");
}

// The images.

TEST(AppIconImages, FifteenRowsInTableOrderEachA256PixelImageOfItsScheme) {
  // The expected order is kAppIcons outside and kIconStyles inside, with row names formed as
  // icon-style.
  std::vector<std::string> names;
  for (std::string_view icon : kAppIcons) {
    for (std::string_view style : kIconStyles)
      names.push_back(std::string(icon) + "-" + std::string(style));
  }
  std::vector<std::string> rows;
  for (const context::IconImage& row : context::app_icon_images()) rows.emplace_back(row.name);
  EXPECT_EQ(rows, names);

  // The colour of the square above the mark, per scheme: solid and frosted in the scheme's
  // colour (frosted lighter under its sheen), clear always white.
  const std::map<std::string, std::array<int, 3>> squares = {{"quillpost", {226, 72, 77}},
                                                             {"midnight", {24, 26, 33}},
                                                             {"slate", {52, 104, 196}},
                                                             {"paper", {245, 237, 218}},
                                                             {"moss", {62, 122, 76}}};
  for (const auto& [icon, colour] : squares) {
    for (std::string_view style : kIconStyles) {
      const std::string name = icon + "-" + std::string(style);
      platform::OwnedImage image = decoded_row(name);
      ASSERT_EQ(image.width, 256u) << name;
      ASSERT_EQ(image.height, 256u) << name;
      // Byte 3 is the alpha of the top-left pixel.
      EXPECT_EQ(image.pixels[3], 0) << name << ": the rounded corner is transparent";
      // The byte offset of the RGBA pixel at row 200, column 40: (200 × 256 + 40) × 4 = 51240 × 4
      // = 204960.
      const std::size_t below_middle = (200 * 256 + 40) * 4;
      const std::uint8_t* pixel = &image.pixels[below_middle];
      EXPECT_EQ(pixel[3], 255) << name;
      std::array<int, 3> expected = style == "clear" ? std::array<int, 3>{255, 255, 255} : colour;
      EXPECT_THAT((std::array<int, 3>{pixel[0], pixel[1], pixel[2]}), ::testing::Eq(expected))
          << name;
      if (style == "frosted") {
        // Row 20, column 40 lies in the upper part of the image. For frosted rows its channel sum
        // must exceed that of the lower pixel.
        const std::uint8_t* top = &image.pixels[(20 * 256 + 40) * 4];
        EXPECT_GT(top[0] + top[1] + top[2], pixel[0] + pixel[1] + pixel[2]) << name;
      }
    }
  }
}

TEST(AppIconImages, DecodingRefusesWhatIsNotAPng) {
  // Starts like the PNG signature but ends after eight bytes. An empty span and the first half of
  // a real row must be refused as well.
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  EXPECT_FALSE(platform::decode_png(garbage).ok());
  EXPECT_FALSE(platform::decode_png({}).ok());
  std::span<const std::uint8_t> whole = context::app_icon_images()[4].png;
  EXPECT_FALSE(platform::decode_png(whole.first(whole.size() / 2)).ok());
}

// Showing the icon.

TEST_F(AppearanceTest, ApplyShowsTheImageOfTheStoredIconAndStyle) {
  register_stored();
  build_window_and_tray();
  for (std::string_view icon : kAppIcons) {
    for (std::string_view style : kIconStyles) {
      *app.managed_state<Stored>().lock() = {std::string(icon), std::string(style), "off"};
      apply_app_icon(app);
      const std::string name = std::string(icon) + "-" + std::string(style);
      const std::vector<std::uint8_t> expected =
          name == "quillpost-solid" ? default_pixels() : pixels_of(decoded_row(name));
      EXPECT_EQ(window_pixels(), expected) << name;
      EXPECT_EQ(tray_pixels(), expected) << name;
      // The default pair shows the app context's default icon, which the test expects to be 32
      // pixels wide; every embedded row is 256.
      EXPECT_EQ(window().icon->width, name == "quillpost-solid" ? 32u : 256u) << name;
    }
  }
}

TEST_F(AppearanceTest, ApplyWithoutADefaultIconLeavesTheDefaultPairAlone) {
  register_stored();
  build_window_and_tray();
  // Without a default icon, applying the default pair makes no call on the window or the tray.
  app.app_context.default_window_icon.reset();
  apply_app_icon(app);
  EXPECT_TRUE(window().calls.empty());
  EXPECT_TRUE(tray().calls.empty());
  // Another pair has its own image and is shown all the same.
  *app.managed_state<Stored>().lock() = {"moss", "clear", "off"};
  apply_app_icon(app);
  EXPECT_EQ(window_pixels(), pixels_of(decoded_row("moss-clear")));
}

TEST_F(AppearanceTest, ApplyGoesOnPastAFailingWindowAndWithoutWindowOrTray) {
  register_stored({"slate", "clear", "off"});
  // Applying with neither a window nor a tray must not fail. Later, a failing set_icon on the
  // window must not stop the tray from getting its image.
  apply_app_icon(app);  // neither exists yet
  build_window_and_tray();
  window().failing.insert("set_icon");
  apply_app_icon(app);
  EXPECT_TRUE(window_pixels().empty());
  EXPECT_EQ(tray_pixels(), pixels_of(decoded_row("slate-clear")));
}

TEST_F(AppearanceTest, SetupLoadsTheStoredFileAndShowsItsIcon) {
  store_file(R"({"icon":"moss"})");
  // The hosted and accounts arguments come from the shell fixture.
  ASSERT_TRUE(setup_app(app, hosted, accounts));
  EXPECT_EQ(stored(), (Appearance{"moss", "solid", "off"}));
  EXPECT_EQ(window_pixels(), pixels_of(decoded_row("moss-solid")));
  EXPECT_EQ(tray_pixels(), pixels_of(decoded_row("moss-solid")));
  EXPECT_EQ(read_file(file()), R"({"icon":"moss"})");  // loading never rewrites the file
}

// Choosing the icon.

TEST_F(AppearanceTest, SetAppIconSavesTheRecordThenShowsIt) {
  register_stored({"moss", "frosted", "off"});
  build_window_and_tray();
  // A successful save answers with a JSON null and writes the exact five-line layout. It also
  // updates Stored and sets the window, tray and toast icons.
  EXPECT_EQ(std::get<Json>(set_app_icon(app, "midnight", "clear")), Json(nullptr));
  EXPECT_EQ(read_file(file()),
            "{\n  \"icon\": \"midnight\",\n  \"iconStyle\": \"clear\",\n  \"transparency\": "
            "\"off\"\n}");
  EXPECT_EQ(stored(), (Appearance{"midnight", "clear", "off"}));
  EXPECT_EQ(window_pixels(), pixels_of(decoded_row("midnight-clear")));
  EXPECT_EQ(tray_pixels(), pixels_of(decoded_row("midnight-clear")));
  EXPECT_EQ(toast_pixels(), pixels_of(decoded_row("midnight-clear")));
  EXPECT_EQ(load_appearance(app), stored());
  // The folder holds the record and nothing left over from writing it.
  EXPECT_EQ(std::distance(fs::directory_iterator(config), fs::directory_iterator()), 1);

  // Going back to the default pair shows the default icon everywhere.
  EXPECT_EQ(std::get<Json>(set_app_icon(app, "quillpost", "solid")), Json(nullptr));
  EXPECT_EQ(load_appearance(app), kDefaults);
  EXPECT_EQ(window_pixels(), default_pixels());
  EXPECT_EQ(tray_pixels(), default_pixels());
  EXPECT_EQ(toast_pixels(), default_pixels());
}

struct Rejected {
  const char* icon;
  const char* style;
};

TEST_F(AppearanceTest, SetAppIconRefusesNamesOutsideTheTablesAndChangesNothing) {
  register_stored({"slate", "frosted", "off"});
  build_window_and_tray();
  for (Rejected bad :
       {Rejected{"moss", "glass"}, Rejected{"glass", "clear"}, Rejected{"Moss", "solid"},
        Rejected{"moss", "Solid"}, Rejected{"moss ", "clear"}, Rejected{"", ""}}) {
    // Names are checked against the tables before anything is written. The error text joins the
    // icon and the style with one space.
    platform::CommandAnswer answer = set_app_icon(app, bad.icon, bad.style);
    ASSERT_TRUE(std::holds_alternative<platform::Error>(answer));
    EXPECT_EQ(std::get<platform::Error>(answer).text,
              "Unknown app icon: " + std::string(bad.icon) + " " + bad.style);
  }
  EXPECT_EQ(stored(), (Appearance{"slate", "frosted", "off"}));
  // A refused name never creates the config folder.
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(window().calls.empty());
  EXPECT_TRUE(tray().calls.empty());
}

TEST_F(AppearanceTest, SetAppIconErrorsLeaveStoredTheFileAndTheIconsAsTheyWere) {
  register_stored({"slate", "frosted", "off"});
  build_window_and_tray();
  // Returns the error text, or "(no error)" when the call succeeds, so an unexpected success shows
  // up as a mismatch.
  const auto error_of = [this](std::string_view icon, std::string_view style) {
    platform::CommandAnswer answer = set_app_icon(app, icon, style);
    return std::holds_alternative<platform::Error>(answer) ? std::get<platform::Error>(answer).text
                                                           : std::string("(no error)");
  };
  const auto unchanged = [this](std::string_view when) {
    EXPECT_EQ(stored(), (Appearance{"slate", "frosted", "off"})) << when;
    EXPECT_TRUE(window().calls.empty()) << when;
    EXPECT_TRUE(tray().calls.empty()) << when;
  };

  app.config_folder_path.reset();
  EXPECT_EQ(error_of("moss", "clear"), "No config folder to save the app's appearance in");
  unchanged("no config folder");

  // A file where a folder of the path must go.
  write_file(folder.path() / "blocker", "x");
  app.config_folder_path = folder.path() / "blocker" / "com.quillpost.desktop";
  EXPECT_THAT(error_of("moss", "clear"), ::testing::HasSubstr("com.quillpost.desktop"));
  unchanged("a folder that cannot be created");

  // A folder where the file must go.
  app.config_folder_path = config;
  fs::create_directories(file());
  EXPECT_THAT(error_of("moss", "clear"), ::testing::HasSubstr("Is a directory"));
  unchanged("a folder in the file's place");
  fs::remove(file());

  // A write that fails part-way: the file system takes only a few bytes of the new file.
  const std::string previous = appearance_json({"slate", "frosted", "off"});
  store_file(previous);
  // Ignoring SIGXFSZ makes a write past the RLIMIT_FSIZE limit fail with "File too large" instead
  // of killing the test process. The 16-byte limit applies to the whole process, so it is restored
  // right after the call.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string failed = error_of("moss", "clear");
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_THAT(failed, ::testing::HasSubstr("File too large"));
  unchanged("a failed write");
  // After the failed write, the old record is intact and the folder holds only that record.
  EXPECT_EQ(read_file(file()), previous);
  EXPECT_EQ(std::distance(fs::directory_iterator(config), fs::directory_iterator()), 1);
}

// Transparency and theme.

TEST_F(AppearanceTest, TransparencyIsAlwaysRefused) {
  register_stored();
  build_window_and_tray();
  // Known levels are refused as unavailable, and unknown ones as unknown. Neither kind stores
  // anything, calls the window or creates the folder.
  for (const char* level : {"off", "subtle", "frosted"}) {
    EXPECT_EQ(std::get<platform::Error>(set_window_transparency(level)).text,
              "Window transparency is not available on this system")
        << level;
  }
  for (const char* level : {"Off", "", "none", "off "}) {
    EXPECT_EQ(std::get<platform::Error>(set_window_transparency(level)).text,
              "Unknown transparency: " + std::string(level));
  }
  EXPECT_TRUE(window().calls.empty());
  EXPECT_EQ(stored(), kDefaults);
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(AppearanceTest, ThemeGoesToTheMainWindow) {
  // Setting a theme before any window exists still succeeds.
  EXPECT_EQ(std::get<Json>(set_window_theme(app, "dark")), Json(nullptr));  // no window yet
  build_window_and_tray();
  app.add_window("popup-1", "https://app.quillpost.com/");
  for (const char* theme : {"light", "dark", "system"}) {
    EXPECT_EQ(std::get<Json>(set_window_theme(app, theme)), Json(nullptr)) << theme;
  }
  for (const char* theme : {"Dark", "", "auto", "light "}) {
    EXPECT_EQ(std::get<platform::Error>(set_window_theme(app, theme)).text,
              "Unknown theme: " + std::string(theme));
  }
  EXPECT_THAT(window().calls, ::testing::ElementsAre("apply_theme light", "apply_theme dark",
                                                     "apply_theme system"));
  // Only the main window receives themes; the popup gets no call.
  EXPECT_TRUE(app.fake_window("popup-1")->calls.empty());

  window().failing.insert("apply_theme");
  // When the window's apply_theme fails, its error text is returned as the command's error.
  EXPECT_EQ(std::get<platform::Error>(set_window_theme(app, "dark")).text, "apply_theme failed");
}

}  // namespace
}  // namespace quillpost
