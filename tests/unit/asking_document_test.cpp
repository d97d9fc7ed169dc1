/*
 * Checks how a document notice is read and how AskerLog uses notices to name the origin that asked
 * for a URL. A notice is five newline-separated fields: address, origin, place, kind and detail,
 * and the last may be empty. read_document_notice turns the text into a DocumentNotice, while
 * activation_chain, own_document_origin and opaque_origin_text classify its origins.
 * AskerLog::note records notices with a time, and find and take look one up by URL, newest first.
 */
#include "asking_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillpost::platform {
namespace {

using namespace std::chrono_literals;
// A fixed start an hour past the clock's epoch; every time in these tests is an offset from it, so
// expiry is checked against known gaps.
const AskerLog::Clock::time_point t0{std::chrono::hours(1)};

// Expects the text to read, and returns an empty notice when it does not, so one bad case fails
// its expectation without stopping the test.
DocumentNotice read(const std::string& text) {
  auto notice = read_document_notice(text);
  EXPECT_TRUE(notice.ok()) << text;
  return notice.ok() ? *notice : DocumentNotice{};
}

TEST(DocumentNoticeTest, ReadsEveryKindAndTheChainOfAnInput) {
  const std::vector<std::pair<std::string, DocumentNoticeKind>> kinds = {
      {"input", DocumentNoticeKind::Input},   {"follow", DocumentNoticeKind::Follow},
      {"submit", DocumentNoticeKind::Submit}, {"open", DocumentNoticeKind::Open},
      {"frame", DocumentNoticeKind::Frame},   {"gone", DocumentNoticeKind::Gone},
  };
  for (const auto& [name, kind] : kinds) {
    // Only the kind field changes; the place frame gives top false, and the fifth field comes back
    // whole as detail.
    DocumentNotice notice = read("http://b/x\nhttp://b\nframe\n" + name + "\nhttp://c/y");
    EXPECT_EQ(notice.kind, kind) << name;
    EXPECT_EQ(notice.document_origin, "http://b");
    EXPECT_FALSE(notice.top);
    EXPECT_EQ(notice.detail, "http://c/y");
  }
  EXPECT_EQ(activation_chain(read("about:srcdoc\nnull\nframe\ninput\nhttp://b\nhttp://a")),
            (std::vector<std::string>{"null", "http://b", "http://a"}));
  EXPECT_EQ(activation_chain(read("http://a/\nhttp://a\ntop\ninput\n")),
            (std::vector<std::string>{"http://a"}));
  // Refused: empty text, a notice with no newline before its detail, a place other than top or
  // frame, and an unknown kind.
  for (const char* bad :
       {"", "http://a/\nhttp://a\ntop\ninput", "http://a/\nhttp://a\nside\ninput\n",
        "http://a/\nhttp://a\ntop\nclick\n"}) {
    EXPECT_FALSE(read_document_notice(bad).ok()) << bad;
  }
}

TEST(DocumentNoticeTest, OwnDocumentsAreTheWindowsOriginsAndTheLocalPagesOnly) {
  const std::vector<UrlOrigin> origins = {origin_of(*parse_url("http://127.0.0.1:47810"))};
  EXPECT_TRUE(own_document_origin("http://127.0.0.1:47810", origins));
  EXPECT_TRUE(own_document_origin("quillpost://localhost", origins));
  for (const char* other : {"null", "null k3x9", "http://127.0.0.1:47812", "http://127.0.0.2:47810",
                            "http://127.0.0.1:47810/inbox", "", "https://127.0.0.1:47810"}) {
    EXPECT_FALSE(own_document_origin(other, origins)) << other;
  }
}

TEST(DocumentNoticeTest, AnOpaqueOriginIsNullAloneOrWithItsDocumentsId) {
  for (const char* opaque : {"null", "null k3x9"})
    EXPECT_TRUE(opaque_origin_text(opaque)) << opaque;
  // Only null alone or null, a space and an id is opaque; a longer word, a host named null or
  // empty text is not.
  for (const char* other : {"nullx", "http://null", "", "https://a.example"}) {
    EXPECT_FALSE(opaque_origin_text(other)) << other;
  }
}

TEST(AskerLogTest, PutsARequestDownToTheDocumentThatAskedLast) {
  AskerLog log;
  log.note(read("http://a/\nhttp://a\ntop\nfollow\nhttp://c/file#part"), t0);
  log.note(read("http://b/\nhttp://b\nframe\nopen\nhttp://c/popup"), t0 + 1s);
  log.note(read("http://b/\nhttp://b\nframe\nfollow\nhttp://c/file"), t0 + 2s);
  log.note(read("http://a/\nhttp://a\ntop\nsubmit\nhttp://c/search?ignored=1"), t0 + 3s);
  // Its detail is empty, so none of the lookups below match it.
  log.note(read("http://a/\nhttp://a\ntop\ninput\n"), t0 + 3s);

  auto file = log.find("http://c/file", t0 + 4s);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->origin, "http://b");
  EXPECT_EQ(log.find("http://c/popup#top", t0 + 4s)->origin, "http://b");
  // A form's address is its action whatever its fields make of the query.
  EXPECT_EQ(log.find("http://c/search?q=mail", t0 + 4s)->origin, "http://a");
  // For a follow the query and path still count: another query or the bare host finds nothing.
  EXPECT_FALSE(log.find("http://c/file?other", t0 + 4s));
  EXPECT_FALSE(log.find("http://c/", t0 + 4s));
  // Old notices name nobody.
  EXPECT_FALSE(log.find("http://c/popup", t0 + 1s + AskerLog::kLifetime));
}

TEST(AskerLogTest, TakingANoticeUsesItUp) {
  AskerLog log;
  log.note(read("http://a/\nhttp://a\ntop\nfollow\nhttp://c/file"), t0);
  log.note(read("http://b/\nhttp://b\nframe\nfollow\nhttp://c/file"), t0 + 1s);
  EXPECT_EQ(log.find("http://c/file", t0 + 2s)->origin, "http://b");
  EXPECT_EQ(log.take("http://c/file", t0 + 2s)->origin, "http://b");
  EXPECT_EQ(log.take("http://c/file", t0 + 2s)->origin, "http://a");
  EXPECT_FALSE(log.take("http://c/file", t0 + 2s));
  EXPECT_FALSE(log.find("http://c/file", t0 + 2s));
}

TEST(AskerLogTest, KeepsOnlyTheNewestNotices) {
  AskerLog log;
  log.note(read("http://a/\nhttp://a\ntop\nframe\nhttp://c/0"), t0);
  for (std::size_t i = 1; i <= AskerLog::kKept; ++i) {
    log.note(read("http://a/\nhttp://a\ntop\nframe\nhttp://c/" + std::to_string(i)), t0);
  }
  EXPECT_FALSE(log.find("http://c/0", t0));
  EXPECT_TRUE(log.find("http://c/1", t0));
}

}  // namespace
}  // namespace quillpost::platform
