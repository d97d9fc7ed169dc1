#include "desktop_notifications.h"

#include <libnotify/notify.h>

#include "gobject_ptr.h"

namespace quillpost::platform::linux_desktop {

namespace {

std::string valid_utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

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

}  // namespace

DesktopNotifications::~DesktopNotifications() {
  std::lock_guard lock(mutex_);
  if (started_) notify_uninit();
}

Status DesktopNotifications::start(const std::string& app_name, const std::string& desktop_entry) {
  std::lock_guard lock(mutex_);
  if (started_) return {};
  if (!notify_init(app_name.c_str())) return error("the notification library could not start");
  started_ = true;
  desktop_entry_ = desktop_entry;
  return {};
}

Status DesktopNotifications::show_desktop_notification(const std::string& title,
                                                       const std::string& body) {
  std::lock_guard lock(mutex_);
  if (!started_) return error("desktop notifications are not started");
  std::string shown_body = valid_utf8(body);
  if (server_reads_body_markup()) {
    gchar* escaped = g_markup_escape_text(shown_body.c_str(), -1);
    shown_body = escaped;
    g_free(escaped);
  }
  auto notification = GObjectPtr<NotifyNotification>::adopt(
      notify_notification_new(valid_utf8(title).c_str(), shown_body.c_str(), nullptr));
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

}  // namespace quillpost::platform::linux_desktop
