/*
 * Turns the isolated script's notices about its own document into DocumentNotice values, derives
 * an input's activation chain, and classifies origin texts as own or opaque. AskerLog is a
 * bounded, time-limited list of the addresses that documents said they asked for. note appends to
 * it and drops the oldest entry past kKept. find and take both go through newest_match, which
 * walks from the newest entry and skips any outside kLifetime. take also removes the entry it
 * matched, so one notice accounts for one request.
 */
#include "asking_document.h"

#include <algorithm>
#include <utility>

#include "bridge_notice.h"
#include "local_pages.h"

namespace quillpost::platform {

namespace {

// Only these exact lowercase texts map to a kind; anything else gives none, which
// read_document_notice reports as malformed.
std::optional<DocumentNoticeKind> kind_named(std::string_view name) {
  if (name == "input") return DocumentNoticeKind::Input;
  if (name == "follow") return DocumentNoticeKind::Follow;
  if (name == "submit") return DocumentNoticeKind::Submit;
  if (name == "open") return DocumentNoticeKind::Open;
  if (name == "frame") return DocumentNoticeKind::Frame;
  if (name == "gone") return DocumentNoticeKind::Gone;
  return std::nullopt;
}

// With no '#', find gives npos and substr keeps the whole text: "a/b#c" gives "a/b", "a/b" stays
// "a/b".
std::string_view without_fragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

std::string_view without_query(std::string_view address) {
  return address.substr(0, address.find('?'));
}

}  // namespace

// An envelope that cannot be read and an unknown kind both end in the same error text.
Result<DocumentNotice> read_document_notice(std::string_view text) {
  std::optional<NoticeEnvelope> envelope = read_notice_envelope(text);
  std::optional<DocumentNoticeKind> kind =
      envelope ? kind_named(envelope->kind) : std::optional<DocumentNoticeKind>();
  if (!kind) return error("malformed document notice");
  return DocumentNotice{std::string(envelope->document_url), std::string(envelope->document_origin),
                        envelope->top, *kind, std::string(envelope->rest)};
}

std::vector<std::string> activation_chain(const DocumentNotice& notice) {
  std::vector<std::string> chain{notice.document_origin};
  std::string_view rest = notice.detail;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    chain.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return chain;
}

bool own_document_origin(std::string_view origin, const std::vector<UrlOrigin>& origins) {
  // The local origin is matched by its exact text before any parsing is tried; text that does not
  // parse is never an own origin.
  if (origin == std::string(kLocalScheme) + "://" + std::string(kLocalHost)) return true;
  Result<Url> parsed = parse_url(origin);
  if (!parsed) return false;
  const UrlOrigin tuple = origin_of(*parsed);
  // The text must be the origin itself, not some address on it.
  return !tuple.opaque && origin_text(tuple) == origin &&
         std::find(origins.begin(), origins.end(), tuple) != origins.end();
}

bool opaque_origin_text(std::string_view origin) {
  // "null " needs the space, so "nullx" is not opaque.
  return origin == "null" || origin.starts_with("null ");
}

// Input and Gone notices carry no requested address, and an empty detail has none to match
// against, so none of them is logged.
void AskerLog::note(const DocumentNotice& notice, Clock::time_point now) {
  if (notice.kind == DocumentNoticeKind::Input || notice.kind == DocumentNoticeKind::Gone ||
      notice.detail.empty()) {
    return;
  }
  const bool form = notice.kind == DocumentNoticeKind::Submit;
  std::string_view address = without_fragment(notice.detail);
  // The stored address has the same parts removed that newest_match removes from a looked-up
  // address, so the two compare like with like.
  if (form) address = without_query(address);
  entries_.push_back(Entry{std::string(address), form, Document{notice.document_origin}, now});
  // The 65th note evicts the oldest entry.
  if (entries_.size() > kKept) entries_.pop_front();
}

// Entries are searched from the newest back. Stale entries are skipped but never removed here.
// std::next(entry).base() turns the reverse iterator into a forward iterator to the same element.
std::deque<AskerLog::Entry>::const_iterator AskerLog::newest_match(std::string_view address,
                                                                   Clock::time_point now) const {
  address = without_fragment(address);
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    // A clock reading earlier than the entry is skipped too. An entry noted at t matches at t+59s
    // but not at t+60s.
    if (now < entry->at || now - entry->at >= kLifetime) continue;
    if (entry->address == (entry->form ? without_query(address) : address)) {
      return std::next(entry).base();
    }
  }
  return entries_.end();
}

std::optional<AskerLog::Document> AskerLog::find(std::string_view address,
                                                 Clock::time_point now) const {
  const auto match = newest_match(address, now);
  if (match == entries_.end()) return std::nullopt;
  return match->asker;
}

// After the erase, a second request of the same address can only match an older entry for it, if
// there is one.
std::optional<AskerLog::Document> AskerLog::take(std::string_view address, Clock::time_point now) {
  const auto match = newest_match(address, now);
  if (match == entries_.end()) return std::nullopt;
  Document asker = match->asker;
  entries_.erase(match);
  return asker;
}

}  // namespace quillpost::platform
