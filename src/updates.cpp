/*
 * Runs update checks. A periodic loop and a one-off manual task both call check_for_updates, which
 * claims the checking flag in the shared updates::State, awaits run_check and then clears the
 * flag. run_check fetches an offer, shows the up-to-date box or the offer box through ask_user,
 * records a declined version, and on acceptance installs and relaunches. ask_user passes a dialog
 * to the main thread and waits for its one-shot reply. Failure text is escaped and cut before it
 * reaches a box or standard error, and box texts have long unspaced runs shortened.
 */
#include "updates.h"

#include <cstdio>
#include <utility>

#include "quit.h"
#include "unicode_text.h"

namespace quillpost {

namespace {

// The running version, from the package details.
std::string running_version(platform::Application& app) {
  return platform::semantic_version_text(app.context().package.version);
}

// A failure text as one line of sane length: control characters and malformed bytes are
// written as escapes, and the text is cut after kMaxFailureTextScalars scalar values.
std::string printable_failure(std::string_view text) {
  std::string shown;
  std::size_t scalars = 0;
  for (std::size_t at = 0; at < text.size();) {
    // The cap is checked before each unit, and an escape counts as one unit. With a cap of 500, a
    // 500-character text passes unchanged, while a 501-character one keeps 500 and gains "…".
    if (scalars == kMaxFailureTextScalars) {
      shown += "\u2026";
      break;
    }
    ++scalars;
    const CodePoint point = decode_utf8_at(text, at);
    const bool control =
        point.valid && (point.value < 0x20 || (point.value >= 0x7f && point.value < 0xa0));
    if (point.valid && !control) {
      shown.append(text.substr(at, point.size));
      at += point.size;
      continue;
    }
    char escape[12];
    if (!point.valid) {
      // A malformed byte is escaped on its own and the scan resumes at the next byte, so a stray
      // 0xff becomes "\xff".
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
      at += 1;
    } else if (point.value == '\n') {
      std::snprintf(escape, sizeof escape, "\\n");
      at += point.size;
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point.value));
      at += point.size;
    }
    shown += escape;
  }
  return shown;
}

// The text with every run of more than kMaxBoxWordScalars scalar values without a space cut
// short and ended with "…": a message box wraps lines only between words.
std::string box_text(std::string_view text) {
  std::string shown;
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode_utf8_at(text, at);
    const bool space = point.valid && (point.value == ' ' || point.value == '\n');
    // Only a space or a newline resets the run; malformed bytes extend it.
    run = space ? 0 : run + 1;
    // Within one run the first kMaxBoxWordScalars units are kept, the next one becomes "…" and the
    // rest are dropped until a space. With a cap of 60, a 65-character word becomes 60 characters
    // plus one "…".
    if (run <= kMaxBoxWordScalars) {
      shown.append(text.substr(at, point.size));
    } else if (run == kMaxBoxWordScalars + 1) {
      shown += "\u2026";
    }
    at += point.size;
  }
  return shown;
}

// Steps of one check after the guard: the offer, its box and any installation. GCC 12
// destroys objects owned by a co_await expression twice, so every awaited call gets named
// values only.
platform::Task<platform::Status> run_check(platform::Application& app, CheckKind kind) {
  auto offer = co_await app.updater().fetch_update_offer(kUpdateOfferTimeLimit);
  if (!offer) co_return platform::error(offer.error());
  // An empty offer means there is no newer version, and only a manual check reports that.
  if (!*offer) {
    if (kind == CheckKind::Manual) {
      const std::string title = "You\u2019re up to date";
      const std::string text = "Quillpost " + running_version(app) + " is the newest version.";
      const ButtonSet buttons = ButtonSet::ok();
      co_await ask_user(app, title, text, buttons, DialogLevel::Info);
    }
    co_return platform::Status();
  }
  const platform::UpdateOffer update = std::move(**offer);
  auto& state = app.managed_state<updates::State>();
  // The declined version is copied under the lock in a single statement, so the lock is not held
  // across the dialog that follows.
  std::optional<std::string> declined = state.lock()->declined_version;
  // Only automatic checks skip a declined version, and only on an exact text match; a manual check
  // offers that version again.
  if (kind == CheckKind::Automatic && declined && *declined == update.version) {
    co_return platform::Status();
  }
  const std::string title = "Update available";
  // Both version texts come from the offer and go through box_text, so a long unspaced value
  // cannot widen the box.
  const std::string text = "Quillpost " + box_text(update.version) + " is available. You have " +
                           box_text(update.current_version) +
                           ".\n\nInstall it now? Quillpost restarts to finish.";
  const ButtonSet buttons = ButtonSet::ok_cancel_labelled(std::string(kInstallAndRestart), "Later");
  const DialogAnswer answer = co_await ask_user(app, title, text, buttons, DialogLevel::Info);
  // Any answer that does not accept marks this version declined. This includes the Cancel that
  // ask_user returns when a quit is under way or no box could be shown.
  if (!offer_accepted(answer)) {
    state.lock()->declined_version = update.version;
    co_return platform::Status();
  }
  platform::Status installed = co_await app.updater().download_and_install(update);
  if (!installed) co_return installed;
  // Relaunch is tried only after the install succeeded, so its error text says the update is
  // already installed.
  if (platform::Status restarting = app.relaunch_application(); !restarting) {
    co_return platform::error("The update is installed, but Quillpost could not restart: " +
                              restarting.error());
  }
  co_return platform::Status();
}

}  // namespace

