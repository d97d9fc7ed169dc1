#pragma once
// A GTK window holding one WebKit webview: the layer's Window, its page hooks and the native
// half of the page bridge's window commands.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asking_document.h"
#include "link_menu_policy.h"
#include "page_dialogs.h"
#include "quillpost/platform/window.h"
#include "request_policy.h"
#include "user_activation.h"

namespace quillpost::platform::linux_desktop {

class WebviewWindow;

/// What a window needs of the application that holds it. Event-loop thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual WebKitWebContext* web_context() = 0;
  /// Where the windows' compiled content rules are kept.
  virtual WebKitUserContentFilterStore* filter_store() = 0;
  /// A page call arrived from a document of the window; `message` is the isolated world's text.
  virtual void receive_page_call(WebviewWindow& window, std::string_view message,
                                 WebKitScriptMessageReply* reply, JSCContext* context) = 0;
  /// The window asks to close; true when some hook refused it.
  virtual bool close_refused(WebviewWindow& window) = 0;
  /// The window's size, place or state changed.
  virtual void geometry_changed(WebviewWindow& window) = 0;
  /// The GTK window is about to go; the host records its state and drops it from its list.
  virtual void window_destroyed(WebviewWindow& window) = 0;
};

/// Every Window member may be called from any thread (queued to the event loop); the other
/// members are for the event-loop thread.
class WebviewWindow final : public Window, public std::enable_shared_from_this<WebviewWindow> {
 public:
  /// Builds the GTK window and its webview, hidden, without loading anything.
  WebviewWindow(WindowHost& host, WindowSpec spec, const std::optional<RgbaImage>& icon);
  ~WebviewWindow() override;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  /// Loads the page and shows the window when its description asks for it.
  void start();
  /// The GTK window, or null once it is destroyed.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  /// The window's download hook as it was described; may be empty.
  const std::function<bool(Window&, DownloadEvent&)>& download_hook() const {
    return spec_.download_hook;
  }
  /// Destroys the GTK window (the host's list drops it through window_destroyed).
  void destroy();
  /// Why a download may not start, or nothing when it may. `first_address` is where the load
  /// that turned into it began, `address` where it ended. The context menu's download and a
  /// document of the window's own origins may download; any other only within its own
  /// activation, which it uses up.
  std::optional<std::string> refuse_download(const Url& first_address, const std::string& address);

  /// Starts an interactive move from the last button press the webview saw.
  void start_dragging();
  void toggle_maximize();

  const std::string& label() const override { return spec_.label; }
  Status show() override;
  Status hide() override;
  Status close() override;
  Status focus() override;
  Status unminimize() override;
  Status set_icon(const RgbaImage& icon) override;
  Status apply_theme(std::optional<WindowTheme> theme) override;
  Result<Url> read_url() override;
  Status navigate(const Url& url) override;
  Status eval(const std::string& script) override;
  Status end_page() override;

 private:
  struct Press {
    guint button;
    gint root_x;
    gint root_y;
    guint32 time;
  };

