/*
 * Provides a TrayIcon over the StatusNotifierItem D-Bus protocol. make_status_notifier_tray checks
 * the spec's texts and converts its image into pixmap frames. It then calls start, which exports
 * the item object and a dbusmenu menu, asks for a bus name unique to the process and item, and
 * watches the StatusNotifierWatcher. The item registers with the watcher once the name is owned
 * and a watcher is present. Whether a host shows the item follows the watcher's property and its
 * host signals. Setters hand their work to the event-loop thread, where it updates the state that
 * property() reports and emits the matching New* signal.
 */
#include "status_notifier_tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gobject_ptr.h"
#include "main_thread.h"
#include "quillpost/platform/utf8.h"
#include "sni_pixmap.h"

namespace quillpost::platform::linux_desktop {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// property() answers every property declared here; the icon-name properties get empty strings
// because the icon travels only as pixmaps.
constexpr const char* kItemIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Deleter so that the unique_ptr holding the parsed introspection data drops its reference.
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

/// The message of a GError, which is freed.
std::string take_message(GError* failure) {
  // A null error gives a fixed text. The error is freed here, so the caller must not use its
  // pointer afterwards.
  std::string text = failure ? failure->message : "unknown error";
  g_clear_error(&failure);
  return text;
}

/// A dbusmenu label shows an underscore as an access-key mark; doubling it shows it as written.
std::string menu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += c;
    // For example, "Save_as" becomes "Save__as", so the host shows the underscore instead of
    // treating it as an access-key mark.
    if (c == '_') label += '_';
  }
  return label;
}

/// One image of the icon in the protocol's pixel form.
struct PixmapFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> argb;

  // Compares both sizes and every byte; apply_pixmap uses this to skip announcing an unchanged
  // image.
  bool operator==(const PixmapFrame&) const = default;
};

/// The icon as the IconPixmap property carries it: the image and its smaller sizes, largest
/// first; no frame for no image.
struct Pixmap {
  std::vector<PixmapFrame> frames;

  bool operator==(const Pixmap&) const = default;
};

Result<Pixmap> pixmap_from(const std::optional<OwnedImage>& image) {
  // No image gives zero frames, which pixmap_variant turns into an empty array.
  if (!image) return Pixmap{};
  auto argb = argb32_from_rgba(*image);
  if (!argb) return error(argb.error());
  Pixmap pixmap;
  pixmap.frames.push_back(PixmapFrame{image->width, image->height, std::move(argb.value())});
  // Only a square image gets smaller frames, because scaled_down requires a square.
  if (image->width == image->height) {
    // The size table is walked from its end so that frames stay largest first; a 48-pixel image
    // gets the frames 48, 32, 24, 22 and 16.
    for (auto size = std::rbegin(kTrayIconSizes); size != std::rend(kTrayIconSizes); ++size) {
      if (*size >= image->width) continue;
      OwnedImage smaller = scaled_down(*image, *size);
      auto smaller_argb = argb32_from_rgba(smaller);
      if (!smaller_argb) return error(smaller_argb.error());
      pixmap.frames.push_back(PixmapFrame{*size, *size, std::move(smaller_argb.value())});
    }
  }
  return pixmap;
}

/// An a(iiay) holding every frame of the pixmap.
GVariant* pixmap_variant(const Pixmap& pixmap) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const PixmapFrame& frame : pixmap.frames) {
    // The casts are safe because argb32_from_rgba has already limited each side to INT32_MAX.
    g_variant_builder_add(
        &builder, "(ii@ay)", static_cast<gint32>(frame.width), static_cast<gint32>(frame.height),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, frame.argb.data(), frame.argb.size(), 1));
  }
  // The result is a floating variant; the GDBus calls and g_variant_new that receive it take
  // ownership of it.
  return g_variant_builder_end(&builder);
}

// Numbers the tray icons of the process so that each one gets its own bus name. It is atomic so
// that icons constructed at the same time still get different numbers.
std::atomic<unsigned> next_item_number{1};

