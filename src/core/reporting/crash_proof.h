#pragma once

// Proof that an ended session really crashed: the report the fatal-signal handler left for it,
// found by the session's pid and start and condensed into what a native crash report carries.
// Module paths become labels without personal data. Where systemd-coredump runs, its journal
// entry for the pid confirms the crash (the core itself is never read).

#include "core/reporting/crash_submission.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace app::reporting {

struct SignalCrashReport;

struct NativeCrashProof {
  QString source;  // "linux_signal"
  CrashTime crashedAt{};
  // "SIGSEGV(SEGV_MAPERR)"
  QString exceptionLabel;
  // The label, then " at 0x<fault address>" for a fault the kernel raised.
  QString description;
  // The first three distinct module labels of the frames, the C runtime's left out unless the
  // crash lies wholly inside it.
  QStringList topImages;
  // At most 64 lines "<module label>+0x<offset>".
  QStringList frames;
  // In order: "signal", "signal_code", "proc_path_class", then "coredump" when it was asked.
  QList<QPair<QString, QString>> metadata;

  // The label, ":", and the top images joined by "/"; at most 500 characters.
  QString nativeSignature() const;
  // The frames, one a line, or "No frames".
  QString stackTrace() const;
};

// The version and build a session ran, written by the host beside its report.
struct CrashProofRelease {
  QString version;
  QString build;
  bool operator==(const CrashProofRelease&) const = default;
};

// "unknown" (empty), "system" (/usr/, /lib, /opt/), "user_local" (~/.local/), "appimage"
// (/tmp/.mount_), "flatpak" (/app/), "build_tree" (a folder named "build" on the way), "other".
QString procPathClass(const QString& path);
// The module's file name when it is a shared object, the application's own executable (named
// `executableStem`) or under a system folder; "<other>" otherwise.
QString crashModuleLabel(const QString& path, const QString& executableStem);
// The first three distinct non-empty names, "???" left out.
QStringList firstDistinctImages(const QStringList& names);
// The proof of one parsed report; `crashedAt` is the report's time.
NativeCrashProof crashProofOf(const SignalCrashReport& report, CrashTime crashedAt, const QString& executableStem);

class LinuxCrashProofFinder {
 public:
  // Answers the JSON that `coredumpctl --json=short list <pid>` printed, or none when the
  // program is missing, failed or took longer than its limit.
  using CoredumpQuery = std::function<std::optional<QByteArray>(qint64 pid)>;

  LinuxCrashProofFinder(QString directory, QString executableStem, CoredumpQuery coredump = {});

  // The proof for the session of `pid` that started at `since` and ended no later than `until`;
  // with `release`, a report the host marked with another version or build is not its proof.
  // Reports whose host armed more than a minute before `since`, or after `until` (a later session
  // that reused the pid), belong to other sessions.
  std::optional<NativeCrashProof> find(CrashTime until, qint64 pid, CrashTime since,
                                       const std::optional<CrashProofRelease>& release = std::nullopt) const;

  const QString& directory() const { return directory_; }

 private:
  QString directory_;
  QString executableStem_;
  CoredumpQuery coredump_;
};

// `coredumpctl` from PATH with a limit of 3 s; none when it is not installed.
LinuxCrashProofFinder::CoredumpQuery systemCoredumpQuery();
// The host's crash folder of this brand with the system's coredump query. The bundle identifier
// has no use on Linux; the database stem is the brand word that names the executable.
LinuxCrashProofFinder platformCrashProofFinder(const QString& databaseStem, const QString& bundleIdentifier);

// Whether the coredump list confirms a crash of `pid`: "confirmed", "absent", or none when the
// answer is not a list of entries.
std::optional<QString> coredumpVerdict(const QByteArray& json, qint64 pid);

}  // namespace app::reporting
