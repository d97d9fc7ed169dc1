#pragma once
// The program's page commands: recognised by name, their arguments read, their bodies run.

#include "quillpost/platform/application.h"
#include "quillpost/platform/command.h"

namespace quillpost {

/// The command handler: true when the name is one of the program's commands, which are then
/// answered exactly once (inline commands before this returns, task commands from their task);
/// false, without answering, for any other name. Event-loop thread.
bool dispatch_command(platform::Application& app, platform::PageCommand& command);

}  // namespace quillpost
