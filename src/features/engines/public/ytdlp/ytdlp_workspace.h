#pragma once

// The engine's working folders. Every run writes into a folder under one engine temp root
// ("<brand>_downloads" inside the private per-user temp folder), named "<downloadId>_..." so that
// a folder always says which download it belongs to. Nothing outside the root and nothing named
// for another download is ever deleted.

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>
#include <chrono>
#include <optional>

#include "core/errors/result.h"

namespace app::engines {

// The media container a run was asked for and the one it delivered, without dots; `actual` is
// empty when the file has no extension.
struct ExtensionMismatch {
  QString expected;
  QString actual;

  bool operator==(const ExtensionMismatch&) const = default;
};

// One line of the identity sidecar yt-dlp writes when it starts a transfer (see the command
// builder): which format it took and over which protocol.
struct YtDlpDownloadIdentity {
  QString protocol;  // "https", "m3u8_native", "http_dash_segments+https", ...
  QString formatId;
  std::optional<qint64> height;
  QString ext;

  bool operator==(const YtDlpDownloadIdentity&) const = default;
  // The transfer goes over HLS (any part of a merged format).
  bool isHls() const;
};

// Names of the engine's own files inside a workspace; they are never delivered nor counted as
// media.
inline constexpr char kYtDlpIdentitySidecarName[] = ".download-identity.ndjson";

// Whether a file name is one of the engine's own files (identity sidecar, run cookies, checkpoint
// state, write-in-progress copies of these).
bool isInternalArtifactName(const QString& fileName);
// yt-dlp's partial download files: "*.part" and the fragments "*.part-Frag<N>".
bool isPartialFileName(const QString& fileName);
// One fragment of a stream ("*.part-Frag<N>", also while it downloads), which yt-dlp deletes once
// it is appended to the stream's file.
bool isFragmentFileName(const QString& fileName);
// yt-dlp's intermediate files that a merge or post-processor still consumes: per-format files
// ("name.f137.mp4"), ".temp." files and fragment lists ("*.ytdl").
bool isIntermediateFileName(const QString& fileName);

class YtDlpWorkspace final {
 public:
  // The default root, "<private temp>/<brand word>_downloads".
  static QString defaultRootPath();

  YtDlpWorkspace();
  explicit YtDlpWorkspace(QString rootPath);

  QString rootPath() const { return root_; }
  // Creates the root owner-only (0700) when missing.
  core::Result<QString> ensureRoot() const;

  // "<root>/<downloadId>_work": the one folder a download keeps across runs and restarts.
  QString durableWorkspaceFor(qint64 downloadId) const;
  // The durable workspace, created owner-only when missing.
  core::Result<QString> ensureDurableWorkspace(qint64 downloadId) const;

  // Where a download saved into `finalFolder` keeps its workspace: this root when it lies on the
  // final folder's file system (or the folder cannot be examined), otherwise a root of the same
  // kind beside the final folder ("<final folder>/.<brand word>_downloads"), so that the output
  // step's file is published into the final folder by a link, never copied across.
  YtDlpWorkspace besideFolder(const QString& finalFolder) const;
  // The hidden root's name beside a final folder.
  static QString besideRootName();

  // The folder lies strictly inside the root (after resolving "..", not the root itself), or
  // directly inside a root beside a final folder that this user owns alone.
  bool isInsideRoot(const QString& folder) const;
  // Inside the root, and its base name starts with "<downloadId>_".
  bool belongsToDownload(qint64 downloadId, const QString& folder) const;

  // Deletes the folder with its contents when it belongs to the download: it is first renamed to
  // a discard name in the root, so that a kill during the deletion leaves a name the sweep knows
  // rather than a half-deleted workspace. When the rename fails, up to 3 tries 200 ms apart in
  // place. True when it is gone from its name or was absent; false when it is outside the root,
  // named for another download, or still there after the last try.
  QCoro::Task<bool> discardTempDownload(qint64 downloadId, QString folder,
                                        std::chrono::milliseconds retryDelay = std::chrono::milliseconds(200)) const;
  // The same, without waiting between tries and deleting in place of the caller; for callers off
  // the event loop.
  bool discardTempDownloadNow(qint64 downloadId, const QString& folder) const;

