#pragma once

// The starts of every front door (the home screen, the capture popup, the browser panel): one
// analysed link in one chosen quality, or every quality of a configuration in turn. A start applies the language defaults, the Wi-Fi-only rule, picks and
// creates the save folder, looks up cookies, names the archive file and hands the whole request
// to the start use case; what happened is shown through the front door's feedback and counted in
// its analytics. Everything the starter reads from the rest of the application comes in through
// Ports, and what it asks the user through the front door's questions, so tests run it over the
// real download road with their own feedback, analytics and answers.

#include "core/errors/result.h"
#include "core/l10n/language_change.h"
#include "features/intake/public/download_starts.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app::backend {
class AnalyticsService;
}

namespace app::core {
class BrandConfig;
}  // namespace app::core

namespace app::downloads {
class StartDownloadUseCase;
struct DownloadEntity;
}  // namespace app::downloads

namespace app::library {
struct LibraryStartFolder;
}  // namespace app::library

namespace app::intake {

enum class NetworkMedium;
class IntakeQuestions;

// Snack bars and toasts of the home screen; the screen supplies it. Messages are read again when
// the language changes while they show.
class StartFeedback {
 public:
  enum class Tone { success, error, warning, info };
  virtual ~StartFeedback() = default;
  virtual void showSnack(Tone tone, l10n::LiveText message) = 0;
  // The summary of several starts.
  virtual void showToast(Tone tone, l10n::LiveText message) = 0;
};

// Where the starts' analytics events go: to the app's analytics service when given one (and kept
// nowhere), else kept in memory, newest last, for tests to read.
class StartAnalyticsSink {
 public:
  struct Event {
    QString name;
    QVariantMap properties;
    bool operator==(const Event&) const = default;
  };
  StartAnalyticsSink() = default;
  explicit StartAnalyticsSink(std::shared_ptr<backend::AnalyticsService> service) : service_(std::move(service)) {}
  void track(const QString& name, const QVariantMap& properties);
  const QList<Event>& events() const { return events_; }
  QList<Event> eventsNamed(const QString& name) const;

 private:
  std::shared_ptr<backend::AnalyticsService> service_;
  QList<Event> events_;
};

// Whether the front door of a start is still there; false ends a flow quietly. The wiring gives
// it over the door's screen; a part an implementation leaves alone is always there.
class StartScreenPresence {
 public:
  virtual ~StartScreenPresence() = default;
  virtual bool mounted() const;

 protected:
  StartScreenPresence() = default;
  StartScreenPresence(const StartScreenPresence&) = default;
  StartScreenPresence& operator=(const StartScreenPresence&) = default;
};

// Where the starts are shown and counted.
struct StartScreenPorts {
  // None: the door is always there.
  std::shared_ptr<StartScreenPresence> presence;
  std::shared_ptr<StartFeedback> feedback;
  std::shared_ptr<StartAnalyticsSink> analytics;
  // The "entry_point" of the starts' "download_entry" events; the browser's starts say "browser".
  QString entryPoint = QStringLiteral("home");
};

// What a start checks before it goes on: the settings, the tools and the connection. The wiring
// gives it over the container's settings and tools; a part an implementation leaves alone gives
// empty settings, no ffmpeg and the connection the system reports.
class StartConditions {
 public:
  virtual ~StartConditions() = default;
  // The current settings, for a configuration start without its own.
  virtual settings::SettingsState currentSettings() const;
  virtual QCoro::Task<bool> ffmpegAvailable();
  virtual NetworkMedium networkMedium() const;

 protected:
  StartConditions() = default;
  StartConditions(const StartConditions&) = default;
  StartConditions& operator=(const StartConditions&) = default;
};

// The cookies a start hands to its download. The wiring gives them over the queue's lease store;
// a part an implementation leaves alone gives none.
class StartCookies {
 public:
  virtual ~StartCookies() = default;
  // The exported cookies file of a link, or none; may throw.
  virtual QCoro::Task<std::optional<QString>> fileForUrl(QString url);
  // Done with a file of fileForUrl: kept for the run of the download that was created with it,
  // else deleted at once.
  virtual void release(const QString& path, std::optional<qint64> downloadId);
  // The browser the tools read cookies from themselves, and the ones tried after it.
  virtual std::optional<QString> fromBrowser() const;
  virtual QStringList fromBrowserFallbackChain() const;

 protected:
  StartCookies() = default;
  StartCookies(const StartCookies&) = default;
  StartCookies& operator=(const StartCookies&) = default;
};

// The download road a start ends in: the start use case, the queue and its list. The wiring gives
// it over the container's queue; a part an implementation leaves alone does nothing.
class StartQueue {
 public:
  virtual ~StartQueue() = default;
  // Read once per start; none: the road is closed and the start fails.
  virtual std::shared_ptr<downloads::StartDownloadUseCase> startUseCase() const = 0;
  // The speed limit in force now (bytes per second), none for unlimited.
  virtual std::optional<qint64> speedLimitBytes() const;
  // The download list, for the adaptive segment count.
  virtual QList<downloads::DownloadEntity> downloads() const;
  // Ends once the queue has taken up the downloads a previous run left behind; a start made
  // before would be taken for one of them and run twice.
  virtual QCoro::Task<void> ready();
  // The queue's dispatch hold and its start-now, for a post with several outputs.
  virtual void beginDispatchHold();
  virtual void endDispatchHold();
  // False: the queue refused to start the download now.
  virtual QCoro::Task<bool> startNow(qint64 downloadId);

