#pragma once
// The application's one web context, with the local scheme that serves the embedded pages.

#include <webkit2/webkit2.h>

#include "gobject_ptr.h"
#include "quillpost/platform/context.h"
#include "quillpost/platform/url.h"

namespace quillpost::platform::linux_desktop {

/// Makes the web context of every window: website data under $XDG_DATA_HOME/{identifier} and
/// $XDG_CACHE_HOME/{identifier}, cookies with an expiry kept in "cookies.sqlite" of the former, and
/// the scheme "quillpost" (secure, CORS-enabled) answered from `context`'s assets and local-page
/// policy. `context` must outlive the web context. Event-loop thread.
GObjectPtr<WebKitWebContext> make_web_context(const AppContext& context);

/// True for an address the local scheme handler serves: "quillpost://localhost/...".
bool is_local_page_url(const Url& url);

/// The address of a local page by its path ("index.html" -> "quillpost://localhost/index.html").
std::string local_page_address(std::string_view path);

}  // namespace quillpost::platform::linux_desktop
