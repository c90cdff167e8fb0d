#pragma once

// What the quick download sheet shows, as plain values: its quality rows, the size estimate, the
// save location line and byte counts. The sheet's widgets only draw these.

#include "features/download_views/options/quick_download_selection.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::download_views {

struct QuickDownloadDefaults final {
  QuickDownloadDefaults() = delete;

  // Only for "mp3" with kbps above 0 and a known duration above 0: kbps x whole milliseconds / 8,
  // halves away from zero.
  static std::optional<qint64> estimateMp3Bytes(qint64 kbps, std::optional<downloads::Duration> duration, const QString& format);
};

// One option row of the basic page.
struct QuickOptionRow {
  enum class Action { none, bestVideo, height, audioQuality };

  QString title;
  QString tag;
  QString trailing;
  bool selected = false;
  bool enabled = true;
  Action action = Action::none;
  int height = 0;
  settings::AudioQualityChoice audio;

  bool operator==(const QuickOptionRow&) const = default;
  // "quick-download-quality-" and the title.
  QString identifier() const { return QStringLiteral("quick-download-quality-") + title; }
  // The tag and the trailing text joined by ", "; empty when both are.
  QString value() const;
};

struct QuickDownloadSheetModel final {
  QuickDownloadSheetModel() = delete;

  // "wav" and "flac" after trimming, lower-casing and "aac" -> "m4a".
  static bool isLossless(const QString& audioFormat);
  // None in batch mode; else the best native rate of the raw streams of the format.
  static std::optional<double> nativeAudioKbps(const QuickDownloadSheetState& state, const downloads::VideoInfo& info);
  // The selected audio quality, capped at what the source delivers.
  static settings::AudioQualityChoice effectiveAudioQuality(const QuickDownloadSheetState& state, const downloads::VideoInfo& info);
  static QList<settings::AudioQualityChoice> audioChoices(const QuickDownloadSheetState& state, const downloads::VideoInfo& info);
  // The rows of the current mode (none in subtitle mode).
  static QList<QuickOptionRow> qualityRows(const QuickDownloadSheetState& state, const downloads::VideoInfo& info);
  // The tag of a height row: "8K", "4K", "2K", the 1080 text, "HD", or empty.
  static QString heightTag(int height);
  static std::optional<qint64> sizeEstimate(const QuickDownloadSheetState& state, const downloads::VideoInfo& info);
  // Divided by 1024 up to four times; one decimal from 10 on, two below ("1.50 KB", "500.0 B");
  // "0 B" for nothing.
  static QString byteCount(qint64 bytes);
  // Space is short when both are known and the free bytes are fewer.
  static bool spaceIsShort(std::optional<qint64> freeBytes, std::optional<qint64> estimate);
  // The line under the save path: the warning, free space and estimate, joined by " · ". Byte
  // counts are isolated left-to-right in a right-to-left layout.
  static QString spaceLine(std::optional<qint64> freeBytes, std::optional<qint64> estimate, bool rightToLeft);
};

}  // namespace app::download_views
