#include "credentials_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace quillpost::platform {
namespace {

using std::chrono::seconds;

UrlOrigin origin(const char* text) {
  return origin_of(*parse_url(text));
}

const std::vector<UrlOrigin> kOwn = {origin("http://127.0.0.1:47810"),
                                     origin("http://localhost:47811")};

TEST(WindowDocumentsTest, AnotherSitesDocumentCountsUntilItLeaves) {
  // (the origins of the documents in the window, whether one is another site's)
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"http://127.0.0.1:47810", "http://localhost:47811", "quillpost://localhost"}, false},
      {{"http://127.0.0.1:47810", "http://127.0.0.2:47813"}, true},
      // Another port, another scheme, a sandboxed document, a lookalike of the local pages.
      {{"http://127.0.0.1:47812"}, true},
      {{"https://127.0.0.1:47810"}, true},
      {{"null"}, true},
      {{"quillpost://elsewhere"}, true},
  };
  for (const auto& [origins, other] : cases) {
    WindowDocuments documents;
    for (std::size_t i = 0; i < origins.size(); ++i) {
      documents.arrived("d" + std::to_string(i), origins[i]);
    }
    EXPECT_EQ(documents.holds_other_site(kOwn), other) << ::testing::PrintToString(origins);
  }

  WindowDocuments documents;
  documents.arrived("hosted", "http://127.0.0.1:47810");
  documents.arrived("frame", "http://127.0.0.2:47813");
  documents.arrived("frame-2", "http://127.0.0.2:47813");
  documents.left("frame");
  EXPECT_TRUE(documents.holds_other_site(kOwn));
  documents.left("frame-2");
  EXPECT_FALSE(documents.holds_other_site(kOwn));
  // An id arrives again when its document comes back from the page cache; it is one document.
  documents.arrived("frame", "http://127.0.0.2:47813");
  documents.arrived("frame", "http://127.0.0.2:47813");
  documents.left("frame");
  EXPECT_FALSE(documents.holds_other_site(kOwn));
  documents.arrived("frame", "null");
  documents.clear();
  EXPECT_FALSE(documents.holds_other_site(kOwn));
}

TEST(CredentialsGateTest, AsksForTheMainFramesLoadAndTheOwnDocumentsOnly) {
  CredentialsGate gate(kOwn);
  const auto now = CredentialsGate::Clock::now();
  using D = CredentialsDecision;
  // (server, main frame load, another site's document in the window, a dialog open, decision)
  const std::vector<std::tuple<const char*, bool, bool, bool, D>> cases = {
      {"http://127.0.0.1:47810", true, false, false, D::Ask},
      {"http://127.0.0.1:47810", true, true, false, D::Ask},
      {"http://127.0.0.1:47810", false, false, false, D::Ask},
      {"http://localhost:47811", false, false, false, D::Ask},
      // A request the window's frame of another site may have made.
      {"http://127.0.0.1:47810", false, true, false, D::Cancel},
      // One at a time.
      {"http://127.0.0.1:47810", true, false, true, D::Wait},
      {"http://127.0.0.1:47810", false, false, true, D::Wait},
      {"http://127.0.0.1:47810", false, true, true, D::Cancel},
      // Other servers never ask, whoever asks.
      {"http://127.0.0.2:47813", true, false, false, D::Cancel},
      {"http://127.0.0.1:47812", false, false, false, D::Cancel},
      {"https://127.0.0.1:47810", true, false, false, D::Cancel},
      {"quillpost://localhost", true, false, false, D::Cancel},
  };
  for (const auto& [server, main_frame, other_site, open, decision] : cases) {
    CredentialsAsk ask{origin(server), "Quillpost", main_frame, other_site, open};
    EXPECT_EQ(gate.decide(ask, now), decision) << server << " main frame " << main_frame
                                               << " other site " << other_site << " open " << open;
  }
  CredentialsAsk opaque;
  opaque.main_frame_load = true;
  EXPECT_EQ(gate.decide(opaque, now), D::Cancel);
}

TEST(CredentialsGateTest, ARefusedRealmIsNotAskedAgainForAWhile) {
  CredentialsGate gate(kOwn);
  const auto then = CredentialsGate::Clock::now();
  const UrlOrigin hosted = origin("http://127.0.0.1:47810");
  CredentialsAsk session{hosted, "session", true, false, false};
  gate.refused(hosted, "session", then);
  EXPECT_EQ(gate.decide(session, then), CredentialsDecision::Cancel);
  EXPECT_EQ(gate.decide(session, then + CredentialsGate::kQuietAfterRefusal - seconds(1)),
            CredentialsDecision::Cancel);
  EXPECT_EQ(gate.decide(session, then + CredentialsGate::kQuietAfterRefusal),
            CredentialsDecision::Ask);
  // Another realm of the server, and the same realm name of another own server, still ask.
  CredentialsAsk other_realm{hosted, "archive", false, false, false};
  EXPECT_EQ(gate.decide(other_realm, then), CredentialsDecision::Ask);
  CredentialsAsk accounts{origin("http://localhost:47811"), "session", false, false, false};
  EXPECT_EQ(gate.decide(accounts, then), CredentialsDecision::Ask);
  // A later refusal starts the quiet time afresh.
  gate.refused(hosted, "session", then + seconds(100));
  EXPECT_EQ(gate.decide(session, then + seconds(130)), CredentialsDecision::Cancel);
}

}  // namespace
}  // namespace quillpost::platform
