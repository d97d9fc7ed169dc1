#include "sound_player.h"

#include <dlfcn.h>

namespace quillpost::platform::linux_desktop {

namespace {

// ALSA's library writes its own errors (no card, no configuration for one) to standard error,
// several lines for every sound on a machine without a sound device. That is no error here, so
// its handler is replaced by one that drops them, in the copy of the library that libcanberra's
// ALSA driver then loads too (the same soname is loaded once). Without ALSA nothing prints.
void drop_alsa_messages(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  auto set_handler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler) (void)set_handler(drop_alsa_messages);
  // Kept loaded for the rest of the run, so the handler stays in place.
}

}  // namespace

SoundPlayer::SoundPlayer(std::string application_id) : application_id_(std::move(application_id)) {}

SoundPlayer::~SoundPlayer() {
  if (context_) ca_context_destroy(context_);
}

void SoundPlayer::play(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (!tried_) {
    tried_ = true;
    silence_alsa();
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
