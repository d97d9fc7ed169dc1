#pragma once
// The web context's downloads, put to the download hook of the window whose page started them.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "webview_window.h"

namespace quillpost::platform::linux_desktop {

/// Finds the window that holds a webview; null when none does. Event-loop thread.
using WebviewOwner = std::function<std::shared_ptr<WebviewWindow>(WebKitWebView*)>;

/// Routes every download of the context: its destination is decided by the hook of the
/// window whose webview started it, before any byte is written, and never replaces an
/// existing file; its end is reported to the same hook. A download without such a window
/// or hook, or that the hook refuses, is cancelled. Event-loop thread; `owner` must outlive
/// the context's downloads.
void route_downloads(WebKitWebContext* context, WebviewOwner owner);

}  // namespace quillpost::platform::linux_desktop
