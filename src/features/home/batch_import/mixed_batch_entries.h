#pragma once

// The entry list of the mixed batch import: one painted row per draft entry, in draft order. The
// rows are plain values made from the dialog's state (`MixedBatchRow`), held by a list model that
// changes only the rows whose values changed, drawn by a delegate and driven by a view whose
// keyboard focus walks the row's actions (Tab, Shift+Tab, arrows; Space and Enter press).

#include "core/platform/video_platform.h"
#include "features/home/batch/batch_draft_session_controller.h"
#include "features/home/batch/source_browse_submissions.h"
#include "widgets/theme/scaled_font_cache.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <optional>

namespace app::controls {
class DownloadRowImages;
}

namespace app::home {

enum class MixedBatchRowAction {
  choose,
  edit,
  retry,
  remove,
  folderToggle,
  folderRename,
  playlistToggle,
  playlistRename
};

struct MixedBatchRowButton {
  MixedBatchRowAction action = MixedBatchRowAction::remove;
  bool enabled = true;
  bool operator==(const MixedBatchRowButton&) const = default;
};

// A library folder or player playlist line of a source row.
struct MixedBatchOrganizationLine {
  bool checked = false;
  bool enabled = true;
  QString label;
  QString name;
  bool operator==(const MixedBatchOrganizationLine&) const = default;
};

struct MixedBatchRow {
  QString id;
  bool source = false;
  // "mixed-batch-direct-<id>" or "mixed-batch-source-<id>".
  QString identifier;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  QString title;
  QString status;
  QString thumbnail;
  int height = 74;
  // In reading order; the remove button is always last.
  QList<MixedBatchRowButton> buttons;
  std::optional<MixedBatchOrganizationLine> folder;
  std::optional<MixedBatchOrganizationLine> playlist;

  // The row's actions in keyboard order: buttons, then the organisation lines.
  QList<MixedBatchRowButton> focusOrder() const;
  bool operator==(const MixedBatchRow&) const = default;
};

// What the rows are made from: the dialog's state at one moment.
struct MixedBatchRowInputs {
  const BatchDraftSessionSnapshot* snapshot = nullptr;
  const QHash<QString, SourceBrowseDownloadSubmission>* submissions = nullptr;
  bool busy = false;
  bool customFolder = false;
  QString appName;
};

QList<MixedBatchRow> mixedBatchRows(const MixedBatchRowInputs& inputs);
MixedBatchRow mixedBatchRowFor(const BatchDraftEntry& entry, const MixedBatchRowInputs& inputs);
// The tooltip or caption of a row action.
QString mixedBatchActionText(MixedBatchRowAction action, bool source);

class MixedBatchEntriesModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { identifierRole = Qt::UserRole + 1 };

  explicit MixedBatchEntriesModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const MixedBatchRow& row(int at) const { return rows_.at(at); }
  const QList<MixedBatchRow>& rows() const { return rows_; }
  int indexOf(const QString& id) const { return index_.value(id, -1); }
  // Keeps the rows whose values did not change: same ids only change rows, a removal removes one
  // row, new ids at the end are inserted; anything else resets.
  void setRows(QList<MixedBatchRow> rows);

  // How many rows the last setRows reported changed (the bench reads it).
  int lastChangedRows() const { return lastChanged_; }

 private:
  void reindex();

  QList<MixedBatchRow> rows_;
  QHash<QString, int> index_;
  int lastChanged_ = 0;
};

class MixedBatchEntriesView;

class MixedBatchEntryDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  MixedBatchEntryDelegate(MixedBatchEntriesView* view, controls::DownloadRowImages* images);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Where each action of `row` lies inside `rect`, mirrored for right to left.
  static QList<std::pair<MixedBatchRowAction, QRect>> actionRects(const MixedBatchRow& row, const QRect& rect,
                                                                  Qt::LayoutDirection direction,
                                                                  const QFontMetrics& metrics);

 private:
  MixedBatchEntriesView* view_;
  controls::DownloadRowImages* images_;
  // The second line's font.
  app::theme::ScaledFontCache smallFont_{0.88};
};

class MixedBatchEntriesView final : public QListView {
  Q_OBJECT

 public:
  explicit MixedBatchEntriesView(QWidget* parent = nullptr);

  void setEntriesModel(MixedBatchEntriesModel* model);
  MixedBatchEntriesModel* entriesModel() const { return model_; }
  // The action with the keyboard focus in the current row (its place in focusOrder), or -1.
  int focusedAction() const { return focusedAction_; }
  void setFocusedAction(int row, int action);
  std::optional<std::pair<int, MixedBatchRowAction>> hoveredAction() const { return hovered_; }
  // The action under `pos` (viewport coordinates), with its row.
  std::optional<std::pair<int, MixedBatchRowAction>> actionAt(const QPoint& pos) const;
  // Presses an action as a click would; ignored when the row lacks it or it is inactive.
  void press(int row, MixedBatchRowAction action);

 Q_SIGNALS:
  void actionTriggered(const QString& id, MixedBatchRowAction action);

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void repaintRow(int row);
  // Moves the focus one action on; false when it left the list's ends.
  bool stepFocus(bool next);

  QPointer<MixedBatchEntriesModel> model_;
  int focusedAction_ = -1;
  std::optional<std::pair<int, MixedBatchRowAction>> hovered_;
  std::optional<std::pair<int, MixedBatchRowAction>> pressed_;
};

}  // namespace app::home
