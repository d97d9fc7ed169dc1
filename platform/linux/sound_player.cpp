#include "sound_player.h"

namespace quillpost::platform::linux_desktop {

SoundPlayer::SoundPlayer(std::string application_id) : application_id_(std::move(application_id)) {}

SoundPlayer::~SoundPlayer() {
  if (context_) ca_context_destroy(context_);
}

void SoundPlayer::play(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (!tried_) {
    tried_ = true;
    if (ca_context_create(&context_) != CA_SUCCESS) {
      context_ = nullptr;
    } else {
      ca_context_change_props(context_, CA_PROP_APPLICATION_ID, application_id_.c_str(), nullptr);
    }
  }
  if (!context_) return;
  // Asynchronous: libcanberra plays the file on a thread of its own.
  (void)ca_context_play(context_, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), CA_PROP_MEDIA_ROLE,
                        "event", nullptr);
}

}  // namespace quillpost::platform::linux_desktop
