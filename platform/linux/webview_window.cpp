#include "webview_window.h"

#include <utility>

#include "local_scheme.h"
#include "main_thread.h"
#include "page_bridge.h"

namespace quillpost::platform::linux_desktop {

namespace {

Status loop_ended() {
  return error("the event loop has ended");
}

std::optional<Url> current_url(WebKitWebView* webview) {
  const gchar* uri = webkit_web_view_get_uri(webview);
  if (!uri || !*uri) return std::nullopt;
  auto url = parse_url(uri);
  if (!url) return std::nullopt;
  return std::move(url).value();
}

// WebKitGTK asks the same navigation question for every frame and does not say which frame
// is navigating. A subframe's document request carries "Sec-Fetch-Dest: iframe" (or frame);
// a top-level one carries "document".
bool targets_main_frame(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return true;
  const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
  if (!destination) return true;
  std::string_view value(destination);
  return value != "iframe" && value != "frame";
}

}  // namespace

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

WebviewWindow::WebviewWindow(WindowHost& host, WindowSpec spec,
                             const std::optional<RgbaImage>& icon)
    : host_(host), spec_(std::move(spec)) {
  content_manager_ = webkit_user_content_manager_new();
  install_scripts();
  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context(),
                                          "user-content-manager", content_manager_, nullptr));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(spec_.inner_size.width),
                              static_cast<int>(spec_.inner_size.height));
  if (spec_.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(spec_.min_inner_size->width);
    geometry.min_height = static_cast<int>(spec_.min_inner_size->height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_rgba(*icon)) {
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));
  gtk_widget_show(GTK_WIDGET(webview_));
  connect_signals();
}

WebviewWindow::~WebviewWindow() {
  if (window_) {
    // Only reached when the application itself goes away with the window still open.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(webview_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  g_object_unref(content_manager_);
}

void WebviewWindow::install_scripts() {
  WebKitUserScript* bridge =
      webkit_user_script_new(main_world_bridge_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, bridge);
  webkit_user_script_unref(bridge);

  WebKitUserScript* relay = webkit_user_script_new_for_world(
      isolated_world_bridge_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, relay);
  webkit_user_script_unref(relay);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager_, kBridgeHandler, kBridgeWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(on_page_call), this);

  if (spec_.main_frame_init_script) {
    WebKitUserScript* init = webkit_user_script_new(
        spec_.main_frame_init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, init);
    webkit_user_script_unref(init);
  }
}

void WebviewWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  // Connected before WebKit's own handler runs, so the press is known when the page asks
  // to start a move from it.
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void WebviewWindow::start() {
  if (const auto* local = std::get_if<LocalPage>(&spec_.page)) {
    webkit_web_view_load_uri(webview_, local_page_address(local->path).c_str());
  } else {
    webkit_web_view_load_uri(webview_, std::get<Url>(spec_.page).href().c_str());
  }
  if (spec_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

void WebviewWindow::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebviewWindow::start_dragging() {
  if (!window_ || !last_press_) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->root_x,
                             last_press_->root_y, last_press_->time);
}

void WebviewWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

template <class F>
Status WebviewWindow::on_window(F work) {
  auto self = shared_from_this();
  return call_on_event_loop(
      [self, work = std::move(work)]() -> Status {
        if (!self->window_) return error("the window `" + self->label() + "` is closed");
        return work(*self);
      },
      loop_ended());
}

Status WebviewWindow::show() {
  return on_window([](WebviewWindow& w) -> Status {
    gtk_widget_show(GTK_WIDGET(w.window_));
    return {};
  });
}

Status WebviewWindow::hide() {
  return on_window([](WebviewWindow& w) -> Status {
    gtk_widget_hide(GTK_WIDGET(w.window_));
    return {};
  });
}

Status WebviewWindow::focus() {
  return on_window([](WebviewWindow& w) -> Status {
    gtk_window_present(w.window_);
    return {};
  });
}

Status WebviewWindow::unminimize() {
  return on_window([](WebviewWindow& w) -> Status {
    gtk_window_deiconify(w.window_);
    return {};
  });
}

Status WebviewWindow::set_icon(const RgbaImage& icon) {
  return on_window([&icon](WebviewWindow& w) -> Status {
    GdkPixbuf* pixbuf = pixbuf_from_rgba(icon);
    if (!pixbuf) return error("the icon's pixels do not match its size");
    gtk_window_set_icon(w.window_, pixbuf);
    g_object_unref(pixbuf);
    return {};
  });
}

Status WebviewWindow::apply_theme(std::optional<WindowTheme> theme) {
  return on_window([theme](WebviewWindow&) -> Status {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return error("no GTK settings to apply the theme to");
    if (theme) {
      g_object_set(settings, "gtk-application-prefer-dark-theme",
                   *theme == WindowTheme::Dark ? TRUE : FALSE, nullptr);
    } else {
      gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    }
    return {};
  });
}

Result<Url> WebviewWindow::read_url() {
  auto self = shared_from_this();
  return call_on_event_loop(
      [self]() -> Result<Url> {
        if (!self->webview_) return error("the window `" + self->label() + "` is closed");
        const gchar* uri = webkit_web_view_get_uri(self->webview_);
        if (!uri || !*uri) return error("the window `" + self->label() + "` has no page address");
        return parse_url(uri);
      },
      Result<Url>(error("the event loop has ended")));
}

Status WebviewWindow::navigate(const Url& url) {
  std::string address = url.href();
  return on_window([address](WebviewWindow& w) -> Status {
    webkit_web_view_load_uri(w.webview_, address.c_str());
    return {};
  });
}

Status WebviewWindow::eval(const std::string& script) {
  return on_window([&script](WebviewWindow& w) -> Status {
    webkit_web_view_evaluate_javascript(w.webview_, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  auto keep = self->shared_from_this();
  if (self->host_.close_refused(*self)) return TRUE;
  self->destroy();
  return TRUE;
}

void WebviewWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  auto keep = self->shared_from_this();
  self->host_.window_destroyed(*self);
  self->window_ = nullptr;
  self->webview_ = nullptr;
}

gboolean WebviewWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  self->host_.geometry_changed(*self);
  return FALSE;
}

gboolean WebviewWindow::on_window_state(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  self->host_.geometry_changed(*self);
  return FALSE;
}

gboolean WebviewWindow::on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  const GdkEventButton& press = event->button;
  self->last_press_ = Press{press.button, static_cast<gint>(press.x_root),
                            static_cast<gint>(press.y_root), press.time};
  return FALSE;
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto url = parse_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The webview never opens a window of its own; the program decides what to do instead.
    webkit_policy_decision_ignore(decision);
    if (url && self->spec_.new_window_hook) {
      (void)self->spec_.new_window_hook(*url, WindowFeatures{});
    }
    return TRUE;
  }
  if (!targets_main_frame(action)) return FALSE;
  if (!url) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (self->spec_.navigation_hook && self->spec_.navigation_hook(*url) == NavigationAnswer::Block) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* WebviewWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void WebviewWindow::on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (!self->spec_.page_load_hook) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  auto url = current_url(webview);
  if (!url) return;
  auto keep = self->shared_from_this();
  self->spec_.page_load_hook(
      *self, *url, event == WEBKIT_LOAD_STARTED ? LoadEvent::Started : LoadEvent::Finished);
}

gboolean WebviewWindow::on_page_call(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (!self->window_ || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  auto keep = self->shared_from_this();
  self->host_.receive_page_call(*self, text, reply, jsc_value_get_context(value));
  g_free(text);
  return TRUE;
}

}  // namespace quillpost::platform::linux_desktop
