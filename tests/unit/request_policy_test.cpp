/*
 * Drives decide_request through one table of cases, each naming a request by its kind, its target,
 * who asked and whether the asker had the user's activation, with the action, gesture and
 * activation spending expected for it. facts, link and with build the RequestFacts for a row,
 * leaving every field they do not set as RequestFacts default-constructs it. Beyond each row's own
 * expectations, every decision must carry a reason exactly when it refuses.
 */
#include "request_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace quillpost::platform {
namespace {

using Kind = RequestKind;
using Target = RequestTarget;
using Action = RequestAction;
// Shorthands for the gesture column of the rows.
constexpr UserGesture kYes = UserGesture::Yes;
constexpr UserGesture kNo = UserGesture::No;

// gesture and spends default to No and false, so most rows name only the action.
struct Case {
  const char* what;
  RequestFacts facts;
  Action action;
  UserGesture gesture = UserGesture::No;
  bool spends = false;
};

RequestFacts facts(Kind kind, Target target, Asker asker, bool activation) {
  RequestFacts f;
  f.kind = kind;
  f.target = target;
  f.asker = asker;
  f.activation = activation;
  return f;
}

// Marks a navigation as started from a link or a form, which the rows treat apart from a frame
// changing its own location.
RequestFacts link(Target target, Asker asker, bool activation) {
  RequestFacts f = facts(Kind::Navigation, target, asker, activation);
  f.link_or_form = true;
  return f;
}

// Takes the facts by value, so it wraps what facts or link returned and sets only the redirect and
// body flags.
RequestFacts with(RequestFacts f, bool redirect, bool sends_body) {
  f.redirect = redirect;
  f.sends_body = sends_body;
  return f;
}

TEST(RequestPolicyTest, DecidesEveryRequestFromWhatWhoAndTheActivation) {
  // The same pair can split on one fact: another site sent to the top by Asker::Own without
  // activation asks the hook with gesture No, while by Asker::Unknown without activation it is
  // refused. A program page proceeds only when Asker::Program loads it.
  const Case cases[] = {
      // The program's own pages: only the program loads them.
      {"program loads its page",
       facts(Kind::Navigation, Target::ProgramPage, Asker::Program, false), Action::Proceed},
      {"a page navigates to the program's page", link(Target::ProgramPage, Asker::Own, true),
       Action::Refuse},
      {"a frame sends the top to the program's page",
       facts(Kind::TopNavigation, Target::ProgramPage, Asker::Unknown, true), Action::Refuse},
      {"window.open of the program's page",
       facts(Kind::NewWindow, Target::ProgramPage, Asker::Own, true), Action::Refuse},

      // Navigations in some frame.
      {"a document of the application",
       facts(Kind::Navigation, Target::OwnDocument, Asker::Foreign, false), Action::Proceed},
      {"the user's link to another site", link(Target::OtherDocument, Asker::Foreign, true),
       Action::AskHook, kYes},
      {"a script's click() on a link to another site",
       link(Target::OtherDocument, Asker::Foreign, false), Action::Proceed},
      {"a frame's own location",
       facts(Kind::Navigation, Target::OtherDocument, Asker::Unknown, true), Action::Proceed},
      {"a redirect of the user's link",
       with(link(Target::OtherDocument, Asker::Own, true), true, false), Action::Proceed},
      {"a form posting a body to another site",
       with(link(Target::OtherDocument, Asker::Own, true), false, true), Action::Refuse},
      {"the user's mail link", link(Target::NoDocument, Asker::Foreign, true), Action::AskHook,
       kYes},
      {"a mail link without the user", link(Target::NoDocument, Asker::Own, false), Action::Refuse},

      // The main frame sent to another site.
      {"by the user's input", facts(Kind::TopNavigation, Target::OtherDocument, Asker::Own, true),
       Action::AskHook, kYes},
      {"by the application's script",
       facts(Kind::TopNavigation, Target::OtherDocument, Asker::Own, false), Action::AskHook, kNo},
      {"by a frame that had input once",
       facts(Kind::TopNavigation, Target::OtherDocument, Asker::Unknown, false), Action::Refuse},
      {"by a frame on the user's input",
       facts(Kind::TopNavigation, Target::OtherDocument, Asker::Unknown, true), Action::AskHook,
       kYes},
      {"to a mail link by script",
       facts(Kind::TopNavigation, Target::NoDocument, Asker::Own, false), Action::Refuse},
      {"posting a body",
       with(facts(Kind::TopNavigation, Target::OtherDocument, Asker::Own, true), false, true),
       Action::Refuse},

      // New windows.
      {"window.open on the asker's input",
       facts(Kind::NewWindow, Target::OwnDocument, Asker::Own, true), Action::AskHook, kYes},
      {"window.open of another site on its own input",
       facts(Kind::NewWindow, Target::OtherDocument, Asker::Foreign, true), Action::AskHook, kYes},
      {"window.open on another document's input",
       facts(Kind::NewWindow, Target::OtherDocument, Asker::Foreign, false), Action::Refuse},
      {"window.open of the application without input",
       facts(Kind::NewWindow, Target::OwnDocument, Asker::Own, false), Action::Refuse},

      // Downloads.
      {"the application's download", facts(Kind::Download, Target::OwnDocument, Asker::Own, false),
       Action::Proceed},
      {"another site's download on its own input",
       facts(Kind::Download, Target::OtherDocument, Asker::Foreign, true), Action::Proceed, kNo,
       true},
      {"a sandboxed document's download without input",
       facts(Kind::Download, Target::OtherDocument, Asker::Foreign, false), Action::Refuse},
      {"a download nothing names",
       facts(Kind::Download, Target::OwnDocument, Asker::Unknown, false), Action::Refuse},
      {"a download of the program's page",
       facts(Kind::Download, Target::ProgramPage, Asker::Own, false), Action::Refuse},

      // Sign-in prompts.
      {"the application asks", facts(Kind::SignIn, Target::OwnDocument, Asker::Own, false),
       Action::Proceed},
      {"another site's document asks",
       facts(Kind::SignIn, Target::OwnDocument, Asker::Foreign, true), Action::Refuse},
      {"nothing names who asks", facts(Kind::SignIn, Target::OwnDocument, Asker::Unknown, true),
       Action::Refuse},
      {"another site's server asks the application's document",
       facts(Kind::SignIn, Target::OtherDocument, Asker::Own, true), Action::Refuse},
  };
  for (const Case& c : cases) {
    const RequestDecision decision = decide_request(c.facts);
    EXPECT_EQ(decision.action, c.action) << c.what;
    EXPECT_EQ(decision.gesture, c.gesture) << c.what;
    EXPECT_EQ(decision.spends_activation, c.spends) << c.what;
    // A reason must be given exactly when the request is refused, and never for Proceed or
    // AskHook.
    EXPECT_EQ(decision.action == Action::Refuse, !decision.reason.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quillpost::platform
