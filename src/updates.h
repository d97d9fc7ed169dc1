#pragma once
// Update checks: the periodic checks setup starts and the check the tray menu asks for.

#include "quillpost/platform/application.h"

namespace quillpost {

/// Starts the periodic update checks. Event-loop thread.
/// Not built yet: the update checker (its state, offers and dialogs) lands with the updater;
/// until then no check runs.
void start_update_checks(platform::Application& app);

/// One check the user asked for, as a background task.
/// Not built yet: completes at once without checking, until the updater lands.
platform::Task<void> run_manual_update_check(platform::Application& app);

}  // namespace quillpost
