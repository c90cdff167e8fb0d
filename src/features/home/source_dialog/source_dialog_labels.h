#pragma once

// The texts the source download dialog shows for a source and its rows: kind and count lines,
// the handle, the type, published and stream-status columns, and the site icon's address.

#include "features/browse/public/domain/source_browse_contract.h"

#include <QtCore/QString>

#include <optional>

namespace app::home {

enum class SourceStreamSymbol { schedule, live, sync, archive };

struct SourceStreamStatus {
  SourceStreamSymbol symbol = SourceStreamSymbol::archive;
  QString text;
};

struct SourceDialogLabels final {
  SourceDialogLabels() = delete;

  static bool isUpcoming(const browse::SourceBrowseEntry& entry);
  static bool isOpenable(const browse::SourceBrowseEntry& entry);
  static QString entryTitle(const browse::SourceBrowseEntry& entry);
  // The second line of a row; none for a plain media row (and on the streams tab).
  static std::optional<QString> entrySecondLine(const browse::SourceBrowseEntry& entry);
  static QString entryTypeLabel(const browse::SourceBrowseEntry& entry);
  static QString publishedLabel(const browse::SourceBrowseEntry& entry);
  static SourceStreamStatus streamStatus(const browse::SourceBrowseEntry& entry);
  static QString localDateTime(const QDateTime& moment);

  // `openedWithoutResult`: the dialog probed the input itself.
  static QString sourceKindLabel(const browse::SourceBrowseResult& result, bool openedWithoutResult, bool atRoot);
  static QString countLine(const browse::SourceBrowseResult& result);
  static QString endOrMore(const browse::SourcePage& page);
  // The first "@name" path segment of the canonical URL.
  static std::optional<QString> channelHandle(const browse::SourceBrowseResult& result);
  static QString loadedLabel(bool authorRoot, browse::SourceInputScope scope, int count);
  // "/favicon.ico" of an http(s) source with a host; none otherwise.
  static std::optional<QString> faviconUrl(const browse::SourceBrowseResult& result);
  // Pictures are only fetched from https addresses with a host.
  static bool isLoadableImageUrl(const std::optional<QString>& url);
  // Outside text on one line: line breaks and bidi controls dropped, at most 300 characters.
  static QString plainLine(const QString& text);
};

}  // namespace app::home
