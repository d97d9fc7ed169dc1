// Desktop notifications through libnotify against a stand-in notification service on a
// private session bus.

#include "desktop_notifications.h"

#include <gio/gio.h>
#include <glib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillpost::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Shown {
  std::string app_name, summary, body, desktop_entry;
};

// The stand-in service (python-dbusmock's notification template) with the given capabilities.
class NotificationService {
 public:
  explicit NotificationService(const std::string& capabilities) {
    const std::string parameters = "{\"capabilities\": \"" + capabilities + "\"}";
    const char* argv[] = {"/usr/bin/python3",    "-m", "dbusmock",         "--template",
                          "notification_daemon", "-p", parameters.c_str(), nullptr};
    GError* failure = nullptr;
    process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &failure);
    EXPECT_NE(process_, nullptr) << (failure ? failure->message : "");
    g_clear_error(&failure);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The service's arrival reaches libnotify's proxy through the main loop, as in the
    // program: the loop runs until a watch on the same connection has seen it too.
    bool appeared = false;
    const guint watch = g_bus_watch_name_on_connection(
        bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer seen) {
          *static_cast<bool*>(seen) = true;
        },
        nullptr, &appeared, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!appeared && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_bus_unwatch_name(watch);
    EXPECT_TRUE(appeared) << "the stand-in notification service did not start";
  }
  ~NotificationService() {
    if (process_) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (owned() && std::chrono::steady_clock::now() < deadline) g_usleep(20000);
    if (bus_) g_object_unref(bus_);
  }

  // The Notify calls the service received.
  std::vector<Shown> shown() {
    std::vector<Shown> calls;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kService, kPath, "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
        G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return calls;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tsav))", &iter);
    guint64 time = 0;
    const gchar* method = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(iter, "(t&sav)", &time, &method, &args)) {
      if (g_strcmp0(method, "Notify") != 0) continue;
      std::vector<GVariant*> values;
      GVariant* value = nullptr;
      while ((value = g_variant_iter_next_value(args))) values.push_back(value);
      auto text = [&](std::size_t i) {
        GVariant* inner = g_variant_get_variant(values[i]);
        std::string s = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        return s;
      };
      Shown call{text(0), text(3), text(4), {}};
      GVariant* hints = g_variant_get_variant(values[6]);
      const gchar* entry = nullptr;
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
      g_variant_unref(hints);
      for (GVariant* v : values) g_variant_unref(v);
      calls.push_back(call);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
  }

 private:
  bool owned() {
    if (!bus_) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }

  GSubprocess* process_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  static GTestDBus* bus_;
};
GTestDBus* DesktopNotificationsTest::bus_ = nullptr;

TEST_F(DesktopNotificationsTest, FailsBeforeItIsStartedAndWithoutAService) {
  DesktopNotifications notifications;
  Status before = notifications.show_desktop_notification("Downloaded", "a.txt, in Downloads");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error(), "desktop notifications are not started");
  ASSERT_TRUE(notifications.start("Quillpost", "com.quillpost.desktop").ok());
  Status without = notifications.show_desktop_notification("Downloaded", "a.txt, in Downloads");
  ASSERT_FALSE(without.ok());
  EXPECT_FALSE(without.error().empty());
}

TEST_F(DesktopNotificationsTest, ShowsAPlainTitleAndBodyEscapedOnlyForAServiceThatReadsMarkup) {
  DesktopNotifications notifications;
  ASSERT_TRUE(notifications.start("Quillpost", "com.quillpost.desktop").ok());
  const std::string body = "<b>Q&A</b>.pdf, in Downloads";
  struct Case {
    std::string capabilities;
    std::string delivered;
  };
  for (const Case& c : {Case{"body body-markup", "&lt;b&gt;Q&amp;A&lt;/b&gt;.pdf, in Downloads"},
                        Case{"body", body}}) {
    SCOPED_TRACE(c.capabilities);
    NotificationService service(c.capabilities);
    Status shown = notifications.show_desktop_notification("Downloaded <now>", body);
    ASSERT_TRUE(shown.ok()) << shown.error();
    std::vector<Shown> calls = service.shown();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app_name, "Quillpost");
    EXPECT_EQ(calls[0].summary, "Downloaded <now>");
    EXPECT_EQ(calls[0].body, c.delivered);
    EXPECT_EQ(calls[0].desktop_entry, "com.quillpost.desktop");
  }
}

}  // namespace
}  // namespace quillpost::platform::linux_desktop
