#include "quillpost/platform/window.h"

namespace quillpost::platform {

std::filesystem::path download_partial_path(const std::filesystem::path& destination) {
  // WebKitGTK writes beside the destination under this suffix and renames at the end.
  std::filesystem::path partial = destination;
  partial += ".wkdownload";
  return partial;
}

}  // namespace quillpost::platform
