/*
 * Tracks a window's documents by origin and decides each password request of its pages.
 * WindowDocuments answers whether a document of another site is present. CredentialsGate::decide
 * first asks the window's request policy, then cancels a realm refused within kQuietAfterRefusal,
 * then waits while a dialog is open; refused records the times it reads.
 */
#include "credentials_policy.h"

#include <algorithm>
#include <utility>

#include "asking_document.h"
#include "request_policy.h"

namespace quillpost::platform {

void WindowDocuments::arrived(std::string id, std::string origin) {
  // A repeated id replaces its origin, so each id counts once.
  origin_by_id_[std::move(id)] = std::move(origin);
}

void WindowDocuments::left(const std::string& id) {
  origin_by_id_.erase(id);
}

void WindowDocuments::clear() {
  origin_by_id_.clear();
}

bool WindowDocuments::holds_other_site(const std::vector<UrlOrigin>& origins) const {
  return std::any_of(origin_by_id_.begin(), origin_by_id_.end(), [&](const auto& entry) {
    // An empty window holds no other site.
    return !own_document_origin(entry.second, origins);
  });
}

CredentialsGate::CredentialsGate(std::vector<UrlOrigin> origins) : origins_(std::move(origins)) {}

CredentialsDecision CredentialsGate::decide(const CredentialsAsk& ask,
                                            Clock::time_point now) const {
  // Which server and document ask is for the window's request policy; the gate adds what it
  // keeps: the open dialog and the realms the user refused.
  RequestFacts facts;
  facts.kind = RequestKind::SignIn;
  const bool own_server = std::find(origins_.begin(), origins_.end(), ask.server) != origins_.end();
  facts.target = own_server ? RequestTarget::OwnDocument : RequestTarget::OtherDocument;
  // The asker counts as own for a main-frame load, or when no document of another site is in the
  // window that could have made the request.
  facts.asker = ask.main_frame_load || !ask.other_site_documents ? Asker::Own : Asker::Unknown;
  if (decide_request(facts).action != RequestAction::Proceed) return CredentialsDecision::Cancel;
  auto refused = refused_at_.find({origin_text(ask.server), ask.realm});
  // Keyed by the server's origin text and realm, so a refusal quiets only that pair. Refused at t,
  // a request at t+59s is cancelled and one at t+60s goes on.
  if (refused != refused_at_.end() && now - refused->second < kQuietAfterRefusal) {
    return CredentialsDecision::Cancel;
  }
  return ask.dialog_open ? CredentialsDecision::Wait : CredentialsDecision::Ask;
}

void CredentialsGate::refused(const UrlOrigin& server, const std::string& realm,
                              Clock::time_point now) {
  // A later refusal of the same pair overwrites the time and restarts the quiet period.
  refused_at_[{origin_text(server), realm}] = now;
}

}  // namespace quillpost::platform
