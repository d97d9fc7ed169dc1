#pragma once
// The web context's downloads, put to the download hook of the window whose page started them.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string_view>

#include "webview_window.h"

namespace quillpost::platform::linux_desktop {

/// Finds the window that holds a webview; null when none does. Event-loop thread.
using WebviewOwner = std::function<std::shared_ptr<WebviewWindow>(WebKitWebView*)>;

/// Remembers where the webview's loads began, so that a download its page asked for at one
/// address and reached through redirects is routed under that first address. Event-loop
/// thread, once per webview, before it loads anything.
void trace_redirects(WebKitWebView* webview);

/// Receives one line about a download that could not be routed or was refused. Event-loop
/// thread.
using DownloadFault = std::function<void(std::string_view)>;

/// Routes every download of the context under the address its page asked for (before any
/// redirect): its destination is decided by the hook of the window whose webview started it, before
/// any byte is written, and never replaces an existing file; its end is reported to the same hook.
/// A destination of any name the folder holds is written, through a short staging name when the
/// webview's partial file of it would be too long. A download that the hook refuses is cancelled;
/// one without a window of the program, or whose window has no hook, or that its window refuses
/// (WebviewWindow::refuse_download) is cancelled and reported to `report`. Event-loop thread;
/// `owner` must outlive the context's downloads.
void route_downloads(WebKitWebContext* context, WebviewOwner owner, DownloadFault report);

}  // namespace quillpost::platform::linux_desktop
