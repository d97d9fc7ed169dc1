#include "desktop_notifications.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "activation_token.h"
#include "glib_text.h"
#include "main_thread.h"
#include "sni_pixmap.h"

namespace quillpost::platform::linux_desktop {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The service's own time-out for Notify.
constexpr gint32 kServerDefaultExpiry = -1;
// How long a Notify reply is waited for: well past the toast's caller's wait, so that the
// toast of a slow service is still known for its click when the service reports it.
constexpr gint kNotifyReplyTimeoutMs = 5 * 60 * 1000;
// What a toast's caller hears when the service takes longer than its wait.
constexpr const char* kNoAnswerInTime = "Notification service error: Timeout was reached";
// Notification images are drawn small; a larger icon is scaled down to this side first, so
// each notification carries a few kilobytes rather than the whole appearance image.
constexpr std::uint32_t kIconSide = 64;

std::string stripped_error_text(GError* failure) {
  if (!failure) return "the notification service did not answer";
  g_dbus_error_strip_remote_error(failure);
  std::string text = failure->message;
  g_error_free(failure);
  return text;
}

// The image-data hint: width, height, row stride, alpha, bits per sample, channels, pixels.
GVariant* image_data_hint(const OwnedImage& image) {
  const OwnedImage* source = &image;
  OwnedImage smaller;
  if (image.width == image.height && image.width > kIconSide) {
    smaller = scaled_down(image, kIconSide);
    source = &smaller;
  }
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, source->pixels.data(),
                                               source->pixels.size(), 1);
  return g_variant_ref_sink(g_variant_new(
      "(iiibii@ay)", static_cast<gint32>(source->width), static_cast<gint32>(source->height),
      static_cast<gint32>(source->width * 4), TRUE, 8, 4, pixels));
}

}  // namespace

// The one answer of a toast's caller: the service's, or that it did not answer in time.
// Event-loop thread.
class ToastAnswer {
 public:
  explicit ToastAnswer(ToastShown shown) : shown_(std::move(shown)) {}
  ~ToastAnswer() {
    if (timer_) g_source_remove(timer_);
  }
  ToastAnswer(const ToastAnswer&) = delete;
  ToastAnswer& operator=(const ToastAnswer&) = delete;

  // Answers the caller with "did not answer in time" once `wait` has passed.
  static void start_wait(const std::shared_ptr<ToastAnswer>& answer,
                         std::chrono::milliseconds wait) {
    answer->timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_wait_over,
        new std::weak_ptr<ToastAnswer>(answer),
        [](gpointer held) { delete static_cast<std::weak_ptr<ToastAnswer>*>(held); });
  }

  // The first answer is the caller's; later ones are dropped.
  void answer(Status status) {
    if (!shown_) return;
    if (timer_) g_source_remove(std::exchange(timer_, 0));
    std::exchange(shown_, nullptr)(std::move(status));
  }

 private:
  static gboolean on_wait_over(gpointer data) {
    if (auto self = static_cast<std::weak_ptr<ToastAnswer>*>(data)->lock()) {
      self->timer_ = 0;
      self->answer(error(kNoAnswerInTime));
    }
    return G_SOURCE_REMOVE;
  }

  ToastShown shown_;
  guint timer_ = 0;
};

// One notification on its way to the service.
struct NotificationRequest {
  std::string title;
  std::string body;
  std::optional<std::string> desktop_entry;
  bool silent = false;
  // A toast offers the default action and is kept for its click; a plain notification is not.
  bool toast = false;
  std::function<void()> hook;
  std::shared_ptr<ToastAnswer> shown;  // none for a plain notification
};

// The component's state on the event-loop thread: the service's owner and capabilities, the
// requests waiting for those, and the toasts kept for their clicks.
class NotificationService : public std::enable_shared_from_this<NotificationService> {
 public:
  explicit NotificationService(std::chrono::milliseconds answer_wait) : answer_wait_(answer_wait) {}

