#include "user_activation.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillpost::platform {
namespace {

using namespace std::chrono_literals;
const UserActivation::Clock::time_point t0{std::chrono::hours(1)};
const std::string kHosted = "https://app.example";
const std::string kFrame = "https://other.example";

TEST(UserActivationTest, NothingActsForTheUserBeforeAnyInput) {
  UserActivation activation;
  EXPECT_FALSE(activation.in_force(t0));
  EXPECT_FALSE(activation.usable_by(kHosted, t0));
}

TEST(UserActivationTest, AnInputLastsItsLifetimeAlsoAcrossAWait) {
  struct Case {
    std::chrono::milliseconds after;
    bool active;
  };
  for (const Case& c : {Case{0ms, true}, Case{1500ms, true}, Case{4999ms, true},
                        Case{5000ms, false}, Case{60000ms, false}}) {
    UserActivation activation;
    activation.note_input(t0, {kHosted});
    EXPECT_EQ(activation.in_force(t0 + c.after), c.active) << c.after.count();
    EXPECT_EQ(activation.usable_by(kHosted, t0 + c.after), c.active) << c.after.count();
  }
}

TEST(UserActivationTest, OnlyTheDocumentItLandedInAndThoseAboveMayUseIt) {
  struct Case {
    std::vector<std::string> chain;
    std::string asker;
    bool usable;
  };
  const Case cases[] = {
      {{kHosted}, kHosted, true},                     // the hosted page's own click
      {{kHosted}, kFrame, false},                     // a frame of another site below it
      {{kFrame, kHosted}, kFrame, true},              // a click in the frame, used by the frame
      {{kFrame, kHosted}, kHosted, true},             // ... or by the page above it
      {{kFrame, kHosted}, "https://third", false},    // never by a sibling of another site
      {{"null a1", kHosted}, "null a1", true},        // a sandboxed document's own click
      {{"null a1", kHosted}, "null b2", false},       // not another sandboxed document's
      {{"null a1", kHosted}, kFrame, false},          // not its child's
      {{"null b2", "null", kHosted}, "null", false},  // nor any by the bare opaque text
      {{}, kHosted, false},                           // a press no document has named yet
  };
  for (const Case& c : cases) {
    UserActivation activation;
    activation.note_input(t0, c.chain);
    EXPECT_EQ(activation.usable_by(c.asker, t0 + 1s), c.usable) << c.asker;
    EXPECT_TRUE(activation.in_force(t0 + 1s));
  }
}

TEST(UserActivationTest, OneInputIsUsedOnceAndTheNextInputGivesAnother) {
  UserActivation activation;
  activation.note_input(t0, {kFrame, kHosted});
  activation.consume();
  EXPECT_FALSE(activation.in_force(t0 + 20ms));
  EXPECT_FALSE(activation.usable_by(kHosted, t0 + 20ms));
  activation.note_input(t0 + 30s, {kHosted});
  EXPECT_TRUE(activation.usable_by(kHosted, t0 + 31s));
}

TEST(UserActivationTest, ALaterInputReplacesAnEarlierOneAndWhereItLanded) {
  UserActivation activation;
  activation.note_input(t0, {kFrame, kHosted});
  activation.note_input(t0 + 4s, {kHosted});
  EXPECT_TRUE(activation.usable_by(kHosted, t0 + 8s));
  EXPECT_FALSE(activation.usable_by(kFrame, t0 + 8s));
}

}  // namespace
}  // namespace quillpost::platform
