#pragma once

// Counts what one download does to its listeners: how often the download list is read again (a
// watch of its own hears every change the table announces, as the notifier's does) and how often
// the notifier tells its screens, with what a screen showing the row saw at each.

#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/queue/downloads_notifier.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::downloads {

class DownloadChangeCount final {
public:
  DownloadChangeCount(DownloadRowRepository& rows, qint64 id) : id_(id), watch_(rows.watchAllDownloads()) {
    QObject::connect(watch_.get(), &DownloadListWatch::emitted, [this](const DownloadListWatch::Emission& emission) {
      if (emission.isFailure()) return;
      ++reads_;
      for (const DownloadEntity& row : emission.dataOrThrow()) {
        if (row.id != id_) continue;
        if (last_) causes_.append(changedFields(*last_, row).join(QLatin1Char('+')));
        note(announced_, row);
        last_ = row;
      }
    });
    watch_->start();
  }

  // From here on the notifier's publishes count.
  void listenTo(const std::shared_ptr<DownloadsNotifier>& notifier) {
    QObject::connect(notifier.get(), &DownloadsNotifier::changed, [this, weak = std::weak_ptr(notifier)] {
      const std::shared_ptr<DownloadsNotifier> held = weak.lock();
      if (!held) return;
      ++publishes_;
      for (const DownloadEntity& row : held->state().downloads) {
        if (row.id == id_) note(shown_, row);
      }
    });
  }

  bool hasRead() const { return reads_ > 0; }
  // The reads after the first.
  int reads() const { return reads_ > 0 ? reads_ - 1 : 0; }
  int publishes() const { return publishes_; }
  // Per read of the list after the first, what had changed in the row.
  const QStringList& causes() const { return causes_; }
  // The distinct states a screen showing the row (status, title, place) could show, in order: as
  // the table announced them, and as the notifier told its screens.
  const QStringList& announcedStates() const { return announced_; }
  const QStringList& shownStates() const { return shown_; }

  QString summary() const {
    return QStringLiteral("list reads %1, publishes %2; read again for: %3")
        .arg(reads())
        .arg(publishes_)
        .arg(causes_.join(QStringLiteral(", ")));
  }

  static QString shownState(const DownloadEntity& row) {
    return QStringLiteral("%1|%2|%3/%4")
        .arg(downloads::name(row.status), row.title.value_or(QString()), row.savePath, row.filename);
  }

  static QStringList changedFields(const DownloadEntity& before, const DownloadEntity& after) {
    QStringList fields;
    const auto differs = [&fields](bool changed, const char* name) {
      if (changed) fields.append(QString::fromLatin1(name));
    };
    differs(before.status != after.status, "status");
    differs(before.title != after.title || before.uploader != after.uploader, "title");
    differs(before.filename != after.filename || before.savePath != after.savePath, "location");
    differs(before.tempDirPath != after.tempDirPath, "tempDirPath");
    differs(before.executionPlanJson != after.executionPlanJson, "executionPlanJson");
    differs(before.qualityLabel != after.qualityLabel, "qualityLabel");
    differs(before.thumbnail != after.thumbnail || before.localThumbnailPath != after.localThumbnailPath,
            "thumbnail");
    differs(before.totalBytes != after.totalBytes || before.downloadedBytes != after.downloadedBytes ||
                before.speed != after.speed,
            "progress");
    differs(before.errorMessage != after.errorMessage, "errorMessage");
    if (fields.isEmpty() && !(before == after)) fields.append(QStringLiteral("other"));
    return fields;
  }

private:
  static void note(QStringList& states, const DownloadEntity& row) {
    const QString state = shownState(row);
    if (states.isEmpty() || states.last() != state) states.append(state);
  }

  qint64 id_;
  std::unique_ptr<DownloadListWatch> watch_;
  int reads_ = 0;
  int publishes_ = 0;
  std::optional<DownloadEntity> last_;
  QStringList causes_;
  QStringList announced_;
  QStringList shown_;
};

}  // namespace app::downloads
