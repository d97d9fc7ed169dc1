#include "webview_window.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "color_scheme.h"
#include "document_filter.h"
#include "document_rules.h"
#include "local_pages.h"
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

// Schemes whose addresses load a document into a frame; every other address (mail links and
// the like) is handed to the navigation hook whatever asks for it.
bool loads_a_document(const Url& url) {
  return url.scheme == "http" || url.scheme == "https" || url.scheme == kLocalScheme ||
         url.scheme == "blob" || url.scheme == "data" || url.scheme == "about";
}

// The dark preference as WebKit reads it for prefers-color-scheme, so the background and the
// page's own palette agree: the application's preference, else a theme named dark.
bool prefers_dark(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  if (prefer_dark) return true;
  auto dark_name = [](const char* name) {
    return name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark") ||
                    g_str_has_suffix(name, ":dark"));
  };
  if (const char* theme = g_getenv("GTK_THEME")) return dark_name(theme);
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
  bool dark = dark_name(theme_name);
  g_free(theme_name);
  return dark;
}

// A navigation the user makes by following a link or sending a form, as against a page's own
// script, a frame's first load, a reload or history.
bool followed_by_user(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return true;
    default:
      return false;
  }
}

bool sends_body(WebKitURIRequest* request) {
  const gchar* method = webkit_uri_request_get_http_method(request);
  return method && g_ascii_strcasecmp(method, "GET") != 0 &&
         g_ascii_strcasecmp(method, "HEAD") != 0;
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
    : host_(host),
      spec_(std::move(spec)),
      dialogs_(spec_.document_origins, spec_.asks_before_leaving) {
  content_manager_ = webkit_user_content_manager_new();
  install_scripts();
  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context(),
                                          "user-content-manager", content_manager_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  // Every window.open reaches the program, which decides by the user's activation instead of
  // WebKit's own blocker (that one drops a window asked for after the page awaited a fetch).
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  page_acceleration_ = webkit_settings_get_hardware_acceleration_policy(settings);
  if (std::holds_alternative<LocalPage>(spec_.page)) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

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
  paint_background();
  connect_signals();
}

WebviewWindow::~WebviewWindow() {
  // Disconnecting is thread-safe; the widgets and the content manager belong to the event
  // loop, so when the last holder was a worker their teardown is posted there.
  GtkWindow* window = window_;
  WebKitUserContentManager* content_manager = content_manager_;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_handlers_disconnect_by_data(settings, this);
  }
  if (window) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(webview_, this);
  }
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  if (script_timer_) g_source_remove(script_timer_);
  GtkCssProvider* window_css = window_css_;
  auto teardown = [window, content_manager, window_css] {
    // A window still open here goes with the application itself.
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    g_object_unref(content_manager);
    if (window_css) g_object_unref(window_css);
  };
  if (on_event_loop_thread() || !post_closure(teardown)) teardown();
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
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager_, kDialogNoticeHandler, kBridgeWorld);
  std::string notices = std::string("script-message-with-reply-received::") + kDialogNoticeHandler;
  g_signal_connect(content_manager_, notices.c_str(), G_CALLBACK(on_dialog_notice), this);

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
  g_signal_connect(webview_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(webview_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(webview_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(webview_, "notify::is-web-process-responsive",
                   G_CALLBACK(on_responsiveness_changed), this);
  g_signal_connect(webview_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(webview_, "print", G_CALLBACK(on_print), this);
  g_signal_connect(webview_, "authenticate", G_CALLBACK(on_authenticate), this);
  if (GtkSettings* settings = gtk_settings_get_default(); settings && spec_.background) {
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_theme_changed), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);
  }
}

void WebviewWindow::paint_background() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!spec_.background || !settings || !webview_ || !window_) return;
  const BackgroundColour& colour =
      prefers_dark(settings) ? spec_.background->dark : spec_.background->light;
  // The window's own background is what shows before the webview's first frame.
  if (!window_css_) {
    window_css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(window_css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red,
                colour.green, colour.blue);
  gtk_css_provider_load_from_data(window_css_, css, -1, nullptr);
  if (!page_background_) return;
  GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(webview_, &rgba);
}

void WebviewWindow::choose_page_background(const Url& page, LoadEvent event) {
  if (!spec_.background) return;
  const bool own = is_local_page_url(page) && event == LoadEvent::Started;
  if (own == page_background_) return;
  page_background_ = own;
  if (own) {
    paint_background();
    return;
  }
  // Once the program's own page has loaded it paints its own background, and every other page
  // gets the web's default canvas. Set before the next page starts, WebKit still gives a page
  // that declares a dark colour scheme its dark canvas.
  GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(webview_, &white);
}

