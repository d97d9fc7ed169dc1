#include "request_policy.h"

namespace quillpost::platform {

namespace {

RequestDecision proceed() {
  return {RequestAction::Proceed, UserGesture::No, false, {}};
}

RequestDecision refuse(std::string_view reason) {
  return {RequestAction::Refuse, UserGesture::No, false, reason};
}

RequestDecision ask_hook(UserGesture gesture) {
  return {RequestAction::AskHook, gesture, false, {}};
}

RequestDecision navigation(const RequestFacts& facts) {
  switch (facts.target) {
    case RequestTarget::OwnDocument:
      return proceed();
    case RequestTarget::NoDocument:
      // A mail link starts another program: only for the user, in whichever frame.
      return facts.activation ? ask_hook(UserGesture::Yes)
                              : refuse("an address for another program without the user");
    default:
      break;
  }
  if (facts.link_or_form && facts.sends_body) return refuse("a form sends a body to another site");
  // The user's link or form is put to the hook before anything is requested, in whichever
  // frame. Anything else stays in its frame: a child frame may show another site, and the main
  // frame's content rules stop the load before its request, which comes back as a
  // TopNavigation.
  if (facts.link_or_form && !facts.redirect && facts.activation) return ask_hook(UserGesture::Yes);
  return proceed();
}

RequestDecision top_navigation(const RequestFacts& facts) {
  if (facts.target == RequestTarget::OwnDocument) return proceed();
  if (facts.sends_body) return refuse("a form sends a body to another site");
  if (facts.activation) return ask_hook(UserGesture::Yes);
  // The application's own page may send the window to another site now and then; the hook
  // limits how often. A frame of another site, or a document nothing names, only with the user.
  if (facts.asker == Asker::Own && facts.target == RequestTarget::OtherDocument) {
    return ask_hook(UserGesture::No);
  }
  return refuse("the window sent away without the user");
}

}  // namespace

RequestDecision decide_request(const RequestFacts& facts) {
  if (facts.target == RequestTarget::ProgramPage) {
    if (facts.asker == Asker::Program &&
        (facts.kind == RequestKind::Navigation || facts.kind == RequestKind::TopNavigation)) {
      return proceed();
    }
    return refuse("the program's own pages are loaded only by the program");
  }
  if (facts.asker == Asker::Program) return proceed();
  switch (facts.kind) {
    case RequestKind::Navigation:
      return navigation(facts);
    case RequestKind::TopNavigation:
      return top_navigation(facts);
    case RequestKind::NewWindow:
      return facts.activation ? ask_hook(UserGesture::Yes)
                              : refuse("a new window without the user");
    case RequestKind::Download:
      if (facts.asker == Asker::Own) return proceed();
      if (facts.activation) return {RequestAction::Proceed, UserGesture::No, true, {}};
      return refuse(facts.asker == Asker::Foreign
                        ? "another site's document asked for it without the user's input"
                        : "no document of the application asked for it, nor the user's input");
    case RequestKind::SignIn:
      // Only the application's own servers get a password, and only for their own documents.
      if (facts.target != RequestTarget::OwnDocument) return refuse("another site's server asks");
      return facts.asker == Asker::Own ? proceed() : refuse("another site's document may ask");
  }
  return refuse("unknown request");
}

}  // namespace quillpost::platform
