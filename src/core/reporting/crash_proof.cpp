/*
 * Ties an ended session to the report its fatal-signal handler left and condenses that report into
 * a NativeCrashProof. LinuxCrashProofFinder::find() narrows the folder by pid, arming time,
 * release and file time, and the first report that passes goes to crashProofOf(), which turns raw
 * addresses into module labels. Full paths are reduced by crashModuleLabel() and procPathClass()
 * before they enter the proof. The coredump query runs last and only adds a metadata entry, so it
 * can neither make nor refuse a proof. Searches change no member, so one finder can be asked
 * repeatedly.
 */
#include "core/reporting/crash_proof.h"

#include "core/reporting/bounded_file_read.h"

#include "core/logging/app_logger.h"
#include "core/reporting/crash_reporting_start.h"
#include "core/reporting/fatal_signal_handler.h"
#include "core/reporting/signal_crash_report.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::reporting {

namespace {

// Limits the frame lines kept in the proof; frames past it still count when the top images are
// chosen.
constexpr int kMaxProofFrames = 64;
constexpr qsizetype kMaxSignatureCharacters = 500;
constexpr qint64 kMaxModuleMapBytes = 256 * 1024;
// This and the next constant bound the window around a session's start that find() accepts;
// widening them lets reports of neighbouring sessions with a reused pid match.
constexpr std::chrono::seconds kArmedBeforeStart{60};
constexpr std::chrono::seconds kCrashBeforeStart{1};
constexpr int kCoredumpLimitMs = 3000;

// The "release <version> <build>" line that heads a module map.
std::optional<CrashProofRelease> releaseOf(const QByteArray& moduleMap) {
  // A map without a line break gives an empty first line here and so counts as having no release.
  // "release 1.4.0 212" gives version "1.4.0" and build "212".
  const QByteArray first = moduleMap.left(moduleMap.indexOf('\n'));
  if (!first.startsWith("release ")) return std::nullopt;
  const QList<QByteArray> parts = first.mid(8).split(' ');
  // Exactly two words are required: a doubled or trailing space makes an extra empty part, and the
  // line is refused.
  if (parts.size() != 2) return std::nullopt;
  return CrashProofRelease{QString::fromUtf8(parts.at(0)), QString::fromUtf8(parts.at(1))};
}

bool underSystemFolder(const QString& path) {
  for (const char* prefix : {"/usr/", "/lib/", "/lib64/", "/opt/", "/snap/"}) {
    if (path.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

// The executable's own path: the first file mapping of the report, which the kernel lists first.
QString executablePath(const SignalCrashReport& report) {
  for (const SignalCrashReport::Mapping& mapping : report.maps) {
    // Names in brackets, such as "[heap]" or "[vdso]", are kernel regions and not files; anonymous
    // mappings have no name at all.
    if (!mapping.path.isEmpty() && !mapping.path.startsWith(QLatin1Char('['))) return mapping.path;
  }
  return {};
}

}  // namespace

QString NativeCrashProof::nativeSignature() const {
  // The label stands first, so the cut takes characters from the image names at the end.
  // SIGSEGV(SEGV_MAPERR) with libfoo.so and app gives "SIGSEGV(SEGV_MAPERR):libfoo.so/app";
  // without images the text ends at the colon.
  return (exceptionLabel + QLatin1Char(':') + topImages.join(QLatin1Char('/'))).left(kMaxSignatureCharacters);
}

QString NativeCrashProof::stackTrace() const {
  return frames.isEmpty() ? QStringLiteral("No frames") : frames.join(QLatin1Char('\n'));
}

// The first matching test wins, so their order is part of the result: "/usr/build/app" is
// "system", and "/home/u/.local/build/app" is "user_local", although both also contain "/build/".
QString procPathClass(const QString& path) {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("unknown");
  if (trimmed.startsWith(QLatin1String("/tmp/.mount_"))) return QStringLiteral("appimage");
  if (trimmed.startsWith(QLatin1String("/app/"))) return QStringLiteral("flatpak");
  if (underSystemFolder(trimmed)) return QStringLiteral("system");
  static const QRegularExpression userLocal(QStringLiteral("^/home/[^/]+/\\.local/"));
  if (userLocal.match(trimmed).hasMatch()) return QStringLiteral("user_local");
  if (trimmed.contains(QLatin1String("/build/"))) return QStringLiteral("build_tree");
  return QStringLiteral("other");
}

QString crashModuleLabel(const QString& path, const QString& executableStem) {
  const QString trimmed = path.trimmed();
  const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
  const QString base = slash < 0 ? trimmed : trimmed.mid(slash + 1);
  if (base.isEmpty()) return QStringLiteral("???");
  // Anchored at both ends: "libfoo.so.6" passes, while "libfoo.so.6.bak" and a name followed by "
  // (deleted)" do not, and outside the system folders those become "<other>".
  static const QRegularExpression sharedObject(QStringLiteral("^[A-Za-z0-9_.+-]+\\.so(\\.[0-9.]+)?$"));
  if (sharedObject.match(base).hasMatch() || (!executableStem.isEmpty() && base == executableStem) ||
      underSystemFolder(trimmed)) {
    return base;
  }
  return QStringLiteral("<other>");
}

QStringList firstDistinctImages(const QStringList& names) {
  QStringList taken;
  for (const QString& name : names) {
    // The order of first appearance is kept, so the innermost frames come first when the caller
    // lists them that way. Fewer than three names, or none, is a valid result.
    if (name.isEmpty() || name == QLatin1String("???") || taken.contains(name)) continue;
    taken.append(name);
    if (taken.size() == 3) break;
  }
  return taken;
}

// Runs two lists side by side: `names` gets one label for each frame and decides the top images,
// while proof.frames gets the printable lines and stops at its limit.
NativeCrashProof crashProofOf(const SignalCrashReport& report, CrashTime crashedAt, const QString& executableStem) {
  NativeCrashProof proof;
  proof.source = QStringLiteral("linux_signal");
  proof.crashedAt = crashedAt;
  proof.exceptionLabel = signalCrashLabel(report.signal, report.code);
  // A fault the kernel raised names its address; a signal sent by a process has none.
  proof.description = report.code > 0 && report.signal != SIGABRT
                          ? proof.exceptionLabel + QStringLiteral(" at 0x") + QString::number(report.faultAddress, 16)
                          : proof.exceptionLabel;
  QStringList names;
  for (const quint64 address : report.frames) {
    const QString frame = signalCrashFrame(report, address);
    // The last "+0x" is the offset, even if a path contains the same characters. Only the text
    // from there on is kept, so a frame in /usr/lib/libfoo.so.1 at +0x1f40 becomes
    // "libfoo.so.1+0x1f40".
    const qsizetype plus = frame.lastIndexOf(QStringLiteral("+0x"));
    // Outside every mapping the frame is a bare address.
    if (plus < 0) {
      names.append(QStringLiteral("???"));
      if (proof.frames.size() < kMaxProofFrames) proof.frames.append(QStringLiteral("???+") + frame);
      continue;
    }
    QString path;
    for (const SignalCrashReport::Mapping& mapping : report.maps) {
      if (address >= mapping.start && address < mapping.end) {
        path = mapping.path;
        break;
      }
    }
    const QString label = crashModuleLabel(path, executableStem);
    names.append(label);
    if (proof.frames.size() < kMaxProofFrames) proof.frames.append(label + frame.mid(plus));
  }
  // abort, raise and the signal's delivery run in the C runtime: the module that called it owns the
  // crash. Only a crash wholly inside it is named by it.
  static const QRegularExpression runtime(QStringLiteral("^(libc|libpthread|ld-linux[^.]*|libgcc_s)\\.so"));
  QStringList owners;
  for (const QString& name : names) {
    if (!runtime.match(name).hasMatch()) owners.append(name);
  }
  proof.topImages = firstDistinctImages(owners);
  if (proof.topImages.isEmpty()) proof.topImages = firstDistinctImages(names);
  proof.metadata = {{QStringLiteral("signal"), QString::number(report.signal)},
                    {QStringLiteral("signal_code"), QString::number(report.code)},
                    {QStringLiteral("proc_path_class"), procPathClass(executablePath(report))}};
  // Added here, before find() appends "coredump", so that the verdict stays the last entry.
  if (report.scannedFrames > 0) proof.metadata.append({QStringLiteral("scanned_frames"), QString::number(report.scannedFrames)});
  return proof;
}

LinuxCrashProofFinder::LinuxCrashProofFinder(QString directory, QString executableStem, CoredumpQuery coredump)
    : directory_(std::move(directory)), executableStem_(std::move(executableStem)), coredump_(std::move(coredump)) {}

std::optional<NativeCrashProof> LinuxCrashProofFinder::find(CrashTime until, qint64 pid, CrashTime since,
                                                            const std::optional<CrashProofRelease>& release) const {
  if (pid <= 0 || directory_.isEmpty()) return std::nullopt;
  const QDir folder(directory_);
  // The leading dash makes the whole pid match: for pid 23, "1700000000000000-123.crash" is not
  // listed.
  const QString suffix = QStringLiteral("-%1.crash").arg(pid);
  for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral("*") + suffix}, QDir::Files | QDir::System)) {
    // The file filter also lists links to files, whose time and content would be those of their
    // target.
    if (entry.isSymLink()) continue;
    const QString name = entry.fileName();
    bool numeric = false;
    // The part before the pid is the arming time in microseconds since 1970; a name with anything
    // else there is passed over.
    const qint64 armedMicros = name.left(name.size() - suffix.size()).toLongLong(&numeric);
    if (!numeric) continue;
    const CrashTime armed{std::chrono::microseconds(armedMicros)};
    // The host arms before the session begins; a file armed after `until` is a later session's.
    if (armed < since - kArmedBeforeStart || armed > since + kCrashBeforeStart || armed >= until) continue;
    // Drops the six characters of ".crash"; the module map has the same stem with ".modules".
    const QString stem = name.left(name.size() - 6);
    if (release) {
      const std::optional<CrashProofRelease> written =
          releaseOf(readBoundedRegularFile(folder.filePath(stem + QStringLiteral(".modules")), kMaxModuleMapBytes).value_or(QByteArray()));
      // Only a map that names another release refuses the report. One that is unreadable, too
      // large or without a release line leaves the decision to the other checks.
      if (written && *written != *release) continue;
    }
    const QByteArray text = readBoundedRegularFile(entry.filePath(), kMaxSignalReportBytes).value_or(QByteArray());
    if (text.isEmpty()) continue;
    const std::optional<SignalCrashReport> report = parseSignalCrashReport(text);
    if (!report) {
      core::appLogger.debug(QStringLiteral("Crash report skipped ") + name + QStringLiteral(": not a report"));
      continue;
    }
    // A pid of 0 in the report counts as not recorded, and the pid in the file name is then
    // enough.
    if (report->pid != 0 && report->pid != pid) continue;
    // The file's last change is taken as the moment of the crash, so anything that rewrites or
    // touches a report moves its crash time and can push it out of the window checked next.
    const CrashTime crashedAt{std::chrono::milliseconds(entry.lastModified().toMSecsSinceEpoch())};
    if (crashedAt < since - kCrashBeforeStart || crashedAt > until) continue;
    NativeCrashProof proof = crashProofOf(*report, crashedAt, executableStem_);
    // Asked only after a report has passed every check, because the system query starts a process
    // and blocks until it ends or times out.
    if (coredump_) {
      if (const std::optional<QByteArray> answer = coredump_(pid)) {
        if (const std::optional<QString> verdict = coredumpVerdict(*answer, pid)) {
          proof.metadata.append({QStringLiteral("coredump"), *verdict});
        }
      }
    }
    return proof;
  }
  return std::nullopt;
}

