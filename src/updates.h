#pragma once
// Update checks: the periodic checks setup starts, the check the tray menu asks for, and the one
// flow both run, which offers a newer version and installs it when the user accepts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "dialog.h"
#include "locked.h"
#include "quillpost/platform/application.h"

namespace quillpost {

namespace updates {

struct CheckState {
  /// The version text of the last offer that was not accepted; automatic checks do not offer
  /// exactly this version again.
  std::optional<std::string> declined_version;
  /// True while a check runs; keeps two checks from running at once.
  bool checking = false;
};

/// The update checker's managed state, behind the update state lock. Memory only.
struct State : Locked<CheckState> {};

}  // namespace updates

/// How long after start the first automatic check runs.
inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{15};
/// The pause between automatic checks, counted from the end of the previous check.
inline constexpr std::chrono::seconds kUpdateCheckPause{21600};
/// The time limit of the request for an offer.
inline constexpr std::chrono::seconds kUpdateOfferTimeLimit{30};

/// The longest failure text the error box and the "[updates]" line show, in Unicode scalar
/// values; a longer one is cut and ends in "…".
inline constexpr std::size_t kMaxFailureTextScalars = 500;

/// The longest run of text without a space that a message box shows, in Unicode scalar values:
/// a longer one (a server's version text, a quoted address) is cut and ends in "…", so that the
/// box stays within the screen.
inline constexpr std::size_t kMaxBoxWordScalars = 60;

/// The label of the offer box's accepting button.
inline constexpr std::string_view kInstallAndRestart = "Install and Restart";

enum class CheckKind { Automatic, Manual };

/// Registers the update state (unless it is already registered) and starts the periodic checks
/// as a detached background task. Returns at once. Event-loop thread.
void start_update_checks(platform::Application& app);

/// Waits 15 seconds, then checks, then waits 21600 seconds after each check ends, for as long
/// as the process lives.
platform::Task<void> run_periodic_update_checks(platform::Application& app);

/// One check the user asked for, as a background task.
platform::Task<void> run_manual_update_check(platform::Application& app);

/// One check: asks the endpoint, shows what there is to show and, when the user accepts an
/// offer, installs it and restarts. Does nothing while a quit is under way; only one check runs
/// at a time. Failures end here: an error box for a manual check, an "[updates] {E}" line on
/// standard error for an automatic one, with E's control characters escaped ("\n", "\u001b")
/// and E cut to kMaxFailureTextScalars. Box texts taken from the server or a failure have each
/// run without a space cut to kMaxBoxWordScalars.
platform::Task<void> check_for_updates(platform::Application& app, CheckKind kind);

/// Shows one message box and waits for its answer, without a time limit. Answers Cancel, and
/// shows nothing, while a quit is under way or when the box cannot be shown.
/// The texts and buttons are read before the task first suspends.
platform::Task<DialogAnswer> ask_user(platform::Application& app, const std::string& title,
                                      const std::string& text, const ButtonSet& buttons,
                                      DialogLevel level);

/// Whether an answer of the offer box accepts the offer: Yes, Ok, or the custom button
/// labelled exactly "Install and Restart".
bool offer_accepted(const DialogAnswer& answer);

}  // namespace quillpost
