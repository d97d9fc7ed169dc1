#pragma once
// Which addresses the webviews may show, what goes to the system instead, and popup windows.

#include "quillpost/platform/application.h"
#include "quillpost/platform/url.h"
#include "quillpost/platform/window.h"

namespace quillpost {

enum class UrlClass {
  InApp,     // stays in the program's window
  External,  // an http, https or mailto address handed to the system
  Blocked,   // anything else; refused without any action
};

/// Classifies an address against the hosted and accounts origins and the local page host.
UrlClass classify_url(const platform::Url& url, const platform::Url& hosted,
                      const platform::Url& accounts);

/// True when the address is on the hosted origin and its path is not under "/api/".
bool shows_hosted_app(const platform::Url& url, const platform::Url& hosted);

/// True for an address of the application's own pages: the local scheme on the local page
/// host, or its web form (http on the local page host without a port).
bool is_local_page_address(const platform::Url& url);

/// Sets the navigation and new-window hooks of the window description, each holding the app and
/// copies of both origins, and the download hook; hooks set earlier are replaced.
void attach_webview_policies(platform::WindowSpec& spec, platform::Application& app,
                             const platform::Url& hosted, const platform::Url& accounts);

/// Allows in-app addresses; hands every other one to open_outside_link and blocks it.
/// Event-loop thread.
platform::NavigationAnswer handle_navigation(platform::Application& app, const platform::Url& url,
                                             const platform::Url& hosted,
                                             const platform::Url& accounts);

/// Always denies the webview's own window: an in-app address opens a popup window of ours,
/// any other goes to open_outside_link. Event-loop thread.
platform::NewWindowAnswer handle_new_window(platform::Application& app, const platform::Url& url,
                                            const platform::Url& hosted,
                                            const platform::Url& accounts);

/// Hands an external address to the system's default handler; failures are ignored and
/// blocked addresses are dropped. Any thread.
void open_outside_link(platform::Application& app, const platform::Url& url,
                       const platform::Url& hosted, const platform::Url& accounts);

/// Builds the next popup window, "popup-{n}" with n counting from 1 for the process, showing
/// `url`; a failed build is ignored.
platform::Task<void> open_popup_window(platform::Application& app, platform::Url hosted,
                                       platform::Url accounts, platform::Url url);

/// The main window's page-load hook: a finished load of a sign-in page resets the unread count.
/// Event-loop thread.
void handle_page_load(platform::Application& app, const platform::UrlOrigin& accounts,
                      const platform::Url& url, platform::LoadEvent event);

}  // namespace quillpost
