/*
 * Turns the status of one tool's download, or of a whole install run, into a fixed lower-case word
 * spelled like its enumerator.
 */
#include "core/tools/binary_download_progress.h"

namespace app::core {

QString binaryDownloadStatusName(BinaryDownloadStatus status) {
  switch (status) {
    case BinaryDownloadStatus::starting: return QStringLiteral("starting");
    case BinaryDownloadStatus::downloading: return QStringLiteral("downloading");
    case BinaryDownloadStatus::extracting: return QStringLiteral("extracting");
    case BinaryDownloadStatus::completed: return QStringLiteral("completed");
    case BinaryDownloadStatus::error: return QStringLiteral("error");
  }
  // With no default case, a compiler can warn when a new enumerator lacks its word; a value
  // outside the enum gives a null string.
  return {};
}

QString binaryManagerStatusName(BinaryManagerStatus status) {
  switch (status) {
    case BinaryManagerStatus::downloading: return QStringLiteral("downloading");
    case BinaryManagerStatus::completed: return QStringLiteral("completed");
    case BinaryManagerStatus::error: return QStringLiteral("error");
  }
  return {};
}

}  // namespace app::core