  // Main thread, before the event loop runs.
  Status connect(const std::string& app_name, const std::string& desktop_entry);
  void stop();
  bool connected() const { return connected_; }
  const std::string& desktop_entry() const { return desktop_entry_; }

  // Event-loop thread.
  void submit(NotificationRequest request);
  void use_icon(GVariant* hint);
  std::size_t kept() const { return kept_.size(); }

 private:
  enum class Capabilities { Unknown, Asking, Known };

  // The user data of one call: the service and the owner generation it was sent in.
  struct Call {
    std::shared_ptr<NotificationService> service;
    unsigned generation;
    NotificationRequest request;
  };

  void ask_capabilities();
  void send(NotificationRequest request, bool escape_markup);
  void flush_waiting(bool escape_markup);
  void owner_changed(const std::string& owner);
  bool from_owner(const gchar* sender) const { return !owner_.empty() && owner_ == sender; }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data);
  static void on_notified(GObject* source, GAsyncResult* result, gpointer data);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data);
  static void on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data);
  static void on_owner_vanished(GDBusConnection*, const gchar*, gpointer data);
  static std::shared_ptr<NotificationService> alive(gpointer data);

  const std::chrono::milliseconds answer_wait_;
  std::atomic<bool> connected_ = false;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string app_name_;
  std::string desktop_entry_;
  guint watch_ = 0;
  guint subscription_ = 0;

  // The unique name that owns the service's name, empty while none does; only its signals
  // count. The generation changes with the owner, so answers of an earlier owner are told
  // apart from those of the current one.
  std::string owner_;
  unsigned generation_ = 0;
  Capabilities capabilities_ = Capabilities::Unknown;
  bool reads_markup_ = false;
  std::vector<NotificationRequest> waiting_;

  GVariant* icon_ = nullptr;  // the image-data hint, or none
  // Every toast the current owner showed and has not reported closed, by its id.
  std::unordered_map<guint32, std::function<void()>> kept_;
  // The activation token sent just before a click, with the toast it belongs to.
  guint32 token_toast_ = 0;
  std::string token_;
};

std::shared_ptr<NotificationService> NotificationService::alive(gpointer data) {
  return static_cast<std::weak_ptr<NotificationService>*>(data)->lock();
}

Status NotificationService::connect(const std::string& app_name, const std::string& desktop_entry) {
  GError* failure = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (!bus_) return error("no session bus for notifications: " + stripped_error_text(failure));
  app_name_ = replace_invalid_utf8_and_nul(app_name);
  desktop_entry_ = replace_invalid_utf8_and_nul(desktop_entry);
  cancellable_ = g_cancellable_new();
  const auto weak_self = [this] {
    return static_cast<gpointer>(new std::weak_ptr<NotificationService>(weak_from_this()));
  };
  const auto free_weak = [](gpointer data) {
    delete static_cast<std::weak_ptr<NotificationService>*>(data);
  };
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kService, kInterface, nullptr, kPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                                     weak_self(), free_weak);
  watch_ =
      g_bus_watch_name_on_connection(bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_owner_appeared, on_owner_vanished, weak_self(), free_weak);
  connected_ = true;
  return {};
}

void NotificationService::stop() {
  connected_ = false;
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_clear_object(&cancellable_);
  }
  if (watch_) g_bus_unwatch_name(watch_);
  watch_ = 0;
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  subscription_ = 0;
  g_clear_object(&bus_);
  if (icon_) g_variant_unref(icon_);
  icon_ = nullptr;
  waiting_.clear();
  kept_.clear();
}

void NotificationService::use_icon(GVariant* hint) {
  if (icon_) g_variant_unref(icon_);
  icon_ = hint;
}

void NotificationService::submit(NotificationRequest request) {
  if (!connected_) {
    if (request.shown) request.shown->answer(error("desktop notifications are not started"));
    return;
  }
  // The caller's wait covers the capabilities and the toast together.
  if (request.shown) ToastAnswer::start_wait(request.shown, answer_wait_);
  if (capabilities_ == Capabilities::Known) {
    send(std::move(request), reads_markup_);
    return;
  }
  // The body is escaped only for a service that reads markup, so each owner is asked once.
  waiting_.push_back(std::move(request));
  if (capabilities_ == Capabilities::Unknown) ask_capabilities();
}

