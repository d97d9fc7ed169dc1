// Desktop notifications over GDBus against stand-in notification services on a private session
// bus: one that records and answers (python-dbusmock's template), one that answers only late.

#include "desktop_notifications.h"

#include <gio/gio.h>
#include <glib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// The well-known name and object path of the notification service, owned by whichever test service
// is running.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Runs the default main context, as the event loop does, until `done` holds or 20 s pass.
bool spin_until(const std::function<bool()>& done) {
  // Each iteration is non-blocking, so the 1 ms sleep keeps the loop from spinning hot. `done` is
  // checked before every iteration, so a condition that already holds returns at once.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

GDBusConnection* session_bus() {
  // Returns a new reference to the session bus, which the caller releases with g_object_unref; on
  // failure it returns null without reporting why.
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

bool service_owned() {
  GDBusConnection* bus = session_bus();
  // Asks the bus daemon whether any connection owns the notification name; a failed call counts as
  // not owned.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  gboolean has = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return has;
}

// The parts of one recorded Notify call that the tests compare, including the hints for desktop
// entry, suppress-sound and image size.
struct Shown {
  std::string app_name, summary, body, desktop_entry;
  std::vector<std::string> actions;
  bool suppress_sound = false;
  std::optional<std::pair<int, int>> image_size;  // of the image-data hint
};

// A stand-in service process on the test bus, gone with the object.
class ServiceProcess {
 public:
  // Starts the process and waits until it owns the notification name, so no test calls before the
  // service is on the bus. A failed start becomes a test failure rather than an exception.
  explicit ServiceProcess(const std::vector<const char*>& argv) {
    std::vector<const char*> args = argv;
    // GSubprocess takes a null-terminated argument vector.
    args.push_back(nullptr);
    GError* failure = nullptr;
    process_ = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_NONE, &failure);
    EXPECT_NE(process_, nullptr) << (failure ? failure->message : "");
    g_clear_error(&failure);
    EXPECT_TRUE(spin_until(service_owned)) << "the stand-in notification service did not start";
  }
  ~ServiceProcess() { stop(); }

  void stop() {
    // process_ is cleared below, so a later call, such as the one from the destructor after an
    // explicit stop, returns here.
    if (!process_) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
    // Waiting for the name to lose its owner lets a following service in the same test claim it.
    spin_until([] { return !service_owned(); });
  }

 private:
  GSubprocess* process_ = nullptr;
};

// python-dbusmock's notification template with the given capabilities: it answers every call
// and records it; the test makes it send signals.
class RecordingService : public ServiceProcess {
 public:
  // The capabilities reach the template as a JSON parameter: "body actions" becomes
  // {"capabilities": "body actions"}.
  explicit RecordingService(const std::string& capabilities)
      : ServiceProcess({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                        "-p", parameters(capabilities).c_str()}) {}

  std::vector<Shown> shown() {
    std::vector<Shown> calls;
    GDBusConnection* bus = session_bus();
    // GetCalls returns every recorded call as (timestamp, method name, arguments as variants);
    // only Notify calls are kept.
    GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, "org.freedesktop.DBus.Mock",
                                                  "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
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
      while ((value = g_variant_iter_next_value(args))) {
        values.push_back(g_variant_get_variant(value));
        g_variant_unref(value);
      }
      // Notify's arguments are read by position: 0 is the app name, 3 the summary, 4 the body, 5
      // the actions and 6 the hints. The other positions are not compared.
      Shown call{g_variant_get_string(values[0], nullptr),
                 g_variant_get_string(values[3], nullptr),
                 g_variant_get_string(values[4], nullptr),
                 {},
                 {},
                 false,
                 {}};
      GVariantIter actions;
      g_variant_iter_init(&actions, values[5]);
      const gchar* action = nullptr;
      while (g_variant_iter_next(&actions, "&s", &action)) call.actions.emplace_back(action);
      const gchar* entry = nullptr;
      if (g_variant_lookup(values[6], "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
      gboolean silent = FALSE;
      // suppress-sound counts only when the hint is present and true.
      call.suppress_sound = g_variant_lookup(values[6], "suppress-sound", "b", &silent) && silent;
      // The image-data hint's first two children are its width and height.
      if (GVariant* image = g_variant_lookup_value(values[6], "image-data", nullptr)) {
        gint32 width = 0, height = 0;
        g_variant_get_child(image, 0, "i", &width);
        g_variant_get_child(image, 1, "i", &height);
        call.image_size = std::pair<int, int>(width, height);
        g_variant_unref(image);
      }
      for (GVariant* v : values) g_variant_unref(v);
      calls.push_back(call);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
  }

  // Has the service send one of its signals with these arguments.
  void emit(const char* name, GVariant* first, GVariant* second) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", first);
    g_variant_builder_add(&args, "v", second);
    // The signature follows the second argument: ActionInvoked carries an id and an action string,
    // while NotificationClosed carries an id and a reason number.
    const char* signature = g_variant_is_of_type(second, G_VARIANT_TYPE_STRING) ? "us" : "uu";
    GDBusConnection* bus = session_bus();
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.Notifications", name, signature, &args), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(reply, nullptr) << name;
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
  }
  void click(guint32 id) {
    // "default" is the action key that a click on the toast body sends.
    emit("ActionInvoked", g_variant_new_uint32(id), g_variant_new_string("default"));
  }
  void close(guint32 id) {
    // Reason 2 means the user dismissed the notification, in the notification specification.
    emit("NotificationClosed", g_variant_new_uint32(id), g_variant_new_uint32(2));
  }

 private:
  static std::string parameters(const std::string& capabilities) {
    return "{\"capabilities\": \"" + capabilities + "\"}";
  }
};

// A service that owns the name and answers no call until told to: the methods called so far,
// answering every held call late, and a click on a toast.
class SilentService : public ServiceProcess {
 public:
  // Runs the fixture script that holds calls; the test steers it through its own control object at
  // /org/quillpost/HeldCalls.
  SilentService()
      : ServiceProcess(
            {"/usr/bin/python3", QUILLPOST_TEST_FIXTURES "/silent_notification_server.py"}) {}

  // Returns the names of the methods the script has received, as its Calls method reports them.
  std::vector<std::string> calls() {
    std::vector<std::string> names;
    GVariant* reply = control("Calls", nullptr, "(as)");
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return names;
  }
  // AnswerHeld's reply is only released, never read.
  void answer_held() { release(control("AnswerHeld", nullptr, "(u)")); }
  void click(guint32 id) { release(control("Click", g_variant_new("(u)", id), "()")); }

 private:
  // Calls the control interface synchronously with a 5 s time-out. A null reply is recorded as a
  // test failure and still returned, and the caller must release any non-null reply.
  static GVariant* control(const char* method, GVariant* parameters, const char* type) {
    GDBusConnection* bus = session_bus();
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, "/org/quillpost/HeldCalls", "org.quillpost.HeldCalls", method, parameters,
        G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    EXPECT_NE(reply, nullptr) << method;
    return reply;
  }
  static void release(GVariant* reply) {
    if (reply) g_variant_unref(reply);
  }
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One private bus serves the whole suite as the session bus, shared by every service process
    // and by the code under test.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Shows a toast whose click counts in `clicks[index]`; answers the service's answer.
  std::optional<Status> toast(DesktopNotifications& notifications, std::vector<int>& clicks,
                              std::size_t index) {
    // Spins the default context until the callback runs and returns the Status it delivered. The
    // click hook counts into clicks[index], so the vector must outlive the toast.
    ToastSpec spec;
    spec.title = "Mail " + std::to_string(index);
    spec.body = "From Ana";
    spec.toast_activation_hook = [&clicks, index] { ++clicks[index]; };
    std::optional<Status> answer;
    notifications.show_toast(std::move(spec), [&answer](Status shown) { answer = shown; });
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); }));
    return answer;
  }

  static GTestDBus* bus_;
};
GTestDBus* DesktopNotificationsTest::bus_ = nullptr;

