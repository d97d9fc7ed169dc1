#pragma once
// The web context's downloads record the files they hold under their final names while they
// run, so that a start after a kill removes what they left.

#include <webkit2/webkit2.h>

#include <filesystem>

namespace quillpost::platform::linux_desktop {

/// Removes the reservations that killed downloads left (DownloadReservations::remove_leftovers)
/// in `folder`, then records there the file each download of the context makes, from its
/// creation to the download's end. Event-loop thread, once, before any download starts.
void keep_download_reservations(WebKitWebContext* context, const std::filesystem::path& folder);

}  // namespace quillpost::platform::linux_desktop
