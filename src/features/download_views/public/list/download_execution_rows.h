#pragma once

// The list row of a playlist execution, in its two forms: the group form (a stack of up to three
// pictures, the source, the kind and count of media and a composed status, an open button) for an
// execution that stands for many downloads, and the item form for a source run shown as one entry
// (its picture, the platform and status, a detail column with the failure or the live state, and
// a sign-in that retries). Both offer a retry button and the execution's actions menu when the
// list runs actions. Like the other rows it is no widget: the delegate lays it out, paints and
// hit-tests it from values built per paint. The rules behind what it shows are plain functions.

#include "features/download_views/list/download_list_items.h"
#include "features/download_views/list/download_list_style.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

class QMenu;
class QPainter;
class QWidget;

namespace app::controls {
class DownloadRowImages;
}

namespace app::executions {
enum class PlaylistExecutionAction;
}  // namespace app::executions

namespace app::download_views {

class SourceExecutionItemView;

// The status line of the group form, from the session's counts (cancelled, completed, failed)
// and its summary when there is one.
QString executionStatusText(const executions::PlaylistExecutionSession& session, qint64 cancelled, qint64 completed,
                            qint64 failed, const executions::PlaylistExecutionHistorySummary* summary);
// "3 audio files" when every file is audio, "3 images" when every one is an image, else "3 videos".
QString executionMediaLabel(const QList<DownloadRef>& downloads, qint64 count);

// What the group form derives from the session, its downloads and its summary.
struct ExecutionRowFacts {
  qint64 completed = 0;
  qint64 failed = 0;
  qint64 cancelled = 0;
  // The resolved total, else the reported one; none when neither is known.
  std::optional<qint64> total;
  qint64 mediaCount = 0;
  QString sourceUrl;
  bool offerRetry = false;
  bool offerPlay = false;
  bool offerOpenFolder = false;
};
ExecutionRowFacts executionRowFacts(const PlaylistExecutionListItem& item);

// Up to three distinct pictures of the thumbnail stack, the one on top first.
QStringList executionThumbnailSources(const PlaylistExecutionListItem& item);

// One entry of an execution's menu.
struct ExecutionMenuEntry {
  executions::PlaylistExecutionAction action;
  QString label;
  QString icon;
  // In the error colour.
  bool destructive = false;
  // A divider stands before it.
  bool dividerBefore = false;
};
// The actions menu the rows share: pause, resume, retry, play, show in folder, copy link, open in
// the browser, then cancel, remove and (not for a single video) delete files.
QList<ExecutionMenuEntry> executionActionsMenuEntries(const executions::PlaylistExecutionSession& session,
                                                      bool offerRetry, bool offerPlay, bool offerOpenFolder);
// A popup menu of `entries`; choosing one calls `chosen` with its action. The actions are named
// "<prefix><action name>".
QMenu* buildExecutionMenu(const QList<ExecutionMenuEntry>& entries, const QString& objectName, const QString& prefix,
                          const DownloadListTheme& look, QWidget* parent,
                          std::function<void(executions::PlaylistExecutionAction)> chosen);

// The item form's detail column: the failure's title, the recovery note or the scheduled start.
struct SourceExecutionDetail {
  QString text;  // empty: the column stays empty
  bool error = false;
  QString tooltip;
};
SourceExecutionDetail sourceExecutionDetail(const SourceExecutionItemView& view);
// The small icon before the item form's status.
QString liveExecutionStatusIcon(const executions::PlaylistExecutionHistorySummary* summary);

enum class DownloadExecutionRowPart { none, row, open, retry, more, signIn, choose };

struct DownloadExecutionRowInputs {
  const PlaylistExecutionListItem* item = nullptr;
  bool focused = false;
  bool hovered = false;
  bool compact = false;
  // The list runs execution actions: the retry button and the menu show.
  bool withActions = false;
  // The list retries failed items after a sign-in and a sign-in dialog exists.
  bool signInRetry = false;
  // A sign-in for this execution is open.
  bool signingIn = false;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  DownloadExecutionRowPart hoveredPart = DownloadExecutionRowPart::none;
  DownloadExecutionRowPart pressedPart = DownloadExecutionRowPart::none;
};

// In the row's real coordinates (mirrored for a right-to-left row).
struct DownloadExecutionRowLayout {
  bool itemForm = false;
  QRectF row;
  QRectF thumbnail;
  QRectF title;
  QRectF metadata;
  std::optional<QRectF> detail;
  std::optional<QRectF> signIn;
  std::optional<QRectF> choose;
  std::optional<QRectF> retry;
  std::optional<QRectF> more;
  // The group form's open button; the item form keeps an empty lane there.
  std::optional<QRectF> open;
};

class DownloadPlaylistExecutionRow final {
 public:
  DownloadPlaylistExecutionRow() = delete;

  static bool isItemForm(const executions::PlaylistExecutionSession& session) {
    return session.projectsAsHistoryItem();
  }
  static DownloadExecutionRowLayout layout(const DownloadExecutionRowInputs& inputs, const DownloadListTheme& look,
                                           const QRectF& rect);
  static int heightFor(const DownloadExecutionRowInputs& inputs, const DownloadListTheme& look);
  static void paint(QPainter& painter, const QRectF& rect, const DownloadExecutionRowInputs& inputs,
                    const DownloadListTheme& look, controls::DownloadRowImages* images);
  static DownloadExecutionRowPart hitTest(const DownloadExecutionRowLayout& layout, const QPointF& point);
  // The title of either form.
  static QString title(const DownloadExecutionRowInputs& inputs);
  // The group form's composed status, or the item form's status label.
  static QString statusText(const DownloadExecutionRowInputs& inputs);
  // The title, ", " and the status.
  static QString accessibleLabel(const DownloadExecutionRowInputs& inputs);
  // The item form offers a sign-in that retries.
  static bool offersSignIn(const DownloadExecutionRowInputs& inputs);
  // Whether a press on the retry button goes through the sign-in.
  static bool retrySignsIn(const DownloadExecutionRowInputs& inputs) { return offersSignIn(inputs); }
  static std::optional<QString> tooltip(const DownloadExecutionRowInputs& inputs, DownloadExecutionRowPart part);
};

}  // namespace app::download_views
