#pragma once

// The vocabulary every part of source browsing shares: the classified input, the page request,
// one probed page with its rows, the picked items that travel to execution, the failure value and
// the adapter interface. All records are plain immutable values.

#include "core/errors/exception.h"
#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::browse {

// Every page an adapter returns holds this many rows at most.
inline constexpr int kSourcePageSize = 20;

enum class SourceInputKind { empty, multipleUrls, search, channel, collection, singleMedia, unsupported };
// channel and author keep the fifth and sixth place: code switches on the position.
enum class SourceKind { unknown, singleMedia, fixedCollection, invocationSnapshot, channel, author, search };
enum class SourceStability { fixed, dynamic, invocationSnapshot };
enum class SourceCapability {
  page,
  select,
  openChild,
  downloadEntire,
  directDownload,
  watchLive,
  authenticationRecovery,
  unknownTotal,
};
// The tab of a channel; liveAlias is the channel's live link, browsed as the link itself.
enum class SourceInputScope { defaultScope, videos, shorts, streams, playlists, liveAlias };
// In order.
enum class SourceEntryKind { media, collection, publisher, unavailable };
enum class SourceEntryAvailability { available, unavailable, unknown };
// In order.
enum class SourceBrowseFailureKind { authenticationRequired, sourceUnavailable };
enum class SourceBrowseFailureScope { initial, page, tab };
enum class PlaylistAnchorReconciliation { unanchored, trustedIndex, pinnedAnchorRequired };
// In order.
enum class SourcePageSelectionState { none, partial, all };
enum class SourceBrowseSessionStatus { idle, loadingInitial, loadingPage, ready, failed, anchorFallbackRequired, unsupported };
// In order.
enum class SourceProbeState { resolved, failed, anchorFallbackRequired, unsupported, stale };
// In order.
enum class SourcePickerSurface { search, channel, author };
enum class SourcePickerMode { download, batchDraft };

// The value name ("singleMedia"); toString gives "SourceKind.singleMedia".
QString name(SourceInputKind value);
QString name(SourceKind value);
QString name(SourceStability value);
QString name(SourceCapability value);
QString name(SourceInputScope value);
QString name(SourceEntryKind value);
QString name(SourceEntryAvailability value);
QString name(SourceBrowseFailureKind value);
QString name(SourceBrowseFailureScope value);
QString name(PlaylistAnchorReconciliation value);
QString name(SourcePageSelectionState value);
QString name(SourceBrowseSessionStatus value);
QString name(SourceProbeState value);
QString name(SourcePickerSurface value);
QString name(SourcePickerMode value);
QString toString(SourceInputKind value);
QString toString(SourceKind value);
QString toString(SourceStability value);
QString toString(SourceCapability value);
QString toString(SourceInputScope value);
QString toString(SourceEntryKind value);
QString toString(SourceEntryAvailability value);
QString toString(SourceBrowseFailureKind value);
QString toString(SourceBrowseFailureScope value);
QString toString(PlaylistAnchorReconciliation value);
QString toString(SourcePageSelectionState value);
QString toString(SourceBrowseSessionStatus value);
QString toString(SourceProbeState value);
QString toString(SourcePickerSurface value);
QString toString(SourcePickerMode value);

// A set of capabilities (eight values: one bit each).
class SourceCapabilities final {
 public:
  SourceCapabilities() = default;
  SourceCapabilities(std::initializer_list<SourceCapability> values);

  bool contains(SourceCapability value) const { return (bits_ & bit(value)) != 0; }
  void insert(SourceCapability value) { bits_ |= bit(value); }
  void remove(SourceCapability value) { bits_ &= static_cast<std::uint8_t>(~bit(value)); }
  bool isEmpty() const { return bits_ == 0; }
  // In declaration order.
  QList<SourceCapability> values() const;

  bool operator==(const SourceCapabilities&) const = default;

 private:
  static std::uint8_t bit(SourceCapability value) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(value)); }
  std::uint8_t bits_ = 0;
};

// The item a YouTube playlist link names.
struct SourceAnchor {
  // The trimmed, non-empty "v" of the link.
  QString mediaId;
  // 1-based "index" of the link; none when missing, not a number or below 1.
  std::optional<int> index;

  bool operator==(const SourceAnchor&) const = default;
};

struct SourceInputHint {
  // The single link for one-link answers, otherwise the whole normalised input.
  QString input;
  SourceInputKind inputKind = SourceInputKind::empty;
  SourceKind sourceKind = SourceKind::unknown;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  SourceInputScope scopeOverride = SourceInputScope::defaultScope;
  std::optional<SourceAnchor> anchor;
  std::optional<QString> searchQuery;
  // Whether an adapter may try the input at all.
  bool isProbeable = false;

  // Input "", nothing known, not probeable.
  static SourceInputHint empty() { return {}; }
  SourceInputHint withScope(SourceInputScope scope) const;

  bool operator==(const SourceInputHint&) const = default;
};

struct SourceBrowseRequest {
  SourceInputHint hint;
  int pageSize = kSourcePageSize;
  // 1-based.
  int pageNumber = 1;
  // The opaque continuation a previous page returned.
  std::optional<QString> cursor;
  std::optional<QString> proxyUrl;

  bool operator==(const SourceBrowseRequest&) const = default;
};

