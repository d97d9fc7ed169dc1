#pragma once
// The self-update component: asks the update endpoint for an offer, then downloads, verifies and
// installs the offered package.

#include <chrono>
#include <optional>
#include <string>

#include "quillpost/platform/result.h"
#include "quillpost/platform/runtime.h"

namespace quillpost::platform {

/// A newer version the endpoint offers. The check flow reads `version` and `current_version`;
/// the rest only the component reads.
struct UpdateOffer {
  std::string version;          // the offered version
  std::string current_version;  // the running version
  std::string package_url;      // absolute http(s) address of the package
  std::string signature;        // base64 of the package's minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

/// The updater. Members may be called from any thread; the tasks run on the async runtime.
class Updater {
 public:
  virtual ~Updater() = default;

  /// Asks the endpoint whether a newer version exists, giving up after `time_limit`. Answers
  /// the offer, none when there is no newer version, or a failure text.
  virtual Task<Result<std::optional<UpdateOffer>>> fetch_update_offer(
      std::chrono::seconds time_limit) = 0;

  /// Downloads the offer's package, verifies its signature and installs it, running the exit
  /// clean-up before anything is replaced. Answers success once the new version is in place
  /// (the caller then restarts the program), or a failure text with nothing changed. The offer
  /// must outlive the task.
  virtual Task<Status> download_and_install(const UpdateOffer& offer) = 0;
};

}  // namespace quillpost::platform
