#pragma once

// Downloads that the explore and following screens ask for and wait on: the link goes through
// the single-link road, and the caller learns the download's id once the road admitted the start
// and its row is stored, or none (not admitted, timed out, the screen went away). Requests for the
// same page share one answer; every open answer is false when the screen goes.

#include "core/utils/task_forward.h"
#include "features/intake/public/single_link_road.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::work {
struct SubscriptionAutoDownloadConfig;
}

namespace app::settings {
struct FormatPresetExtended;
}

namespace app::home {

// A one-shot answer that any number of waiters share; the first completion wins.
class AdmissionAnswer final : public QObject {
  Q_OBJECT

 public:
  void complete(bool admitted);
  bool isCompleted() const { return value_.has_value(); }
  QCoro::Task<bool> wait();
  std::weak_ptr<AdmissionAnswer> self_;

 Q_SIGNALS:
  void answered();

 private:
  std::optional<bool> value_;
};

struct FollowingAdmissionDependencies {
  // The newest download of the link (same url or source url) that is neither failed nor cancelled.
  std::function<QCoro::Task<std::optional<qint64>>(QString link)> findDownload;
  // An analysis is being resolved, running or handing off.
  std::function<bool()> extractionBusy;
  std::function<void(const QString& link)> setFieldText;
  std::function<QCoro::Task<void>(intake::StartDownloadOptions)> startDownload;
  // The preset of a followed source's configuration; none: the configuration is not usable.
  std::function<std::optional<settings::FormatPresetExtended>(const QString& presetId)> presetById;
  std::chrono::milliseconds lookupInterval{100};
  int lookupAttempts = 10;
};

struct FollowingAdmitOptions {
  bool background = false;
  std::chrono::milliseconds completionTimeout{std::chrono::seconds(600)};
  std::optional<settings::ActivePresetState> presetOverride;
  bool suppressInteractiveFallback = false;
};

class FollowingAdmissions final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kInteractiveTimeout{600};
  static constexpr std::chrono::seconds kAutomaticTimeout{120};

  explicit FollowingAdmissions(FollowingAdmissionDependencies dependencies, QObject* parent = nullptr);
  // Open answers are false: their callers see none.
  ~FollowingAdmissions() override;

  QCoro::Task<std::optional<qint64>> admitFollowingDownload(QString link);
  QCoro::Task<std::optional<qint64>> admitFollowingDownloadAutomatically(QString link,
                                                                         work::SubscriptionAutoDownloadConfig config);
  QCoro::Task<std::optional<qint64>> admit(QString link, FollowingAdmitOptions options);
  // The road's answer for a link; later answers for the same request are ignored.
  void complete(const QString& link, bool admitted);
  bool isWaiting(const QString& link) const;

 private:
  FollowingAdmissionDependencies deps_;
  QHash<QString, std::shared_ptr<AdmissionAnswer>> open_;
};

}  // namespace app::home
