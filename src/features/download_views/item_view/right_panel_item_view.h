#pragma once

// The right panel's view of one download: a 52 px header strip over the body. The body follows
// the live downloads list, not the record the panel was handed: a status card for an unfinished,
// failed or cancelled download, the missing-file card, or the embedded player for a finished
// download whose file is present. Live transfer progress is laid over the record. When the shown
// record leaves the list (deleted, or re-read under another id) the view shows nothing and, once,
// after the frame, returns the panel to quick start, only while the panel still shows it.

#include "features/download_views/item_view/download_status_bodies.h"
#include "features/download_views/list/download_action_services.h"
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

namespace app::player {
class PlaybackSurfaceSessionNotifier;
class PlayerEmbedBody;
}  // namespace app::player

namespace app::downloads {

class DownloadProgressRegistry;
class DownloadsNotifier;
class StatusCard;

struct RightPanelItemViewDependencies {
  std::shared_ptr<DownloadsNotifier> downloads;
  // Live progress; none: the records' own values.
  std::shared_ptr<DownloadProgressRegistry> progress;
  QPointer<navigation::RightPanelNotifier> panel;
  QPointer<player::PlaybackSurfaceSessionNotifier> session;
  // The list operations the bodies' actions run.
  std::shared_ptr<const DownloadActionServices> actions;
  // The embedded player of a finished, present file; none (or none made): the missing-file card.
  std::function<navigation::RightPanelItemBody*(const navigation::RightPanelState& state, QWidget* parent)> playerBody;
  // The settings destination with its advanced section.
  std::function<void()> openNetworkSettings;
  // The processing body's one-second clock; none: Qt timers and the system clock.
  StallTimerFactory tickerTimers;
  ProcessingTicker::Clock clock;
};

class RightPanelItemView final : public navigation::RightPanelItemBody {
  Q_OBJECT

 public:
  static constexpr int kHeaderHeight = 52;

  RightPanelItemView(const navigation::RightPanelState& state, RightPanelItemViewDependencies dependencies,
                     bool panelVisible, QWidget* parent = nullptr);
  ~RightPanelItemView() override;

  void setPanelState(const navigation::RightPanelState& state) override;
  void setPanelVisible(bool visible) override;

  // What the view shows now.
  const std::optional<DownloadEntity>& shownRecord() const { return shown_; }
  std::optional<ItemBodyRoute> route() const { return route_; }
  bool seenInList() const { return seenInList_; }
  bool closeScheduled() const { return closeScheduled_; }
  StatusCard* card() const { return card_; }
  navigation::RightPanelItemBody* playerBody() const { return player_; }
  QString headerTitle() const;
  bool headerShowsTitle() const;
  bool headerShowsPlayerButtons() const;
  QToolButton* closeButton() const { return close_; }
  QToolButton* fullscreenButton() const { return fullscreen_; }
  QToolButton* miniPlayerButton() const { return mini_; }
  // The number of status body contents applied since creation (tests and the bench read it).
  int redrawCount() const { return redraws_; }

  // Rebuilds from the live state now (the view also does so on every change it follows).
  void refresh();

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildHeader();
  void closeDeletedRow();
  void showNothing();
  void showStatus(StatusBodyKind kind, const DownloadEntity& shown);
  void showPlayer(const DownloadEntity& shown);
  StatusCardContent cardContent(const StatusBodyContent& content, const DownloadEntity& shown);
  void runAction(StatusBodyAction action, const DownloadEntity& shown, const StatusBodyContent& content);
  DownloadActionContext actionContext();
  void syncTicker(const std::optional<ProcessingState>& processing);
  player::PlayerEmbedBody* embed() const;
  void restyleHeader();
  void applyHeaderTexts();
  // The title cut to the width its label has now.
  void elideTitle();

  RightPanelItemViewDependencies deps_;
  DownloadEntity handed_;
  bool panelVisible_ = false;
  bool autoPlay_ = false;
  int playRequest_ = 0;
  bool seenInList_ = false;
  bool closeScheduled_ = false;
  bool ownsPlayback_ = false;
  std::optional<DownloadEntity> shown_;
  std::optional<ItemBodyRoute> route_;
  int redraws_ = 0;

  QWidget* header_ = nullptr;
  QToolButton* close_ = nullptr;
  QToolButton* fullscreen_ = nullptr;
  QToolButton* mini_ = nullptr;
  QLabel* title_ = nullptr;
  QString fullTitle_;
  QStackedLayout* pages_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* scrollContent_ = nullptr;
  QWidget* playerPage_ = nullptr;
  QWidget* empty_ = nullptr;
  StatusCard* card_ = nullptr;
  navigation::RightPanelItemBody* player_ = nullptr;
  ProcessingTicker* ticker_ = nullptr;
};

}  // namespace app::downloads
