#pragma once
// The managed state that holds the hosted origin every origin test compares against.

#include "quillpost/platform/url.h"

namespace quillpost {

/// The parsed hosted origin, registered at start-up and never changed.
struct Origin {
  platform::Url url;
};

}  // namespace quillpost
