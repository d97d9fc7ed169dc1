// The GTK dialogs on a real display: what they show, and the answers their buttons, their
// close action and the end of the loop give.

#include "gtk_dialogs.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until `done` holds or ten seconds have passed.
template <class F>
bool iterate_until(F done) {
  // The iteration does not block, so this polls in a tight loop. A false result lets callers
  // ASSERT on timeout.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// The one open toplevel of this type, once it has been mapped.
template <class Predicate>
GtkWindow* find_toplevel(Predicate matches) {
  // The toplevel list is read again on every pass, so a window mapped later is still found. If
  // several match, the last one in the list wins. Returns nullptr if none is mapped within the
  // wait. The list itself is freed, not the windows in it.
  GtkWindow* found = nullptr;
  iterate_until([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      auto* window = GTK_WINDOW(item->data);
      if (matches(window) && gtk_widget_get_mapped(GTK_WIDGET(window))) found = window;
    }
    g_list_free(toplevels);
    return found != nullptr;
  });
  return found;
}

// Waits until the chooser shows this folder.
bool shows_folder(GtkWindow* chooser, const std::filesystem::path& folder) {
  // The current folder can be null, or another folder, until the chooser has loaded, hence the
  // polling. The comparison converts the string to a path and compares them exactly.
  return iterate_until([&] {
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    const bool there = current && folder == current;
    g_free(current);
    return there;
  });
}

GtkWindow* message_box() {
  return find_toplevel([](GtkWindow* window) { return GTK_IS_MESSAGE_DIALOG(window); });
}

GtkWindow* file_chooser() {
  return find_toplevel([](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window); });
}

// The labels of the box's buttons, in the order they are laid out.
std::vector<std::string> button_labels(GtkWindow* box, std::vector<GtkWidget*>* buttons) {
  std::vector<std::string> labels;
  // The buttons' response ids are their indexes; the first one's row holds them all.
  GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), 0);
  // With no widget for response 0, there is no row to read and the list stays empty.
  if (!first) return labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(first)));
  for (GList* child = children; child; child = child->next) {
    // Only buttons are collected, so any other widget in that row is skipped.
    if (!GTK_IS_BUTTON(child->data)) continue;
    labels.emplace_back(gtk_button_get_label(GTK_BUTTON(child->data)));
    if (buttons) buttons->push_back(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return labels;
}

// The icon names of the images a box shows, in the order they are laid out.
void collect_icons(GtkWidget* widget, std::vector<std::string>& names) {
  // Hidden images are skipped, so only the icon the user sees is counted. The walk goes
  // depth-first through every container.
  if (GTK_IS_IMAGE(widget) && gtk_widget_get_visible(widget)) {
    const gchar* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
    if (name) names.emplace_back(name);
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child; child = child->next) {
    collect_icons(GTK_WIDGET(child->data), names);
  }
  g_list_free(children);
}

std::vector<std::string> shown_icons(GtkWindow* box) {
  std::vector<std::string> names;
  collect_icons(GTK_WIDGET(box), names);
  return names;
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  // Without a display, `gtk_init_check` returns false and the whole suite fails here instead of in
  // a GTK call.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void TearDown() override {
    // Closes dialogs left open by a failed assertion, so the next test's `find_toplevel` cannot
    // pick up a stale window. Removal errors are ignored through `ignored`.
    dialogs.close_all();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // A spec with two buttons, Ok and Cancel roles, an info icon and no owner window, which the
  // tests below rely on.
  MessageDialogSpec offer() {
    return {"Update available",
            "Quillpost 2.0.0 is available.\nYou have 1.0.0.",
            {{"Install and Restart", MessageButtonRole::Ok}, {"Later", MessageButtonRole::Cancel}},
            MessageIcon::Info,
            nullptr};
  }

  GtkDialogs dialogs;
  // `g_mkdtemp` fills in the X's inside `name`, so each fixture instance creates and names its own
  // folder.
  const std::filesystem::path folder = [] {
    char name[] = "/tmp/quillpost-dialogs-XXXXXX";
    return std::filesystem::path(g_mkdtemp(name));
  }();
};

TEST_F(GtkDialogsTest, AMessageBoxShowsItsTextAndAnswersTheRoleOfThePressedButton) {
  // Each pass opens a new box and presses a different button.
  for (const std::string pressed : {"Install and Restart", "Later"}) {
    std::optional<MessageButtonRole> answer;
    dialogs.show_message_dialog(offer(), [&](MessageButtonRole role) { answer = role; });
    GtkWindow* box = message_box();
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(gtk_window_get_title(box), "Update available");
    gchar* text = nullptr;
    g_object_get(box, "secondary-text", &text, nullptr);
    EXPECT_STREQ(text, "Quillpost 2.0.0 is available.\nYou have 1.0.0.");
    g_free(text);
    EXPECT_EQ(gtk_window_get_transient_for(box), nullptr);
    std::vector<GtkWidget*> buttons;
    // The spec lists "Install and Restart" first, but the expected layout puts "Later" first.
    EXPECT_EQ(button_labels(box, &buttons),
              (std::vector<std::string>{"Later", "Install and Restart"}));
    // Clicking answers at once, and the box and its buttons go away.
    for (GtkWidget* button : buttons) {
      // The GTK label is compared as text, because the right-hand side is a std::string.
      if (gtk_button_get_label(GTK_BUTTON(button)) == pressed) {
        gtk_button_clicked(GTK_BUTTON(button));
        break;
      }
    }
    ASSERT_TRUE(iterate_until([&] { return answer.has_value(); })) << pressed;
    // "Later" was given the Cancel role and the other button Ok, so the answer must match the
    // pressed one.
    EXPECT_EQ(*answer, pressed == "Later" ? MessageButtonRole::Cancel : MessageButtonRole::Ok);
  }
}

TEST_F(GtkDialogsTest, AMessageBoxShowsTheIconOfItsLevelAndStandsAlone) {
  for (const MessageIcon icon : {MessageIcon::Info, MessageIcon::Error}) {
    MessageDialogSpec spec = offer();
    spec.icon = icon;
    std::optional<MessageButtonRole> answer;
    dialogs.show_message_dialog(spec, [&](MessageButtonRole role) { answer = role; });
    GtkWindow* box = message_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(shown_icons(box),
              std::vector<std::string>{icon == MessageIcon::Error ? "dialog-error"
                                                                  : "dialog-information"});
    // Without an owner it is a window of its own, which the taskbar lists.
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(box));
    // A normal type hint rather than a dialog hint keeps the box a window of its own.
    EXPECT_EQ(gtk_window_get_type_hint(box), GDK_WINDOW_TYPE_HINT_NORMAL);
    // Closing is used only to end this pass before the next icon is tried.
    g_signal_emit_by_name(box, "close");
    ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
  }
}

