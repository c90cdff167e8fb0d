#pragma once

// Turns one BinaryInfo into an installed, verified program in a folder: tries the primary URL and
// then the mirrors, fetches into a partial file with Range resume, bounded retries and time
// limits, verifies the file against the release checksum manifest or the pinned digest, unpacks
// and places it, marks it executable and, for ffmpeg, installs the FFprobe companion. Failures are
// never thrown: every failure becomes the stream's error event with a user-facing text.
//
// Redirects are followed only to https URLs (plain http only between loopback hosts) and are
// resolved against the current URL.

#include "core/process/cancellation_signal.h"
#include "core/tools/binary_download_progress.h"
#include "core/tools/binary_sources.h"
#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {

class ToolHttpClient;

class BinaryDownloader final {
 public:
  struct Options {
    // Mirror bases of the manifest chain.
    ToolSourceSettings sources;
    // "User-Agent" of every request; empty: the brand word, "/" and the app version.
    QByteArray userAgent;
    std::chrono::milliseconds stallTimeout{45000};
    QList<std::chrono::milliseconds> retryDelays{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)};
    std::chrono::milliseconds responseHeadTimeout{30000};
    std::chrono::milliseconds redirectProbeTimeout{10000};
    std::chrono::milliseconds manifestTimeout{15000};
    // The yt-dlp zip application's start line is pointed at this interpreter when set.
    std::optional<QString> zipappInterpreter;
  };

  // Answers an error text when the placed candidate must not be used, none when it is acceptable.
  using Validator = std::function<QCoro::Task<std::optional<QString>>(QString path)>;

  // Without a client the process-wide tool client serves.
  explicit BinaryDownloader(Options options, std::shared_ptr<ToolHttpClient> client = {});
  ~BinaryDownloader();
  BinaryDownloader(const BinaryDownloader&) = delete;
  BinaryDownloader& operator=(const BinaryDownloader&) = delete;

  Options& options() { return options_; }

  // A failure text as one line of at most 220 characters, for the list of failed mirrors.
  static QString boundedReason(const QString& text);

  // Installs `info` into `installDir`. `sink` receives one starting event, downloading and
  // extracting events, and exactly one completed or error event last. Completing `cancel` stops
  // the current fetch; no further events follow and the partial file stays for a later resume.
  QCoro::Task<void> download(BinaryInfo info, QString installDir, Validator validator, BinaryDownloadSink sink,
                             CancellationSignal cancel = {});

 private:
  Options options_;
  std::shared_ptr<ToolHttpClient> client_;
};

}  // namespace app::core
