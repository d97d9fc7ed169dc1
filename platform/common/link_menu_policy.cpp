/*
 * Maps a context-menu item and a link address to the action the item gets, from the link's scheme
 * and from whether the link's origin is one of the window's.
 */
#include "link_menu_policy.h"

#include <algorithm>

namespace quillpost::platform {

namespace {

bool is_web_scheme(const Url& url) {
  return url.scheme == "http" || url.scheme == "https";
}

}  // namespace

LinkMenuAction link_menu_action(LinkMenuItem item, const Url& link,
                                const std::vector<UrlOrigin>& origins) {
  if (item == LinkMenuItem::Download) {
    const bool file = is_web_scheme(link) || link.scheme == "blob" || link.scheme == "data";
    return file ? LinkMenuAction::OwnDownload : LinkMenuAction::NotOffered;
  }
  const UrlOrigin origin = origin_of(link);
  const bool own =
      is_web_scheme(link) && std::find(origins.begin(), origins.end(), origin) != origins.end();
  // A web link of an origin that is not the window's, or any mailto link, counts as outside. A web
  // link of one of the window's own origins counts as own.
  const bool outside = !own && (is_web_scheme(link) || link.scheme == "mailto");
  if (!own && !outside) return LinkMenuAction::NotOffered;
  if (item == LinkMenuItem::OpenLinkInNewWindow) return LinkMenuAction::NewWindowHook;
  return own ? LinkMenuAction::WebKitsOwn : LinkMenuAction::NavigationHook;
}

}  // namespace quillpost::platform
