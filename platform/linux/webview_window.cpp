#include "webview_window.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "color_scheme.h"
#include "document_filter.h"
#include "document_rules.h"
#include "link_menu_policy.h"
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

// A navigation of a followed link or a sent form, as against a location a script sets, a
// frame's first load, a reload or history. It says nothing of who asked: a script's click() or
// submit() gives the same type, so whether the user did is the activation's question.
bool follows_link_or_form(WebKitNavigationAction* action) {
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

// Answers a browser saves that WebKit would try to show: the types it cannot show. An attachment
// WebKit downloads itself; an error answer is left to WebKit.
bool saved_rather_than_shown(WebKitResponsePolicyDecision* answer) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
  const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  if (status >= 300) return false;
  return !webkit_response_policy_decision_is_mime_type_supported(answer);
}

constexpr std::size_t kAddressesKept = 8;

void keep_bounded(std::deque<std::string>& addresses, std::string address) {
  addresses.push_back(std::move(address));
  if (addresses.size() > kAddressesKept) addresses.pop_front();
}

// Takes `address` out of `addresses`; false when it is not there.
bool take(std::deque<std::string>& addresses, const std::string& address) {
  auto found = std::find(addresses.begin(), addresses.end(), address);
  if (found == addresses.end()) return false;
  addresses.erase(found);
  return true;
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
  // The user's answer in a page's dialog is the user's input in the document that asked.
  dialogs_.on_user_answer([this](const std::string& origin) {
    activation_.note_input(UserActivation::Clock::now(), {origin});
  });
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
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager_, kDocumentNoticeHandler, kBridgeWorld);
  std::string documents =
      std::string("script-message-with-reply-received::") + kDocumentNoticeHandler;
  g_signal_connect(content_manager_, documents.c_str(), G_CALLBACK(on_document_notice), this);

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
  const std::string address = page_address();
  auto url = parse_url(address);
  program_load_ = url ? url->href() : address;
  webkit_web_view_load_uri(webview_, address.c_str());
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
    w.program_load_ = address;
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
    // The new process's load is the program's again, as navigate made it.
    program_load_ = *asked_load_;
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
  self->note_native_input();
  return FALSE;
}

gboolean WebviewWindow::on_key_press(GtkWidget*, GdkEvent* event, gpointer data) {
  const GdkEventKey& key = event->key;
  if (!key.is_modifier && key.keyval != GDK_KEY_Escape) {
    static_cast<WebviewWindow*>(data)->note_native_input();
  }
  return FALSE;
}

void WebviewWindow::note_native_input() {
  // Before the document it lands in says so, the input is in force for no document in
  // particular: only a request WebKit itself puts down to the user's event may use it, or a
  // main-frame load put down to the window's own documents (top_navigation_facts).
  activation_.note_input(UserActivation::Clock::now(), {});
  // The top document, or a frame of it, has been used (browsers count a frame's input for its
  // ancestors too).
  top_document_used_ = true;
}

void WebviewWindow::spend_gesture() {
  activation_.consume();
}

RequestTarget WebviewWindow::target_of(const Url& url) const {
  if (is_local_page_url(url)) return RequestTarget::ProgramPage;
  if (!loads_a_document(url)) return RequestTarget::NoDocument;
  return document_allowed(url) ? RequestTarget::OwnDocument : RequestTarget::OtherDocument;
}

std::optional<AskerLog::Document> WebviewWindow::noticed_asker(const std::string& address) const {
  return askers_.find(address, AskerLog::Clock::now());
}

std::optional<AskerLog::Document> WebviewWindow::take_noticed_asker(const std::string& address) {
  return askers_.take(address, AskerLog::Clock::now());
}

Asker WebviewWindow::standing_of(const std::string& origin) const {
  return own_document_origin(origin, spec_.document_origins) ? Asker::Own : Asker::Foreign;
}

bool WebviewWindow::may_act_for_user(const std::optional<AskerLog::Document>& asker,
                                     bool witness) const {
  const auto now = UserActivation::Clock::now();
  if (asker) return activation_.usable_by(asker->origin, now);
  return witness && activation_.in_force(now);
}

RequestFacts WebviewWindow::top_navigation_facts(const Url& url, bool witness) const {
  RequestFacts facts;
  facts.kind = RequestKind::TopNavigation;
  facts.target = target_of(url);
  // WebKit lets a frame of another site navigate the top document only once it had the user's
  // input; until one did, only the window's own documents can have sent the main frame away.
  facts.asker = foreign_inputs_.empty() ? Asker::Own : Asker::Unknown;
  // Every document of the window is below the top one, so it may use any input.
  facts.activation = may_act_for_user(std::nullopt, witness || facts.asker == Asker::Own);
  return facts;
}