TEST_F(GtkDialogsTest, CancellingTheOpenDialogsAnswersEachAsCancelled) {
  std::optional<MessageButtonRole> box_answer;
  // The outer optional shows that an answer came, and the inner one whether a path was chosen.
  std::optional<std::optional<std::filesystem::path>> file_answer;
  dialogs.show_message_dialog(offer(), [&](MessageButtonRole role) { box_answer = role; });
  dialogs.show_file_dialog(
      {FileDialogKind::SaveFile, "Save attachment", "a.txt", folder, nullptr},
      [&](std::optional<std::filesystem::path> chosen) { file_answer = chosen; });
  ASSERT_NE(message_box(), nullptr);
  GtkWindow* chooser = file_chooser();
  ASSERT_NE(chooser, nullptr);
  // Waiting for the folder makes sure the chooser is fully set up before it is cancelled.
  ASSERT_TRUE(shows_folder(chooser, folder));
  dialogs.cancel_open_dialogs();
  // Checked with no loop iteration in between, so cancelling must answer at once, not later.
  EXPECT_EQ(box_answer, MessageButtonRole::Cancel);
  ASSERT_TRUE(file_answer.has_value());
  EXPECT_EQ(*file_answer, std::nullopt);
  // Every toplevel, not just the two dialogs, must end up hidden.
  EXPECT_TRUE(iterate_until([] {
    GList* toplevels = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* item = toplevels; item; item = item->next) {
      shown = shown || gtk_widget_get_visible(GTK_WIDGET(item->data));
    }
    g_list_free(toplevels);
    return !shown;
  })) << "no dialog stays on screen";
}

TEST_F(GtkDialogsTest, ClosingAMessageBoxAnswersCancel) {
  std::optional<MessageButtonRole> answer;
  // The only button has the Ok role, yet closing must still answer Cancel.
  dialogs.show_message_dialog({"You’re up to date",
                               "Quillpost 1.0.0 is the newest version.",
                               {{"OK", MessageButtonRole::Ok}},
                               MessageIcon::Info,
                               nullptr},
                              [&](MessageButtonRole role) { answer = role; });
  GtkWindow* box = message_box();
  ASSERT_NE(box, nullptr);
  // What Escape does in a dialog.
  g_signal_emit_by_name(box, "close");
  ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, MessageButtonRole::Cancel);
}

TEST_F(GtkDialogsTest, TheSaveDialogAnswersTheChosenPathOrNone) {
  for (const bool accept : {true, false}) {
    std::optional<std::optional<std::filesystem::path>> answer;
    dialogs.show_file_dialog(
        {FileDialogKind::SaveFile, "Save attachment", "report_1.pdf", folder, nullptr},
        [&](std::optional<std::filesystem::path> chosen) { answer = chosen; });
    GtkWindow* chooser = file_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_STREQ(gtk_window_get_title(chooser), "Save attachment");
    // Overwrite confirmation is on, which the next test relies on.
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser)));
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "report_1.pdf");
    g_free(name);
    ASSERT_TRUE(shows_folder(chooser, folder));
    // A click on Save or Cancel, as the user gives it.
    GtkWidget* button = gtk_dialog_get_widget_for_response(
        GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
    ASSERT_TRUE(iterate_until([&] { return answer.has_value(); })) << accept;
    if (accept) {
      // An accepted save joins the start folder and the name shown in the chooser.
      EXPECT_EQ(*answer, folder / "report_1.pdf");
    } else {
      EXPECT_EQ(*answer, std::nullopt);
    }
  }
}