void WebviewWindow::on_theme_changed(GtkSettings*, GParamSpec*, gpointer data) {
  static_cast<WebviewWindow*>(data)->paint_background();
}

void WebviewWindow::choose_acceleration(const Url& page) {
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  auto policy =
      is_local_page_url(page) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : page_acceleration_;
  if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
  }
}

void WebviewWindow::start() {
  if (spec_.visible) gtk_widget_show(GTK_WIDGET(window_));
  if (spec_.document_origins.empty()) {
    load_page();
    return;
  }
  // Nothing loads before the rules are in place, so no page of the window ever runs unguarded.
  std::weak_ptr<WebviewWindow> weak = weak_from_this();
  compile_document_filter(
      host_.filter_store(), top_frame_document_rules(spec_.document_origins),
      [weak](WebKitUserContentFilter* filter, std::string failure) {
        auto self = weak.lock();
        if (!self || !self->webview_) return;
        if (filter) {
          webkit_user_content_manager_add_filter(self->content_manager_, filter);
        } else {
          // The navigation hook still refuses other sites once their answer arrives.
          std::fprintf(stderr, "[quillpost] window %s: the page rules did not compile: %s\n",
                       self->label().c_str(), failure.c_str());
        }
        self->load_page();
      });
}

std::string WebviewWindow::page_address() const {
  if (const auto* local = std::get_if<LocalPage>(&spec_.page)) {
    return local_page_address(local->path);
  }
  return std::get<Url>(spec_.page).href();
}

void WebviewWindow::load_page() {
  page_ended_ = false;
  webkit_web_view_load_uri(webview_, page_address().c_str());
}

void WebviewWindow::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebviewWindow::start_dragging() {
  if (!window_ || !last_press_) return;
  // The page asks after its press; when the button is already up again (a quick click), a
  // move started now would stick the window to the pointer until the next click.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (surface && pointer) {
    GdkModifierType buttons{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
    const guint held = GDK_BUTTON1_MASK << (last_press_->button - 1);
    if (last_press_->button < 1 || last_press_->button > 5 || !(buttons & held)) return;
  }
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
    // Nobody could answer a dialog of a hidden window, and its page waits for the answer.
    w.dialogs_.dismiss_all();
    gtk_widget_hide(GTK_WIDGET(w.window_));
    return {};
  });
}

Status WebviewWindow::close() {
  return on_window([](WebviewWindow& w) -> Status {
    w.destroy();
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
      stop_following_desktop_color_scheme();
      g_object_set(settings, "gtk-application-prefer-dark-theme",
                   *theme == WindowTheme::Dark ? TRUE : FALSE, nullptr);
    } else {
      follow_desktop_color_scheme();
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
        if (uri && *uri) return parse_url(uri);
        // Before its first load starts (its content rules are still being compiled) the window
        // shows nothing yet but the page it was built with.
        return parse_url(self->page_address());
      },
      Result<Url>(error("the event loop has ended")));
}

Status WebviewWindow::navigate(const Url& url) {
  std::string address = url.href();
  return on_window([address](WebviewWindow& w) -> Status {
    // A page waiting for its dialog's answer would hold the new load back.
    w.dialogs_.dismiss_all();
    // A page that does not answer would never start the load.
    if (!w.page_ended_ && !w.page_answers()) w.end_unanswering_web_process();
    w.page_ended_ = false;
    webkit_web_view_load_uri(w.webview_, address.c_str());
    w.asked_load_ = address;
    return {};
  });
}

Status WebviewWindow::eval(const std::string& script) {
  return on_window([&script](WebviewWindow& w) -> Status {
    if (w.page_ended_) return error("the page of window `" + w.label() + "` has ended");
    if (!w.page_answers()) return error("the page of window `" + w.label() + "` does not answer");
    w.send_watched_script(script);
    return {};
  });
}

Status WebviewWindow::end_page() {
  return on_window([](WebviewWindow& w) -> Status {
    if (w.page_ended_) return {};
    w.end_told_ = true;
    w.end_unanswering_web_process();
    return {};
  });
}

bool WebviewWindow::page_answers() const {
  return webkit_web_view_get_is_web_process_responsive(webview_) && !script_overdue_;
}