std::optional<std::string> WebviewWindow::refuse_download(const Url& first_address,
                                                          const std::string& address) {
  if (spec_.document_origins.empty()) return std::nullopt;
  const RequestDecision decision = decide_request(download_facts(first_address, address));
  if (decision.action != RequestAction::Proceed) return std::string(decision.reason);
  if (decision.spends_activation) spend_gesture();
  return std::nullopt;
}

RequestFacts WebviewWindow::download_facts(const Url& first_address, const std::string& address) {
  // Which document asked: the context menu's download is the program's, as the user's command;
  // a link, form, window.open or frame element is named by its document's notice; else a blob:
  // address names the origin that made it (null for a sandboxed document); a main-frame load
  // that became a download is its top document's. The Referer says nothing here: a sandboxed
  // document sends its parent's, and a page may send none.
  RequestFacts facts;
  facts.kind = RequestKind::Download;
  facts.target = target_of(first_address);
  if (take(own_downloads_, first_address.href())) {
    facts.asker = Asker::Program;
    return facts;
  }
  std::optional<AskerLog::Document> asker = take_noticed_asker(first_address.href());
  if (!asker && first_address.scheme == "blob") {
    asker = AskerLog::Document{origin_text(origin_of(first_address))};
  }
  if (asker) {
    facts.asker = standing_of(asker->origin);
    facts.activation = may_act_for_user(asker, false);
  } else if (take(main_frame_answers_, address)) {
    // The main frame's answer of an own document is the window's own server's file, whoever
    // sent the window there, as a top navigation to an own document proceeds.
    const RequestFacts top = top_navigation_facts(first_address, false);
    facts.asker = facts.target == RequestTarget::OwnDocument ? Asker::Own : top.asker;
    facts.activation = top.activation;
  }
  return facts;
}

bool WebviewWindow::document_allowed(const Url& url) const {
  return spec_.document_origins.empty() || top_frame_document_allowed(url, spec_.document_origins);
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return self->decide_response(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || opens_new_window(action)) {
    // The webview never opens a window of its own; the program decides what to do instead.
    webkit_policy_decision_ignore(decision);
    self->ask_new_window(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                         webkit_navigation_action_is_user_gesture(action));
    return TRUE;
  }
  return self->decide_navigation(decision);
}

bool WebviewWindow::opens_new_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return false;
  }
  return webkit_navigation_action_get_mouse_button(action) == 2 ||
         (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK) != 0;
}

