#include "page_dialog_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace quillpost::platform {
namespace {

std::string notice(const std::string& url, const std::string& origin, const std::string& kind,
                   const std::string& message) {
  return url + "\n" + origin + "\ntop\n" + kind + "\n" + message;
}

TEST(DialogNoticeTest, ReadsEveryKindAndKeepsTheMessageWhole) {
  const std::vector<std::pair<std::string, PageDialogKind>> kinds = {
      {"alert", PageDialogKind::Alert},   {"confirm", PageDialogKind::Confirm},
      {"prompt", PageDialogKind::Prompt}, {"print", PageDialogKind::Print},
      {"leave", PageDialogKind::Leave},   {"here", PageDialogKind::Here},
      {"gone", PageDialogKind::Gone},
  };
  for (const auto& [name, kind] : kinds) {
    auto read = read_dialog_notice(notice("http://a/x", "http://a", name, "two\nlines\n"));
    ASSERT_TRUE(read.ok()) << name << ": " << read.error();
    EXPECT_EQ(read->document_url, "http://a/x");
    EXPECT_EQ(read->document_origin, "http://a");
    EXPECT_TRUE(read->top);
    EXPECT_EQ(read->kind, kind);
    EXPECT_EQ(read->message, "two\nlines\n");
  }
  auto frame = read_dialog_notice("http://a/x\nhttp://a\nframe\nalert\nm");
  ASSERT_TRUE(frame.ok());
  EXPECT_FALSE(frame->top);
  for (const char* bad :
       {"", "http://a/x\nhttp://a\ntop\nalert", "http://a/x\nhttp://a\nabove\nalert\nm",
        "http://a/x\nhttp://a\ntop\nAlert\nm", "http://a/x\nhttp://a\ntop\nbeep\nm"}) {
    EXPECT_FALSE(read_dialog_notice(bad).ok()) << bad;
  }
}

TEST(DialogNoticeTest, OnlyTheAllowedOriginsAndTheLocalPagesShowDialogs) {
  const std::vector<UrlOrigin> origins = {origin_of(*parse_url("http://127.0.0.1:47810")),
                                          origin_of(*parse_url("http://localhost:47811"))};
  // (document address, its security origin, the title origin or "" for dismissed)
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://127.0.0.1:47810/inbox", "http://127.0.0.1:47810", "http://127.0.0.1:47810"},
      {"http://localhost:47811/signin", "http://localhost:47811", "http://localhost:47811"},
      {"blob:http://127.0.0.1:47810/0c1d", "http://127.0.0.1:47810", "http://127.0.0.1:47810"},
      {"quillpost://localhost/index.html", "quillpost://localhost", "quillpost://localhost"},
      // Another site, another port, another scheme.
      {"http://127.0.0.1:47812/child", "http://127.0.0.1:47812", ""},
      {"http://127.0.0.1:47811/signin", "http://127.0.0.1:47811", ""},
      {"https://127.0.0.1:47810/", "https://127.0.0.1:47810", ""},
      // Sandboxed documents at allowed addresses, and documents without an origin.
      {"http://127.0.0.1:47810/bridge/sandboxed", "null", ""},
      {"quillpost://localhost/index.html", "null", ""},
      // A frame's empty or srcdoc document is of its creator's origin.
      {"about:blank", "http://127.0.0.1:47810", "http://127.0.0.1:47810"},
      {"about:srcdoc", "http://127.0.0.1:47810", "http://127.0.0.1:47810"},
      {"about:blank", "http://127.0.0.1:47812", ""},
      {"about:blank", "null", ""},
      {"about:blank", "http://127.0.0.1:47810/inbox", ""},
      {"data:text/html,x", "null", ""},
      // A local address on another host is no page of the program.
      {"quillpost://elsewhere/index.html", "quillpost://elsewhere", ""},
      {"not an address", "http://127.0.0.1:47810", ""},
  };
  for (const auto& [url, origin, expected] : cases) {
    auto read = read_dialog_notice(notice(url, origin, "alert", "hello"));
    ASSERT_TRUE(read.ok()) << url;
    EXPECT_EQ(dialog_origin(*read, origins).value_or(""), expected) << url << " " << origin;
  }
}

TEST(DialogNoticeTest, OnlyATopDocumentOfTheOriginsThatTheUserUsedAsksBeforeItIsLeft) {
  const std::vector<UrlOrigin> origins = {origin_of(*parse_url("http://127.0.0.1:47810")),
                                          origin_of(*parse_url("http://localhost:47811"))};
  struct Case {
    std::string url;
    std::string origin;
    std::string place;
    std::string kind;
    bool interacted;
    std::string expected;  // the question's origin, or "" when the document is left at once
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:47810/compose", "http://127.0.0.1:47810", "top", "leave", true,
       "http://127.0.0.1:47810"},
      {"http://localhost:47811/signin", "http://localhost:47811", "top", "leave", true,
       "http://localhost:47811"},
      // Nobody typed or clicked in it: no page may hold the user by itself.
      {"http://127.0.0.1:47810/compose", "http://127.0.0.1:47810", "top", "leave", false, ""},
      // A frame, even of the hosted origin, never asks; nor does another site or a local page.
      {"http://127.0.0.1:47810/frame", "http://127.0.0.1:47810", "frame", "leave", true, ""},
      {"http://127.0.0.1:47812/", "http://127.0.0.1:47812", "top", "leave", true, ""},
      {"quillpost://localhost/index.html", "quillpost://localhost", "top", "leave", true, ""},
      {"http://127.0.0.1:47810/bridge/sandboxed", "null", "top", "leave", true, ""},
      // A notice of another kind is no leave-page question.
      {"http://127.0.0.1:47810/compose", "http://127.0.0.1:47810", "top", "confirm", true, ""},
  };
  for (const Case& c : cases) {
    auto read = read_dialog_notice(c.url + "\n" + c.origin + "\n" + c.place + "\n" + c.kind + "\n");
    ASSERT_TRUE(read.ok()) << c.url;
    EXPECT_EQ(leave_question_origin(*read, origins, c.interacted).value_or(""), c.expected)
        << c.url << " " << c.place << " " << c.kind << " " << c.interacted;
  }
}

}  // namespace
}  // namespace quillpost::platform
