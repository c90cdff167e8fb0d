#pragma once

// Shared inside the checkpoint's units only: the lease record, the journal store, the revision
// checks and the fingerprints. Functions here throw exception values (StateError,
// FormatException, FileSystemException, ...); the public operations turn them into results.

#include "core/utils/task_forward.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QFuture>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <initializer_list>
#include <memory>
#include <optional>

namespace app::media_output {

// A delivery whose last record waits for the end of the lease.
struct MediaCheckpointDeferredDelivery {
  QString destination;
  QStringList finalNames;
  QStringList publishedPaths;
  bool announced = false;
};

struct MediaCheckpointLease {
  QString workspace;       // resolved
  QString stateDirectory;  // workspace + "/.media-output-state", or the earlier name
  qint64 downloadId = 0;
  bool leased = true;
  int stateFd = -1;  // the state folder, opened without following a link
  int lockFd = -1;
  bool appending = false;
  // Files recorded from now on are marked by identity (device, inode, size, time), not read.
  bool identityFingerprints = false;
  // Finishes when the running append ends; the end of the lease waits for it.
  std::optional<QFuture<void>> pendingAppend;
  // Written after the action has answered, before the lease ends.
  std::optional<MediaCheckpointDeferredDelivery> deferredDelivery;
  // The journal's last revision as read (whole history checked) or written under this lease; the
  // lock keeps every other writer out, so stages read it here instead of from disk. Not known
  // before the first read nor after a failed write, when the next read goes to the files again.
  bool lastRevisionKnown = false;
  // None when the journal has no revision yet.
  std::shared_ptr<const nlohmann::ordered_json> lastRevision;
};

namespace media_checkpoint {

using Json = nlohmann::ordered_json;
using LeasePtr = std::shared_ptr<MediaCheckpointLease>;

// Stage names as stored.
inline constexpr char kSourceReady[] = "sourceReady";
inline constexpr char kEditReady[] = "editReady";
inline constexpr char kProcessing[] = "processing";
inline constexpr char kOutputVerified[] = "outputVerified";
inline constexpr char kDeliveryPending[] = "deliveryPending";
inline constexpr char kDelivered[] = "delivered";

[[noreturn]] void stateError(const char* message);
[[noreturn]] void formatError(const char* message);

// A name the handoff accepts as an asset name and that does not lie in the state folder.
bool isSafeName(const QString& name);
// Compact, deterministic JSON text: the form that equality compares.
std::string encoded(const Json& json);
bool sameJson(const Json& a, const Json& b);

// ---- store ----
void requireLeased(const MediaCheckpointLease& lease);
// The last revision, or nothing without one: read from the files (the whole history checked) the
// first time, then the lease's copy.
QCoro::Task<std::optional<Json>> readState(LeasePtr lease);
// The same from the files every time, whatever the lease keeps.
QCoro::Task<std::optional<Json>> readStateFromFiles(LeasePtr lease);
// Checks `document` against the current state and writes it as the next revision.
QCoro::Task<void> appendRevision(LeasePtr lease, Json document);
// The current document with `overlay` set (new keys at the end), the stage and the next number.
QCoro::Task<void> advance(LeasePtr lease, Json current, Json overlay, const char* stage);
// The current document when its stage is allowed (and it is not retired before delivery).
QCoro::Task<Json> requireStage(LeasePtr lease, std::initializer_list<const char*> allowed);

// ---- checks and fingerprints ----
struct RevisionContext {
  qint64 downloadId = 0;
  QString workspace;
};
// The checks of one revision against the one before it (nothing for revision 0).
void checkRevision(const Json& document, qint64 expectedRevision, const Json* previous, const RevisionContext& context);
bool validFingerprintList(const Json& list);

// Entries {"name","bytes","sha256"} of the named files below `directory`, in the given order;
// {"name","bytes","identity"} when `byIdentity`.
QCoro::Task<Json> fingerprint(QString directory, QStringList names, bool byIdentity = false);
// The files' entries now, each of the kind its recorded entry has.
QCoro::Task<Json> fingerprintLike(QString directory, Json recorded);
// Nothing when the recorded entries match the files, else the reason.
QCoro::Task<std::optional<QString>> mismatch(QString directory, Json entries);
QCoro::Task<std::optional<QString>> deliveredMismatch(Json document, QString destination);

// ---- helpers of the stage operations ----
QString textOf(const Json& json);
QStringList namesOf(const Json& entries);
// "absent" reads as null.
const Json* valueOf(const Json& document, const char* key);
bool isNullOrAbsent(const Json& document, const char* key);
bool flag(const Json& document, const char* key);
QString stageOf(const Json& document);
int versionOf(const Json& document);
MediaSourceBundle frozenBundle(const Json& document);
std::optional<MediaSourceBundle> editedBundle(const Json& document);
// The bundle processing works from: the edited one when recorded.
MediaSourceBundle bundleForProcessing(const Json& document);
// "editedSources" when not null, else "sources".
const Json& sourcesForProcessing(const Json& document);
// Whether the required sources are intact (collections by their own rule).
QCoro::Task<bool> requiredSourcesMatch(QString workspace, Json document);

// Absolute path of `name` ("/"-separated) below `root`.
QString joinedPath(const QString& root, const QString& name);
// realpath(3); FileSystemException when it fails.
QString resolvedPath(const QString& path);
bool liesInside(const QString& path, const QString& root);

}  // namespace media_checkpoint
}  // namespace app::media_output