gboolean WebviewWindow::decide_response(WebKitPolicyDecision* decision) {
  auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(answer);
  const gchar* address = webkit_uri_request_get_uri(request);
  auto url = parse_url(address ? address : "");
  const bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(answer);
  if (url && is_local_page_url(*url) && !main_frame) {
    // The program's own pages are only ever the top document of a window, which the program
    // loads itself.
    RequestFacts facts;
    facts.kind = RequestKind::Navigation;
    facts.target = RequestTarget::ProgramPage;
    if (!carry_out_navigation(*url, facts)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (main_frame && url && !document_allowed(*url)) {
    // Only a main frame left without its content rules gets this far with another site's
    // document; it is refused before it shows.
    if (carry_out_navigation(*url, top_navigation_facts(*url, false))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Any of them may turn into a download: WebKit's own of an attachment, or ours below.
  if (main_frame && address) keep_bounded(main_frame_answers_, address);
  if (!saved_rather_than_shown(answer)) return FALSE;
  // A browser saves what it cannot show; the download hook then decides.
  webkit_policy_decision_download(decision);
  return TRUE;
}

gboolean WebviewWindow::decide_navigation(WebKitPolicyDecision* decision) {
  // WebKit asks this for every frame without saying which one navigates; the policy decides
  // from the address, the document that asked and its activation.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* address = webkit_uri_request_get_uri(request);
  auto url = parse_url(address ? address : "");
  if (!url) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const bool witness = webkit_navigation_action_is_user_gesture(action);
  RequestFacts facts;
  facts.kind = RequestKind::Navigation;
  facts.target = target_of(*url);
  facts.link_or_form = follows_link_or_form(action);
  facts.redirect = webkit_navigation_action_is_redirect(action);
  facts.sends_body = sends_body(request);
  const std::optional<AskerLog::Document> asker = noticed_asker(url->href());
  if (program_load_ && *program_load_ == url->href()) {
    facts.asker = Asker::Program;
    program_load_.reset();
  } else if (asker) {
    facts.asker = standing_of(asker->origin);
  }
  facts.activation = may_act_for_user(asker, witness);
  // A main-frame load the content rules stop comes back without WebKit's word on the user.
  gesture_navigation_.reset();
  if (witness) gesture_navigation_ = url->href();
  if (!carry_out_navigation(*url, facts)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A failed main-frame load names the address it began with, not where it was redirected.
  if (facts.redirect && facts.target == RequestTarget::OtherDocument) blocked_redirect_ = *url;
  return FALSE;
}

bool WebviewWindow::carry_out_navigation(const Url& url, const RequestFacts& facts) {
  const RequestDecision decision = decide_request(facts);
  if (decision.action != RequestAction::AskHook) return decision.action == RequestAction::Proceed;
  NavigationDetails details;
  details.gesture = decision.gesture;
  details.sends_body = facts.sends_body;
  const bool allowed =
      !spec_.navigation_hook || spec_.navigation_hook(url, details) == NavigationAnswer::Allow;
  // A hand-over (or a refusal of the user's own request) uses the input up.
  if (!allowed && decision.gesture == UserGesture::Yes) spend_gesture();
  return allowed;
}

gboolean WebviewWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                       GError* failure, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  auto keep = self->shared_from_this();
  auto url = parse_url(failing_uri ? failing_uri : "");
  if (!url) return FALSE;
  if (!self->document_allowed(*url)) {
    // The content rules stopped another site's document before its request: a script or a
    // redirect sent the main frame there. The policy decides; the current page stays.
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
  // WebKit's word on the user's event is gone by now, unless its navigation said so (a script
  // that awaited a fetch first never had it); the activation says whether the load answers the
  // user's input.
  const bool witness = gesture_navigation_ && *gesture_navigation_ == url.href();
  (void)carry_out_navigation(url, top_navigation_facts(url, witness));
  if (committed_) return;
  // A window whose first page went elsewhere (a popup of an address that redirects to another
  // site) has nothing to show.
  std::weak_ptr<WebviewWindow> weak = weak_from_this();
  (void)post_closure([weak] {
    auto window = weak.lock();
    if (window && !window->committed_) window->destroy();
  });
}

void WebviewWindow::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  self->page_ended_ = true;
  self->stop_watching_scripts();
  self->dialogs_.dismiss_all();
  self->dialogs_.page_ended();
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
  self->ask_new_window(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                       webkit_navigation_action_is_user_gesture(action));
  return nullptr;
}

void WebviewWindow::ask_new_window(const char* address, bool witness) {
  auto url = parse_url(address ? address : "");
  if (!url) return;
  // One input opens at most one window or hand-over, however often the page asks, and only for
  // the document the input landed in or one above it.
  const std::optional<AskerLog::Document> asker = take_noticed_asker(url->href());
  RequestFacts facts;
  facts.kind = RequestKind::NewWindow;
  facts.target = target_of(*url);
  facts.asker = asker ? standing_of(asker->origin) : Asker::Unknown;
  facts.activation = may_act_for_user(asker, witness);
  const RequestDecision decision = decide_request(facts);
  if (decision.action != RequestAction::AskHook) return;
  spend_gesture();
  if (spec_.new_window_hook) (void)spec_.new_window_hook(*url, WindowFeatures{}, decision.gesture);
}

gboolean WebviewWindow::on_document_notice(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    if (Result<DocumentNotice> notice = read_document_notice(text)) self->note_document(*notice);
    g_free(text);
  }
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

void WebviewWindow::note_document(const DocumentNotice& notice) {
  const auto now = UserActivation::Clock::now();
  const std::pair<std::string, std::string> document{notice.document_url, notice.document_origin};
  if (notice.kind == DocumentNoticeKind::Gone) {
    std::erase(foreign_inputs_, document);
    return;
  }
  if (notice.kind != DocumentNoticeKind::Input) {
    askers_.note(notice, now);
    return;
  }
  std::vector<std::string> chain = activation_chain(notice);
  // A document in a sandbox (an opaque origin in its chain) is taken not to navigate the top
  // one: the hosted page's mail bodies are sandboxed without allow-top-navigation.
  if (standing_of(notice.document_origin) == Asker::Foreign &&
      std::none_of(chain.begin(), chain.end(), opaque_origin_text) &&
      std::find(foreign_inputs_.begin(), foreign_inputs_.end(), document) ==
          foreign_inputs_.end()) {
    foreign_inputs_.push_back(document);
  }
  activation_.note_input(now, std::move(chain));
}

namespace {

// The link a context-menu item of ours acts on, and how.
struct MenuLink {
  std::weak_ptr<WebviewWindow> window;
  std::string address;
  LinkMenuAction action;
};

// A stock item that ours replace: its kind, the name and label of ours, and what it acts on.
struct ReplacedItem {
  LinkMenuItem item;
  const char* name;
  const char* label;
  const gchar* address;
};

std::optional<ReplacedItem> replaced_item(WebKitContextMenuAction action,
                                          WebKitHitTestResult* hit) {
  const gchar* link = webkit_hit_test_result_get_link_uri(hit);
  const gchar* media = webkit_hit_test_result_get_media_uri(hit);
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return ReplacedItem{LinkMenuItem::OpenLink, "open-link", "_Open Link", link};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return ReplacedItem{LinkMenuItem::OpenLinkInNewWindow, "open-link-in-new-window",
                          "Open Link in New _Window", link};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return ReplacedItem{LinkMenuItem::Download, "download-link", "_Download Linked File", link};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return ReplacedItem{LinkMenuItem::Download, "download-image", "Sa_ve Image As",
                          webkit_hit_test_result_get_image_uri(hit)};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return ReplacedItem{LinkMenuItem::Download, "download-audio", "_Download Audio", media};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      return ReplacedItem{LinkMenuItem::Download, "download-video", "_Download Video", media};
    default:
      return std::nullopt;
  }
}

}  // namespace

gboolean WebviewWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult* hit, gpointer data) {
  // A link's items do what a click on it would (link_menu_policy.h). WebKit's own would load
  // any site in the link's frame, and asks for the new window without a user gesture, which the
  // program would refuse; its downloads name no asking document, so they would be refused. The
  // command is the user's own, so items of ours take their places.
  auto* self = static_cast<WebviewWindow*>(data);
  for (guint position = 0; position < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, position);
    const std::optional<ReplacedItem> which =
        replaced_item(webkit_context_menu_item_get_stock_action(item), hit);
    if (!which) {
      ++position;
      continue;
    }
    auto url = parse_url(which->address ? which->address : "");
    const LinkMenuAction action =
        url ? link_menu_action(which->item, *url, self->spec_.document_origins)
            : LinkMenuAction::NotOffered;
    if (action == LinkMenuAction::WebKitsOwn) {
      ++position;
      continue;
    }
    webkit_context_menu_remove(menu, item);
    if (action == LinkMenuAction::NotOffered) continue;
    GSimpleAction* command = g_simple_action_new(which->name, nullptr);
    g_signal_connect_data(
        command, "activate", G_CALLBACK(on_menu_link),
        new MenuLink{self->weak_from_this(), url->href(), action},
        [](gpointer held, GClosure*) { delete static_cast<MenuLink*>(held); },
        static_cast<GConnectFlags>(0));
    WebKitContextMenuItem* ours =
        webkit_context_menu_item_new_from_gaction(G_ACTION(command), which->label, nullptr);
    g_object_unref(command);
    webkit_context_menu_insert(menu, ours, static_cast<gint>(position));
    ++position;
  }
  return FALSE;
}

void WebviewWindow::on_menu_link(GSimpleAction*, GVariant*, gpointer data) {
  const auto& link = *static_cast<MenuLink*>(data);
  auto window = link.window.lock();
  if (window && window->window_) window->follow_menu_link(link.address, link.action);
}

void WebviewWindow::follow_menu_link(const std::string& address, LinkMenuAction action) {
  // The command uses up the click that opened the menu, so the page gets nothing more of it.
  spend_gesture();
  auto url = parse_url(address);
  if (!url) return;
  if (action == LinkMenuAction::NavigationHook && spec_.navigation_hook) {
    NavigationDetails details;
    details.gesture = UserGesture::Yes;
    (void)spec_.navigation_hook(*url, details);
  } else if (action == LinkMenuAction::NewWindowHook && spec_.new_window_hook) {
    (void)spec_.new_window_hook(*url, WindowFeatures{}, UserGesture::Yes);
  } else if (action == LinkMenuAction::OwnDownload) {
    keep_bounded(own_downloads_, url->href());
    webkit_web_view_download_uri(webview_, url->href().c_str());
  }
}

void WebviewWindow::on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->page_ended_ = false;
    self->asked_load_.reset();
    self->blocked_redirect_.reset();
  }
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    self->dialogs_.main_frame_loading(current_url(webview));
  } else {
    self->dialogs_.main_frame_loading(std::nullopt);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The main frame holds a new document: the frames that had the user's input are gone, and
    // the new document has not been used yet.
    self->committed_ = true;
    self->foreign_inputs_.clear();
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
