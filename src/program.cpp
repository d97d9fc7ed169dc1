// The program's entry: the desktop application, started with this build's constants.

#include <memory>

#include "build_config.h"
#include "quillpost/platform/application.h"
#include "startup.h"

int main(int argc, char** argv) {
  std::unique_ptr<quillpost::platform::Application> app =
      quillpost::platform::make_desktop_application(argc, argv);
  return quillpost::run_main(
      *app, quillpost::build_config::hosted_origin(), quillpost::build_config::accounts_origin(),
      quillpost::build_config::update_public_key(), quillpost::build_config::identifier());
}
