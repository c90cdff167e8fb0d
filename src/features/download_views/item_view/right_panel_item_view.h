#pragma once

// The right panel's view of one download: a 52 px header strip over the body. The body follows
// the live downloads list, not the record the panel was handed: a status card for an unfinished,
// failed or cancelled download, the missing-file card, or the embedded player for a finished
// download whose file is present. Live transfer progress is laid over the record. When the shown
// record leaves the list (deleted, or re-read under another id) the view shows nothing and, once,
// after the frame, returns the panel to quick start, only while the panel still shows it.

#include "features/download_views/item_view/download_status_bodies.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/list/processing_status.h"
#include "features/downloads/records/download_entity.h"
#include "widgets/navigation/right_panel.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QToolButton;

namespace app::downloads {
class DownloadProgressRegistry;
class DownloadsNotifier;
}

namespace app::player {
class PlaybackSurfaceSessionNotifier;
class PlayerEmbedBody;
}  // namespace app::player

namespace app::download_views {

class StatusCard;
struct StatusCardContent;

// The failure advice of a failed card, from whoever keeps it (none of these: no advice).
struct FailedCardAdvicePort {
  // The advice for that failed download's error code; none: the error's own hint.
  std::function<std::optional<FailedCardAdvice>(const downloads::DownloadEntity& download)> adviceFor;
  // The card's retry of a download whose advice was shown, before it is asked for; and its refusal.
  std::function<void(const downloads::DownloadEntity& download, const QString& adviceId)> retried;
  std::function<void(qint64 downloadId)> retryRefused;
  // The help of that advice ("show me how").
  std::function<void(const QString& adviceId)> showMeHow;
  // Calls `refresh` (with `context` alive) whenever the advice may have changed.
  std::function<void(QObject* context, std::function<void()> refresh)> watch;
};

struct RightPanelItemViewDependencies {
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  // Live progress; none: the records' own values.
  std::shared_ptr<downloads::DownloadProgressRegistry> progress;
  QPointer<navigation::RightPanelNotifier> panel;
  QPointer<player::PlaybackSurfaceSessionNotifier> session;
  // The list operations the bodies' actions run.
  std::shared_ptr<const DownloadActionServices> actions;
  // The embedded player of a finished, present file; none (or none made): the missing-file card.
  std::function<navigation::RightPanelItemBody*(const navigation::RightPanelState& state, QWidget* parent)> playerBody;
  // The settings destination with its advanced section.
  std::function<void()> openNetworkSettings;
  // The help at the end of a failed download's card (known incidents, a person to talk to); none:
  // the card ends with its actions.
  std::function<QWidget*(const downloads::DownloadEntity& download, QWidget* parent)> failureHelp;
  FailedCardAdvicePort failureAdvice;
  // The processing body's one-second clock; none: Qt timers and the system clock.
  downloads::StallTimerFactory tickerTimers;
  ProcessingTicker::Clock clock;
};

// The 52 px header strip of the panel's item views: close, for a download the player's fullscreen
// and mini-player hand-offs, then the title, cut to the width its label has.
class ItemPanelHeader final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kHeight = 52;

  ItemPanelHeader(QWidget* owner, bool withPlayerButtons);

  QWidget* widget() const { return strip_; }
  QToolButton* closeButton() const { return close_; }
  // None without the player's buttons.
  QToolButton* fullscreenButton() const { return fullscreen_; }
  QToolButton* miniPlayerButton() const { return mini_; }

  // The whole title, shown or not; the title as shown (empty while hidden).
  const QString& fullTitle() const { return fullTitle_; }
  QString title() const;
  bool showsTitle() const;
  bool showsPlayerButtons() const;

  void setTitle(const QString& title);
  void setTitleVisible(bool visible);
  void setPlayerButtonsVisible(bool fullscreen, bool mini);
  void clear();
  // Icons and colours from the theme; tooltips and accessible names in the current language.
  void restyle();
  void applyTexts();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void elide();

  QWidget* strip_ = nullptr;
  QToolButton* close_ = nullptr;
  QToolButton* fullscreen_ = nullptr;
  QToolButton* mini_ = nullptr;
  QLabel* title_ = nullptr;
  QString fullTitle_;
};

// The body pages under the header: a frameless scroll whose column keeps the status card at the
// top, the embedded player's page (for a download) and an empty page.
class ItemPanelPages {
 public:
  ItemPanelPages(QWidget* body, const QString& scrollName, const QString& contentName, bool withPlayerPage);

  StatusCard* card() const { return card_; }
  QWidget* playerPage() const { return playerPage_; }

  // Shows `content` on the card, made on first use.
  void showCard(const StatusCardContent& content);
  void dropCard();
  // A widget of the caller's under the card (taken over); none drops the current one.
  void setBelowCard(QWidget* widget);
  QWidget* belowCard() const { return belowCard_; }
  void showPlayerPage();
  void showEmpty();

 private:
  QStackedLayout* pages_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* playerPage_ = nullptr;
  QWidget* empty_ = nullptr;
  StatusCard* card_ = nullptr;
  QWidget* belowCard_ = nullptr;
};

class RightPanelItemView final : public navigation::RightPanelItemBody {
  Q_OBJECT

 public:
  RightPanelItemView(const navigation::RightPanelState& state, RightPanelItemViewDependencies dependencies,
                     bool panelVisible, QWidget* parent = nullptr);
  ~RightPanelItemView() override;

  void setPanelState(const navigation::RightPanelState& state) override;
  void setPanelVisible(bool visible) override;

  // What the view shows now.
  const std::optional<downloads::DownloadEntity>& shownRecord() const { return shown_; }
  std::optional<ItemBodyRoute> route() const { return route_; }
  bool seenInList() const { return seenInList_; }
  bool closeScheduled() const { return closeScheduled_; }
  StatusCard* card() const { return pages_->card(); }
  navigation::RightPanelItemBody* playerBody() const { return player_; }
  const ItemPanelHeader& header() const { return *header_; }
  // The number of status body contents applied since creation (tests and the bench read it).
  // The help under a failed card; none for every other body.
  QWidget* failureHelp() const;
  int redrawCount() const { return redraws_; }

  // Rebuilds from the live state now (the view also does so on every change it follows).
  void refresh();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void closeDeletedRow();
  void showNothing();
  void showStatus(StatusBodyKind kind, const downloads::DownloadEntity& shown);
  void showPlayer(const downloads::DownloadEntity& shown);
  void runAction(StatusBodyAction action, const downloads::DownloadEntity& shown, const StatusBodyContent& content);
  void syncTicker(const std::optional<ProcessingState>& processing);
  player::PlayerEmbedBody* embed() const;

  RightPanelItemViewDependencies deps_;
  downloads::DownloadEntity handed_;
  bool panelVisible_ = false;
  bool autoPlay_ = false;
  int playRequest_ = 0;
  bool seenInList_ = false;
  bool closeScheduled_ = false;
  bool ownsPlayback_ = false;
  std::optional<downloads::DownloadEntity> shown_;
  std::optional<ItemBodyRoute> route_;
  int redraws_ = 0;
  // The failed record the help under the card was made for: its id and update time.
  std::optional<std::pair<qint64, QDateTime>> helpFor_;

  ItemPanelHeader* header_ = nullptr;
  std::unique_ptr<ItemPanelPages> pages_;
  navigation::RightPanelItemBody* player_ = nullptr;
  ProcessingTicker* ticker_ = nullptr;
};

}  // namespace app::download_views
