#pragma once

// The assistant's history: the device's sessions in recency bands, narrowed by a search text and
// a status filter, with the selected session read in a pane beside the list. A click selects, a
// double click (or the pane's continue action) opens the session in the chat.

#include <QtCore/QAbstractListModel>
#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

#include "core/backend/backend_records.h"
#include "features/assistant/domain/assistant_history.h"

class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace app::assistant {

class AiSessionDetailNotifier;
class AiSessionsNotifier;
class AssistantProviders;
class FadeLevels;

// The bands' headers and the sessions under them, one row each.
class HistoryListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kIsHeaderRole = Qt::UserRole + 1;
  static constexpr int kIdRole = Qt::UserRole + 2;
  static constexpr int kStatusRole = Qt::UserRole + 3;
  static constexpr int kTimeRole = Qt::UserRole + 4;
  static constexpr int kSelectedRole = Qt::UserRole + 5;

  using QAbstractListModel::QAbstractListModel;
  void setGroups(const QList<HistorySessionGroup>& groups, const QDateTime& now, const std::optional<QString>& selected);
  // Only the rows whose look changes are told.
  void setSelected(const std::optional<QString>& selected);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Row {
    bool header = false;
    QString text;
    backend::SessionListResponse session;
    QString time;
  };
  QList<Row> rows_;
  std::optional<QString> selected_;
};

class HistoryPanel final : public QWidget {
  Q_OBJECT

 public:
  struct Dependencies {
    AssistantProviders* providers = nullptr;
    std::function<QDateTime()> now;
  };
  enum class ListState { loading, failed, empty, list };

  HistoryPanel(Dependencies deps, std::function<void(const QString&)> onOpenSession, QWidget* parent = nullptr);
  ~HistoryPanel() override;
  Q_DISABLE_COPY_MOVE(HistoryPanel)

  ListState listState() const { return listState_; }
  HistoryListModel* model() const { return model_; }
  QListView* list() const { return list_; }
  QLineEdit* searchField() const { return search_; }
  QWidget* readingPane() const { return pane_; }
  // The looks on their way (1: selected or under the pointer, 0: not), for the chips of the
  // filter (0 all, 1 active, 2 escalated) and the session cards by id.
  qreal chipSelectionLevel(int chip) const;
  qreal cardHoverLevel(const QString& id) const;
  qreal cardSelectionLevel(const QString& id) const;

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  void listShown();
  void paneShown();

 private:
  void retranslate();
  void restyleChips();
  void refreshList();
  void refreshPane();
  QDateTime now() const;

  Dependencies deps_;
  std::function<void(const QString&)> onOpenSession_;
  std::shared_ptr<AiSessionsNotifier> sessions_;
  std::shared_ptr<AiSessionDetailNotifier> selected_;
  ListState listState_ = ListState::loading;
  QLineEdit* search_ = nullptr;
  QList<QToolButton*> chips_;
  HistoryListModel* model_ = nullptr;
  QListView* list_ = nullptr;
  QStackedWidget* listPages_ = nullptr;
  QWidget* skeleton_ = nullptr;
  QWidget* failed_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* pane_ = nullptr;
  FadeLevels* cardHover_ = nullptr;
  FadeLevels* cardSelection_ = nullptr;
  FadeLevels* chipFade_ = nullptr;
  QString hoveredCard_;
  QString selectedCard_;
};

}  // namespace app::assistant
