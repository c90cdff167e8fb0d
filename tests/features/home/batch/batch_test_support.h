/*
 * Builds browse results and draft entries in memory with fixed YouTube values, so that a draft can
 * be brought into a wanted state without probing. The builders feed one another: a list is made of
 * media entries, a selection takes the first of them, and a resolution packs list, selection and
 * preset into what a source entry is resolved with. They are inline because several test files
 * include this header.
 */
#pragma once

// Small builders of browse results, picked items and resolved sources for the batch draft tests.

#include "features/home/batch/batch_draft.h"

namespace app::home::batchtest {

inline browse::SourceBrowseEntry mediaEntry(const QString& id, int index = 1) {
  browse::SourceBrowseEntry entry;
  entry.platform = core::VideoPlatform::youtube;
  entry.id = id;
  entry.rawUrl = QStringLiteral("https://www.youtube.com/watch?v=") + id;
  entry.canonicalUrl = entry.rawUrl;
  entry.title = QStringLiteral("Video ") + id;
  entry.index = index;
  return entry;
}

inline browse::SourceBrowseResult playlistResult(const QString& listId, int items) {
  browse::SourceBrowseResult result;
  result.platform = core::VideoPlatform::youtube;
  result.kind = browse::SourceKind::fixedCollection;
  result.canonicalSourceId = listId;
  result.rawInput = QStringLiteral("https://www.youtube.com/playlist?list=") + listId;
  result.title = QStringLiteral("List ") + listId;
  result.totalCount = items;
  for (int at = 0; at < items; ++at) {
    // Ids count from 0 and the index from 1: the first item of "PL1" is "PL1v00000000" with index
    // 1. The list id in front keeps items of different lists apart.
    result.page.entries.append(mediaEntry(listId + QStringLiteral("v") + QString::number(at).rightJustified(8, QLatin1Char('0')), at + 1));
  }
  result.capabilities = browse::SourceCapabilities{browse::SourceCapability::page, browse::SourceCapability::select};
  return result;
}

// Takes the first items of the page. A count above the page size picks the whole page, and 0 gives
// an empty selection.
inline browse::SourceExplicitSelection pick(const browse::SourceBrowseResult& result, int count) {
  QList<browse::SourceSelectedEntry> picked;
  for (int at = 0; at < count && at < result.page.entries.size(); ++at) {
    picked.append(browse::SourceSelectedEntry::fromEntry(result.page.entries.at(at), browse::SourceInputScope::defaultScope));
  }
  return browse::SourceExplicitSelection(picked);
}

inline BatchDirectMediaEntry directEntry(const QString& id, std::optional<QString> mediaId) {
  BatchDirectMediaEntry entry;
  entry.id = id;
  entry.platform = core::VideoPlatform::youtube;
  // The link has to be built before mediaId is moved from on the next line. Without an id the link
  // ends in "unknown" and canonicalMediaId stays empty, which makes the entry an unresolved direct
  // item.
  entry.rawUrl = QStringLiteral("https://youtu.be/") + mediaId.value_or(QStringLiteral("unknown"));
  entry.canonicalMediaId = std::move(mediaId);
  return entry;
}

// The hint says collection whatever the input is, even for plain words, and the entry has neither
// a browse result nor a selection yet.
inline BatchSourceEntry sourceEntry(const QString& id, const QString& input) {
  BatchSourceEntry entry;
  entry.id = id;
  entry.hint.input = input;
  entry.hint.inputKind = browse::SourceInputKind::collection;
  entry.hint.sourceKind = browse::SourceKind::fixedCollection;
  entry.hint.platform = core::VideoPlatform::youtube;
  return entry;
}

inline BatchSourceResolution resolution(const browse::SourceBrowseResult& result, int picked,
                                        const QString& preset = QStringLiteral(R"({"maxResolution":720})")) {
  BatchSourceResolution made;
  made.browseResult = result;
  made.selection = pick(result, picked);
  made.defaultPresetJson = preset;
  return made;
}

}  // namespace app::home::batchtest
