#pragma once
// The update endpoint's address and the reading of its answer.

#include <optional>
#include <string>
#include <string_view>

#include "quillpost/platform/context.h"
#include "quillpost/platform/result.h"
#include "quillpost/platform/updater.h"

namespace quillpost::platform::updater {

/// The endpoint template with "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view arch, std::string_view current_version);

/// Reads the endpoint's answer: 204 is no newer version; 200 carries a JSON object with
/// "version", "url", "signature" and optionally "notes" and "pub_date" (other keys are
/// ignored), and counts as an offer
/// only when its version is higher than `current` by semantic-version precedence. Every other
/// status and every malformed answer is a failure text.
Result<std::optional<UpdateOffer>> read_offer_answer(long status, std::string_view body,
                                                     const SemanticVersion& current);

}  // namespace quillpost::platform::updater
