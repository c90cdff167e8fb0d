#pragma once

// The media panel's card pictures: fetched through the application's image cache and decoded off
// the UI thread no wider than the widest card's picture box in the panel's device pixels, and at
// most 480 pixels wide. A card shows nothing while its picture loads or when it
// cannot be loaded; `ready` tells the panel when one can be drawn.

#include "features/browser/domain/capture/intercepted_media.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <optional>

namespace app::browser {

class MediaSniffThumbnails final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDecodeWidth = 480;

  // `parent`: the panel the pictures are shown in; its pixel ratio sets their decode width.
  explicit MediaSniffThumbnails(QObject* parent = nullptr);

  // The width a picture is decoded at for a panel of `devicePixelRatio`: enough to fill the widest
  // card's picture box without scaling up, never above kDecodeWidth.
  static int decodeWidthFor(qreal devicePixelRatio);

  // The row's picture address: its trimmed thumbnail when that is an http(s) address.
  static std::optional<QUrl> thumbnailUrl(const UnifiedMediaItem& row);

  // The decoded picture; a null image while it loads (the first ask starts it) or after it failed.
  QImage image(const QUrl& url);
  bool hasFailed(const QUrl& url) const { return failed_.contains(url.toString(QUrl::FullyEncoded)); }

 Q_SIGNALS:
  void ready(const QUrl& url);

 private:
  void decoded(const QString& key, const QImage& image);

  QHash<QString, QImage> images_;
  QSet<QString> loading_;
  QSet<QString> failed_;
};

}  // namespace app::browser