  template <class F>
  Status on_window(F work);
  void install_scripts();
  void connect_signals();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEvent* event, gpointer self);
  /// A press of a button, or of a key that gives an activation, reached the webview.
  void note_native_input();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  gboolean decide_navigation(WebKitPolicyDecision* decision);
  /// The answer of a main frame's or a frame's document; FALSE lets WebKit go on.
  gboolean decide_response(WebKitPolicyDecision* decision);
  /// The facts of a download that began at `first_address` and ended at `address`.
  RequestFacts download_facts(const Url& first_address, const std::string& address);
  /// Whether the main frame may load this address's document without asking.
  bool document_allowed(const Url& url) const;
  /// What an address asks for, for the request policy.
  RequestTarget target_of(const Url& url) const;
  /// The document that asked for `address`, as its own notice named it. A navigation leaves
  /// the notice, since its answer may still turn into a download.
  std::optional<AskerLog::Document> noticed_asker(const std::string& address) const;
  /// As noticed_asker, and the notice is used up: for a new window or a download.
  std::optional<AskerLog::Document> take_noticed_asker(const std::string& address);
  /// How the policy sees a document of this origin.
  Asker standing_of(const std::string& origin) const;
  /// Whether a document of `asker` may act for the user now; an unknown one only when WebKit
  /// says its frame handles the user's event (`witness`).
  bool may_act_for_user(const std::optional<AskerLog::Document>& asker, bool witness) const;
  /// The facts of a main-frame load to `url` that nothing names the asker of: its top
  /// document, unless a frame of another site that may navigate the top one had the user's
  /// input on this page. `witness`: WebKit put the navigation down to the user's event.
  RequestFacts top_navigation_facts(const Url& url, bool witness) const;
  /// Uses the user's input up, for the whole window.
  void spend_gesture();
  /// Carries out the policy's answer about a navigation (asking the navigation hook when it
  /// says so); true when the navigation may load.
  bool carry_out_navigation(const Url& url, const RequestFacts& facts);
  /// Puts a main-frame load that the content rules stopped to the policy and the navigation
  /// hook.
  void ask_about_stopped_load(const Url& url);
  /// Puts a new-window request to the policy and the new-window hook; the webview's own window
  /// is never made. `witness`: WebKit says the asking frame handles the user's event.
  void ask_new_window(const char* address, bool witness);
  /// A navigation the user asks to open in a new window (a middle or Control click on a link).
  static bool opens_new_window(WebKitNavigationAction* action);
  /// A notice of the bridge's isolated script about its own document.
  static gboolean on_document_notice(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self);
  void note_document(const DocumentNotice& notice);
  /// The address of the page the window was built with.
  std::string page_address() const;
  /// Loads the page once the content rules are in place.
  void load_page();
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                 GError* failure, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  /// Whether the page's web process answers: the webview finds it responsive and no script of
  /// the program waited in vain.
  bool page_answers() const;
  /// Hands a script to the page and watches that it runs within kPageAnswerTimeout.
  void send_watched_script(const std::string& script);
  static void on_script_ran(GObject* webview, GAsyncResult* result, gpointer window);
  static gboolean on_script_overdue(gpointer self);
  static void on_responsiveness_changed(WebKitWebView*, GParamSpec*, gpointer self);
  /// The page stopped answering: a load the program asked for is made in a new web process;
  /// else the page-unresponsive hook is told.
  void page_stopped_answering();
  /// Ends the page's web process for not answering, with one line on standard error.
  void end_unanswering_web_process();
  void stop_watching_scripts();
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_menu_link(GSimpleAction*, GVariant*, gpointer link);
  /// A link item of the context menu: the user's own command, put to the navigation or the
  /// new-window hook as the user's, or downloaded as the program's.
  void follow_menu_link(const std::string& address, LinkMenuAction action);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_theme_changed(GtkSettings*, GParamSpec*, gpointer self);
  /// Sets the window's own background, and the webview's while it draws the window's colour,
  /// to the window's colour for the current dark preference.
  void paint_background();
  /// The webview draws the window's colour under a local page until it has loaded, and the
  /// web's default canvas under every other page.
  void choose_page_background(const Url& page, LoadEvent event);
  /// Pages of the local scheme are drawn without accelerated compositing: they are small and
  /// mostly still, and under software GL every compositor frame (a countdown's tick) costs
  /// more than the page itself. Other pages get the webview's own policy.
  void choose_acceleration(const Url& page);
  static gboolean on_page_call(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_dialog_notice(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                  gpointer self);

  WindowHost& host_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list; null once destroyed
  WebKitWebView* webview_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;  // our reference
  std::optional<Press> last_press_;
  /// The last activation-triggering input of the window's documents, until a new window, a
  /// hand-over or a download uses it up.
  UserActivation activation_;
  /// The documents that lately asked for addresses.
  AskerLog askers_;
  /// The documents of other sites, outside any sandbox, that had the user's input and have not
  /// unloaded (address and origin): WebKit lets them navigate the top document.
  std::vector<std::pair<std::string, std::string>> foreign_inputs_;
  /// The address the program itself last loaded (serialised), until its navigation is
  /// decided.
  std::optional<std::string> program_load_;
  /// The main frame's latest answers, every one, for a download they turn into.
  std::deque<std::string> main_frame_answers_;
  /// The addresses the user asked the context menu to download, until their downloads start.
  std::deque<std::string> own_downloads_;
  /// The main frame's latest navigation that WebKit says the user's event caused.
  std::optional<std::string> gesture_navigation_;
  /// The window showed a document of its own: one of its loads committed.
  bool committed_ = false;
  /// The user has pressed a key or a button in the webview since its top document was committed:
  /// that document, or a frame of it, has been used (browsers count a frame's input for its
  /// ancestors too).
  bool top_document_used_ = false;
  /// The latest redirect to an address the main frame may not load, during the current load.
  std::optional<Url> blocked_redirect_;
  /// The page's web process ended and no new page was loaded since.
  bool page_ended_ = false;
  /// end_page ended the web process: its end is told to the page-ended hook.
  bool end_told_ = false;
  /// The address of the load the program asked for, until the page starts it or shows it is
  /// alive (a dialog or its notice: the page may keep itself, by the user's leave-page answer).
  std::optional<std::string> asked_load_;
  /// Scripts handed to the page that have not run yet, and the timer that waits for them.
  unsigned scripts_waiting_ = 0;
  guint script_timer_ = 0;
  /// A script waited longer than kPageAnswerTimeout; cleared when the page answers again.
  bool script_overdue_ = false;
  WebKitHardwareAccelerationPolicy page_acceleration_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  /// The page's dialogs, shown only for the window's own origins.
  PageDialogs dialogs_;
  GtkCssProvider* window_css_ = nullptr;  // our reference; the window's own background
  bool page_background_ = true;           // the webview draws the window's colour under the page
};

/// A pixbuf of an RGBA image (a copy), or null when the image's size and pixels disagree.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image);

}  // namespace quillpost::platform::linux_desktop
