#pragma once

// The bar of batch operations over the shared selection: how many are selected, and for exactly
// the selected downloads an action makes sense for: pause, resume, retry, add to a playlist,
// rename, move to another folder and delete, plus clearing the selection. Each action goes to the
// downloads notifier, the deletion or a dialog and ends in at most one short message; the
// downloads it handled leave the selection, the rest stays for the next action. Files are only
// ever moved and renamed by the notifier's bulk commands, given ids, a folder and a pattern: the
// bar builds no path itself. Sending to a device is offered only while a transfer service exists.

#include "core/utils/task_forward.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;

namespace app::downloads {
struct DownloadsState;
}

namespace app::download_views {


// What the selection offers, from the live state (in its order).
struct BatchSelectionActions {
  // The selection within the bar's downloads, in the selection's own order.
  QList<qint64> scoped;
  QList<qint64> pausable;
  QList<qint64> resumable;
  QList<qint64> retryable;
  // Completed, with the file on disk.
  QList<qint64> fileIds;
  QList<qint64> deletable;
  // With a transfer service, every selected download when all of them have their file; else none.
  QList<qint64> sendable;

  bool operator==(const BatchSelectionActions&) const = default;
};

BatchSelectionActions batchSelectionActions(const QSet<qint64>& selection, const QList<downloads::DownloadEntity>& scope,
                                            const downloads::DownloadsState& state, bool canSendToDevice = false);

// The selection without the handled ids; the input is not changed.
QSet<qint64> selectionAfterBatchAction(const QSet<qint64>& selection, const QSet<qint64>& handled);

enum class BatchBarAction { pause, resume, retry, sendToDevice, addToPlaylist, rename, move, deleteSelected, trailing, clearSelection, more };

// Narrow below 980 px of action area: icons only, rename and move in the more menu.
inline constexpr int kBatchBarWideWidth = 980;
QList<BatchBarAction> batchBarActions(const BatchSelectionActions& actions, bool wide, bool showDelete, bool hasTrailing);

// A button of the bar: an 18 px icon and, unless compact, the label; tinted or plain.
class BatchActionButton final : public QAbstractButton {
  Q_OBJECT

 public:
  BatchActionButton(QString icon, QString label, std::optional<QColor> tint, bool destructive, bool compact,
                    QWidget* parent = nullptr);
  bool isCompact() const { return compact_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString icon_;
  std::optional<QColor> tint_;
  bool destructive_;
  bool compact_;
  bool hovered_ = false;
};

// The rename pattern dialog: OK is enabled while the trimmed pattern is not empty.
class BatchRenameDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit BatchRenameDialog(QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The trimmed pattern once OK was pressed; none otherwise.
  const std::optional<QString>& pattern() const { return pattern_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Every text the dialog shows, again at each language change.
  void retranslate();

  QLabel* title_ = nullptr;
  QLabel* help_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::optional<QString> pattern_;
};

// Over `context`'s window; the trimmed pattern, or none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> showBatchRenameDialog(QWidget* context);

struct BatchOperationsBarOptions {
  // Inside another toolbar row: no background and no side spacing.
  bool inlineBar = false;
  bool showSelectionCount = true;
  bool showDelete = true;
  // Replaces the clearing of the shared selection.
  std::function<void()> onClearSelection;
  // Placed after delete.
  QPointer<QWidget> trailing;
};

struct BatchOperationsBarServices {
  // The notifier, the shared selection, the staged deletions and the playlist dialog.
  std::shared_ptr<const DownloadActionServices> actions;
  // The system folder picker; none: QFileDialog::getExistingDirectory. Answers a folder or none.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString title)> pickFolder;
  // The rename dialog; none: showBatchRenameDialog.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> askRenamePattern;
};

// The bar's widgets: the count, the scrolling row of action buttons by action, and the more menu
// while it is open.
struct BatchBarWidgets {
  QHBoxLayout* layout = nullptr;
  QLabel* count = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* row = nullptr;
  QHBoxLayout* rowLayout = nullptr;
  QHash<int, QAbstractButton*> buttons;
  QPointer<QMenu> menu;
};

class RefreshOncePerTurn;

class BatchOperationsBar final : public QWidget {
  Q_OBJECT

 public:
  BatchOperationsBar(BatchOperationsBarServices services, BatchOperationsBarOptions options = {},
                     QWidget* parent = nullptr);
  ~BatchOperationsBar() override;

  // The downloads the user sees: only selected ids among them count.
  void setDownloads(QList<downloads::DownloadEntity> downloads);
  const BatchSelectionActions& offered() const { return offered_; }
  // The buttons shown, in order.
  QList<BatchBarAction> shownActions() const { return shown_; }
  QAbstractButton* button(BatchBarAction action) const;
  QLabel* countLabel() const { return widgets_.count; }
  bool isWide() const { return wide_; }
  // The more menu while it is open.
  QMenu* openMenu() const { return widgets_.menu; }

  // The actions as their buttons run them; each finishes after its message.
  QCoro::Task<void> pause();
  QCoro::Task<void> resume();
  QCoro::Task<void> retry();
  QCoro::Task<void> move();
  QCoro::Task<void> rename();
  QCoro::Task<void> deleteSelected();
  QCoro::Task<void> addToPlaylist();
  QCoro::Task<void> sendToDevice();
  void clearSelection();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  // After an action ended (its message shown); tests and hosts wait for it.
  void actionFinished(app::download_views::BatchBarAction action);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QSet<qint64> currentSelection() const;
  void removeFromSelection(const QSet<qint64>& handled);
  void refresh();
  void rebuildButtons();
  void run(BatchBarAction action);
  void showMoreMenu();
  int actionAreaWidth() const;

  BatchOperationsBarServices services_;
  BatchOperationsBarOptions options_;
  QList<downloads::DownloadEntity> downloads_;
  BatchSelectionActions offered_;
  QList<BatchBarAction> shown_;
  bool wide_ = true;
  bool built_ = false;
  BatchBarWidgets widgets_;
  // The notifier's changes refresh the bar once per turn of the event loop.
  std::unique_ptr<RefreshOncePerTurn> downloadsChanged_;
};

}  // namespace app::download_views
