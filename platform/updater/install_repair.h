#pragma once
// What a start, an installation and a restart do with the journal an installation left: they
// act only on files the journal and the companions on disk agree are the installer's.

#include <filesystem>
#include <optional>
#include <string>

#include "process_identity.h"
#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

struct RepairOutcome {
  /// No journal is left, or none that an installation has to leave alone.
  bool settled = true;
  /// What was done or refused, as a sentence for an "[updates]" line.
  std::optional<std::string> report;
};

/// For a caller that holds the prefix lock, acting as `self`:
/// - an installation interrupted while staging or swapping (no installer holds the lock) is
///   undone: the previous version is put back and the files and empty folders it added go;
/// - an installation whose files are in place waits for the start of the new version it
///   restarts into, unless its installer has ended without that start confirming: then the
///   previous version is put back;
/// - one whose new version confirmed its start has its backups removed;
/// - a journal naming paths outside the installed trees, of another shape, or one the files on
///   disk do not agree with, changes nothing.
/// The report says what really happened, also when a step failed (the journal then stays for
/// the next start).
RepairOutcome repair_locked(const std::filesystem::path& prefix, const ProcessIdentity& self);

/// For an installer whose installation failed, holding the prefix lock: undoes its own
/// installation in whatever phase it stopped, also once every file is in place. Settled when
/// nothing of it is left; otherwise the report says what could not be undone.
RepairOutcome undo_own_installation(const std::filesystem::path& prefix,
                                    const ProcessIdentity& self);

/// Called at start, before anything else uses the prefix: repair_locked under the prefix lock,
/// answering the "[updates] " line to log, if any.
std::optional<std::string> recover_interrupted_installation(const std::filesystem::path& prefix);

/// Called by the new version once its set-up has run: when the journal is this process's own
/// installation waiting for its start, records the confirmation (synced), then removes the
/// backups and the journal. Anything else is left alone. Takes the prefix lock. A failure is a
/// sentence for an "[updates]" line.
Status confirm_start(const std::filesystem::path& prefix);

/// Whether the prefix holds an installation by `installer` that waits for its new version to
/// confirm its start.
bool awaits_start(const std::filesystem::path& prefix, const ProcessIdentity& installer);

/// After the restart of `installer` ended, or could not start the new program, before the new
/// version confirmed its start: puts the previous version back. True when it did, false when no
/// installation of `installer` waits (it was confirmed, or never made). Takes the prefix lock.
Result<bool> restore_unconfirmed(const std::filesystem::path& prefix,
                                 const ProcessIdentity& installer);

}  // namespace quillpost::platform::updater
