#pragma once
// Which password requests of a window get the credentials dialog: the main frame's own load and
// the requests of a window that holds only its own documents, one dialog at a time, and none for
// a while for a realm the user refused.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/platform/url.h"

namespace quillpost::platform {

/// The documents a window holds, as the bridge's isolated script of each one announces it: when
/// the document starts and when it unloads, each time with its own id and the security origin it
/// sees itself (page script can forge neither). Event-loop thread.
class WindowDocuments {
 public:
  void arrived(std::string id, std::string origin);
  void left(const std::string& id);
  /// Every document went at once (the page's process ended).
  void clear();
  /// True when a document whose origin is none of `origins` nor the local pages' is in the
  /// window; a sandboxed document's opaque origin ("null") is another site's.
  bool holds_other_site(const std::vector<UrlOrigin>& origins) const;

 private:
  std::map<std::string, std::string> origin_by_id_;
};

/// What is known of one password request when it arrives. WebKit names only the asking server
/// and its realm, not the request nor the document that made it.
struct CredentialsAsk {
  UrlOrigin server;
  std::string realm;
  /// The main frame is loading a document of the server's origin (its load has not committed).
  bool main_frame_load = false;
  /// The window holds a document of another site, which may have made the request.
  bool other_site_documents = false;
  /// A credentials dialog of the window is open.
  bool dialog_open = false;
};

enum class CredentialsDecision {
  Ask,     // show the credentials dialog now
  Wait,    // show it once the open dialog is answered
  Cancel,  // go on without credentials
};

/// Decides the password requests of one window's pages. Event-loop thread.
class CredentialsGate {
 public:
  using Clock = std::chrono::steady_clock;
  /// How long a realm the user refused is not asked again.
  static constexpr std::chrono::seconds kQuietAfterRefusal{60};

  /// `origins`: the servers whose requests may ask at all (the hosted and accounts origins).
  explicit CredentialsGate(std::vector<UrlOrigin> origins);

  /// A request of a server of `origins` asks when it is the main frame's own load, or when no
  /// document of another site is in the window (WebKit cannot say which document made it, and a
  /// frame of another site may load any address of the page's own server); never for a realm
  /// the user refused less than kQuietAfterRefusal ago; and only one at a time: while a dialog is
  /// open, the others wait for it.
  CredentialsDecision decide(const CredentialsAsk& ask, Clock::time_point now) const;
  /// The user cancelled the dialog of this realm at `now`.
  void refused(const UrlOrigin& server, const std::string& realm, Clock::time_point now);

 private:
  std::vector<UrlOrigin> origins_;
  std::map<std::pair<std::string, std::string>, Clock::time_point> refused_at_;
};

}  // namespace quillpost::platform