// Before start, both calls fail at once and the toast callback runs synchronously. After start
// with no service on the bus, the plain notification is still ok because it is sent without
// waiting, while the toast gets the bus's error and is not kept.
TEST_F(DesktopNotificationsTest, FailsBeforeItIsStartedAndWithoutAService) {
  DesktopNotifications notifications;
  Status before = notifications.show_desktop_notification("Downloaded", "a.txt, in Downloads");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error(), "desktop notifications are not started");
  std::optional<Status> toast_before;
  notifications.show_toast({}, [&](Status shown) { toast_before = shown; });
  ASSERT_TRUE(toast_before.has_value());
  EXPECT_EQ(toast_before->error(), "desktop notifications are not started");

  ASSERT_TRUE(notifications.start("Quillpost", "com.quillpost.desktop").ok());
  // The plain one goes out without waiting; the toast is answered the bus's error.
  EXPECT_TRUE(notifications.show_desktop_notification("Downloaded", "a.txt, in Downloads").ok());
  std::optional<Status> answer;
  notifications.show_toast({}, [&](Status shown) { answer = shown; });
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  ASSERT_FALSE(answer->ok());
  EXPECT_TRUE(answer->error().starts_with("Notification service error: ")) << answer->error();
  EXPECT_EQ(notifications.kept_toasts(), 0u);
}

