#pragma once

// The download inbox: a program outside the app writes one request as "<id>.json" into the
// inbox folder and opens "<scheme>://download?id=<id>" (or "browser-update"). The app takes the
// file by renaming it to "<id>.claimed", reads it with strict limits, answers in "<id>.ack.json"
// and removes its claim. Every name is built from a hand-off id that passed its pattern; no link
// in the folder is ever followed, and a folder that is itself a link is refused.
//
// Files:
//   <id>.json                  the request, written by the producer
//   <id>.claimed               the request while the app handles it
//   <id>.ack.json              the latest acknowledgement
//   .<id>.ack.<pid>.tmp        an acknowledgement being written
//   ck_<id>.txt                a cookie file for the analysis of an older-style request
//   *.json.tmp                 a request the producer is still writing

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace app::browser {

inline constexpr qint64 kMaxInboxRequestBytes = 4 * 1024 * 1024;
// Requests, claims, acknowledgements and cookie files older than this are swept at start-up.
inline constexpr std::chrono::seconds kStaleInboxAge{900};

struct DownloadInboxClaim {
  QString file;  // "<id>.claimed" in the store's folder
};

struct DownloadInboxPayload {
  // The request object, keys in the file's order.
  std::shared_ptr<const nlohmann::ordered_json> json;
};

// The reasons a claimed request cannot be read; each is the message of the FormatException.
namespace inbox_codes {
inline constexpr char kPayloadTypeInvalid[] = "inbox_payload_type_invalid";
inline constexpr char kPayloadSizeInvalid[] = "inbox_payload_size_invalid";
inline constexpr char kPayloadChanged[] = "inbox_payload_changed_during_read";
inline constexpr char kPayloadShapeInvalid[] = "inbox_payload_shape_invalid";
inline constexpr char kPayloadNotUtf8[] = "inbox_payload_not_utf8";
inline constexpr char kPayloadNotJson[] = "inbox_payload_not_json";
inline constexpr char kAcknowledgementInvalid[] = "inbox_acknowledgement_invalid";
}  // namespace inbox_codes

class DownloadInboxClaimStore final {
public:
  explicit DownloadInboxClaimStore(QString directory) : directory_(std::move(directory)) {}

  const QString& directory() const { return directory_; }

  // "<application support>/inbox": the one folder a hand-off may lie in.
  static QStringList candidateDirectories(const QString& applicationSupportDirectory);
  // 8 to 128 ASCII letters, digits, "_" and "-", the first a letter or digit.
  static bool isValidHandoffId(QStringView text);
  static bool isValidAcknowledgementStatus(QStringView text);
  // 1 to 80 of lower-case ASCII letters, digits and "_".
  static bool isValidAcknowledgementCode(QStringView text);

  // The claim on the request of `id`, or none for an invalid id, a request that is busy (its
  // claim exists too), missing or not a regular file (which is then deleted). A claim left by an
  // earlier run is taken up again. Never throws.
  QCoro::Task<std::optional<DownloadInboxClaim>> claim(QString id) const;
  // Throws a FormatException with one of the codes above.
  QCoro::Task<DownloadInboxPayload> read(DownloadInboxClaim claim) const;
  // Writes {"v":1,"id":…,"status":…,"code":…} through a private temporary file renamed over the
  // previous acknowledgement. Throws a FormatException "inbox_acknowledgement_invalid" for a bad
  // id, status or code (nothing written), a StorageException when the file system refuses; no
  // temporary file is left either way.
  QCoro::Task<void> acknowledge(QString id, QString status, QString code) const;
  QCoro::Task<void> complete(DownloadInboxClaim claim) const;

  // The same steps, blocking (the coroutines run them on a worker).
  std::optional<DownloadInboxClaim> claimNow(const QString& id) const;
  DownloadInboxPayload readNow(const DownloadInboxClaim& claim) const;
  void acknowledgeNow(const QString& id, const QString& status, const QString& code) const;
  void completeNow(const DownloadInboxClaim& claim) const;

private:
  QString directory_;
};

// The start-up sweep of the inbox folder: requests, claims, acknowledgements, cookie files and
// requests still being written that are older than `kStaleInboxAge` go; links, folders and other
// names stay. Yields to the event loop every 32 entries; never fails (a failure ends the sweep
// with one debug line). Answers how many files it deleted.
QCoro::Task<int> cleanupStaleInbox(QString inboxDirectory);
// The inbox under the application's support folder.
QCoro::Task<int> cleanupStaleInbox();
}  // namespace app::browser
