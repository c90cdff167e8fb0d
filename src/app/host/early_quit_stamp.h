#pragma once

// The host's last word on a launch it has to end itself: the running record in "session.json" is
// marked ended by an early quit, so that the next start does not take the kill for a crash.

#include <QtCore/QDateTime>
#include <QtCore/QString>

namespace app::host {

// Rewrites the record (temporary file, then rename) with state "ended", reason "early_quit" and
// "ended_at" in whole seconds, keeping every other member in its place, when it is this pid's and
// "running". A missing, malformed, foreign, ended or symbolic-link file is left as it is and
// nothing is created. True when the file was rewritten; never throws.
bool stampEarlyQuitIfOwned(const QString& sessionFile, qint64 pid, const QDateTime& now);

// The same for the session file of this launch in the application-support folder.
void stampEarlyQuit();

// Stamps, then ends the process with SIGKILL.
[[noreturn]] void stampEarlyQuitAndKill();

}  // namespace app::host