// Each case starts its own service for the same started object. The summary always goes out
// unescaped, and the body is escaped only when the capabilities include body-markup.
TEST_F(DesktopNotificationsTest, ShowsAPlainTitleAndBodyEscapedOnlyForAServiceThatReadsMarkup) {
  DesktopNotifications notifications;
  ASSERT_TRUE(notifications.start("Quillpost", "com.quillpost.desktop").ok());
  const std::string body = "<b>Q&A</b>.pdf, in Downloads";
  struct Case {
    std::string capabilities;
    std::string delivered;
  };
  // Escaping turns "<" into "&lt;", ">" into "&gt;" and "&" into "&amp;".
  for (const Case& c : {Case{"body body-markup", "&lt;b&gt;Q&amp;A&lt;/b&gt;.pdf, in Downloads"},
                        Case{"body", body}}) {
    SCOPED_TRACE(c.capabilities);
    RecordingService service(c.capabilities);
    ASSERT_TRUE(notifications.show_desktop_notification("Downloaded <now>", body).ok());
    std::vector<Shown> calls;
    ASSERT_TRUE(spin_until([&] { return !(calls = service.shown()).empty(); }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app_name, "Quillpost");
    EXPECT_EQ(calls[0].summary, "Downloaded <now>");
    EXPECT_EQ(calls[0].body, c.delivered);
    EXPECT_EQ(calls[0].desktop_entry, "com.quillpost.desktop");
    EXPECT_TRUE(calls[0].actions.empty());
  }
}

// Three calls are checked in order: a toast before any icon is set, a silent toast after a
// 256-pixel icon, and a plain notification after a 32-pixel icon.
TEST_F(DesktopNotificationsTest, ToastsCarryTheIconAndTheirHintsScaledToAFewKilobytes) {
  DesktopNotifications notifications;
  ASSERT_TRUE(notifications.start("Quillpost", "com.quillpost.desktop").ok());
  RecordingService service("body actions");
  std::vector<int> clicks(2);
  ASSERT_TRUE(toast(notifications, clicks, 0)->ok());
  // The appearance's images are 256 pixels wide; the default window icon 32.
  notifications.set_icon(OwnedImage{256, 256, std::vector<std::uint8_t>(256 * 256 * 4, 0x80)});
  ToastSpec silent;
  silent.title = "t";
  silent.desktop_entry = "com.quillpost.desktop";
  silent.silent = true;
  std::optional<Status> answer;
  notifications.show_toast(silent, [&](Status shown) { answer = shown; });
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  notifications.set_icon(OwnedImage{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80)});
  ASSERT_TRUE(notifications.show_desktop_notification("Downloaded", "a.txt").ok());
  std::vector<Shown> calls;
  ASSERT_TRUE(spin_until([&] { return (calls = service.shown()).size() == 3; }));
  EXPECT_EQ(calls[0].image_size, std::nullopt);
  // A toast offers the "default" action and an "Open" action, and it names no desktop entry unless
  // its spec sets one.
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_FALSE(calls[0].suppress_sound);
  EXPECT_EQ(calls[0].desktop_entry, "");
  // The 256-pixel icon arrives at 64 by 64, while the 32-pixel one keeps 32 by 32.
  EXPECT_EQ(calls[1].image_size, (std::pair<int, int>(64, 64)));
  EXPECT_TRUE(calls[1].suppress_sound);
  EXPECT_EQ(calls[1].desktop_entry, "com.quillpost.desktop");
  EXPECT_EQ(calls[2].image_size, (std::pair<int, int>(32, 32)));
}

// With a service that holds every call, ten toasts and ten plain notifications all return without
// blocking.
TEST_F(DesktopNotificationsTest, AServiceThatNeverAnswersHoldsNoCaller) {
  DesktopNotifications notifications;
  ASSERT_TRUE(notifications.start("Quillpost", "com.quillpost.desktop").ok());
  SilentService service;
  // Each call returns at once, with its answer still to come.
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    ToastSpec spec;
    spec.title = "Mail " + std::to_string(i);
    notifications.show_toast(std::move(spec), [&answered](Status) { ++answered; });
    EXPECT_TRUE(notifications.show_desktop_notification("Downloaded", "a.txt").ok());
  }
  // Fifty non-blocking iterations give any answer a chance to arrive without waiting for a
  // time-out.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(answered, 0);
}

