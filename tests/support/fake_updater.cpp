/*
 * Implements the update double: each fetch records its time limit, runs the optional during_fetch
 * hook and answers offer_answer, while each install records the offer and answers install_answer.
 */
#include "fake_updater.h"

namespace quillpost::testing {

platform::Task<platform::Result<std::optional<platform::UpdateOffer>>>
FakeUpdater::fetch_update_offer(std::chrono::seconds time_limit) {
  fetch_limits.push_back(time_limit);
  // Runs before the answer is returned, so the test can change state as if it happened
  // mid-request.
  if (during_fetch) during_fetch();
  co_return offer_answer;
}

platform::Task<platform::Status> FakeUpdater::download_and_install(
    const platform::UpdateOffer& offer) {
  installs.push_back(offer);
  co_return install_answer;
}

// Only the version varies; every offer built here names the same running version and package, with
// no notes or publication date.
platform::UpdateOffer offer_of(std::string version) {
  return platform::UpdateOffer{.version = std::move(version),
                               .current_version = "0.8.0",
                               .package_url = "https://updates.example/package.tar",
                               .signature = "c2lnbmF0dXJl",
                               .notes = std::nullopt,
                               .pub_date = std::nullopt};
}

}  // namespace quillpost::testing