TEST_F(GtkDialogsTest, SavingOverAnExistingFileAsksFirst) {
  // The file already exists, so accepting its name makes GTK ask before replacing it.
  g_file_set_contents((folder / "keep.txt").c_str(), "kept", -1, nullptr);
  std::optional<std::optional<std::filesystem::path>> answer;
  dialogs.show_file_dialog(
      {FileDialogKind::SaveFile, "Save attachment", "keep.txt", folder, nullptr},
      [&](std::optional<std::filesystem::path> chosen) { answer = chosen; });
  GtkWindow* chooser = file_chooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(shows_folder(chooser, folder));
  // GTK asks in a modal box of its own, which may run a loop of its own: the box is answered
  // from a source that either loop runs.
  struct Confirmation {
    GtkWindow* chooser;
    bool asked = false;
    bool answered_before = false;
    std::optional<std::optional<std::filesystem::path>>* answer;
  } confirmation{chooser, false, false, &answer};
  // Every 20 ms this looks for a mapped message dialog owned by the chooser. When it finds one, it
  // records whether the answer had already come and then accepts it. It removes itself after that,
  // otherwise it keeps polling.
  const guint source = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Confirmation*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
          auto* window = GTK_WINDOW(item->data);
          if (GTK_IS_MESSAGE_DIALOG(window) && gtk_window_get_transient_for(window) == c->chooser &&
              gtk_widget_get_mapped(GTK_WIDGET(window))) {
            c->asked = true;
            c->answered_before = c->answer->has_value();
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);  // "Replace"
          }
        }
        g_list_free(toplevels);
        return c->asked ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &confirmation);
  // The click may not return until the confirmation is answered if GTK runs a nested loop, which
  // is why the answer comes from a timeout source.
  gtk_button_clicked(
      GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
  const bool answered = iterate_until([&] { return answer.has_value(); });
  // The source removes itself once it has answered. Otherwise it is removed here, because it
  // points at `confirmation` on this stack.
  if (!confirmation.asked) g_source_remove(source);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(confirmation.asked) << "replacing a file is confirmed first";
  // The answer must not arrive until the replacement has been confirmed.
  EXPECT_FALSE(confirmation.answered_before);
  EXPECT_EQ(*answer, folder / "keep.txt");
}

TEST_F(GtkDialogsTest, TheFolderChooserOpensInTheStartFolder) {
  std::optional<std::optional<std::filesystem::path>> answer;
  dialogs.show_file_dialog(
      {FileDialogKind::ChooseFolder, "Choose a folder for these attachments", "", folder, nullptr},
      [&](std::optional<std::filesystem::path> chosen) { answer = chosen; });
  GtkWindow* chooser = file_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  ASSERT_TRUE(shows_folder(chooser, folder));
  // Closing the folder chooser answers with no path.
  g_signal_emit_by_name(chooser, "close");
  ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(GtkDialogsTest, WithoutAStartFolderTheSaveDialogOpensInTheHomeFolder) {
  std::optional<std::optional<std::filesystem::path>> answer;
  dialogs.show_file_dialog(
      {FileDialogKind::SaveFile, "Save attachment", "a.txt", std::nullopt, nullptr},
      [&](std::optional<std::filesystem::path> chosen) { answer = chosen; });
  GtkWindow* chooser = file_chooser();
  ASSERT_NE(chooser, nullptr);
  // A start folder of nullopt makes the chooser open in the home folder.
  EXPECT_TRUE(shows_folder(chooser, g_get_home_dir()));
  g_signal_emit_by_name(chooser, "close");
  ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
}

TEST_F(GtkDialogsTest, DialogsOpenWhenTheLoopEndsDropTheirCallbacksUnrun) {
  auto sentinel = std::make_shared<int>(0);
  bool called = false;
  dialogs.show_message_dialog(offer(), [&, sentinel](MessageButtonRole) { called = true; });
  dialogs.show_file_dialog({FileDialogKind::SaveFile, "Save attachment", "a.txt", folder, nullptr},
                           [&, sentinel](std::optional<std::filesystem::path>) { called = true; });
  ASSERT_NE(message_box(), nullptr);
  ASSERT_NE(file_chooser(), nullptr);
  // One count for the test's own pointer and one for the copy in each of the two callbacks stored
  // by the dialogs.
  EXPECT_EQ(sentinel.use_count(), 3);
  dialogs.close_all();
  // Back to one: closing released both callbacks without calling them.
  EXPECT_EQ(sentinel.use_count(), 1);
  // Lets any queued responses run, to show none of them reaches a callback.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quillpost::platform::linux_desktop