void start_update_checks(platform::Application& app) {
  // Registering only when no state exists lets this run more than once without resetting the
  // declined version or the checking flag.
  if (!app.managed_state_if_any<updates::State>()) {
    app.register_managed_state(updates::State{});
  }
  app.runtime().start_background_task(run_periodic_update_checks(app));
}

platform::Task<void> run_periodic_update_checks(platform::Application& app) {
  // Each pause starts after the previous check ends, dialog waits included, so checks from this
  // loop never overlap.
  co_await app.runtime().timer_wait(kFirstUpdateCheckDelay);
  while (true) {
    co_await check_for_updates(app, CheckKind::Automatic);
    co_await app.runtime().timer_wait(kUpdateCheckPause);
  }
}

platform::Task<void> run_manual_update_check(platform::Application& app) {
  co_await check_for_updates(app, CheckKind::Manual);
}

platform::Task<void> check_for_updates(platform::Application& app, CheckKind kind) {
  if (!not_quitting(app)) co_return;
  auto& state = app.managed_state<updates::State>();
  // The exchange sets the flag and reads its old value under one lock, so of two checks started
  // together exactly one sees false and proceeds.
  bool already_checking = std::exchange(state.lock()->checking, true);
  if (already_checking) {
    if (kind == CheckKind::Manual) {
      const std::string title = "Already checking";
      const std::string text = "Quillpost is already checking for updates.";
      const ButtonSet buttons = ButtonSet::ok();
      co_await ask_user(app, title, text, buttons, DialogLevel::Info);
    }
    co_return;
  }
  platform::Status outcome = co_await run_check(app, kind);
  // Reset before the error box, so a new check may start while it is open.
  state.lock()->checking = false;
  if (outcome) co_return;
  const std::string failure = printable_failure(outcome.error());
  if (kind == CheckKind::Manual) {
    const std::string title = "Couldn\u2019t check for updates";
    const std::string text = box_text(failure);
    const ButtonSet buttons = ButtonSet::ok();
    co_await ask_user(app, title, text, buttons, DialogLevel::Error);
  } else {
    // Automatic failures never show a box; the escaped, shortened text goes to standard error
    // instead.
    app.log_to_stderr("[updates] " + failure);
  }
}

platform::Task<DialogAnswer> ask_user(platform::Application& app, const std::string& title,
                                      const std::string& text, const ButtonSet& buttons,
                                      DialogLevel level) {
  // The same Cancel answers both a quit in progress and a dialog that produced no answer.
  const DialogAnswer cancel{DialogAnswer::Kind::Cancel, {}};
  if (!not_quitting(app)) co_return cancel;
  MessageRequest request{title, text, buttons, level};
  // The closure captures app by reference and owns the request; open_message_dialog answers
  // through the one-shot sender it is given.
  std::function<void(platform::OneShotSender<DialogAnswer>)> show =
      [&app, request = std::move(request)](platform::OneShotSender<DialogAnswer> reply) {
        open_message_dialog(app, request, std::move(reply));
      };
  std::optional<DialogAnswer> answer = co_await on_main_thread<DialogAnswer>(app, show);
  co_return answer ? std::move(*answer) : cancel;
}

bool offer_accepted(const DialogAnswer& answer) {
  switch (answer.kind) {
    case DialogAnswer::Kind::Yes:
    case DialogAnswer::Kind::Ok:
      return true;
    case DialogAnswer::Kind::Custom:
      // A custom button accepts only when it carries the exact install label; any other custom
      // label declines.
      return answer.label == kInstallAndRestart;
    case DialogAnswer::Kind::No:
    case DialogAnswer::Kind::Cancel:
      return false;
  }
  // Reached only for a kind outside the listed enumerators.
  return false;
}

}  // namespace quillpost
