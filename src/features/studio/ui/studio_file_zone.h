/*
 * Declares the widgets through which files enter the process view, plus the list model behind the
 * batch list. Data comes in through the set functions, colours and layout through setLook, and
 * wording through retranslate. User actions leave as Qt signals that carry a request, a list of
 * paths or a row index. The private fields hold the last values received, so painting and text
 * need no call back to the sender.
 */
#pragma once

// Step 1 of the process view: the file zone (a drop target with pick actions, then the chosen
// file's summary), the batch toggle, and the numbered batch list. They keep no state: the studio
// state sets them and hears their actions.

#include "features/conversion/public/domain/media_info.h"
#include "features/studio/ui/studio_controls.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QStringList>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>

#include <optional>

// Only pointers to these classes appear below, so forward declarations are enough. StudioLook and
// MediaInfo are held by value and need their full headers.
class QLabel;
class QListView;
class QVBoxLayout;

namespace app::controls {
class ProgressRing;
}
namespace app::download_views {
class OverflowTooltipText;
}

namespace app::studio {

// The paths a drop carries, in drop order: local files only.
QStringList droppedPaths(const QMimeData* data);
// The zone's meta line: extension, size, quality and duration, joined by "  •  ".
QString fileMetaText(const QString& path, qint64 bytes, const std::optional<conversion::MediaInfo>& info);
// Audio track, image or film, by extension.
controls::AppGlyph fileKindGlyph(const QString& path);

class FileZone final : public QFrame {
  Q_OBJECT

 public:
  explicit FileZone(QWidget* parent = nullptr);
  // An absent filePath means no file at all, which stays distinct from a path that is an empty
  // string. The same holds for info, which can be absent while a path is set.
  void set(const std::optional<QString>& filePath, qint64 fileBytes, bool dragOver, bool probing,
           const std::optional<conversion::MediaInfo>& info);
  void setLook(const StudioLook& look);
  void retranslate();
  QString metaText() const;
  QString shownName() const;

 Q_SIGNALS:
  void pickRequested();
  void pickFromHomeRequested();
  void clearRequested();
  void dragChanged(bool over);
  void dropped(QStringList paths);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void refresh();

  std::optional<QString> filePath_;
  qint64 fileBytes_ = 0;
  bool dragOver_ = false;
  bool probing_ = false;
  std::optional<conversion::MediaInfo> info_;
  StudioLook look_;
  // These pointers have no initialiser, so the constructor has to assign them before anything
  // reads them.
  QVBoxLayout* faces_;
  QWidget* emptyFace_;
  QWidget* fileFace_;
  QLabel* emptyTitle_;
  QLabel* emptyHint_;
  StudioButton* choose_;
  StudioButton* fromHome_;
  download_views::OverflowTooltipText* name_;
  QLabel* meta_;
  controls::ProgressRing* spinner_;
  StudioButton* replace_;
  StudioButton* remove_;
};

// Declares no signals of its own: presses and state changes are reported by the clicked and
// toggled signals inherited from QAbstractButton.
class BatchToggle final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit BatchToggle(QWidget* parent = nullptr);
  void setLook(const StudioLook& look);
  void retranslate();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  StudioLook look_;
};

class BatchPathsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  void setPaths(const QStringList& paths);
  int rowCount(const QModelIndex& parent = {}) const override;
  // Role has no default here, unlike in the base class, so a call through this type must name one.
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QStringList paths_;
};

class BatchList final : public QFrame {
  Q_OBJECT

 public:
  explicit BatchList(QWidget* parent = nullptr);
  void set(const QStringList& paths, bool running);
  void setLook(const StudioLook& look);
  void retranslate();
  QListView* view() const { return view_; }
  QString countText() const;

 Q_SIGNALS:
  void addFilesRequested();
  void addFromHomeRequested();
  // Carries a row position rather than a path, so two rows with equal paths would still be told
  // apart.
  void removeRequested(int index);
  void pathsDropped(QStringList paths);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Qt calls this only for objects on which the list was installed as a filter; returning true
  // keeps the event from its target.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStringList paths_;
  bool running_ = false;
  StudioLook look_;
  BatchPathsModel* model_;
  QListView* view_;
  QLabel* empty_;
  StudioButton* add_;
  StudioButton* fromHome_;
  QLabel* count_;
};

}  // namespace app::studio