class StatusNotifierTray final : public TrayIcon {
 public:
  StatusNotifierTray(Application& app, TraySpec spec, Pixmap pixmap)
      : app_(app),
        spec_(std::move(spec)),
        title_(spec_.tooltip),
        tooltip_(spec_.tooltip),
        announced_tooltip_(spec_.tooltip),
        pixmap_(std::move(pixmap)),
        bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                  std::to_string(next_item_number++)) {}

  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  ~StatusNotifierTray() override {
    // tear_down works on GDBus and dbusmenu objects of the event loop, so it runs on that thread.
    // It runs here directly when this already is that thread or when the loop is no longer alive.
    if (on_event_loop_thread() || !event_loop_alive()) {
      tear_down();
      return;
    }
    if (!call_on_event_loop(
            [this] {
              tear_down();
              return true;
            },
            false)) {
      tear_down();
    }
  }

  /// Exports the item and its menu and starts owning the bus name. Event-loop thread.
  Status start() {
    GError* failure = nullptr;
    bus_ =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
    if (!bus_.get()) return error("unable to reach the session bus: " + take_message(failure));

    node_info_.reset(g_dbus_node_info_new_for_xml(kItemIntrospection, &failure));
    if (!node_info_) {
      return error("unable to describe the tray icon's interface: " + take_message(failure));
    }
    // Static because GDBus keeps using the table while the object is registered. set_property is
    // null because every property is read-only.
    static const GDBusInterfaceVTable vtable = {
        &StatusNotifierTray::on_method_call, &StatusNotifierTray::on_get_property, nullptr, {}};
    // `this` is the user data of every method call and property read, so the object must be
    // unregistered before the tray is freed; tear_down does this.
    object_id_ = g_dbus_connection_register_object(
        bus_.get(), kItemPath, g_dbus_node_info_lookup_interface(node_info_.get(), kItemInterface),
        &vtable, this, nullptr, &failure);
    if (object_id_ == 0) {
      return error("unable to export the tray icon: " + take_message(failure));
    }

    // The object and the menu are exported before the name is requested, so they already exist
    // when a host, after registration, reads the Menu path and the properties.
    export_menu();

    // tear_down cancels this, so that the pending watcher calls end with G_IO_ERROR_CANCELLED and
    // their callbacks leave the tray alone.
    cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    owner_id_ = g_bus_own_name_on_connection(
        bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &StatusNotifierTray::on_name_acquired, &StatusNotifierTray::on_name_lost, this, nullptr);
    watch_id_ =
        g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &StatusNotifierTray::on_watcher_appeared,
                                       &StatusNotifierTray::on_watcher_vanished, this, nullptr);
    return {};
  }

  const std::string& id() const override { return spec_.id; }

  // An atomic read, so any thread can ask even though only event-loop callbacks write the value.
  bool shown_by_host() const override { return host_present_.load(); }

  Status set_tooltip(const std::string& text) override {
    return call_on_event_loop([this, text] { return apply_tooltip(text); }, loop_ended());
  }

  Status set_visibility(Visibility visibility) override {
    return call_on_event_loop([this, visibility] { return apply_visibility(visibility); },
                              loop_ended());
  }

  Status set_image(const std::optional<OwnedImage>& image) override {
    // The frames, including the scaled ones, are built on the calling thread; only the comparison,
    // the swap and the signal run on the event loop.
    auto pixmap = pixmap_from(image);
    if (!pixmap) return error(pixmap.error());
    return call_on_event_loop(
        [this, pixmap = std::move(pixmap.value())]() mutable {
          return apply_pixmap(std::move(pixmap));
        },
        loop_ended());
  }

 private:
  // Links a dbusmenu item back to its entry's id. `enabled` is the spec's value, fixed when the
  // menu is exported.
  struct MenuLink {
    GObjectPtr<DbusmenuMenuitem> item;
    std::string id;
    bool enabled = true;
  };

  static Status loop_ended() { return error("the event loop has ended"); }

  void export_menu() {
    menu_root_ = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new_with_id(0));
    // Id 0 belongs to the root; the entries get 1, 2 and so on in spec order, separators included.
    gint next_id = 1;
    for (const MenuEntry& entry : spec_.menu.entries) {
      auto item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new_with_id(next_id++));
      if (entry.kind == MenuEntry::Kind::Separator) {
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                       menu_label(entry.text).c_str());
        dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED,
                                            entry.enabled);
        // Only labelled entries get an activation handler; a separator never reports one.
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&StatusNotifierTray::on_item_activated), this);
      }
      dbusmenu_menuitem_child_append(menu_root_.get(), item.get());
      menu_items_.push_back(MenuLink{std::move(item), entry.id, entry.enabled});
    }
    // The Menu property points hosts at this path.
    menu_server_ = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
  }

  // Order matters: the idle announcement is removed first so it never runs on a torn-down item,
  // and pending calls are cancelled before the name and watch go. std::exchange zeroes each id, so
  // a repeated call skips what is already released.
  void tear_down() {
    if (tooltip_announcement_ != 0) g_source_remove(std::exchange(tooltip_announcement_, 0));
    if (cancellable_.get()) g_cancellable_cancel(cancellable_.get());
    unsubscribe_host_signals();
    if (watch_id_ != 0) g_bus_unwatch_name(std::exchange(watch_id_, 0));
    if (owner_id_ != 0) g_bus_unown_name(std::exchange(owner_id_, 0));
    // Menu items that live on after the resets below can then no longer call into a freed tray.
    for (MenuLink& link : menu_items_) g_signal_handlers_disconnect_by_data(link.item.get(), this);
    menu_server_.reset();
    menu_root_.reset();
    menu_items_.clear();
    if (object_id_ != 0)
      g_dbus_connection_unregister_object(bus_.get(), std::exchange(object_id_, 0));
  }

  Status apply_tooltip(const std::string& text) {
    if (!is_valid_utf8(text)) return error("tray hover text is not valid UTF-8");
    // An unchanged text schedules nothing.
    if (text == tooltip_) return {};
    tooltip_ = text;
    // A host reads only the latest text: the changes of one turn of the event loop are
    // announced once at its end, and a text changed back by then not at all.
    if (tooltip_announcement_ == 0) {
      // For example, changing the text from A to B and back to A within one turn leaves the idle
      // callback seeing tooltip_ equal to announced_tooltip_, so no signal goes out.
      tooltip_announcement_ = g_idle_add_full(
          G_PRIORITY_DEFAULT, &StatusNotifierTray::on_announce_tooltip, this, nullptr);
    }
    return {};
  }

  static gboolean on_announce_tooltip(gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // Cleared first, so a change made after this point schedules a new announcement.
    self->tooltip_announcement_ = 0;
    if (self->tooltip_ != self->announced_tooltip_) {
      self->announced_tooltip_ = self->tooltip_;
      // Like every failed tray operation, a failed announcement has no one to tell.
      (void)self->emit("NewToolTip", nullptr, "hover text");
    }
    return G_SOURCE_REMOVE;
  }

  Status apply_visibility(Visibility visibility) {
    if (visibility == visibility_) return {};
    visibility_ = visibility;
    // NewStatus carries the new status, Active for a shown icon and Passive otherwise.
    return emit("NewStatus", g_variant_new("(s)", status_text()), "visibility");
  }

  Status apply_pixmap(Pixmap pixmap) {
    if (pixmap == pixmap_) return {};
    pixmap_ = std::move(pixmap);
    return emit("NewIcon", nullptr, "image");
  }

  Status emit(const char* signal, GVariant* parameters, const char* what) {
    GError* failure = nullptr;
    // A null destination broadcasts the signal from the item path. A floating parameters variant
    // is consumed by the call.
    if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, signal,
                                       parameters, &failure)) {
      return error(std::string("unable to announce the tray icon's new ") + what + ": " +
                   take_message(failure));
    }
    return {};
  }

  const char* status_text() const {
    return visibility_ == Visibility::Shown ? "Active" : "Passive";
  }

  // Returns a new floating variant, which GDBus takes over, for each property the introspection
  // declares.
  GVariant* property(const std::string& name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(spec_.id.c_str());
    if (name == "Title") return g_variant_new_string(title_.c_str());
    if (name == "Status") return g_variant_new_string(status_text());
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmap_variant(pixmap_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      return pixmap_variant(Pixmap{});
    }
    if (name == "ToolTip") {
      // The hover text goes in the third field, the tool tip's title; the icon name, the pixmap
      // and the description are left empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant(Pixmap{}), tooltip_.c_str(), "");
    }
    if (name == "ItemIsMenu") {
      // When true, a host opens the menu on a left click instead of calling Activate.
      return g_variant_new_boolean(spec_.menu_on_left_click == MenuOnLeftClick::On);
    }
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // IconThemePath, IconName, OverlayIconName, AttentionIconName and AttentionMovieName: the
    // icon travels as a pixmap only.
    return g_variant_new_string("");
  }

  void click(MouseButton button) {
    // Hosts report only finished activations, so each one becomes a single Click event with state
    // Up, and no Down precedes it.
    if (!spec_.tray_event_hook) return;
    TrayEvent event;
    event.kind = TrayEvent::Kind::Click;
    event.button = button;
    event.state = ButtonState::Up;
    event.tray_id = spec_.id;
    spec_.tray_event_hook(*this, event);
  }

  void register_with_watcher() {
    // Both conditions are needed: the registration names the owned bus name, and it goes to the
    // watcher. Whichever of on_name_acquired and on_watcher_appeared comes second sends it, and a
    // watcher that appears again gets a new registration.
    if (!name_owned_ || !watcher_present_) return;
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           &StatusNotifierTray::on_registered, this);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    const std::string name = method;
    // Every method, including Scroll, is answered at once with an empty reply, before any hook
    // runs, so the host's call ends whatever the hook does.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A host calls Activate on a left click and SecondaryActivate on a middle click; it shows
    // the exported menu itself and calls ContextMenu on a right click. Scrolling does nothing.
    if (name == "Activate") {
      self->click(MouseButton::Left);
    } else if (name == "SecondaryActivate") {
      self->click(MouseButton::Middle);
    } else if (name == "ContextMenu") {
      self->click(MouseButton::Right);
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer data) {
    return static_cast<StatusNotifierTray*>(data)->property(name);
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    for (const MenuLink& link : self->menu_items_) {
      if (link.item.get() != item) continue;
      // A disabled entry's activation is dropped even if a host sends it.
      if (link.enabled && self->spec_.menu_event_hook)
        self->spec_.menu_event_hook(self->app_, link.id);
      return;
    }
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // Once the name is owned, the item can register if a watcher is already present.
    self->name_owned_ = true;
    self->register_with_watcher();
  }

  static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    self->name_owned_ = false;
    // GDBus passes a null connection when the bus connection has closed; otherwise another owner
    // holds the name. Either way name_owned_ is false, so a later watcher does not register the
    // item.
    self->app_.log_to_stderr(connection ? std::string("[quillpost] tray icon: the bus name ") +
                                              name + " is taken; the icon cannot be shown"
                                        : std::string("[quillpost] tray icon: the session bus "
                                                      "connection has closed"));
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    self->watcher_present_ = true;
    // `owner` is the watcher's unique name, so the host signals are taken only from the process
    // that currently owns the watcher name.
    self->follow_host(owner);
    self->register_with_watcher();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    self->watcher_present_ = false;
    self->unsubscribe_host_signals();
    // Without a watcher, no host is counted until a new watcher appears and its property is read.
    self->host_present_ = false;
  }

  // Whether a host shows the items: the watcher's property, then its signals as hosts come
  // and go.
  void follow_host(const gchar* watcher_owner) {
    // Old subscriptions go first, so a watcher that reappears under a new owner does not leave
    // signals of the previous owner subscribed.
    unsubscribe_host_signals();
    for (const char* name : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      host_signal_ids_.push_back(g_dbus_connection_signal_subscribe(
          bus_.get(), watcher_owner, kWatcherInterface, name, kWatcherPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierTray::on_host_signal, this, nullptr));
    }
    // The property is read after subscribing, so a host change before the reply still arrives as a
    // signal.
    read_host_property();
  }

  void read_host_property() {
    // Reads the watcher's property through org.freedesktop.DBus.Properties; GDBus checks that the
    // reply has the type (v).
    g_dbus_connection_call(
        bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
        &StatusNotifierTray::on_host_property, this);
  }

  void unsubscribe_host_signals() {
    for (guint id : host_signal_ids_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    host_signal_ids_.clear();
  }

  // One host leaving does not mean none is left: the watcher's property is read again, and
  // says whether another host still shows the items.
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // A registration marks a host present at once. An unregistration clears presence only until
    // the property read reports whether another host remains.
    self->host_present_ = std::string_view(signal) == "StatusNotifierHostRegistered";
    if (!self->host_present_) self->read_host_property();
  }

  static void on_host_property(GObject* source, GAsyncResult* result, gpointer data) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
    if (!reply) {
      // A cancelled call belongs to a tray icon that is being destroyed; `data` is not touched.
      const bool cancelled = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_clear_error(&failure);
      // Any other failure, such as a watcher that went away, counts as no host.
      if (!cancelled) static_cast<StatusNotifierTray*>(data)->host_present_ = false;
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    static_cast<StatusNotifierTray*>(data)->host_present_ =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
    if (reply) {
      g_variant_unref(reply);
      return;
    }
    // A cancelled call belongs to a tray icon that is being destroyed; `data` is not touched.
    if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_clear_error(&failure);
      return;
    }
    // A refusal is only logged; the icon stays exported and registers again if a watcher appears
    // anew.
    static_cast<StatusNotifierTray*>(data)->app_.log_to_stderr(
        "[quillpost] tray icon: the StatusNotifierWatcher refused the icon: " +
        take_message(failure));
  }

  Application& app_;
  const TraySpec spec_;
  const std::string title_;
  std::string tooltip_;
  // The text the last NewToolTip announced, and the pending announcement's idle source.
  std::string announced_tooltip_;
  // Zero when no announcement is pending.
  guint tooltip_announcement_ = 0;
  Pixmap pixmap_;
  // Starts as Shown, matching the Active status the item reports before any call to
  // set_visibility.
  Visibility visibility_ = Visibility::Shown;
  const std::string bus_name_;

  GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_info_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<DbusmenuMenuitem> menu_root_;
  std::vector<MenuLink> menu_items_;
  guint object_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  // name_owned_ and watcher_present_ change only in event-loop callbacks; register_with_watcher
  // needs both to be true.
  bool name_owned_ = false;
  bool watcher_present_ = false;
  // Atomic because shown_by_host reads it from callers' threads.
  std::atomic<bool> host_present_{false};
  std::vector<guint> host_signal_ids_;
};

