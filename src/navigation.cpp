#include "navigation.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "downloads.h"
#include "local_pages.h"
#include "tray_menu.h"

namespace quillpost {

namespace {

std::atomic<std::uint32_t> next_popup_number{1};

bool is_web_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https";
}

}  // namespace

UrlClass classify_url(const platform::Url& url, const platform::Url& hosted,
                      const platform::Url& accounts) {
  const platform::UrlOrigin origin = platform::origin_of(url);
  if (origin == platform::origin_of(hosted)) return UrlClass::InApp;
  if (is_web_scheme(url.scheme) && origin == platform::origin_of(accounts)) {
    return UrlClass::InApp;
  }
  if (is_local_page_address(url)) return UrlClass::InApp;
  if (url.scheme == "about") return UrlClass::InApp;
  if (is_web_scheme(url.scheme) || url.scheme == "mailto") return UrlClass::External;
  return UrlClass::Blocked;
}

bool is_local_page_address(const platform::Url& url) {
  if (platform::url_host(url) != platform::kLocalHost) return false;
  // The local scheme itself, or its web form: plain http on the local host, default port only.
  return url.scheme == platform::kLocalScheme || (url.scheme == "http" && !url.port);
}

bool shows_hosted_app(const platform::Url& url, const platform::Url& hosted) {
  if (!(platform::origin_of(url) == platform::origin_of(hosted))) return false;
  return !platform::url_path(url).starts_with("/api/");
}

void attach_webview_policies(platform::WindowSpec& spec, platform::Application& app,
                             const platform::Url& hosted, const platform::Url& accounts) {
  platform::Application* handle = &app;
  spec.navigation_hook = [handle, hosted, accounts](const platform::Url& url) {
    return handle_navigation(*handle, url, hosted, accounts);
  };
  spec.new_window_hook = [handle, hosted, accounts](const platform::Url& url,
                                                    const platform::WindowFeatures&) {
    return handle_new_window(*handle, url, hosted, accounts);
  };
  attach_download_hook(spec, app);
}

platform::NavigationAnswer handle_navigation(platform::Application& app, const platform::Url& url,
                                             const platform::Url& hosted,
                                             const platform::Url& accounts) {
  if (classify_url(url, hosted, accounts) == UrlClass::InApp) {
    return platform::NavigationAnswer::Allow;
  }
  open_outside_link(app, url, hosted, accounts);
  return platform::NavigationAnswer::Block;
}

platform::NewWindowAnswer handle_new_window(platform::Application& app, const platform::Url& url,
                                            const platform::Url& hosted,
                                            const platform::Url& accounts) {
  if (classify_url(url, hosted, accounts) == UrlClass::InApp) {
    app.runtime().start_background_task(open_popup_window(app, hosted, accounts, url));
  } else {
    open_outside_link(app, url, hosted, accounts);
  }
  return platform::NewWindowAnswer::Deny;
}

void open_outside_link(platform::Application& app, const platform::Url& url,
                       const platform::Url& hosted, const platform::Url& accounts) {
  if (classify_url(url, hosted, accounts) != UrlClass::External) return;
  (void)app.open_externally(url.href());
}

platform::Task<void> open_popup_window(platform::Application& app, platform::Url hosted,
                                       platform::Url accounts, platform::Url url) {
  const std::uint32_t number = next_popup_number.fetch_add(1);
  platform::WindowSpec spec;
  spec.label = "popup-" + std::to_string(number);
  spec.page = url;
  spec.title = "Quillpost";
  spec.inner_size = {960, 720};
  attach_webview_policies(spec, app, hosted, accounts);
  (void)app.build_window(std::move(spec));
  co_return;
}

void handle_page_load(platform::Application& app, const platform::UrlOrigin& accounts,
                      const platform::Url& url, platform::LoadEvent event) {
  if (event != platform::LoadEvent::Finished) return;
  const std::string& path = platform::url_path(url);
  if (path == "/login" || (platform::origin_of(url) == accounts && path == "/signin")) {
    set_unread_count(app, 0);
  }
}

}  // namespace quillpost