void NotificationService::ask_capabilities() {
  capabilities_ = Capabilities::Asking;
  // Asked within the toast's caller's wait, so that a silent owner is known as one when the
  // first caller is answered.
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         static_cast<gint>(answer_wait_.count()), cancellable_, on_capabilities,
                         new Call{shared_from_this(), generation_, {}});
}

void NotificationService::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
  NotificationService& self = *call->service;
  const bool current = self.connected_ && call->generation == self.generation_;
  if (!reply) {
    const bool timed_out = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    g_error_free(failure);
    if (!current) return;
    // An owner that lets the question time out is not asked again, so that each toast waits
    // for it at most once; any other failure is asked about again with the next notification.
    // Either way the bodies go out escaped, which no service can read as markup.
    self.capabilities_ = timed_out ? Capabilities::Known : Capabilities::Unknown;
    // A slow owner is taken as reading markup, as most notification servers do: escaping is
    // the side on which a page's text never becomes markup (a plain-text one shows entities).
    self.reads_markup_ = true;
    self.flush_waiting(true);
    return;
  }
  bool markup = false;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &names);
  while (g_variant_iter_next(names, "&s", &name))
    markup = markup || g_strcmp0(name, "body-markup") == 0;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  if (!current) return;
  self.capabilities_ = Capabilities::Known;
  self.reads_markup_ = markup;
  self.flush_waiting(markup);
}

void NotificationService::flush_waiting(bool escape_markup) {
  std::vector<NotificationRequest> waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& request : waiting) send(std::move(request), escape_markup);
}

void NotificationService::send(NotificationRequest request, bool escape_markup) {
  std::string body = replace_invalid_utf8_and_nul(request.body);
  if (escape_markup) {
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (request.toast) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (request.desktop_entry) {
    g_variant_builder_add(
        &hints, "{sv}", "desktop-entry",
        g_variant_new_string(replace_invalid_utf8_and_nul(*request.desktop_entry).c_str()));
  }
  if (request.silent)
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (icon_) g_variant_builder_add(&hints, "{sv}", "image-data", icon_);
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "",
                                       replace_invalid_utf8_and_nul(request.title).c_str(),
                                       body.c_str(), &actions, &hints, kServerDefaultExpiry);
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyReplyTimeoutMs,
                         cancellable_, on_notified,
                         new Call{shared_from_this(), generation_, std::move(request)});
}

void NotificationService::on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
  NotificationService& self = *call->service;
  NotificationRequest& request = call->request;
  if (!reply) {
    const bool stopped = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string text = stripped_error_text(failure);
    // At the end of the program the answer is dropped, which its receiver sees as none.
    if (!stopped && request.shown) {
      request.shown->answer(error("Notification service error: " + text));
    }
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // A toast of an owner that has left the bus since can never be clicked. One that comes
  // after its caller stopped waiting is still this program's, and keeps its click.
  if (request.toast && self.connected_ && call->generation == self.generation_) {
    self.kept_[id] = std::move(request.hook);
  }
  if (request.shown) request.shown->answer({});
}

void NotificationService::on_signal(GDBusConnection*, const gchar* sender, const gchar*,
                                    const gchar*, const gchar* signal, GVariant* parameters,
                                    gpointer data) {
  std::shared_ptr<NotificationService> self = alive(data);
  // Another client of the bus may send signals of the same name; only the owner's count.
  if (!self || !self->from_owner(sender)) return;
  if (g_strcmp0(signal, "NotificationClosed") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self->kept_.erase(id);
  } else if (g_strcmp0(signal, "ActivationToken") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    if (!self->kept_.contains(id)) return;
    self->token_toast_ = id;
    self->token_ = token;
  } else if (g_strcmp0(signal, "ActionInvoked") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto found = self->kept_.find(id);
    if (found == self->kept_.end() || g_strcmp0(action, "default") != 0) return;
    std::string token = std::exchange(self->token_, std::string());
    if (std::exchange(self->token_toast_, 0) == id && !token.empty()) {
      use_activation_token(token.c_str());
    }
    // A copy: the hook may show windows whose signals reach this map.
    std::function<void()> hook = found->second;
    if (hook) hook();
  }
}

