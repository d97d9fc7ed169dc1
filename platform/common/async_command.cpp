/*
 * Starts the coroutine that body makes from the command as a background task of the application's
 * runtime, without waiting for it.
 */
#include "quillpost/platform/application.h"

#include <utility>

namespace quillpost::platform {

void run_async_command(Application& app, PageCommand command,
                       std::function<Task<void>(PageCommand)> body) {
  app.runtime().start_background_task(body(std::move(command)));
}

}  // namespace quillpost::platform
