#pragma once

// The editable list behind the mixed batch import: each pasted line is either one media item or a
// source still to be probed and picked from. Nothing here is stored; entries are values replaced
// under their id as probing and selection go on, and the counts tell the dialog whether the batch
// can start, how many items it downloads and how many executions it creates.

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/platform/video_platform.h"
#include "features/browse/public/domain/source_browse_contract.h"
#include "features/executions/public/domain/source_execution_models.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace app::home {

struct BatchDirectMediaEntry {
  QString id;
  QString rawUrl;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  std::optional<QString> canonicalMediaId;
  std::optional<QString> canonicalUrl;
  std::optional<QString> title;
  std::optional<QString> author;
  std::optional<QString> thumbnail;
  std::optional<QString> liveStatus;
  std::optional<QDateTime> scheduledStartAt;
  std::optional<QString> availability;

  bool hasStableCanonicalMediaId() const { return canonicalMediaId && !canonicalMediaId->trimmed().isEmpty(); }
  bool operator==(const BatchDirectMediaEntry&) const = default;
};

using SourceItemPresets = QHash<browse::SourceSelectionKey, QString>;

struct BatchSourceResolution {
  browse::SourceBrowseResult browseResult;
  browse::SourceExplicitSelection selection;
  QString defaultPresetJson;
  executions::SourceExecutionOrganizationRequest organization;
  SourceItemPresets requestedPresetByItem;
  browse::SourceInputScope scope = browse::SourceInputScope::defaultScope;

  BatchSourceResolution copyWith(executions::SourceExecutionOrganizationRequest replaced) const;
  bool operator==(const BatchSourceResolution&) const = default;
};

struct BatchSourceEntry {
  QString id;
  browse::SourceInputHint hint;
  std::optional<browse::SourceBrowseResult> browseResult;
  std::optional<BatchSourceResolution> resolution;
  // The single item the input also names (a video link inside a playlist).
  std::optional<BatchDirectMediaEntry> directMedia;
  // The browse result is a placeholder until a real probe replaces it.
  bool needsPlaylistLoad = false;

  // The named item, while the source stands for just that item.
  std::optional<BatchDirectMediaEntry> directSelection() const;
  BatchSourceEntry resolve(BatchSourceResolution chosen) const;
  bool operator==(const BatchSourceEntry&) const = default;
};

using BatchDraftEntry = std::variant<BatchDirectMediaEntry, BatchSourceEntry>;

const QString& batchEntryId(const BatchDraftEntry& entry);
// A direct entry's link, a source entry's raw input.
const QString& batchEntryInput(const BatchDraftEntry& entry);

class BatchDraft final {
 public:
  BatchDraft() = default;

  // Not dirty; refused as a whole when any entry is.
  static core::Result<BatchDraft> seed(const QList<BatchDraftEntry>& entries);

  static core::Result<void> validate(const BatchDraftEntry& entry);
  core::Result<void> add(BatchDraftEntry entry, bool markDirty = true);
  // Probing results are not user edits: the draft stays as dirty as it was.
  core::Result<void> replace(const QString& id, BatchDraftEntry entry);
  core::Result<void> resolveSource(const QString& id, BatchSourceResolution resolution);
  bool remove(const QString& id);

  const QList<BatchDraftEntry>& entries() const { return entries_; }
  const BatchDraftEntry* find(const QString& id) const;
  bool contains(const QString& id) const { return index_.contains(id); }
  bool isDirty() const { return dirty_; }

  // Entries with a source standing for its own single item replaced by that item.
  QList<BatchDraftEntry> acceptanceEntries() const;
  static bool isStartable(const BatchDraftEntry& entry);
  int selectedItemCount() const;
  bool canAccept() const { return selectedItemCount() > 0; }
  int projectedExecutionCount() const;
  int skippedEntryCount() const;
  bool hasUnresolvedDirectMedia() const;

 private:
  void reindex();

  QList<BatchDraftEntry> entries_;
  QHash<QString, qsizetype> index_;
  bool dirty_ = false;
};

// A line the routing refused; `inputIndex` counts from the caller's offset.
class BatchDraftRoutingException final : public core::Exception {
 public:
  BatchDraftRoutingException(QString code, int inputIndex);

  const QString& code() const { return code_; }
  int inputIndex() const { return inputIndex_; }

  QString typeName() const override;
  // "BatchDraftRoutingException(<code>, <index>)"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString code_;
  int inputIndex_;
};

struct BatchDraftRoutingResult {
  BatchDraft draft;
  int duplicateCount = 0;
};

class BatchDraftRoutingService final {
 public:
  using Classify = std::function<browse::SourceInputHint(const QString& input)>;
  using EntryId = std::function<QString(int index, const browse::SourceInputHint& hint)>;

  explicit BatchDraftRoutingService(Classify classify, EntryId entryId = &BatchDraftRoutingService::defaultEntryId);

  // "batch-entry-<index + 1>".
  static QString defaultEntryId(int index, const browse::SourceInputHint& hint);
  // The key two inputs are duplicates by: the normalised link, else the trimmed text.
  static QString duplicateKey(const QString& input);

  // All or nothing: a refused line leaves no draft.
  core::Result<BatchDraftRoutingResult> route(const QStringList& lines, const QStringList& excludedInputs = {},
                                              int sourceIndexOffset = 0) const;

 private:
  Classify classify_;
  EntryId entryId_;
};

}  // namespace app::home
