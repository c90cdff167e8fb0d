#pragma once

// The placeholders the downloads list puts at its top for work that has no download record yet:
// the link the analysis is working on and the running playlist session whose downloads have not
// arrived. Both rows are one plain painted row (title, optional second line, picture or a tinted
// icon box, a spinning status line and an optional cancel button); the texts come from the
// functions below, which the home header uses for its busy label too.

#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_list_items.h"

#include <QtCore/QRectF>
#include <QtCore/QString>

#include <optional>

class QPainter;

namespace app::controls {
class DownloadRowImages;
}

namespace app::download_views {


QString extractionPhaseLabel(ExtractionProvisionalPhase phase);
// The platform's fixed name, else the link's host without a leading "www.", else the link.
QString extractionSourceLabel(const QString& url);
// Host and path ("/" dropped), else the link unchanged.
QString extractionDisplayUrl(const QString& url);
QString playlistSessionBusyLabel(const downloads::PlaylistSession& session);
QString playlistSessionStatusLabel(const downloads::PlaylistSession& session);

// What the plain placeholder row draws.
struct ProvisionalRowContent {
  QString title;
  QString secondary;
  std::optional<QString> thumbnail;
  QString status;
  QString icon;  // Material name
  bool cancellable = false;
  bool playlistLook = false;
  bool lightTitle = false;  // with medium titles: the extraction row's title weighs 400, the session row's 500
};
ProvisionalRowContent extractionProvisionalRowContent(const ExtractionProvisionalItem& item);
ProvisionalRowContent playlistSessionRowContent(const downloads::PlaylistSession& session);

struct ProvisionalRowLayout {
  QRectF row;
  QRectF thumbnail;
  QRectF title;
  std::optional<QRectF> secondary;
  QRectF status;
  bool statusColumn = false;  // 980 px and wider: the status in its own 220 px column
  std::optional<QRectF> cancel;
};

class DownloadProvisionalRow final {
 public:
  DownloadProvisionalRow() = delete;
  static ProvisionalRowLayout layout(const ProvisionalRowContent& content, const DownloadListTheme& look, bool compact,
                                     const QRectF& rect);
  static int heightFor(const ProvisionalRowContent& content, const DownloadListTheme& look, bool compact, double width);
  static void paint(QPainter& painter, const QRectF& rect, const ProvisionalRowContent& content,
                    const DownloadListTheme& look, bool compact, bool focused, bool cancelHovered,
                    controls::DownloadRowImages* images, qint64 spinnerMs);
  // The accessible label: the title, ", " and the status.
  static QString accessibleLabel(const ProvisionalRowContent& content);
};

}  // namespace app::download_views