void WebviewWindow::send_watched_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_script_ran,
                                      new std::weak_ptr<WebviewWindow>(weak_from_this()));
  ++scripts_waiting_;
  if (!script_timer_) {
    script_timer_ = g_timeout_add_seconds(kPageAnswerTimeout.count(), on_script_overdue, this);
  }
}

void WebviewWindow::on_script_ran(GObject* webview, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<WebviewWindow>> weak(
      static_cast<std::weak_ptr<WebviewWindow>*>(data));
  // The script's own outcome is the page's business; that it ran is what counts here.
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(webview), result, nullptr);
  if (value) g_object_unref(value);
  auto window = weak->lock();
  if (!window || window->scripts_waiting_ == 0) return;
  window->script_overdue_ = false;
  if (--window->scripts_waiting_ == 0 && window->script_timer_) {
    g_source_remove(window->script_timer_);
    window->script_timer_ = 0;
  }
}

gboolean WebviewWindow::on_script_overdue(gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // A page waiting for the user's answer to its dialog runs nothing meanwhile.
  if (self->dialogs_.waits_for_user()) return G_SOURCE_CONTINUE;
  self->script_timer_ = 0;
  self->script_overdue_ = true;
  self->page_stopped_answering();
  return G_SOURCE_REMOVE;
}

void WebviewWindow::on_responsiveness_changed(WebKitWebView* webview, GParamSpec*, gpointer data) {
  if (!webkit_web_view_get_is_web_process_responsive(webview)) {
    static_cast<WebviewWindow*>(data)->page_stopped_answering();
  }
}

void WebviewWindow::page_stopped_answering() {
  if (page_ended_ || !window_) return;
  if (asked_load_) {
    end_unanswering_web_process();
    page_ended_ = false;
    webkit_web_view_load_uri(webview_, asked_load_->c_str());
    return;
  }
  if (!spec_.page_unresponsive_hook) return;
  // The hook may end the page, which must not happen inside the webview's own signal.
  std::weak_ptr<WebviewWindow> weak = weak_from_this();
  (void)post_closure([weak] {
    auto window = weak.lock();
    if (window && window->window_ && !window->page_ended_ && !window->page_answers()) {
      window->spec_.page_unresponsive_hook(*window);
    }
  });
}

void WebviewWindow::end_unanswering_web_process() {
  std::fprintf(stderr, "[quillpost] the web process of window `%s` did not answer and was ended\n",
               label().c_str());
  std::fflush(stderr);
  stop_watching_scripts();
  webkit_web_view_terminate_web_process(webview_);
}

void WebviewWindow::stop_watching_scripts() {
  scripts_waiting_ = 0;
  script_overdue_ = false;
  if (script_timer_) {
    g_source_remove(script_timer_);
    script_timer_ = 0;
  }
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
  self->dialogs_.dismiss_all();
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
  self->activation_.note_input(UserActivation::Clock::now());
  self->top_document_used_ = true;
  return FALSE;
}

gboolean WebviewWindow::on_key_press(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  self->activation_.note_input(UserActivation::Clock::now());
  self->top_document_used_ = true;
  return FALSE;
}

UserGesture WebviewWindow::gesture_of(bool user_initiated) const {
  return user_initiated && activation_.active(UserActivation::Clock::now()) ? UserGesture::Yes
                                                                            : UserGesture::No;
}

void WebviewWindow::spend_gesture() {
  (void)activation_.consume(UserActivation::Clock::now());
}

bool WebviewWindow::may_start_download(const Url& url, WebKitURIRequest* request) {
  if (spec_.document_origins.empty()) return true;
  // Which document started it: a blob: address names the origin that made it; any other
  // request names its document in its referrer, as that page's referrer policy lets it. None at
  // all (a data: address, a page that sends no referrer) counts as another site's.
  std::optional<UrlOrigin> from;
  if (url.scheme == "blob") {
    from = origin_of(url);
  } else {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    if (auto page = parse_url(referrer ? referrer : "")) from = origin_of(*page);
  }
  if (from && std::find(spec_.document_origins.begin(), spec_.document_origins.end(), *from) !=
                  spec_.document_origins.end()) {
    return true;
  }
  return activation_.consume(UserActivation::Clock::now());
}

