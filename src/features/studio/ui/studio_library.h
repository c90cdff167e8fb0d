#pragma once

// The studio's job library: every job of the conversion queue under status tabs, a search and a
// grouping, with the selection's batch bar. The list is one model with a painted delegate: a
// progress tick changes its row, a new job inserts its row, and a changed filter removes and
// inserts rows, so focus, scroll position and selection survive.

#include "features/conversion/public/domain/conversion_job.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace app::conversion {
class ConversionQueueNotifier;
}

namespace app::studio {

class StudioButton;

// Header rows (a group's label and count) followed by their jobs.
class StudioLibraryModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { JobIdRole = Qt::UserRole + 1, HeaderRole, CountRole, SelectedRole };

  StudioLibraryModel(conversion::ConversionQueueNotifier& queue, StudioLibraryChoices& choices,
                     StudioSelectionNotifier& selection, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  bool isHeader(int row) const;
  const conversion::ConversionJob* jobAt(int row) const;
  QModelIndex indexOfJob(const QString& id) const;
  // Ids of the visible finished jobs, in visible order.
  QStringList visibleFinishedIds() const;
  const QList<StudioJobGroup>& groups() const { return groups_; }
  const QList<conversion::ConversionJob>& jobs() const;
  bool hasJobs() const;
  int visibleJobCount() const { return visibleJobs_; }
  // For checks: the day the date groups are counted from.
  void setClock(std::function<QDateTime()> now);
  // Builds the rows again from the queue and the choices (also after a language change).
  void refresh();

 Q_SIGNALS:
  // The rows, the counts or the selection changed: the tabs and bars follow.
  void contentChanged();

 private:
  struct Entry {
    QString key;
    QString jobId;
    QString label;
    int count = 0;
  };
  // A job's search text and the names it was made from: it stands while they do.
  struct CachedSearchText {
    QString jobId;
    QString output;
    QString input;
    StudioSearchText text;
  };
  QList<Entry> buildEntries();
  const QList<StudioSearchText>& searchTexts(const QList<conversion::ConversionJob>& list);
  void apply(QList<Entry> next);
  void applyInPlace(QList<Entry>& next, const QHash<QString, int>& oldRow, const QSet<QString>& nextKeys);
  void onJobChanged(const QString& id);
  void onSelectionChanged();

  QPointer<conversion::ConversionQueueNotifier> queue_;
  StudioLibraryChoices& choices_;
  StudioSelectionNotifier& selection_;
  std::function<QDateTime()> now_;
  QList<Entry> entries_;
  QHash<QString, int> rowOfJob_;
  QHash<QString, qsizetype> queueIndex_;
  QList<CachedSearchText> searchCache_;
  QList<StudioSearchText> searchTexts_;
  QList<StudioJobGroup> groups_;
  QSet<QString> shownSelection_;
  int visibleJobs_ = 0;
};

// What a point of a job row holds.
struct StudioLibraryHit {
  enum class Kind { none, checkbox, button, more } kind = Kind::none;
  StudioJobAction action = StudioJobAction::play;
};

class StudioLibraryDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit StudioLibraryDelegate(StudioLibraryModel& model, QObject* parent = nullptr);
  void setLook(const StudioLook& look) { look_ = look; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  StudioLibraryHit hitAt(const QRect& rowRect, const conversion::ConversionJob& job, const QPoint& point) const;
  // The meta line under the file name and its colour.
  QString metaText(const conversion::ConversionJob& job) const;
  QColor metaColour(const conversion::ConversionJob& job) const;

 Q_SIGNALS:
  void checkboxToggled(const QString& id);
  void actionRequested(const QString& id, StudioJobAction action);
  void moreRequested(const QString& id, QPoint globalPos);

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  QList<QRect> buttonRects(const QRect& rowRect, int count) const;

  StudioLibraryModel& model_;
  StudioLook look_;
};

// The list: Space ticks the current job, Enter runs its first action, the menu key opens all of them.
class StudioLibraryList final : public QListView {
  Q_OBJECT

 public:
  using QListView::QListView;

 Q_SIGNALS:
  void toggleRequested(const QModelIndex& index);
  void activateRequested(const QModelIndex& index);
  void menuRequested(const QModelIndex& index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

struct StudioLibraryDependencies {
  conversion::ConversionQueueNotifier* queue = nullptr;
  StudioLibraryChoices* choices = nullptr;
  StudioSelectionNotifier* selection = nullptr;
  core::Brand brand{};
  // Opens a finished output (the player pages); absent: play is not offered.
  std::function<void(QWidget* context, const conversion::ConversionJob& job)> play;
  // The delete confirmation; absent: the library's own dialog.
  std::function<QCoro::Task<std::optional<bool>>(QWidget* context, int count)> confirmDelete;
};

class StudioLibrary final : public QWidget {
  Q_OBJECT

 public:
  explicit StudioLibrary(StudioLibraryDependencies dependencies, QWidget* parent = nullptr);
  ~StudioLibrary() override;

  void setLook(const StudioLook& look);
  StudioLibraryModel& model() { return *model_; }
  StudioLibraryList* list() const { return list_; }
  QLineEdit* searchField() const { return search_; }
  QWidget* batchBar() const { return batchBar_; }
  QWidget* emptyView() const { return empty_; }
  QWidget* noMatchesView() const;
  // The widget the content region shows now.
  QWidget* content() const;
  QList<QAbstractButton*> statusTabs() const;
  QAbstractButton* groupButton() const;
  QAbstractButton* selectAllButton() const;
  QAbstractButton* removeButton() const;
  QAbstractButton* deleteButton() const;

  // The user's actions, as the rows and bars run them.
  void runAction(const QString& id, StudioJobAction action);
  QCoro::Task<void> removeSelected();
  QCoro::Task<void> deleteSelected();
  QCoro::Task<std::optional<bool>> confirmDelete(int count);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate(bool rebuildRows);
  void render();
  void renderTabs();
  void openMenu(const QString& id, QPoint globalPos);
  QCoro::Task<void> removeOne(QString id, bool deleteFile);
  void showHistoryResult(bool deletedFiles, int done, int requested);

  StudioLibraryDependencies deps_;
  StudioLook look_;
  StudioLibraryModel* model_;
  StudioLibraryDelegate* delegate_;
  QWidget* tabs_;
  QHBoxLayout* tabsLayout_;
  QLineEdit* search_;
  QToolButton* groupBy_;
  QWidget* batchBar_;
  QLabel* batchCount_;
  StudioButton* selectAll_;
  StudioButton* remove_;
  StudioButton* delete_;
  QStackedWidget* content_;
  StudioLibraryList* list_;
  QWidget* empty_;
  QLabel* emptyTitle_;
  QLabel* emptyBody_;
  QLabel* noMatches_;
  QList<StudioStatusFilter> shownTabs_;
};

// Paints the status mark of a job: its icon on a square tinted with its colour.
void paintStudioStatusMark(QPainter& painter, const QRectF& square, conversion::ConversionStatus status,
                           const StudioLook& look, qreal radius, qreal iconSize);

}  // namespace app::studio
