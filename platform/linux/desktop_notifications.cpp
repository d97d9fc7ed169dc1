#include "desktop_notifications.h"

#include <algorithm>
#include <utility>

#include "activation_token.h"
#include "valid_utf8.h"

namespace quillpost::platform::linux_desktop {

namespace {

// Whether the running service reads markup in bodies; then a plain body must be escaped.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

using ActivationHook = std::function<void()>;

// The default action of a toast: the service's activation token first, then the hook.
void on_toast_clicked(NotifyNotification* notification, char*, gpointer data) {
  const char* token = notify_notification_get_activation_token(notification);
  if (token && *token) use_activation_token(token);
  const auto& hook = *static_cast<ActivationHook*>(data);
  if (hook) hook();
}

void free_activation_hook(gpointer data) {
  delete static_cast<ActivationHook*>(data);
}

// Drops the reference from the event loop: libnotify still touches a notification after its
// signals (closing, clicks) are delivered there, so it must not end inside one, nor on another
// thread while one is delivered.
void release_on_event_loop(GObjectPtr<NotifyNotification> notification) {
  if (!notification) return;
  gpointer reference = g_object_ref(notification.get());
  notification.reset();
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, reference, g_object_unref);
}

}  // namespace

std::string DesktopNotifications::shown_body(const std::string& body) {
  std::string text = valid_utf8(body);
  if (!reads_body_markup_) reads_body_markup_ = server_reads_body_markup();
  if (!*reads_body_markup_) return text;
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  text = escaped;
  g_free(escaped);
  return text;
}

void DesktopNotifications::on_service_appeared(GDBusConnection*, const gchar*, const gchar*,
                                               gpointer self) {
  on_service_vanished(nullptr, nullptr, self);
}

void DesktopNotifications::on_service_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  std::lock_guard lock(self->mutex_);
  self->reads_body_markup_.reset();
}

DesktopNotifications::~DesktopNotifications() {
  if (service_watch_ != 0) g_bus_unwatch_name(service_watch_);
  {
    std::lock_guard lock(kept_mutex_);
    for (auto& notification : kept_) {
      g_signal_handlers_disconnect_by_data(notification.get(), this);
    }
    kept_.clear();
  }
  std::lock_guard lock(mutex_);
  if (started_) notify_uninit();
}

Status DesktopNotifications::start(const std::string& app_name, const std::string& desktop_entry) {
  std::lock_guard lock(mutex_);
  if (started_) return {};
  if (!notify_init(app_name.c_str())) return error("the notification library could not start");
  started_ = true;
  desktop_entry_ = desktop_entry;
  sounds_ = std::make_unique<SoundPlayer>(desktop_entry);
  // The service's capabilities are asked once per service that owns the name.
  service_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                                    G_BUS_NAME_WATCHER_FLAGS_NONE, on_service_appeared,
                                    on_service_vanished, this, nullptr);
  return {};
}

Status DesktopNotifications::show_desktop_notification(const std::string& title,
                                                       const std::string& body) {
  std::lock_guard lock(mutex_);
  if (!started_) return error("desktop notifications are not started");
  auto notification = GObjectPtr<NotifyNotification>::adopt(
      notify_notification_new(valid_utf8(title).c_str(), shown_body(body).c_str(), nullptr));
  if (!desktop_entry_.empty()) {
    notify_notification_set_hint_string(notification.get(), "desktop-entry",
                                        desktop_entry_.c_str());
  }
  GError* failure = nullptr;
  if (!notify_notification_show(notification.get(), &failure)) {
    std::string text = failure ? failure->message : "the notification could not be shown";
    g_clear_error(&failure);
    return error(text);
  }
  return {};
}

Status DesktopNotifications::show_toast(ToastSpec toast) {
  GObjectPtr<NotifyNotification> notification;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return error("desktop notifications are not started");
    notification = GObjectPtr<NotifyNotification>::adopt(notify_notification_new(
        valid_utf8(toast.title).c_str(), shown_body(toast.body).c_str(), nullptr));
    if (toast.desktop_entry) {
      notify_notification_set_hint_string(notification.get(), "desktop-entry",
                                          toast.desktop_entry->c_str());
    }
    if (toast.silent) {
      notify_notification_set_hint(notification.get(), "suppress-sound",
                                   g_variant_new_boolean(TRUE));
    }
    // The hook lives as long as the notification: libnotify frees it with its actions.
    notify_notification_add_action(notification.get(), "default", "Open", on_toast_clicked,
                                   new ActivationHook(std::move(toast.toast_activation_hook)),
                                   free_activation_hook);
    g_signal_connect(notification.get(), "closed", G_CALLBACK(on_toast_closed), this);
    GError* failure = nullptr;
    if (!notify_notification_show(notification.get(), &failure)) {
      std::string text = failure ? failure->message : "the notification could not be shown";
      g_clear_error(&failure);
      g_signal_handlers_disconnect_by_data(notification.get(), this);
      release_on_event_loop(std::move(notification));
      return error("Notification service error: " + text);
    }
  }
  keep(std::move(notification));
  return {};
}

void DesktopNotifications::keep(GObjectPtr<NotifyNotification> notification) {
  GObjectPtr<NotifyNotification> let_go;
  {
    std::lock_guard lock(kept_mutex_);
    kept_.push_back(std::move(notification));
    if (kept_.size() > kMaxKeptToasts) {
      let_go = std::move(kept_.front());
      kept_.pop_front();
      g_signal_handlers_disconnect_by_data(let_go.get(), this);
    }
  }
  release_on_event_loop(std::move(let_go));
}

void DesktopNotifications::on_toast_closed(NotifyNotification* notification, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  GObjectPtr<NotifyNotification> closed;
  {
    std::lock_guard lock(self->kept_mutex_);
    auto found = std::find_if(self->kept_.begin(), self->kept_.end(),
                              [&](const auto& kept) { return kept.get() == notification; });
    if (found == self->kept_.end()) return;
    closed = std::move(*found);
    self->kept_.erase(found);
  }
  g_signal_handlers_disconnect_by_data(notification, self);
  release_on_event_loop(std::move(closed));
}

void DesktopNotifications::play_sound_file(const std::filesystem::path& file) {
  SoundPlayer* sounds = nullptr;
  {
    std::lock_guard lock(mutex_);
    sounds = sounds_.get();
  }
  if (sounds) sounds->play(file);
}

}  // namespace quillpost::platform::linux_desktop
