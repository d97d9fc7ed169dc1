#pragma once
// The content rules that stop a main frame from loading documents of other origins.

#include <string>
#include <vector>

#include "quillpost/platform/url.h"

namespace quillpost::platform {

/// WebKit content rules (JSON) that block every top-frame document load, except those of the
/// application's own local pages, of `about:` addresses and of the given tuple origins (their
/// `blob:` addresses included). Opaque origins in the list are skipped.
std::string top_frame_document_rules(const std::vector<UrlOrigin>& origins);

}  // namespace quillpost::platform
