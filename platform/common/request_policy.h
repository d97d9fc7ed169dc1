#pragma once
// The one place that decides what becomes of what a page asks for (a navigation, a new window,
// a download, a sign-in prompt), from what is asked, which document asks and whether that
// document may act for the user; the window gathers these facts and carries out the answer.

#include <string_view>

#include "quillpost/platform/window.h"

namespace quillpost::platform {

enum class RequestKind {
  /// A navigation of some frame of the window, possibly the main one: WebKit does not say
  /// which. A main-frame load of another site is stopped later and asked again as a
  /// TopNavigation.
  Navigation,
  /// A load of the main frame that its content rules stopped, or whose answer came for another
  /// site's document.
  TopNavigation,
  /// window.open, a link or form aimed at a new window, a middle or Control click on a link.
  NewWindow,
  Download,
  /// A server's request for a user name and password.
  SignIn,
};

/// What the address asks for.
enum class RequestTarget {
  /// The program's own pages (the local scheme).
  ProgramPage,
  /// A document of an origin the window's main frame may show (or about:).
  OwnDocument,
  /// A document of any other site.
  OtherDocument,
  /// An address that loads no document (mailto: and the like): only the system can open it.
  NoDocument,
};

/// Which document asks, as far as the window can tell.
enum class Asker {
  /// The program itself: its start page, its reload and recovery, the tray.
  Program,
  /// A document of the window's own origins, not sandboxed.
  Own,
  /// A document of another site; a sandboxed document (an opaque origin) counts as one.
  Foreign,
  /// Nothing tells which document asked.
  Unknown,
};

struct RequestFacts {
  RequestKind kind = RequestKind::Navigation;
  RequestTarget target = RequestTarget::OtherDocument;
  Asker asker = Asker::Unknown;
  /// The asking document may act for the user: an input is in force and landed in it or in a
  /// document below it (for an unknown asker: WebKit says its frame handles the user's event).
  bool activation = false;
  /// A navigation of a followed link or submitted form (a script's click() gives one too).
  bool link_or_form = false;
  /// The navigation is a server's redirect of an earlier one.
  bool redirect = false;
  /// The navigation sends a body (a form posted).
  bool sends_body = false;
};

enum class RequestAction {
  /// The webview goes ahead: loads the document in its frame, starts the download or shows the
  /// prompt.
  Proceed,
  /// Nothing happens.
  Refuse,
  /// The window's navigation or new-window hook decides (a page of the application stays or
  /// opens a popup; another address goes to the system), told the gesture.
  AskHook,
};

struct RequestDecision {
  RequestAction action = RequestAction::Refuse;
  /// For AskHook: whether the hook is told it is the user's. A Yes is used up unless the hook
  /// lets the navigation load.
  UserGesture gesture = UserGesture::No;
  /// For a download that proceeds: it uses the user's input up.
  bool spends_activation = false;
  /// For Refuse: why, in a few words.
  std::string_view reason;
};

RequestDecision decide_request(const RequestFacts& facts);

}  // namespace quillpost::platform
