#pragma once
// A test double of the self-update component: it answers what the test set and records what it
// was asked.

#include <functional>
#include <optional>
#include <vector>

#include "quillpost/platform/updater.h"

namespace quillpost::testing {

class FakeUpdater final : public platform::Updater {
 public:
  platform::Task<platform::Result<std::optional<platform::UpdateOffer>>> fetch_update_offer(
      std::chrono::seconds time_limit) override;
  platform::Task<platform::Status> download_and_install(
      const platform::UpdateOffer& offer) override;

  /// What fetch_update_offer answers: no newer version until a test sets an offer or a failure.
  platform::Result<std::optional<platform::UpdateOffer>> offer_answer =
      std::optional<platform::UpdateOffer>();
  /// Runs inside each fetch before it answers, for what happens while a request is under way.
  std::function<void()> during_fetch;
  /// What download_and_install answers.
  platform::Status install_answer;

  std::vector<std::chrono::seconds> fetch_limits;  // one entry per fetch
  std::vector<platform::UpdateOffer> installs;     // one entry per install
};

/// An offer of `version` to the running 0.8.0.
platform::UpdateOffer offer_of(std::string version);

}  // namespace quillpost::testing
