#pragma once
// A fixture for the shell's unit tests: a fake application with the shell's managed states
// registered as start-up registers them, and the release origins parsed.

#include <gtest/gtest.h>

#include <string_view>

#include "download_state.h"
#include "fake_application.h"
#include "hosted_origin.h"
#include "mail_links.h"
#include "quillpost/platform/url.h"
#include "quit.h"
#include "startup.h"

namespace quillpost::testing {

/// Parses a test address; a text that does not parse fails the test.
inline platform::Url url_of(std::string_view text) {
  platform::Result<platform::Url> url = platform::parse_url(text);
  EXPECT_TRUE(url.ok()) << text << ": " << (url ? "" : url.error());
  return url ? *url : platform::Url{};
}

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() { register_shell_states(app, hosted); }

  QuitPhase phase() { return *app.managed_state<Quitting>().lock(); }
  void set_phase(QuitPhase value) { *app.managed_state<Quitting>().lock() = value; }
  std::size_t waiting_count() { return app.managed_state<Waiting>().lock()->requests.size(); }

  const platform::Url hosted = url_of("https://app.quillpost.com");
  const platform::Url accounts = url_of("https://accounts.quillpost.com");
  FakeApplication app;
};

}  // namespace quillpost::testing
