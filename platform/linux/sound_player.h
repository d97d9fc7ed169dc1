#pragma once
// Plays sound files through libcanberra, without waiting for them.

#include <canberra.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace quillpost::platform::linux_desktop {

/// One libcanberra context for the program, made on first use. Any thread.
class SoundPlayer {
 public:
  explicit SoundPlayer(std::string application_id);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  /// Starts playing the file and returns at once. A missing sound device, an unreadable file
  /// and every other failure are ignored.
  void play(const std::filesystem::path& file);

 private:
  std::mutex mutex_;
  std::string application_id_;
  ca_context* context_ = nullptr;
  bool tried_ = false;
};

}  // namespace quillpost::platform::linux_desktop