 protected:
  StartQueue() = default;
  StartQueue(const StartQueue&) = default;
  StartQueue& operator=(const StartQueue&) = default;
};

// The private vault, for starts whose folder is the vault's marker. The wiring gives it over the
// container's vault; none: such a start is refused, never made into a plain folder.
class StartVault {
 public:
  virtual ~StartVault() = default;
  // The reservations of a request, one per output; none with no code: the user did not open
  // the vault; none with a code: the reservation was refused for that reason.
  struct Reserved {
    QStringList reservationIds;
    QString refusalCode;
  };
  // Opens the vault when it is not (its set-up or unlock dialog) and reserves `count` outputs
  // under `leaseId`.
  virtual QCoro::Task<Reserved> reserveOutputs(QString leaseId, int count) = 0;
  // The reservation's inbox folder, created owner-only.
  virtual core::Result<QString> inboxFolder(const QString& reservationId) = 0;
  // Gives a reservation back when no download bound it: its inbox folder first, the reservation
  // only once the folder is gone; a bound or missing one is left alone.
  virtual QCoro::Task<void> releaseUnused(QString reservationId) = 0;

 protected:
  StartVault() = default;
  StartVault(const StartVault&) = default;
  StartVault& operator=(const StartVault&) = default;
};

// The save folder of a start. The wiring gives the front door's own check; a part an
// implementation leaves alone gives the system's folders and no check.
class StartFolders {
 public:
  virtual ~StartFolders() = default;
  // The system's downloads and documents folders (the last fallbacks of the save folder).
  virtual QString systemDownloads() const;
  virtual QString documents() const;
  // Asked once the save folder exists: the text of a refusal (no room for the quality there),
  // none to go on.
  virtual QCoro::Task<std::optional<QString>> refuse(QString savePath, downloads::Quality quality);

 protected:
  StartFolders() = default;
  StartFolders(const StartFolders&) = default;
  StartFolders& operator=(const StartFolders&) = default;
};

// The library brand's filing of a start. The wiring gives it over the container's library.
class StartLibrary {
 public:
  virtual ~StartLibrary() = default;
  // The folder of a start without a preset folder of its own (after the Library Root question),
  // with what its row records.
  virtual QCoro::Task<core::Result<library::LibraryStartFolder>> folder(
      std::shared_ptr<library::LibraryOrganizationScope> organization) = 0;
  // Whether a TikTok post with several outputs and a library folder wanted is filed through
  // organizeTikTokPost; false (what a part an implementation leaves alone says): posts start like
  // any other.
  virtual bool organizesTikTokPosts() const;
  // Runs `start` inside the post's own collection (the library brand's organizer).
  virtual QCoro::Task<core::Result<bool>> organizeTikTokPost(
      downloads::VideoInfo info, int outputCount, executions::TikTokDownloadOptions options,
      std::function<QCoro::Task<bool>(std::shared_ptr<library::LibraryOrganizationScope>)> start);

 protected:
  StartLibrary() = default;
  StartLibrary(const StartLibrary&) = default;
  StartLibrary& operator=(const StartLibrary&) = default;
};

class DownloadStarter final : public DownloadStarts {
 public:
  struct Ports {
    StartScreenPorts screen;
    // None: empty settings, no ffmpeg, the connection the system reports.
    std::shared_ptr<StartConditions> conditions;
    // None: no cookies.
    std::shared_ptr<StartCookies> cookies;
    // None: no road, every start fails.
    std::shared_ptr<StartQueue> queue;
    // None: the system's folders, no check.
    std::shared_ptr<StartFolders> folders;
    // None: starts into the vault are refused.
    std::shared_ptr<StartVault> vault;
    // None: nothing is filed into the library.
    std::shared_ptr<StartLibrary> library;
    // The Library Root question of a start that files into the library; none: nobody is asked and
    // the start goes on.
    std::shared_ptr<IntakeQuestions> questions;
    // Default: the build's brand.
    const core::BrandConfig* brand = nullptr;
  };

  explicit DownloadStarter(Ports ports);
  ~DownloadStarter() override;
  Q_DISABLE_COPY_MOVE(DownloadStarter)

  QCoro::Task<download_views::DownloadStartResult> startDownloadWithQuality(
      downloads::VideoInfo info, downloads::Quality quality, std::optional<downloads::DownloadConfig> config,
      core::ProxyRouteSnapshot proxyRoute, settings::SettingsState settings, QualityStartOptions options) override;

  QCoro::Task<bool> startDownloadWithConfig(downloads::VideoInfo info, downloads::DownloadConfig config,
                                            core::ProxyRouteSnapshot proxyRoute,
                                            std::optional<settings::SettingsState> settings,
                                            ConfigStartOptions options) override;
  std::shared_ptr<StartVault> vault() const override { return ports_.vault; }

 private:
  // A start into the vault: the reservation it saves under and that reservation's inbox folder.
  struct VaultTarget {
    QString reservationId;
    QString folder;
  };
  QCoro::Task<download_views::DownloadStartResult> startInFolder(
      downloads::VideoInfo info, downloads::Quality quality, std::optional<downloads::DownloadConfig> config,
      core::ProxyRouteSnapshot proxyRoute, settings::SettingsState settings, QualityStartOptions options,
      std::optional<VaultTarget> vault);

  bool mounted() const;
  void snack(StartFeedback::Tone tone, const QString& message) const;
  void track(const QString& name, const QVariantMap& properties) const;
  const core::BrandConfig& brand() const;

  Ports ports_;
  // Ends the flows of a starter that is gone while they wait.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::intake