struct SourcePublisher {
  QString name;

  bool operator==(const SourcePublisher&) const = default;
};

struct SourceBrowseEntry {
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  SourceEntryKind kind = SourceEntryKind::media;
  // Video, post, playlist or channel id; "structured:..." for media found on an article page.
  QString id;
  // As listed; for one item the link the user gave; for article media the article's link.
  QString rawUrl;
  QString canonicalUrl;
  QString title;
  std::optional<QString> thumbnail;
  std::optional<SourcePublisher> publisher;
  std::optional<QDateTime> uploadDate;
  // 1-based position in the source.
  int index = 0;
  SourceEntryAvailability availability = SourceEntryAvailability::available;
  std::optional<QString> unavailableReason;
  std::optional<QString> liveStatus;
  std::optional<QDateTime> releaseTimestamp;
  std::optional<QString> availabilityTag;

  bool operator==(const SourceBrowseEntry&) const = default;
};

struct SourcePage {
  QList<SourceBrowseEntry> entries;
  int pageNumber = 1;
  int pageSize = kSourcePageSize;
  std::optional<QString> nextCursor;
  // None: the adapter cannot tell whether more rows follow.
  std::optional<bool> hasMore;

  SourcePage withEntries(QList<SourceBrowseEntry> replaced) const;

  bool operator==(const SourcePage&) const = default;
};

struct SourceBrowseResult {
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  SourceKind kind = SourceKind::unknown;
  SourceStability stability = SourceStability::fixed;
  std::optional<QString> canonicalSourceId;
  QString rawInput;
  std::optional<QString> canonicalSourceUrl;
  // For a search: the query.
  QString title;
  std::optional<QString> description;
  std::optional<QString> thumbnail;
  std::optional<SourcePublisher> publisher;
  // Items of the whole source when known (1 for single media).
  std::optional<qint64> totalCount;
  std::optional<SourceAnchor> anchor;
  // Only on the anchor's page of a playlist.
  std::optional<PlaylistAnchorReconciliation> anchorReconciliation;
  // The anchored item resolved on its own when the loaded ids could not confirm it.
  std::optional<SourceBrowseEntry> anchorEntry;
  SourcePage page;
  SourceCapabilities capabilities;

  bool supports(SourceCapability capability) const { return capabilities.contains(capability); }
  SourceBrowseResult withPage(SourcePage replaced) const;

  bool operator==(const SourceBrowseResult&) const = default;
};

struct SourceSelectionKey {
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  QString id;

  static SourceSelectionKey of(const SourceBrowseEntry& entry) { return {entry.platform, entry.id}; }

  bool operator==(const SourceSelectionKey&) const = default;
};

std::size_t qHash(const SourceSelectionKey& key, std::size_t seed = 0) noexcept;

// The snapshot of one picked item that travels to execution.
struct SourceSelectedEntry {
  SourceSelectionKey key;
  QString rawUrl;
  QString canonicalUrl;
  QString title;
  std::optional<QString> thumbnail;
  // The entry's publisher name.
  std::optional<QString> author;
  int index = 0;
  std::optional<QString> liveStatus;
  std::optional<QDateTime> releaseTimestamp;
  // The entry's availability tag.
  std::optional<QString> availability;
  bool hasStableMediaIdentity = true;
  // The tab the item was picked in.
  SourceInputScope scope = SourceInputScope::defaultScope;

  // The snapshot of a browsed entry picked in `scope`.
  static SourceSelectedEntry fromEntry(const SourceBrowseEntry& entry, SourceInputScope scope);

  bool operator==(const SourceSelectedEntry&) const = default;
};

// The picked items, one per key: the first entry of each key wins, input order kept.
class SourceExplicitSelection final {
 public:
  SourceExplicitSelection() = default;
  explicit SourceExplicitSelection(const QList<SourceSelectedEntry>& entries);

  const QList<SourceSelectedEntry>& entries() const { return entries_; }
  bool isEmpty() const { return entries_.isEmpty(); }

  bool operator==(const SourceExplicitSelection&) const = default;

 private:
  QList<SourceSelectedEntry> entries_;
};

// A sign-in is needed, or the source cannot be loaded. No text form of its own: screens pick
// their texts by kind, and the readable message is the generic one.
class SourceBrowseException final : public core::Exception {
 public:
  SourceBrowseException(SourceBrowseFailureKind kind, QString message);

  SourceBrowseFailureKind kind() const { return kind_; }
  // English, for logs and tests.
  const QString& message() const { return message_; }

  QString typeName() const override;
  // "Instance of 'SourceBrowseException'".
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  SourceBrowseFailureKind kind_;
  QString message_;
};

// One kind of source. No state of its own beyond shared caches; never throws out of probe.
class SourceBrowseAdapter {
 public:
  virtual ~SourceBrowseAdapter();

  // A pure test on the hint's platform, input kind, source kind and probeable flag.
  virtual bool supports(const SourceInputHint& hint) const = 0;
  // Page `request.pageNumber` of `request.hint.input`; failures come back as results.
  virtual QCoro::Task<core::Result<SourceBrowseResult>> probe(SourceBrowseRequest request) = 0;
  // For logs.
  virtual QString adapterName() const = 0;

 protected:
  SourceBrowseAdapter() = default;
};

}  // namespace app::browse
