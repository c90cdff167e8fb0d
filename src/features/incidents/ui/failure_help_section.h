#pragma once

// The end of a failed download's card: the maker's note when a known incident explains the
// failure (with corrections the user has still to hear and the repair ladder), what this device
// saw of failures of that kind, the tell-me control that follows the flag through the watcher,
// and the way to a person with a prepared device card. Shows nothing while team messages are off.

#include "features/downloads/records/download_entity.h"
#include "features/incidents/public/domain/incident_rules.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace app::support {
class SupportLocalNotifier;
}

namespace app::incidents {

class IncidentFeedNotifier;

struct FailureHelpServices {
  support::SupportLocalNotifier* support = nullptr;
  IncidentFeedNotifier* feed = nullptr;
  std::function<bool()> messagesEnabled;
  std::function<QList<FailedRow>()> failedRows;
  std::function<QList<FinishedRow>()> finishedRows;
  // Stored cookies exist for the site (ignoring case); false while unknown.
  std::function<bool(const QString& site)> hasCookies;
  std::function<QString()> appVersion;
  std::function<QString()> systemVersion;
  std::function<IncidentTime()> clock;
  // The watcher's try-again of that site and code.
  std::function<void(const QString& site, const QString& code)> tryAgain;
  // Opens the messages panel with the card for that download (Support while messages are off).
  std::function<void(qint64 downloadId, const backend::DeviceCardDto& card)> openWithCard;
};

// Opens the messages panel with the prepared card of that failed download: its failure facts from
// the local support state and the other failures of its site and code.
void openTalkToPerson(const FailureHelpServices& services, const downloads::DownloadEntity& download);

// A known incident in the maker's words. Recording that a revision was seen happens once the
// note has been on screen, once per revision, also with several notes of one incident open.
class IncidentNote final : public QWidget {
  Q_OBJECT

 public:
  IncidentNote(backend::IncidentDto incident, bool signInSuppressed, support::SupportLocalNotifier* support,
               std::function<IncidentTime()> clock, QWidget* parent = nullptr);
  void setIncident(backend::IncidentDto incident, bool signInSuppressed);
  const backend::IncidentDto& incident() const { return incident_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void recordSeenSoon();

  backend::IncidentDto incident_;
  bool signInSuppressed_ = false;
  QPointer<support::SupportLocalNotifier> support_;
  std::function<IncidentTime()> clock_;
  QVBoxLayout* column_ = nullptr;
  std::optional<qint64> recordedRev_;
};

class SupportFailureSection final : public QWidget {
  Q_OBJECT

 public:
  SupportFailureSection(downloads::DownloadEntity download, FailureHelpServices services, QWidget* parent = nullptr);
  void setDownload(downloads::DownloadEntity download);
  // Messages availability, the rows or the cookies changed.
  void refresh();

  IncidentNote* note() const { return note_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void setFlagNow(const FailedRow& row);

  downloads::DownloadEntity download_;
  FailureHelpServices services_;
  QVBoxLayout* column_ = nullptr;
  QPointer<IncidentNote> note_;
  bool refreshedFeed_ = false;
};

}  // namespace app::incidents
