#pragma once

// The events of installing tools. One tool's installation reports a stream of
// BinaryDownloadProgress that ends with exactly one completed or error event; installing every
// missing tool reports BinaryManagerProgress. Streams are delivered to a sink callback on the main
// event loop; the task that drives a stream completes after its last event.

#include "core/tools/binary_type.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::core {

enum class BinaryDownloadStatus { starting, downloading, extracting, completed, error };
enum class BinaryManagerStatus { downloading, completed, error };

QString binaryDownloadStatusName(BinaryDownloadStatus status);
QString binaryManagerStatusName(BinaryManagerStatus status);

struct BinaryDownloadProgress {
  qint64 received = 0;  // bytes so far (downloading events; 0 otherwise)
  qint64 total = 0;     // expected bytes, 0 when unknown (downloading events; 0 otherwise)
  BinaryDownloadStatus status = BinaryDownloadStatus::starting;
  std::optional<QString> error;  // the user-facing failure text of an error event

  static BinaryDownloadProgress starting() { return {}; }
  static BinaryDownloadProgress downloading(qint64 received, qint64 total) {
    return {received, total, BinaryDownloadStatus::downloading, std::nullopt};
  }
  static BinaryDownloadProgress extracting() { return {0, 0, BinaryDownloadStatus::extracting, std::nullopt}; }
  static BinaryDownloadProgress completed() { return {0, 0, BinaryDownloadStatus::completed, std::nullopt}; }
  static BinaryDownloadProgress failed(QString text) { return {0, 0, BinaryDownloadStatus::error, std::move(text)}; }

  bool isCompleted() const { return status == BinaryDownloadStatus::completed; }
  bool isError() const { return status == BinaryDownloadStatus::error; }

  bool operator==(const BinaryDownloadProgress&) const = default;
};

struct BinaryManagerProgress {
  std::optional<BinaryDownloadProgress> current;  // the tool being installed; none in the final event
  int completed = 0;                              // required tools present or installed so far
  int total = 0;                                  // required tools counted (final event: minus skipped)
  BinaryManagerStatus status = BinaryManagerStatus::downloading;
  std::optional<QString> error;        // the failing required tool's text in an error event
  QList<BinaryType> skippedOptional;   // optional tools that failed in this run, in order

  bool operator==(const BinaryManagerProgress&) const = default;
};

using BinaryDownloadSink = std::function<void(const BinaryDownloadProgress&)>;
using BinaryManagerSink = std::function<void(const BinaryManagerProgress&)>;

}  // namespace app::core