TEST_F(DesktopNotificationsTest, ASilentServiceCostsEachToastOneWaitAndIsAskedOnce) {
  // The wait stands for the bus's time-out here.
  DesktopNotifications notifications(1000ms);
  ASSERT_TRUE(notifications.start("Quillpost", "com.quillpost.desktop").ok());
  SilentService service;
  std::vector<int> clicks(4);
  std::vector<std::optional<Status>> answers(4);
  const auto show = [&](std::size_t i) {
    ToastSpec spec;
    spec.title = "Mail " + std::to_string(i);
    spec.toast_activation_hook = [&clicks, i] { ++clicks[i]; };
    notifications.show_toast(std::move(spec), [&answers, i](Status shown) { answers[i] = shown; });
  };
  // Shows toasts `from` up to `to` and requires every answer within 1.8 s. With a 1 s wait, two
  // waits in a row (capabilities, then Notify) would take at least 2 s.
  const auto answered_within_one_wait = [&](std::size_t from, std::size_t to) {
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = from; i < to; ++i) show(i);
    EXPECT_TRUE(spin_until([&] {
      return std::all_of(answers.begin() + from, answers.begin() + to,
                         [](const auto& answer) { return answer.has_value(); });
    }));
    // One wait, not one for the capabilities and another for the toast.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms);
    for (std::size_t i = from; i < to; ++i) {
      ASSERT_FALSE(answers[i]->ok());
      EXPECT_EQ(answers[i]->error(), "Notification service error: Timeout was reached");
    }
  };
  answered_within_one_wait(0, 2);
  // An owner that let the question time out is not asked again.
  answered_within_one_wait(2, 4);
  // GetCapabilities is asked once across both batches, while every toast still sends its own
  // Notify.
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{"GetCapabilities", "Notify", "Notify", "Notify", "Notify"}));

  // The service shows the toasts at last: each is still clickable.
  service.answer_held();
  // Once the held calls are answered, all four toasts are kept. The test expects a click on id 2
  // to reach the second toast's hook, clicks[1].
  ASSERT_TRUE(spin_until([&] { return notifications.kept_toasts() == 4; }));
  service.click(2);
  ASSERT_TRUE(spin_until([&] { return clicks[1] == 1; }));
  EXPECT_EQ(clicks[0] + clicks[2] + clicks[3], 0);
}

TEST_F(DesktopNotificationsTest, EveryToastStaysClickableUntilTheServiceReportsItClosed) {
  DesktopNotifications notifications;
  ASSERT_TRUE(notifications.start("Quillpost", "com.quillpost.desktop").ok());
  RecordingService service("body actions");
  // More than a burst of mail: every one keeps its click. Ids are given out from 1.
  constexpr std::size_t kToasts = 100;
  std::vector<int> clicks(kToasts);
  for (std::size_t i = 0; i < kToasts; ++i) ASSERT_TRUE(toast(notifications, clicks, i)->ok());
  EXPECT_EQ(notifications.kept_toasts(), kToasts);

  service.click(1);
  service.click(kToasts);
  ASSERT_TRUE(spin_until([&] { return clicks[0] == 1 && clicks[kToasts - 1] == 1; }));
  service.close(1);
  // NotificationClosed for id 1 drops that toast, so one fewer is kept.
  ASSERT_TRUE(spin_until([&] { return notifications.kept_toasts() == kToasts - 1; }));

  // The same signal from anyone but the service, sent straight to the program, is no click.
  GDBusConnection* bus = session_bus();
  // The signal goes to this process's own shared connection, so the program receives it, but its
  // sender is not the owner of the notification name.
  ASSERT_TRUE(g_dbus_connection_emit_signal(bus, g_dbus_connection_get_unique_name(bus), kPath,
                                            kService, "ActionInvoked",
                                            g_variant_new("(us)", 2u, "default"), nullptr));
  g_object_unref(bus);
  // The service's click behind it arrives after it, so once that counts the other has been seen.
  service.click(1);
  service.click(3);
  ASSERT_TRUE(spin_until([&] { return clicks[2] == 1; }));
  EXPECT_EQ(clicks[0], 1);  // closed: its click is gone
  // Id 2 got only the signal from the other sender, so its count stays 0.
  EXPECT_EQ(clicks[1], 0);

  // A service that leaves the bus takes its toasts with it.
  service.stop();
  // Once the service process exits and the name loses its owner, every kept toast is dropped.
  ASSERT_TRUE(spin_until([&] { return notifications.kept_toasts() == 0; }));
}

}  // namespace
}  // namespace quillpost::platform::linux_desktop