std::optional<QString> coredumpVerdict(const QByteArray& json, qint64 pid) {
  // Parsing runs without exceptions: broken text gives a discarded value, which is not an array
  // and so yields no verdict. "[]" gives "absent", and [{"pid":4123}] gives "confirmed" for 4123;
  // a pid written as text does not count.
  const nlohmann::json value = nlohmann::json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
  if (!value.is_array()) return std::nullopt;
  for (const nlohmann::json& entry : value) {
    if (!entry.is_object()) continue;
    const auto found = entry.find("pid");
    if (found != entry.end() && found->is_number_integer() && found->get<qint64>() == pid) {
      return QStringLiteral("confirmed");
    }
  }
  return QStringLiteral("absent");
}

LinuxCrashProofFinder::CoredumpQuery systemCoredumpQuery() {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("coredumpctl"));
  // An empty function tells find() not to ask at all, so the proof then has no "coredump" entry.
  if (program.isEmpty()) return {};
  return [program](qint64 pid) -> std::optional<QByteArray> {
    QProcess process;
    process.start(program, {QStringLiteral("--json=short"), QStringLiteral("--no-pager"), QStringLiteral("list"),
                            QString::number(pid)});
    // Also false when the program could not be started. The second, shorter wait lets the killed
    // child be collected before `process` is destroyed.
    if (!process.waitForFinished(kCoredumpLimitMs)) {
      process.kill();
      process.waitForFinished(1000);
      return std::nullopt;
    }
    // No entry is an exit status of 1 with nothing printed: the list is empty.
    if (process.exitStatus() != QProcess::NormalExit) return std::nullopt;
    // Output beyond 1 MiB is cut, which leaves incomplete JSON and therefore no verdict.
    const QByteArray output = process.readAllStandardOutput().left(1024 * 1024);
    if (process.exitCode() != 0) return output.trimmed().isEmpty() ? std::optional(QByteArray("[]")) : std::nullopt;
    return output;
  };
}

LinuxCrashProofFinder platformCrashProofFinder(const QString& databaseStem, const QString& bundleIdentifier) {
  Q_UNUSED(bundleIdentifier)
  const QString stem = databaseStem.toLower();
  // The lower-cased stem serves twice: it selects the crash folder and is the executable name that
  // crashModuleLabel() compares exactly, case included.
  return LinuxCrashProofFinder(QString::fromStdString(defaultCrashDirectory(stem.toStdString())), stem,
                               systemCoredumpQuery());
}

}  // namespace app::reporting
