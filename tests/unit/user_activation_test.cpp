#include "user_activation.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillpost::platform {
namespace {

using namespace std::chrono_literals;
const UserActivation::Clock::time_point t0{std::chrono::hours(1)};

TEST(UserActivationTest, NothingActsForTheUserBeforeAnyInput) {
  UserActivation activation;
  EXPECT_FALSE(activation.active(t0));
  EXPECT_FALSE(activation.consume(t0));
}

TEST(UserActivationTest, AnInputLastsItsLifetimeAlsoAcrossAWait) {
  struct Case {
    std::chrono::milliseconds after;
    bool active;
  };
  for (const Case& c : {Case{0ms, true}, Case{1500ms, true}, Case{4999ms, true},
                        Case{5000ms, false}, Case{60000ms, false}}) {
    UserActivation activation;
    activation.note_input(t0);
    EXPECT_EQ(activation.active(t0 + c.after), c.active) << c.after.count();
    EXPECT_EQ(activation.consume(t0 + c.after), c.active) << c.after.count();
  }
}

TEST(UserActivationTest, OneInputIsUsedOnceAndTheNextInputGivesAnother) {
  UserActivation activation;
  activation.note_input(t0);
  EXPECT_TRUE(activation.consume(t0 + 10ms));
  EXPECT_FALSE(activation.active(t0 + 20ms));
  EXPECT_FALSE(activation.consume(t0 + 20ms));
  activation.note_input(t0 + 30s);
  EXPECT_TRUE(activation.consume(t0 + 31s));
}

TEST(UserActivationTest, AnUnusedInputIsReplacedByALaterOne) {
  UserActivation activation;
  activation.note_input(t0);
  activation.note_input(t0 + 4s);
  EXPECT_TRUE(activation.active(t0 + 8s));
  EXPECT_TRUE(activation.consume(t0 + 8s));
}

}  // namespace
}  // namespace quillpost::platform
