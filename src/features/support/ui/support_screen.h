#pragma once

// The Support destination: a Problems tab with the recent failed downloads folded into one row per
// kind of problem (dismissable, restorable), and a Help tab with quick help (failed downloads,
// settings, tickets) and a contact card (a new ticket, the tickets, a mail with the report). It
// opens on Problems while anything failed, else on Help; a failure arriving later only changes the
// tab's badge.

#include "features/downloads/records/download_entity.h"
#include "features/support/domain/support_report.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace app::controls {
class SegmentedButton;
}
namespace app::settings {
class PreferenceStore;
}

namespace app::support {

// One row per failure group: its headline (the latest title), the platform and the attempts.
class FailureGroupsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kCountRole = Qt::UserRole + 1;
  static constexpr int kKeyRole = Qt::UserRole + 2;

  using QAbstractListModel::QAbstractListModel;
  void setGroups(QList<FailureGroup> groups);
  const QList<FailureGroup>& groups() const { return groups_; }
  void refreshTexts();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<FailureGroup> groups_;
};

class SupportScreen final : public QWidget {
  Q_OBJECT

 public:
  enum class Tab { problems, help };

  struct Dependencies {
    // Where the dismissed failures are kept.
    std::shared_ptr<settings::PreferenceStore> preferences;
    std::function<void()> openTickets;
    std::function<void()> openNewTicket;
    // The contact dialog with the report, in the current language.
    std::function<void()> writeToUs;
    std::function<void()> openSettings;
  };

  SupportScreen(Dependencies deps, QList<downloads::DownloadEntity> downloads, QWidget* parent = nullptr);
  ~SupportScreen() override;
  Q_DISABLE_COPY_MOVE(SupportScreen)

  // The download list changed.
  void setDownloads(QList<downloads::DownloadEntity> downloads);
  Tab tab() const;
  void showTab(Tab tab);
  FailureGroupsModel* groups() const { return groups_; }
  DismissedFailuresNotifier* dismissed() const { return dismissed_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void refreshGroups();
  void dismissSelected();
  void dismissAll();
  void restoreAll();

  Dependencies deps_;
  QList<downloads::DownloadEntity> downloads_;
  DismissedFailuresNotifier* dismissed_ = nullptr;
  FailureGroupsModel* groups_ = nullptr;

  controls::SegmentedButton* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QStackedWidget* problemStates_ = nullptr;
  QLabel* problemsTitle_ = nullptr;
  QLabel* problemsSubtitle_ = nullptr;
  QListView* problemList_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  QPushButton* dismissAll_ = nullptr;
  QPushButton* restore_ = nullptr;
  QLabel* allClearTitle_ = nullptr;
  QLabel* allClearHint_ = nullptr;
  QLabel* helpTitle_ = nullptr;
  QLabel* helpSubtitle_ = nullptr;
  QPushButton* quickFailed_ = nullptr;
  QPushButton* quickSettings_ = nullptr;
  QPushButton* quickTickets_ = nullptr;
  QLabel* contactTitle_ = nullptr;
  QLabel* contactBody_ = nullptr;
  QPushButton* newTicket_ = nullptr;
  QPushButton* listTickets_ = nullptr;
  QPushButton* writeToUs_ = nullptr;
};

}  // namespace app::support
