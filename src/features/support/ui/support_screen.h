#pragma once

// The Support destination: a Problems tab with the recent failed downloads folded into one entry
// per kind of problem, each with its diagnosis and the actions that fit it (sign in through the
// browser, retry, the settings page that can fix it, a prepared ticket, dismiss), and a Help tab
// with quick help, the FAQ and a contact card. It opens on Problems while anything failed, else on
// Help; a failure arriving later only changes the tab's badge.

#include "core/config/brand_config.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"
#include "features/support/domain/support_report.h"
#include "features/support/ui/failure_entry.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QBoxLayout;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QVariantAnimation;

namespace app::controls {
class SegmentedButton;
}
namespace app::preferences {
class PreferenceStore;
}
namespace app::support {

class ErrorDiagnosticsNotifier;

class FailureEntryDelegate;
class SupportFaqFocusProvider;
class SupportFaqSection;

// One row per failure group; the entry each row shows is derived when first asked for.
class FailureGroupsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kCountRole = Qt::UserRole + 1;
  static constexpr int kKeyRole = Qt::UserRole + 2;
  static constexpr int kDismissTipRole = Qt::UserRole + 20;
  static constexpr int kToggleTipRole = Qt::UserRole + 21;

  using QAbstractListModel::QAbstractListModel;
  // A row that appears first in the list is created expanded; rows keep their state by the id of
  // their latest download.
  void setGroups(QList<FailureGroup> groups);
  const QList<FailureGroup>& groups() const { return groups_; }
  void setDiagnostics(std::shared_ptr<support::ErrorDiagnosticsNotifier> diagnostics);
  void setCookiePlatforms(QStringList platforms);
  // The texts again, after a change of language.
  void refreshTexts();
  const FailureEntry* entry(int row) const;
  bool isExpanded(int row) const;
  void toggleExpanded(int row);
  support::ErrorDiagnosis diagnose(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void forgetEntries();

  QList<FailureGroup> groups_;
  std::shared_ptr<support::ErrorDiagnosticsNotifier> diagnostics_;
  QStringList cookiePlatforms_;
  mutable QHash<int, FailureEntry> entries_;
  QSet<qint64> known_;
  QSet<qint64> expanded_;
};

class SupportScreen final : public QWidget {
  Q_OBJECT

 public:
  enum class Tab { problems, help };

  struct Dependencies {
    // Where the dismissed failures are kept.
    std::shared_ptr<preferences::PreferenceStore> preferences;
    std::function<void()> openTickets;
    std::function<void()> openNewTicket;
    // The contact dialog with the report, in the current language.
    std::function<void()> writeToUs;
    std::function<void()> openSettings;
    // The diagnoses of the failures; plain ones when none is given.
    std::shared_ptr<support::ErrorDiagnosticsNotifier> diagnostics;
    // The built-in browser at an address.
    std::function<void(const QString& url)> openInBrowser;
    // Retries a download; true when it started again.
    std::function<QCoro::Task<bool>(qint64 id)> retry;
    // The settings destination at a page.
    std::function<void(settings::SettingsSection section)> openSettingsSection;
    // The create-ticket dialog with a subject, a message and the category "technical".
    std::function<void(const QString& subject, const QString& message)> openPreparedTicket;
    // A short information toast.
    std::function<void(const QString& text)> notify;
    // The entry other parts ask the FAQ to open (may be null).
    SupportFaqFocusProvider* faqFocus = nullptr;
    // Called each time the screen is shown (the stored cookies are read again then).
    std::function<void()> shown;
    // The look; the brand shown by the theme when none is given.
    std::optional<core::Brand> brand;
  };

  SupportScreen(Dependencies deps, QList<downloads::DownloadEntity> downloads, QWidget* parent = nullptr);
  ~SupportScreen() override;
  Q_DISABLE_COPY_MOVE(SupportScreen)

  // The download list changed.
  void setDownloads(QList<downloads::DownloadEntity> downloads);
  // The platform texts of the stored cookies changed.
  void setCookiePlatforms(QStringList platforms);
  Tab tab() const;
  void showTab(Tab tab);
  FailureGroupsModel* groups() const { return groups_; }
  DismissedFailuresNotifier* dismissed() const { return dismissed_; }
  QListView* failureList() const { return problemList_; }
  FailureEntryDelegate* failureDelegate() const { return delegate_; }
  SupportFaqSection* faq() const { return faq_; }
  QScrollArea* helpScroll() const { return helpScroll_; }
  // What a click on an entry's part does.
  void activate(int row, FailureHit hit);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void refreshGroups();
  void dismissRows(const QList<int>& rows);
  void dismissAll();
  void restoreAll();
  void alignLabels();

  Dependencies deps_;
  bool flat_ = false;
  QList<downloads::DownloadEntity> downloads_;
  DismissedFailuresNotifier* dismissed_ = nullptr;
  FailureGroupsModel* groups_ = nullptr;
  FailureEntryDelegate* delegate_ = nullptr;

  void setTabLabel(int index, const QString& text);
  void setProblemsBadge(const QString& count);
  void placeSegmentBadge();
  void applySegmentSheet(int index);
  void noteSegment();

  controls::SegmentedButton* tabs_ = nullptr;
  QTabBar* underlineTabs_ = nullptr;
  // The count beside the segmented control's Problems label.
  QWidget* segmentBadge_ = nullptr;
  // The segments' colour fade when the selection moves.
  QVariantAnimation* segmentFade_ = nullptr;
  int segmentShown_ = -1;
  int segmentPrevious_ = -1;
  QStackedWidget* pages_ = nullptr;
  QStackedWidget* problemStates_ = nullptr;
  QWidget* problemsHeader_ = nullptr;
  QLabel* problemsTitle_ = nullptr;
  QLabel* problemsSubtitle_ = nullptr;
  QLabel* recentHeading_ = nullptr;
  QLabel* recentCount_ = nullptr;
  QListView* problemList_ = nullptr;
  QPushButton* dismissAll_ = nullptr;
  QPushButton* restore_ = nullptr;
  QLabel* allClearTitle_ = nullptr;
  QLabel* allClearHint_ = nullptr;
  QScrollArea* helpScroll_ = nullptr;
  QWidget* helpHeader_ = nullptr;
  QLabel* helpTitle_ = nullptr;
  QLabel* helpSubtitle_ = nullptr;
  QWidget* quickBox_ = nullptr;
  QBoxLayout* quickLayout_ = nullptr;
  QPushButton* quickFailed_ = nullptr;
  QPushButton* quickSettings_ = nullptr;
  QPushButton* quickTickets_ = nullptr;
  SupportFaqSection* faq_ = nullptr;
  QLabel* contactTitle_ = nullptr;
  QLabel* contactBody_ = nullptr;
  QPushButton* newTicket_ = nullptr;
  QPushButton* listTickets_ = nullptr;
  QPushButton* writeToUs_ = nullptr;
};

}  // namespace app::support