bool WebviewWindow::document_allowed(const Url& url) const {
  return spec_.document_origins.empty() || top_frame_document_allowed(url, spec_.document_origins);
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(answer);
    auto url = parse_url(webkit_uri_request_get_uri(request));
    if (!webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
      // The program's own pages are only ever the top document of a window: a frame that
      // asks for one gets nothing.
      if (url && is_local_page_url(*url)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    // Only a main frame left without its content rules gets this far with another site's
    // document; it is refused before it shows.
    if (url && self->document_allowed(*url)) return FALSE;
    NavigationDetails details;
    details.gesture = self->gesture_of(true);
    return self->ask_navigation_hook(decision, webkit_uri_request_get_uri(request), details);
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The webview never opens a window of its own; the program decides what to do instead.
    webkit_policy_decision_ignore(decision);
    self->ask_new_window_hook(
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return TRUE;
  }
  return self->decide_navigation(decision);
}

gboolean WebviewWindow::decide_navigation(WebKitPolicyDecision* decision) {
  // WebKit asks this for every frame without saying which one navigates. A link or form the
  // user follows to another site is put to the hook now, in whichever frame, so its request is
  // never made here. Any other document goes ahead, also a link that a page's script follows
  // without the user and a redirect: in a child frame another site's document may load, and in
  // the main frame the content rules stop its request before it is sent and the failed load
  // puts it to the hook. So a frame of another site reaches the browser only with the user.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* address = webkit_uri_request_get_uri(request);
  auto url = parse_url(address ? address : "");
  const bool user_initiated = webkit_navigation_action_is_user_gesture(action);
  if (url && loads_a_document(*url)) {
    if (document_allowed(*url)) return FALSE;
    const bool redirect = webkit_navigation_action_is_redirect(action);
    const bool by_user = user_initiated && !redirect && followed_by_user(action) &&
                         gesture_of(true) == UserGesture::Yes;
    // A form with a body that a script sends to another site is refused in any frame.
    if (!by_user && !(followed_by_user(action) && sends_body(request))) {
      // A failed main-frame load names the address it began with, not where it was redirected.
      if (redirect) blocked_redirect_ = *url;
      return FALSE;
    }
  }
  NavigationDetails details;
  details.gesture = gesture_of(user_initiated);
  details.sends_body = sends_body(request);
  return ask_navigation_hook(decision, address, details);
}

gboolean WebviewWindow::ask_navigation_hook(WebKitPolicyDecision* decision, const char* address,
                                            const NavigationDetails& details) {
  auto url = parse_url(address ? address : "");
  bool allowed = url && (!spec_.navigation_hook ||
                         spec_.navigation_hook(*url, details) == NavigationAnswer::Allow);
  if (allowed) return FALSE;
  if (details.gesture == UserGesture::Yes) spend_gesture();
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WebviewWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                       GError* failure, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  auto keep = self->shared_from_this();
  auto url = parse_url(failing_uri ? failing_uri : "");
  if (!url) return FALSE;
  if (!self->document_allowed(*url)) {
    // The content rules stopped another site's document before its request: a page's script
    // or a redirect sent the main frame there. The hook decides; the current page stays.
    self->ask_about_stopped_load(*url);
    return TRUE;
  }
  if (failure->domain == WEBKIT_POLICY_ERROR && self->blocked_redirect_) {
    // An allowed address redirected to another site, and the rules stopped that request.
    self->ask_about_stopped_load(*std::exchange(self->blocked_redirect_, std::nullopt));
    return TRUE;
  }
  // Loads replaced by another, turned into downloads or refused by a policy are no failures.
  if (g_error_matches(failure, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      failure->domain == WEBKIT_POLICY_ERROR || failure->domain == WEBKIT_DOWNLOAD_ERROR ||
      !self->spec_.load_failed_hook) {
    return FALSE;
  }
  // The hook loads another page, which is done once WebKit has finished with this load.
  std::weak_ptr<WebviewWindow> weak = self->weak_from_this();
  (void)post_closure([weak, failed = *url] {
    auto window = weak.lock();
    if (window && window->window_) window->spec_.load_failed_hook(*window, failed);
  });
  return TRUE;
}

void WebviewWindow::ask_about_stopped_load(const Url& url) {
  if (!spec_.navigation_hook) return;
  // WebKit's own gesture flag is gone by now (and a script that awaited a fetch first never
  // had it); the user's activation says whether this load is the answer to their input.
  NavigationDetails details;
  details.gesture = gesture_of(true);
  if (spec_.navigation_hook(url, details) == NavigationAnswer::Block &&
      details.gesture == UserGesture::Yes) {
    spend_gesture();
  }
}

void WebviewWindow::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  self->page_ended_ = true;
  self->stop_watching_scripts();
  self->dialogs_.dismiss_all();
  const bool told = std::exchange(self->end_told_, false);
  if ((reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !told) || !self->spec_.page_ended_hook) {
    return;
  }
  // The hook may close the window, which must not happen inside the webview's own signal.
  std::weak_ptr<WebviewWindow> weak = self->weak_from_this();
  (void)post_closure([weak] {
    auto window = weak.lock();
    if (window && window->window_ && window->page_ended_) window->spec_.page_ended_hook(*window);
  });
}

GtkWidget* WebviewWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // window.open comes here without a new-window policy decision; the webview never opens a
  // window of its own, so the program decides what happens instead.
  auto* self = static_cast<WebviewWindow*>(data);
  self->ask_new_window_hook(
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void WebviewWindow::ask_new_window_hook(const char* address) {
  // One input event opens at most one window or hand-over, however often the page asks, and
  // only within the input's activation, whatever WebKit thinks of the request.
  const UserGesture gesture = gesture_of(true);
  if (gesture == UserGesture::Yes) spend_gesture();
  auto url = parse_url(address ? address : "");
  if (url && spec_.new_window_hook) (void)spec_.new_window_hook(*url, WindowFeatures{}, gesture);
}

namespace {

// The link a context-menu item of ours acts on.
struct MenuLink {
  std::weak_ptr<WebviewWindow> window;
  std::string address;
};

}  // namespace

gboolean WebviewWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult* hit, gpointer data) {
  // WebKit asks for the menu's new window without a user gesture, so the program would refuse
  // it; the command is the user's own, and an item of ours takes its place.
  auto* self = static_cast<WebviewWindow*>(data);
  const gchar* link = webkit_hit_test_result_get_link_uri(hit);
  if (!link) return FALSE;
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    if (webkit_context_menu_item_get_stock_action(item) !=
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) {
      continue;
    }
    GSimpleAction* action = g_simple_action_new("open-link-in-new-window", nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(on_open_link_in_new_window),
        new MenuLink{self->weak_from_this(), link},
        [](gpointer held, GClosure*) { delete static_cast<MenuLink*>(held); },
        static_cast<GConnectFlags>(0));
    WebKitContextMenuItem* ours = webkit_context_menu_item_new_from_gaction(
        G_ACTION(action), "Open Link in New _Window", nullptr);
    g_object_unref(action);
    const gint position = g_list_position(items, entry);
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(menu, ours, position);
    break;
  }
  return FALSE;
}

void WebviewWindow::on_open_link_in_new_window(GSimpleAction*, GVariant*, gpointer data) {
  const auto& link = *static_cast<MenuLink*>(data);
  auto window = link.window.lock();
  if (window && window->window_) window->open_link_in_new_window(link.address);
}

void WebviewWindow::open_link_in_new_window(const std::string& address) {
  // The command uses up the click that opened the menu, so the page gets nothing more of it.
  spend_gesture();
  auto url = parse_url(address);
  if (url && spec_.new_window_hook) {
    (void)spec_.new_window_hook(*url, WindowFeatures{}, UserGesture::Yes);
  }
}

void WebviewWindow::on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->page_ended_ = false;
    self->asked_load_.reset();
    self->blocked_redirect_.reset();
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->top_document_used_ = false;
    // The page's process answers; a script sent to the document it replaced may never report.
    self->stop_watching_scripts();
    if (auto url = current_url(webview)) self->choose_acceleration(*url);
  }
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) {
    if (auto url = current_url(webview)) {
      self->choose_page_background(
          *url, event == WEBKIT_LOAD_STARTED ? LoadEvent::Started : LoadEvent::Finished);
    }
  }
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

gboolean WebviewWindow::on_dialog_notice(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // The page answers: a load it holds back (for its leave-page question) is its own business.
  self->asked_load_.reset();
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    self->dialogs_.note(text);
    g_free(text);
  }
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

gboolean WebviewWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                         gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  self->asked_load_.reset();
  return self->dialogs_.script_dialog(self->window_, dialog, self->top_document_used_);
}

gboolean WebviewWindow::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  return self->dialogs_.print(self->window_, operation);
}

gboolean WebviewWindow::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                        gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  return self->dialogs_.authenticate(self->window_, request);
}

}  // namespace quillpost::platform::linux_desktop
