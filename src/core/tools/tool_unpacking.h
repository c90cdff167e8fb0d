#pragma once

// Turning a verified tool download into the executable the registry runs: which archive kind a
// download is, taking the one wanted program out of a ZIP or compressed tar archive, and putting a
// finished file onto its target. Archive entries come from outside, so the wanted entry is refused
// when it is a link, names an absolute path or a ".." component, or is larger than any tool.

#include "core/errors/result.h"
#include "core/tools/binary_type.h"
#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::core {

// Largest program we take out of an archive (1 GiB); the biggest tools are a few hundred MB.
inline constexpr qint64 kToolEntrySizeLimit = qint64(1) << 30;
// Where a direct placement once moved the previous program aside; removed when found.
inline constexpr char kReplaceBackupSuffix[] = ".replace-backup";

enum class ToolArchiveKind { zip, tarXz, tarGz };

// ".tar.xz", ".tar.gz", ".tgz" or ".zip" by the lower-cased URL; empty when none applies.
QString getArchiveExtension(const QString& url);
// The kind the URL names, tested as ZIP, tar in XZ, tar in gzip.
std::optional<ToolArchiveKind> toolArchiveKindOfUrl(const QString& url);
// The kind by the leading bytes ("PK", XZ magic, gzip magic, in that order).
std::optional<ToolArchiveKind> toolArchiveKindOfBytes(const QByteArray& leading);

// Takes the first regular-file entry named `name` (else the base name of `outputPath`) out of the
// archive and puts it at `outputPath` with mode 0755, replacing what is there. The bytes go to a
// temporary name beside `outputPath` first, so a failure leaves nothing new behind. Runs on a
// background worker. Failures: "Unable to detect archive format", "Binary not found in archive:
// <name>", "Unsafe archive entry: <entry>", "Archive entry too large: <entry>", a read error of the
// archive, or a FileSystemException.
QCoro::Task<Result<void>> extractBinary(QString archivePath, QString outputPath, std::optional<QString> name,
                                        QString url);
// The blocking work of extractBinary.
Result<void> extractBinaryNow(const QString& archivePath, const QString& outputPath,
                              const std::optional<QString>& name, const QString& url);

// Moves `source` onto `targetPath` with one rename, so the program is never missing, and removes a
// ".replace-backup" left by an interrupted older placement. On failure the target is untouched.
QCoro::Task<Result<void>> installDirectBinaryAtomically(QString source, QString targetPath);

// Answers an error text when the file at the path must not be used, none when it is acceptable.
using ToolFileValidator = std::function<QCoro::Task<std::optional<QString>>(QString path)>;

// Installs a one-folder build: unpacks the whole archive into "<stamp>.pending" under the tool's
// bundles folder, checks that `programName` lies beside its intact runtime and passes the
// validator, renames the folder to the stamp (microseconds since the epoch) and points the
// ".bundle" file at it. Answers the program's path. A rejection fails with a PlainException whose
// message is the user-facing text ("Could not unpack the archive: ...", "The <tool> archive has no
// <program> beside its runtime folder.", the validator's text); a file-system failure with a
// FileSystemException. The pending folder never survives a failure; older builds stay.
QCoro::Task<Result<QString>> installBundle(QString archivePath, QString folder, BinaryType type,
                                           ToolFileValidator validator, QString programName);
// Unpacks every entry of a ZIP or compressed tar archive below `destination`, refusing absolute
// paths, ".." components, links that point outside and entries larger than any tool. Blocking.
Result<void> extractTreeNow(const QString& archivePath, const QString& destination);

// Points the yt-dlp zip application at `interpreter`: a file that begins with "#!" gets its first
// line replaced by "#!<interpreter>". Nothing without an interpreter, without a "#!" start or
// without a line feed. The file is rewritten through a temporary name; failures are logged only.
QCoro::Task<void> patchZipappShebang(QString path, std::optional<QString> interpreter);

}  // namespace app::core
