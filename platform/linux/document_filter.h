#pragma once
// The content rules that keep a main frame on its allowed origins, compiled once and kept in
// WebKit's filter store.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quillpost::platform::linux_desktop {

/// The name under which `rules` are kept in the store: a prefix and the rules' SHA-256.
std::string document_filter_identifier(const std::string& rules);

/// Calls `done` on the event loop with the filter of `rules` (WebKit content-rule JSON), or
/// with null and the error text. Rules the store already holds are loaded from it; others are
/// compiled into it, and the filters of earlier rules are then removed. Event-loop thread.
void compile_document_filter(WebKitUserContentFilterStore* store, const std::string& rules,
                             std::function<void(WebKitUserContentFilter*, std::string)> done);

}  // namespace quillpost::platform::linux_desktop
