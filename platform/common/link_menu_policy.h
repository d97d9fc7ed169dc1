#pragma once
// What the link items of a page's context menu do: each follows the navigation policy as a
// click on the link would, or is not offered; a download item is the user's own command.

#include <vector>

#include "quillpost/platform/url.h"

namespace quillpost::platform {

enum class LinkMenuItem {
  OpenLink,
  OpenLinkInNewWindow,
  Download,  // a linked file, an image, audio or video
};

enum class LinkMenuAction {
  WebKitsOwn,      // WebKit's own item: the link loads in the frame that holds it
  NavigationHook,  // the window's navigation hook decides, as for the user's click
  NewWindowHook,   // the window's new-window hook decides, as for the user's window.open
  OwnDownload,     // the program downloads it, as the user's command; the download hook decides
  NotOffered,      // the item is taken out of the menu
};

/// The action of `item` for a link to `link` in a window whose pages are of `origins` (the
/// hosted and accounts origins). A document of those origins opens in place, as a click loads
/// it in its own frame; another site's page or a mail link goes to the navigation hook, which
/// hands it to the system, since in no frame does another site load; any other address (a
/// script, a file, data, the program's own pages) is not offered, since a click opens nothing
/// for it. A new window goes to the new-window hook for the same addresses. A download is
/// offered for a web, blob: or data: address of any site, as a browser offers it: the user
/// chose it.
LinkMenuAction link_menu_action(LinkMenuItem item, const Url& link,
                                const std::vector<UrlOrigin>& origins);

}  // namespace quillpost::platform
