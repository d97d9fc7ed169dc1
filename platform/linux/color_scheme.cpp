#include "color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>

namespace quillpost::platform::linux_desktop {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";
constexpr const char* kDarkVariant = "gtk-application-prefer-dark-theme";
constexpr int kPortalTimeoutMs = 5000;
// At start the first window waits this long at most for a portal that is already running.
constexpr int kStartTimeoutMs = 500;

enum class Preference { None, Dark, Light };

// What is followed now. Replies to calls of an earlier round carry an older generation and
// are dropped.
struct Follower {
  unsigned generation = 0;
  bool following = false;
  GDBusConnection* bus = nullptr;  // a reference of its own while subscribed
  guint subscription = 0;
  GSettings* gnome = nullptr;
  // Whether the variant may hold a value other than GTK's default: written here or by an
  // explicit choice. While it does not, "no preference" has nothing to undo.
  bool variant_set = false;
};

Follower& follower() {
  static Follower state;
  return state;
}

// Each write of the variant makes GTK load its theme again (tens of milliseconds, also when the
// value stays the same), so a value already in place is not written.
void show(Preference preference) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  Follower& state = follower();
  if (preference == Preference::None) {
    if (state.variant_set) gtk_settings_reset_property(settings, kDarkVariant);
    state.variant_set = false;
    return;
  }
  gboolean dark = FALSE;
  g_object_get(settings, kDarkVariant, &dark, nullptr);
  const bool want_dark = preference == Preference::Dark;
  if ((dark != FALSE) != want_dark) g_object_set(settings, kDarkVariant, want_dark, nullptr);
  state.variant_set = true;
}

// The portal's value: 1 prefers dark, 2 prefers light, 0 (or anything else) has no preference.
// Older portals answer Read with the value wrapped in one more variant.
Preference from_portal(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  Preference preference = Preference::None;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(inner);
    preference = scheme == 1   ? Preference::Dark
                 : scheme == 2 ? Preference::Light
                               : Preference::None;
  }
  g_variant_unref(inner);
  return preference;
}

Preference from_gnome(GSettings* settings) {
  gchar* scheme = g_settings_get_string(settings, kColorScheme);
  Preference preference = std::strcmp(scheme, "prefer-dark") == 0    ? Preference::Dark
                          : std::strcmp(scheme, "prefer-light") == 0 ? Preference::Light
                                                                     : Preference::None;
  g_free(scheme);
  return preference;
}

void unsubscribe() {
  Follower& state = follower();
  if (state.subscription) g_dbus_connection_signal_unsubscribe(state.bus, state.subscription);
  state.subscription = 0;
  if (state.bus) g_object_unref(state.bus);
  state.bus = nullptr;
  if (state.gnome) {
    g_signal_handlers_disconnect_by_data(state.gnome, &state);
    g_object_unref(state.gnome);
  }
  state.gnome = nullptr;
}

void on_gnome_changed(GSettings* settings, const gchar*, gpointer) {
  if (follower().following) show(from_gnome(settings));
}

bool has_gnome_key() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, kGnomeSchema, TRUE) : nullptr;
  const bool has_key = schema && g_settings_schema_has_key(schema, kColorScheme);
  if (schema) g_settings_schema_unref(schema);
  return has_key;
}

void follow_gnome_key() {
  Follower& state = follower();
  if (!has_gnome_key()) {
    show(Preference::None);
    return;
  }
  state.gnome = g_settings_new(kGnomeSchema);
  g_signal_connect(state.gnome, "changed::color-scheme", G_CALLBACK(on_gnome_changed), &state);
  show(from_gnome(state.gnome));
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (!follower().following || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&s@v)", &name_space, &key, &value);
  if (std::strcmp(name_space, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0) {
    show(from_portal(value));
  }
  g_variant_unref(value);
}

void read_portal(const char* method, unsigned generation);

// The low bit of the call's data says whether it was the older Read method.
void on_portal_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const auto tag = GPOINTER_TO_UINT(data);
  const unsigned generation = tag >> 1;
  const bool was_read = (tag & 1) != 0;
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
  Follower& state = follower();
  const bool current = state.following && generation == state.generation;
  if (reply) {
    if (current) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      show(from_portal(value));
      g_variant_unref(value);
    }
    g_variant_unref(reply);
    return;
  }
  const bool unknown_method = g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
  g_error_free(failure);
  if (!current) return;
  if (unknown_method && !was_read) {
    read_portal("Read", generation);
    return;
  }
  // No portal, or one without this setting: the desktop's own key, if it has one.
  unsubscribe();
  follow_gnome_key();
}

void read_portal(const char* method, unsigned generation) {
  const bool is_read = std::strcmp(method, "Read") == 0;
  g_dbus_connection_call(follower().bus, kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_portal_reply,
                         GUINT_TO_POINTER((generation << 1) | (is_read ? 1u : 0u)));
}

// The portal's answer now, from a portal already on the bus (none is started for it); none
// when it does not answer in time.
std::optional<Preference> read_running_portal(GDBusConnection* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kSettingsInterface, method,
        g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kStartTimeoutMs, nullptr, &failure);
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      Preference preference = from_portal(value);
      g_variant_unref(value);
      g_variant_unref(reply);
      return preference;
    }
    const bool older_portal = g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(failure);
    if (!older_portal) break;
  }
  return std::nullopt;
}

// Ends the current round of following: its subscriptions go and its late replies are dropped.
void end_round() {
  Follower& state = follower();
  ++state.generation;
  state.following = false;
  unsubscribe();
}

}  // namespace

void start_following_desktop_color_scheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::optional<Preference> now = bus ? read_running_portal(bus) : std::nullopt;
  if (bus) g_object_unref(bus);
  if (!now && has_gnome_key()) {
    GSettings* gnome = g_settings_new(kGnomeSchema);
    now = from_gnome(gnome);
    g_object_unref(gnome);
  }
  if (now) show(*now);
  follow_desktop_color_scheme();
}

void follow_desktop_color_scheme() {
  end_round();
  Follower& state = follower();
  state.following = true;
  state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!state.bus) {
    follow_gnome_key();
    return;
  }
  // Subscribed before the first read, so no change between the two is missed.
  state.subscription = g_dbus_connection_signal_subscribe(
      state.bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  read_portal("ReadOne", state.generation);
}

void stop_following_desktop_color_scheme() {
  end_round();
  // The caller writes its own choice next.
  follower().variant_set = true;
}

}  // namespace quillpost::platform::linux_desktop
