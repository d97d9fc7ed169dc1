#include "link_menu_policy.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace quillpost::platform {
namespace {

TEST(LinkMenuPolicyTest, EachLinkItemDoesWhatAClickWouldAndADownloadIsTheUsers) {
  const std::vector<UrlOrigin> own = {origin_of(*parse_url("http://127.0.0.1:47810")),
                                      origin_of(*parse_url("http://localhost:47811"))};
  using A = LinkMenuAction;
  // (link, Open Link, Open Link in New Window, Download)
  const std::vector<std::tuple<const char*, A, A, A>> cases = {
      {"http://127.0.0.1:47810/inbox", A::WebKitsOwn, A::NewWindowHook, A::OwnDownload},
      {"http://localhost:47811/signin", A::WebKitsOwn, A::NewWindowHook, A::OwnDownload},
      // Another site or the mail program: the hooks hand them to the system.
      {"http://127.0.0.2:47813/page", A::NavigationHook, A::NewWindowHook, A::OwnDownload},
      {"http://127.0.0.1:47812/page", A::NavigationHook, A::NewWindowHook, A::OwnDownload},
      {"https://127.0.0.1:47810/", A::NavigationHook, A::NewWindowHook, A::OwnDownload},
      {"mailto:ana@example.com", A::NavigationHook, A::NewWindowHook, A::NotOffered},
      // Addresses a click opens nothing for, and the program's own pages; a file of any site,
      // and one a page made, may be downloaded.
      {"javascript:alert(1)", A::NotOffered, A::NotOffered, A::NotOffered},
      {"file:///etc/hostname", A::NotOffered, A::NotOffered, A::NotOffered},
      {"data:text/html,x", A::NotOffered, A::NotOffered, A::OwnDownload},
      {"ftp://127.0.0.1/file", A::NotOffered, A::NotOffered, A::NotOffered},
      {"quillpost://localhost/index.html", A::NotOffered, A::NotOffered, A::NotOffered},
      {"about:blank", A::NotOffered, A::NotOffered, A::NotOffered},
      {"blob:http://127.0.0.1:47810/0c1d", A::NotOffered, A::NotOffered, A::OwnDownload},
  };
  for (const auto& [link, open, new_window, download] : cases) {
    const Url url = *parse_url(link);
    EXPECT_EQ(link_menu_action(LinkMenuItem::OpenLink, url, own), open) << link;
    EXPECT_EQ(link_menu_action(LinkMenuItem::OpenLinkInNewWindow, url, own), new_window) << link;
    EXPECT_EQ(link_menu_action(LinkMenuItem::Download, url, own), download) << link;
  }
}

}  // namespace
}  // namespace quillpost::platform
