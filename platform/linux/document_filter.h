#pragma once
// Compiling the content rules that keep a main frame on its allowed origins.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quillpost::platform::linux_desktop {

/// Compiles `rules` (WebKit content-rule JSON) in `store` and calls `done` on the event loop
/// with the filter, or with null and the error text. Event-loop thread.
void compile_document_filter(WebKitUserContentFilterStore* store, const std::string& rules,
                             std::function<void(WebKitUserContentFilter*, std::string)> done);

}  // namespace quillpost::platform::linux_desktop
