#pragma once

// The author lists of the search sheet (TikTok authors, Instagram profiles) as one model and one
// painting delegate: a round avatar (a person on a coloured disc until its picture is ready, or
// for good when it fails), the name and handle, for TikTok the followers, videos and a lock for a
// private account, and at the end the follow button in its state or, when the row is picked, a
// chevron. No row holds a widget, so a long list costs only the rows in sight.

#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QTimer>
#include <QtWidgets/QStyledItemDelegate>

#include <optional>

class QAbstractItemView;

namespace app::controls {
class DownloadRowImages;
}

namespace app::explore {

class AuthorResultsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  // `none`: the row has no follow button (it is picked, or nothing).
  enum class FollowState { none, follow, busy, following, privateAccount };
  enum Role { NameRole = Qt::UserRole + 1, FollowNameRole, FollowStateRole };

  struct Row {
    // The stable names tests and tools find a row and its follow button by.
    QString name;
    QString followName;
    QString followKey;
    QString title;
    QString handle;
    QString accessibleName;
    std::optional<qint64> followers;
    std::optional<qint64> videos;
    bool verified = false;
    bool privateAccount = false;
    // An https picture with a host, or empty.
    QString avatarUrl;
    // The http(s) link a pick hands back; empty: the row is not picked.
    QString link;
    following::ChannelInfo description;
    FollowState follow = FollowState::none;
  };

  explicit AuthorResultsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  // Rows that continue the shown ones (a further page) are appended, the same rows are updated in
  // place, anything else replaces the list.
  void setRows(QList<Row> rows);
  const Row* rowAt(int row) const;
  int rowOfName(const QString& name) const;
  int rowOfFollowName(const QString& followName) const;
  bool anyBusy() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<Row> rows_;
};

// Only an https address with a host is fetched for an avatar.
QString fetchableAvatar(const std::optional<QString>& address);

class AuthorResultDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kAvatar = 52;
  static constexpr int kRowHeight = kAvatar + 16;
  static constexpr QSize kFollowButton{128, 32};

  struct Geometry {
    QRect avatar;
    QRect text;
    // The follow button, or the chevron.
    QRect trailing;
  };
  static Geometry geometryOf(const QRect& rect, bool followButton, Qt::LayoutDirection direction);

  AuthorResultDelegate(QAbstractItemView* view, controls::DownloadRowImages* images, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 Q_SIGNALS:
  // A click on a row's enabled follow button, or elsewhere on the row.
  void followTriggered(int row);
  void rowTriggered(int row);

 private:
  void paintFollow(QPainter& p, const QRect& box, AuthorResultsModel::FollowState state, const QFont& font) const;
  void spinTick();

  QAbstractItemView* view_;
  controls::DownloadRowImages* images_;
  QTimer spin_;
  mutable bool spinning_ = false;
  int spinAngle_ = 0;
};

}  // namespace app::explore
