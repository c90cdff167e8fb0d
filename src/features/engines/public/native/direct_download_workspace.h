#pragma once

// The private folder of one direct transfer inside its save folder: the engine writes
// "transfer<extension>" there, and the finished file is promoted into the save folder under the
// download's name without ever replacing a file that is already there. A ".promoted" marker
// remembers which file a workspace promoted.
//
// File names come from pages and browser hand-offs, so they must be bare names: no folder part,
// no "." or "..", not hidden. Anything else is refused before a path is built from it.

#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

namespace app::engines {

struct DirectDownloadWorkspace {
  QString directory;
  QString transferFile;

  // ".<brand>-direct-<download id>-": the start of every workspace folder name of the download.
  static QString folderPrefix(qint64 downloadId);
  // A file name that may be joined to the save folder; nothing when it is a bare, visible name.
  static std::optional<QString> refusedFileName(const QString& fileName);

  // Creates the save folder and the workspace (reused when `tempFolder` is given). With
  // `copyLegacyPartial` and no given workspace, an existing "<saveFolder>/<fileName>" is copied
  // into the transfer file so the transfer can continue from it.
  static QCoro::Task<core::Result<DirectDownloadWorkspace>> open(bool copyLegacyPartial, qint64 downloadId,
                                                                 QString fileName, std::optional<QString> tempFolder,
                                                                 QString saveFolder);
  // Bytes of the transfer file and its ".part<n>" pieces; nothing when the folder is missing or
  // cannot be read.
  static QCoro::Task<std::optional<qint64>> partialBytes(QString fileName, QString workspacePath);
  // Moves the transfer file into the save folder as `fileName`, or "<stem> (<n>)<ext>" for the
  // first free n up to 9999; answers the new path and removes the marker.
  QCoro::Task<core::Result<QString>> promote(QString saveFolder, QString fileName) const;
  // Writes the base name of `file` into the marker.
  QCoro::Task<core::Result<void>> markPromoted(QString file) const;
  // The name in the marker; nothing when there is none, it is empty or it is not a bare name.
  static QCoro::Task<std::optional<QString>> promotedFilename(QString workspacePath);
  // Whether `candidatePath` is a workspace of this download directly inside the save folder.
  static bool isOwnWorkspace(qint64 downloadId, const QString& saveFolder, const QString& candidatePath);

  bool operator==(const DirectDownloadWorkspace&) const = default;
  QString toString() const;
};

}  // namespace app::engines