  // Names that a discard gave to a folder it was deleting: ".discard-<old name>-<random>".
  static bool isDiscardName(const QString& fileName);
  // Deletes every discard-named entry of the root off the event loop; the bytes of the regular
  // files that went.
  QCoro::Task<qint64> removeDiscarded() const;
  // The folders (no links) directly in the root named "<downloadId>_...", with their ids.
  struct DownloadFolder {
    qint64 downloadId = 0;
    QString path;
    bool operator==(const DownloadFolder&) const = default;
  };
  QCoro::Task<QList<DownloadFolder>> downloadFolders() const;

  // For an empty folder the durable workspace is meant. When the folder holds media checkpoint
  // state the finished checkpoint is retired with the folder; false otherwise.
  QCoro::Task<bool> discardFinishedCheckpoint(qint64 downloadId, QString folder) const;

  // Deletes every entry of the root last modified more than 24 h before `now`, except the
  // protected folders (compared as clean absolute paths), and does the same in the roots this
  // root made beside final folders, removing those left empty. All errors are swallowed.
  void cleanupTempDownloads(const QStringList& protectedFolders,
                            const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

 private:
  // The root a folder inside it is renamed into for its deletion: this one, or the one beside a
  // final folder that holds it.
  QString holdingRoot(const QString& folder) const;

  QString root_;
  // For a root beside a final folder: the file of the root that made it, where it is noted.
  QString registry_;
};

// Bytes of partial download files in the folder (0 when none or missing).
qint64 partialBytesInDirectory(const QString& folder);
// Bytes of yt-dlp's intermediate files in the folder.
qint64 ytDlpIntermediateBytesInDirectory(const QString& folder);
// What a stopped transfer left in the folder: the larger of its partial and intermediate bytes.
qint64 partialMediaBytesInDirectory(const QString& folder);
// The folder holds media checkpoint state (a finished transfer whose output step was interrupted).
bool hasMediaCheckpointState(const QString& folder);
// The identities the sidecar of the folder records, in order; empty when none or unreadable.
QList<YtDlpDownloadIdentity> readDownloadIdentities(const QString& folder);
// Whether any recorded identity declares an HLS transfer.
bool declaresHlsTransfer(const QString& folder);

// A finished YouTube recovery checkpoint copy (not empty) lies anywhere below the folder.
bool holdsYouTubeRecoveryCheckpoint(const QString& folder);

// Partial bytes remain in the folder and its identity declares HLS (the process that wrote them
// is gone, so they can only be finalised, not resumed). False for an empty path.
bool hasOrphanedHlsPartial(const QString& folder);
// A live HLS capture worth saving: a non-empty ".part" file and an HLS identity. False for an
// empty or missing folder or on any file-system error.
bool hasSavableLiveRecording(const QString& folder);
// Stopping the download now loses nothing. No folder or a missing one: true; an orphaned HLS
// partial: false; for YouTube, bytes on disk are kept only by a recovery checkpoint, so they
// give true only when one exists; otherwise true.
bool stopKeepsProgress(const QString& folder, bool isYouTube);

// The finished media files of a workspace: regular files that are neither partial, intermediate
// nor internal, largest first.
QStringList finishedMediaFiles(const QString& folder);

// The delivered file's extension against the container the run asked for: the audio format when
// extracting audio, else the video format. None when it fits or nothing specific was asked
// ("best", empty).
std::optional<ExtensionMismatch> detectFinalExtensionMismatch(const std::optional<QString>& audioFormat,
                                                              bool extractAudio, const QString& path,
                                                              const std::optional<QString>& videoFormat);

}  // namespace app::engines