// Rejects bad texts before any bus work, because GVariant strings and dbusmenu labels must be
// valid UTF-8. The initial hover text is checked here because it does not pass through
// apply_tooltip.
Status check_texts(const TraySpec& spec) {
  if (!is_valid_utf8(spec.id)) return error("tray icon id is not valid UTF-8");
  if (!is_valid_utf8(spec.tooltip)) return error("tray hover text is not valid UTF-8");
  for (const MenuEntry& entry : spec.menu.entries) {
    if (!is_valid_utf8(entry.text))
      return error("tray menu entry '" + entry.id + "' has a text that is not valid UTF-8");
  }
  return {};
}

}  // namespace

// The steps run in order: texts, then the image conversion, then start. The first failure returns
// its error, and a tray whose start failed is destroyed, with tear_down releasing only what start
// had set up.
Result<std::shared_ptr<TrayIcon>> make_status_notifier_tray(Application& app, TraySpec spec) {
  if (auto texts = check_texts(spec); !texts) return error(texts.error());
  auto pixmap = pixmap_from(spec.image);
  if (!pixmap) return error(pixmap.error());
  auto tray = std::make_shared<StatusNotifierTray>(app, std::move(spec), std::move(pixmap.value()));
  if (auto started = tray->start(); !started) return error(started.error());
  return std::shared_ptr<TrayIcon>(std::move(tray));
}

}  // namespace quillpost::platform::linux_desktop
