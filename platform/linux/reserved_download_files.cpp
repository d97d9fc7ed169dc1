/*
 * Removes the reservations that killed downloads left in the folder, then attaches a
 * ReservationWatch to each download the web context starts. The watch stores the record that
 * DownloadReservations::record returns once the download creates its destination file, and forgets
 * that record when the download finishes. One shared DownloadReservations is held by the
 * download-started connection and copied into each watch, so it stays alive while the connection
 * or any download's watch does.
 */
#include "reserved_download_files.h"

#include <memory>
#include <optional>
#include <string>

#include "download_reservations.h"

namespace quillpost::platform::linux_desktop {

namespace {

// Key of the watch in the download's object data; setting it again on the same download would
// delete the earlier watch.
constexpr const char* kReservationKey = "quillpost-download-reservation";

// One download's record; owned by the download object.
struct ReservationWatch {
  std::shared_ptr<DownloadReservations> reservations;
  std::optional<std::string> record;
};

void on_created_destination(WebKitDownload*, gchar* destination, gpointer data) {
  auto& watch = *static_cast<ReservationWatch*>(data);
  // A null destination, or a URI that g_filename_from_uri cannot turn into a local file name,
  // records nothing; the watch then stays empty, and finishing forgets nothing.
  gchar* file = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  if (!file) return;
  watch.record = watch.reservations->record(file);
  g_free(file);
}

// Comes after "failed" too: the download has ended either way.
void on_finished(WebKitDownload*, gpointer data) {
  auto& watch = *static_cast<ReservationWatch*>(data);
  if (watch.record) watch.reservations->forget(*watch.record);
  // Reset after forgetting, so a second "finished" emission on the same download cannot forget the
  // record twice.
  watch.record.reset();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* watch = new ReservationWatch{*static_cast<std::shared_ptr<DownloadReservations>*>(data),
                                     std::nullopt};
  // The download object owns the watch: the destroy function deletes it together with the
  // download's data, so the watch never outlives the object whose signals use it.
  g_object_set_data_full(G_OBJECT(download), kReservationKey, watch,
                         [](gpointer held) { delete static_cast<ReservationWatch*>(held); });
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);
}

}  // namespace

void keep_download_reservations(WebKitWebContext* context, const std::filesystem::path& folder) {
  auto reservations = std::make_shared<DownloadReservations>(folder);
  reservations->remove_leftovers();
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started),
      new std::shared_ptr<DownloadReservations>(std::move(reservations)),
      [](gpointer held, GClosure*) {
        // Runs when the connection goes away, releasing the connection's share of the
        // reservations.
        delete static_cast<std::shared_ptr<DownloadReservations>*>(held);
      },
      static_cast<GConnectFlags>(0));
}

}  // namespace quillpost::platform::linux_desktop