void NotificationService::owner_changed(const std::string& owner) {
  if (owner == owner_) return;
  const bool owner_left = !owner_.empty();
  owner_ = owner;
  // A first owner, or one started by this program's own call, keeps what it answered so far.
  if (!owner_left) return;
  // The toasts of an owner that leaves go with it, and answers still on their way from it
  // keep nothing.
  kept_.clear();
  token_toast_ = 0;
  token_.clear();
  ++generation_;
  capabilities_ = Capabilities::Unknown;
  if (!waiting_.empty()) ask_capabilities();
}

void NotificationService::on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                            gpointer data) {
  if (auto self = alive(data)) self->owner_changed(owner ? owner : "");
}

void NotificationService::on_owner_vanished(GDBusConnection*, const gchar*, gpointer data) {
  if (auto self = alive(data)) self->owner_changed("");
}

DesktopNotifications::DesktopNotifications(std::chrono::milliseconds answer_wait)
    : service_(std::make_shared<NotificationService>(answer_wait)) {}

DesktopNotifications::~DesktopNotifications() {
  service_->stop();
}

Status DesktopNotifications::start(const std::string& app_name, const std::string& desktop_entry) {
  if (service_->connected()) return {};
  if (Status connected = service_->connect(app_name, desktop_entry); !connected) return connected;
  sounds_ = std::make_unique<SoundPlayer>(desktop_entry);
  return {};
}

namespace {

// Runs `work` with the service on the event-loop thread: at once when called there.
template <class F>
bool on_service_thread(const std::shared_ptr<NotificationService>& service, F work) {
  if (on_event_loop_thread()) {
    work(*service);
    return true;
  }
  return post_closure([service, work = std::move(work)]() mutable { work(*service); });
}

}  // namespace

Status DesktopNotifications::show_desktop_notification(const std::string& title,
                                                       const std::string& body) {
  if (!service_->connected()) return error("desktop notifications are not started");
  NotificationRequest request;
  request.title = title;
  request.body = body;
  request.desktop_entry = service_->desktop_entry();
  if (request.desktop_entry->empty()) request.desktop_entry.reset();
  if (!on_service_thread(service_,
                         [request = std::move(request)](NotificationService& service) mutable {
                           service.submit(std::move(request));
                         })) {
    return error("the event loop has ended");
  }
  return {};
}

void DesktopNotifications::show_toast(ToastSpec toast, ToastShown shown) {
  if (!service_->connected()) {
    shown(error("desktop notifications are not started"));
    return;
  }
  NotificationRequest request;
  request.title = std::move(toast.title);
  request.body = std::move(toast.body);
  request.desktop_entry = std::move(toast.desktop_entry);
  request.silent = toast.silent;
  request.toast = true;
  request.hook = std::move(toast.toast_activation_hook);
  request.shown = std::make_shared<ToastAnswer>(shown);
  if (!on_service_thread(service_,
                         [request = std::move(request)](NotificationService& service) mutable {
                           service.submit(std::move(request));
                         })) {
    shown(error("Notification service error: the event loop has ended"));
  }
}

void DesktopNotifications::set_icon(const OwnedImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return;
  }
  GVariant* hint = image_data_hint(image);
  if (!on_service_thread(service_,
                         [hint](NotificationService& service) { service.use_icon(hint); })) {
    g_variant_unref(hint);
  }
}

void DesktopNotifications::play_sound_file(const std::filesystem::path& file) {
  if (sounds_) sounds_->play(file);
}

std::size_t DesktopNotifications::kept_toasts() const {
  return service_->kept();
}

}  // namespace quillpost::platform::linux_desktop
