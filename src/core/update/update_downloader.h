#pragma once

// One download attempt of an offered update: streamed into the private update folder, resumed by
// range from a partial image, bounded in waiting time and size, and ready only once the offer's
// SHA-256 matches and the artifact's detached signature verifies against a trusted release key.
// Every outcome is written into the notifier's state; nothing unverified is ever marked ready.

#include "core/update/auto_update_notifier.h"
#include "core/update/release_signature.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace app::core {

class HttpClient;

// A usage record's properties, in the order they are listed.
using UpdateEventProperties = std::vector<std::pair<QString, QVariant>>;

// Why an attempt failed, before it becomes a state.
struct UpdateDownloadError {
  enum class Type {
    timeout,
    socket,
    transport,
    aborted,
    protocol,
    format,
    fileSystem,
    retryableResponse,
    incompleteResponse,
    other,
  };
  Type type = Type::other;
  QString message;
  // The operating system's error number of a file-system error.
  int osError = 0;
  int httpStatus = 0;
  std::optional<std::chrono::seconds> retryAfter;

  static UpdateDownloadError retryable(int status, std::optional<std::chrono::seconds> hint);
  static UpdateDownloadError incomplete();
  // Worth an automatic retry: the server or the line may do better later.
  bool isRetryable() const;
};

// diskFull for a full device or quota; integrity for the size rules; network for the line.
UpdateFailureKind classifyUpdateFailureKind(const UpdateDownloadError& error);
// The "cause" of a failure's usage record.
QString classifyUpdateDownloadFailure(const UpdateDownloadError& error);
// The usage record's name for a download started by `source`.
QString updateDownloadStartedEvent(const QString& source);
// A "Retry-After" value: whole seconds, or an HTTP date less `now` (negative when past); none
// for anything else.
std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value, const QDateTime& now);

struct UpdateDownloadLimits {
  // From sending a request to its answer's head.
  std::chrono::milliseconds head{30000};
  // Without a body chunk.
  std::chrono::milliseconds stall{45000};
  int maxStallResumes = 10;
  qint64 maxArtifactBytes = qint64(512) * 1024 * 1024;
};

class UpdateDownloader final {
 public:
  static constexpr int kMaxRedirects = 5;
  static constexpr char kPlatform[] = "linux-x86_64";

  struct Dependencies {
    // Streams the artifact; must outlive the downloader.
    QNetworkAccessManager* network = nullptr;
    // Fetches the artifact's signature file.
    std::shared_ptr<HttpClient> http;
    // The private update folder.
    QString folder;
    QString brandWord;
    std::function<QList<MinisignPublicKey>()> trustedKeys;
    std::function<void(const QString& version, const QString& source)> downloadStarted;
    std::function<void(const QString& event, const UpdateEventProperties& properties)> event;
    std::function<void(const QString& name, const QVariantMap& data)> breadcrumb;
    UpdateDownloadLimits limits;
  };

  UpdateDownloader(AutoUpdateNotifier& updates, Dependencies dependencies);
  ~UpdateDownloader();
  UpdateDownloader(const UpdateDownloader&) = delete;
  UpdateDownloader& operator=(const UpdateDownloader&) = delete;

  QString imagePath(const QString& version) const;

  // Completes when the attempt has ended; never fails itself. Nothing while another attempt runs
  // or while the state is downloading or installing.
  QCoro::Task<void> attempt(QString address, QString checksum, QString version, std::optional<qint64> offeredSize,
                            QString source);
  // Aborts the request in flight; the attempt fails without a retry.
  void abort();

  bool isAttemptInFlight() const { return inFlight_; }
  bool lastFailureRetryable() const { return lastFailureRetryable_; }
  std::optional<std::chrono::seconds> retryAfter() const { return retryAfter_; }

  // One attempt per request, for AutoUpdateNotifier::setDownloader.
  AutoUpdateNotifier::Downloader asDownloader();

 private:
  struct Pass;

  QCoro::Task<std::optional<UpdateDownloadError>> transfer(const QString& address, const QString& path,
                                                           std::optional<qint64> offeredSize, qint64 resumeFrom);
  QCoro::Task<void> verify(QString address, QString path, QString checksum, QString version, QString source);
  QCoro::Task<std::optional<QByteArray>> fetchSignature(const QString& address);
  void fail(const UpdateDownloadError& error);
  void update(const std::function<void(UpdateState&)>& change);
  void lifecycle(const QString& event, const UpdateEventProperties& properties = {});

  QPointer<AutoUpdateNotifier> updates_;
  Dependencies dependencies_;
  bool inFlight_ = false;
  bool aborted_ = false;
  bool lastFailureRetryable_ = false;
  std::optional<std::chrono::seconds> retryAfter_;
  QPointer<QNetworkReply> current_;
  // Of the running attempt, for its lifecycle records.
  QString version_;
  QString source_;
  int stallResumes_ = 0;
  // The failure already became a state of its own.
  bool reported_ = false;
  // Cleared when the downloader goes, so a suspended attempt never touches it again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::core
