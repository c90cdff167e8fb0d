#pragma once

// The team messages panel at the end edge of the main window: a header with the support hours, the
// timeline with the ideas below it, and the composer; and the window strip's button that opens and
// closes it with the unread count. The panel's view exists only while it is shown.

#include "core/backend/backend_records.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/domain/messages_timeline.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;

namespace app::core {
class AppUpdateNotifier;
}
namespace app::support {
class SupportLocalNotifier;
}

namespace app::messages {

class MessagesComposer;
struct MessagesComposerDependencies;
class MessagesTimelineDelegate;

// The body's rows: the load-failed and empty rows, the timeline, then the ideas.
class MessagesTimelineModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class RowKind { loadFailed, empty, bubble, system, linked, ideasTitle, idea };
  struct Row {
    RowKind kind = RowKind::system;
    TimelineRow line;
    // An idea: its words quoted, the ladder text, the grouped and people texts (empty when absent).
    QStringList ideaLines;
    bool operator==(const Row&) const = default;
  };
  static constexpr int kKindRole = Qt::UserRole + 1;
  static constexpr int kExpandedRole = Qt::UserRole + 2;

  using QAbstractListModel::QAbstractListModel;

  // Rows that stay in front are kept; a longer list only appends.
  void setRows(QList<Row> rows);
  const QList<Row>& rows() const { return rows_; }
  // A linked line's explanation, shown or hidden.
  void toggleExpanded(int row);
  bool expanded(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<Row> rows_;
  QList<bool> expanded_;
};

struct MessagesPanelDependencies {
  MessagesPanelNotifier* panel = nullptr;
  ConversationNotifier* conversation = nullptr;
  MessagesLastReadNotifier* lastRead = nullptr;
  HasAnyConversationProvider* hasConversation = nullptr;
  support::SupportLocalNotifier* local = nullptr;
  // The latest update check; the crash-fix line offers the update while it says one is there.
  QPointer<const core::AppUpdateNotifier> updates;
  // Opens the update offer over `parent`.
  std::function<void(QWidget* parent)> showUpdate;
  MyIdeasProvider::Fetch ideas;
  // The incident feed as cached now, and a fresh fetch of it (changes arrive through feedChanged).
  std::function<backend::IncidentFeedDto()> feed;
  std::function<void()> refreshFeed;
  // The support window of today as minutes of the local day (start, end); none when unknown.
  std::function<std::optional<std::pair<int, int>>(const backend::IncidentFeedDto&)> supportWindow;
  std::function<QString(const QString& site)> siteLabel;
  // A crash-signal line's text.
  std::function<std::optional<QString>(const support::LocalLine&)> crashLineText;
  // What the composer under the body works with; none: the panel has no composer.
  std::shared_ptr<MessagesComposerDependencies> composer;
};

class MessagesPanel final : public QWidget {
  Q_OBJECT

 public:
  explicit MessagesPanel(MessagesPanelDependencies dependencies, QWidget* parent = nullptr);
  ~MessagesPanel() override;
  Q_DISABLE_COPY_MOVE(MessagesPanel)

  MessagesTimelineModel& model() { return model_; }
  QListView* timeline() const { return list_; }
  QLabel* subtitle() const { return subtitle_; }
  MessagesComposer* composer() const { return composer_; }
  MyIdeasProvider* ideas() const { return ideas_.get(); }
  bool showsProgress() const;
  // The selected words of a message in the timeline (empty when none), and where a row's message
  // words are in the timeline's viewport (empty for rows without them).
  QString selectedText() const;
  QRect messageTextRect(int row) const;
  // The feed changed: the header's hours and the linked lines again.
  void feedChanged();
  void rebuild();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void placeRowWidgets();

  MessagesPanelDependencies deps_;
  MessagesTimelineModel model_;
  std::unique_ptr<MyIdeasProvider> ideas_;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QToolButton* close_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QListView* list_ = nullptr;
  MessagesTimelineDelegate* delegate_ = nullptr;
  MessagesComposer* composer_ = nullptr;
};

class MessagesStripButton final : public QPushButton {
  Q_OBJECT

 public:
  MessagesStripButton(MessagesEnabledProvider& enabled, MessagesPanelNotifier& panel, MessagesUnreadProvider& unread,
                      QWidget* parent = nullptr);
  Q_DISABLE_COPY_MOVE(MessagesStripButton)

  QLabel* badge() const { return badge_; }
  // "99+" above 99.
  static QString badgeText(int count);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  MessagesEnabledProvider& enabled_;
  MessagesPanelNotifier& panel_;
  MessagesUnreadProvider& unread_;
  QLabel* icon_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* badge_ = nullptr;
};

}  // namespace app::messages
