/*
 * Combines the current offer with the self-update's state into one strip, and carries out the
 * action the strip offers. redraw is the centre: both notifiers' changed signals lead to it, it
 * asks the banner rules what to show, and it stores the chosen actions for the button handlers to
 * act on. Handlers change the notifiers rather than the widgets, and the result returns through
 * the next redraw. Work with outside effects, the visibility event and the automatic start of a
 * mandatory update, is put off by zero timers until redraw has finished. Width affects only where
 * the parts sit in the grid.
 */
#include "features/home/banners/update_banner.h"

#include "core/backend/analytics_service.h"
#include "core/constants/app_assets.h"
#include "core/desktop/external_link_opener.h"
#include "core/logging/app_logger.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/update_install_ack.h"
#include "core/utils/detached_task.h"
#include "features/crash_signals/public/ui/update_fix_block.h"
#include "l10n/app_localizations.h"
#include "widgets/dialogs/update_dialog.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <QCoro/QCoroTask>

namespace app::home {
namespace {

using l10n::AppLocalizations;

// redraw draws the brand logo as an image and does not come here for it; the case is mapped all
// the same so that each mark has an icon. The error mark leaves the switch and shares the final
// return.
BannerIcon updateBannerIconFor(UpdateBannerMark mark) {
  switch (mark) {
    case UpdateBannerMark::brandLogo:
    case UpdateBannerMark::update: return BannerIcon::update;
    case UpdateBannerMark::download: return BannerIcon::download;
    case UpdateBannerMark::clock: return BannerIcon::clock;
    case UpdateBannerMark::shield: return BannerIcon::shield;
    case UpdateBannerMark::check: return BannerIcon::check;
    case UpdateBannerMark::install: return BannerIcon::install;
    case UpdateBannerMark::error: break;
  }
  return BannerIcon::error;
}

// The empty label for none is not shown, since redraw hides the button for that action.
QString updateBannerActionLabel(UpdateBannerAction action) {
  switch (action) {
    case UpdateBannerAction::updateNow: return AppLocalizations::updateNow();
    case UpdateBannerAction::openWebsite: return AppLocalizations::updateDownloadUpdate();
    case UpdateBannerAction::restartToUpdate: return AppLocalizations::updateRestartToUpdate();
    case UpdateBannerAction::showDetails: return AppLocalizations::updateRecoveryDetails();
    case UpdateBannerAction::retry: return AppLocalizations::updateRetry();
    case UpdateBannerAction::none: break;
  }
  return {};
}

// Restart and retry have no icon of their own and share the update icon after the switch.
BannerIcon updateBannerActionIcon(UpdateBannerAction action) {
  switch (action) {
    case UpdateBannerAction::updateNow: return BannerIcon::download;
    case UpdateBannerAction::openWebsite: return BannerIcon::openInNew;
    case UpdateBannerAction::showDetails: return BannerIcon::info;
    case UpdateBannerAction::restartToUpdate:
    case UpdateBannerAction::retry:
    case UpdateBannerAction::none: break;
  }
  return BannerIcon::update;
}

// QLocale() is the default locale at the moment of the call, so nothing is cached between redraws.
QString updateBannerLanguage() { return l10n::languageCodeOf(QLocale().name()); }

}  // namespace

UpdateBanner::UpdateBanner(UpdateBannerServices services, QWidget* parent)
    : BannerStrip(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("update-banner"));
  // Filled in once here, so that opening the website and the dialog's links can use the opener
  // without a null check.
  if (!services_.opener) services_.opener = std::make_shared<desktop::DesktopLinkOpener>();
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(16, 12, 12, 12);
  grid_->setHorizontalSpacing(12);
  grid_->setVerticalSpacing(4);
  mark_ = new BannerMark(this);
  title_ = new BannerText(QStringLiteral("update-banner-title"), this);
  title_->setBold(true);
  subtitle_ = new BannerText(QStringLiteral("update-banner-subtitle"), this);
  primary_ = makeBannerActionButton(QStringLiteral("update-banner-primary"), this);
  dismiss_ = makeBannerCloseButton(QStringLiteral("update-banner-dismiss"), this);
  // Starts without a version; redraw gives it one while an offer is idle.
  fixBlock_ = new crash_signals::UpdateFixBlock(services_.crashSignals, std::nullopt, QMargins(0, 4, 0, 0), true, this);
  connect(primary_, &QPushButton::clicked, this, &UpdateBanner::runPrimary);
  connect(dismiss_, &QToolButton::clicked, this, &UpdateBanner::dismissBanner);
  // Only an idle banner is tappable; setTappable follows the state.
  connect(this, &BannerStrip::tapped, this, &UpdateBanner::showUpdateDialog);
  if (services_.offers) connect(services_.offers, &core::AppUpdateNotifier::changed, this, &UpdateBanner::redraw);
  if (services_.updates) connect(services_.updates, &core::AutoUpdateNotifier::changed, this, &UpdateBanner::redraw);
  // Matches the initial value of wide_. The real width is not known yet, and the first resize
  // event switches to the narrow arrangement if needed.
  placeParts(true);
  redraw();
  // Comes after the first redraw because the answer may arrive during this very call or much
  // later. The banner shows the ordinary subtitle until then, and the QPointer drops an answer
  // that comes after the banner is gone.
  if (services_.readNotApplied) {
    const QPointer<UpdateBanner> self(this);
    services_.readNotApplied([self](std::optional<QString> version, bool needsOtherFolder) {
      if (!self || !version) return;
      self->notAppliedVersion_ = std::move(version);
      self->notAppliedNeedsOtherFolder_ = needsOtherFolder;
      self->redraw();
    });
  }
}

UpdateBanner::~UpdateBanner() = default;

QString UpdateBanner::titleText() const { return title_->text(); }
// Unlike titleText, this depends on what is on screen: isVisible is false while the banner or its
// window is hidden, and the result is then empty even if a subtitle is set.
QString UpdateBanner::subtitleText() const { return subtitle_->isVisible() ? subtitle_->text() : QString(); }

// Moves the same widgets between two arrangements. Wide: mark, texts, action and close button side
// by side, with the fixes below. Narrow: three columns, with the action on its own row under the
// texts.
void UpdateBanner::placeParts(bool wide) {
  wide_ = wide;
  for (QWidget* part : {static_cast<QWidget*>(mark_), static_cast<QWidget*>(title_), static_cast<QWidget*>(subtitle_),
                        static_cast<QWidget*>(primary_), static_cast<QWidget*>(dismiss_), static_cast<QWidget*>(fixBlock_)}) {
    // Takes the part out of the grid without deleting or hiding it; otherwise it would end up in
    // two cells. On the first call nothing is in the grid yet and this does nothing.
    grid_->removeWidget(part);
  }
  // Stretch belongs to the grid and survives the removal of widgets, so it is reset before the
  // text column alone gets the spare width.
  for (int column = 0; column < 4; ++column) grid_->setColumnStretch(column, 0);
  grid_->setColumnStretch(1, 1);
  if (wide) {
    grid_->addWidget(mark_, 0, 0, 2, 1, Qt::AlignVCenter);
    grid_->addWidget(title_, 0, 1);
    grid_->addWidget(subtitle_, 1, 1);
    grid_->addWidget(primary_, 0, 2, 2, 1, Qt::AlignVCenter);
    grid_->addWidget(dismiss_, 0, 3, 2, 1, Qt::AlignVCenter);
    // Spans columns 1 to 3, which lines the fixes up with the title and lets them run under the
    // buttons.
    grid_->addWidget(fixBlock_, 2, 1, 1, 3);
  } else {
    grid_->addWidget(mark_, 0, 0, Qt::AlignTop);
    grid_->addWidget(title_, 0, 1);
    grid_->addWidget(dismiss_, 0, 2, Qt::AlignTop);
    grid_->addWidget(subtitle_, 1, 1, 1, 2);
    grid_->addWidget(primary_, 2, 1, 1, 2, Qt::AlignRight);
    grid_->addWidget(fixBlock_, 3, 1, 1, 2);
  }
  // The narrow layout gives the title a second line, as there is less width for it.
  title_->setMaxLines(wide ? 1 : 2);
}

void UpdateBanner::resizeEvent(QResizeEvent* event) {
  BannerStrip::resizeEvent(event);
  // The limit itself counts as wide. Parts are moved only when the width crosses it; a resize
  // within one arrangement leaves the grid alone.
  const bool wide = event->size().width() >= kUpdateBannerWideFrom;
  if (wide != wide_) placeParts(wide);
}

void UpdateBanner::changeEvent(QEvent* event) {
  BannerStrip::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) redraw();
}

void UpdateBanner::redraw() {
  const std::optional<core::UpdateCheckResponse> offer =
      services_.offers ? services_.offers->state() : std::optional<core::UpdateCheckResponse>();
  // Returning here leaves lastReportedVersion_ and autoStarted_ as they are, so an offer that goes
  // away and returns with the same version is not reported again.
  if (!showsUpdateBanner(offer)) {
    setVisible(false);
    return;
  }
  // Without an update notifier a default state is used, so the offer can still be drawn.
  const core::UpdateState state = services_.updates ? services_.updates->state() : core::UpdateState{};

  if (lastReportedVersion_ != offer->version) {
    // Recorded before the timer is set, so further redraws for the same version add no second
    // event.
    lastReportedVersion_ = offer->version;
    const QString version = updateVersionForEvents(&*offer);
    const bool mandatory = offer->is_mandatory;
    // The banner is only shown at the end of redraw, and in the constructor its parent may not be
    // shown yet, so visibility is checked once control is back in the event loop. Version and flag
    // are copied, so the event describes the offer that was drawn; with the banner as context, the
    // timer is dropped if the banner is destroyed.
    QTimer::singleShot(0, this, [this, version, mandatory] {
      if (isVisible()) reportVisible(version, mandatory);
    });
  }
  if (startsMandatoryUpdate(*offer, state, autoStarted_)) {
    // Set now rather than when the timer fires: a redraw in between passes true to
    // startsMandatoryUpdate instead of queuing on a false flag. Deferring the start keeps state
    // changes it causes from entering redraw halfway through.
    autoStarted_ = true;
    QTimer::singleShot(0, this, [this] { startDownload(QString::fromLatin1(kUpdateSourceMandatoryAuto)); });
  }

  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool failed = shownUpdateStatus(state) == core::UpdateStatus::failed;
  const QColor accent = QColor::fromRgba(roles.accent);
  const QColor error = QColor::fromRgba(roles.error);
  setColours(QColor::fromRgba(roles.surface1), failed ? error : QColor::fromRgba(roles.border));

  title_->setText(updateBannerTitle(*offer, state));
  title_->setColour(failed ? error : QColor::fromRgba(roles.text));
  std::optional<QString> subtitle = updateBannerSubtitle(*offer, state, updateBannerLanguage());
  bool notAppliedShown = false;
  // An idle offer of the version whose install did not apply says so until it is tried again.
  if (notAppliedVersion_ && shownUpdateStatus(state) == core::UpdateStatus::idle && !offer->version.trimmed().isEmpty() &&
      core::UpdateInstallAckService::compareVersions(offer->version.trimmed(), *notAppliedVersion_) == 0) {
    // Replaces the usual subtitle. With 2.4.0 recorded as not applied, an idle offer of 2.4.0 gets
    // this message, while one of 2.5.0 keeps its ordinary text. An offer with a blank version is
    // ruled out before the comparison.
    notAppliedShown = true;
    subtitle = notAppliedNeedsOtherFolder_ ? AppLocalizations::updateNotAppliedMoveToApplications()
                                           : AppLocalizations::updateNotAppliedBody(offer->version.trimmed());
  }
  subtitle_->setText(subtitle.value_or(QString()));
  subtitle_->setMaxLines(notAppliedShown ? 2 : updateBannerSubtitleLines(state));
  subtitle_->setColour(QColor::fromRgba(roles.textSecondary));
  // A missing subtitle and an empty one are treated alike, so no blank line is left under the
  // title.
  subtitle_->setVisible(subtitle.has_value() && !subtitle->isEmpty());

  const core::BrandConfig& brand = core::BrandConfig::resolve(services_.brand);
  const UpdateBannerMark mark = updateBannerMark(*offer, state, brand.traits().logoOnOptionalUpdate);
  if (mark == UpdateBannerMark::brandLogo) {
    mark_->setImage(core::AppAssets::logo(brand), brand.displayName());
  } else {
    mark_->setIcon(updateBannerIconFor(mark), failed ? error : accent);
  }

  // Kept as a member because runPrimary and dismissBanner act on what was last drawn, not on a
  // fresh reading of the state.
  actions_ = updateBannerActions(*offer, state);
  primary_->setVisible(actions_.primary != UpdateBannerAction::none);
  if (actions_.primary != UpdateBannerAction::none) {
    const QColor onAccent = QColor::fromRgba(roles.onAccent);
    primary_->setText(updateBannerActionLabel(actions_.primary));
    primary_->setIcon(bannerIcon(updateBannerActionIcon(actions_.primary), onAccent));
    primary_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                           " padding: 6px 14px; font-weight: 600; }"
                                           "QPushButton:hover { background: %3; }")
                                .arg(accent.name(), onAccent.name(), accent.darker(110).name()));
  }
  dismiss_->setVisible(actions_.dismissible);
  restyleBannerCloseButton(dismiss_, QColor::fromRgba(roles.textSecondary));

  // Reads the raw status, while the error colours above go by shownUpdateStatus. It decides both
  // whether the strip can be tapped and whether the fixes are listed.
  const bool idle = state.status == core::UpdateStatus::idle;
  setTappable(idle);
  // While an update is on its way the fixes it brings are no longer news.
  fixBlock_->setVersion(idle ? std::optional<QString>(offer->version) : std::nullopt);
  if (state.status == core::UpdateStatus::downloading) {
    // A download at 0.4 draws the line over 40 % of the width. Verifying has no value and gets the
    // moving line; each other status passes neither, which removes it.
    setProgressLine(boundedUpdateProgress(state.progress), false, accent);
  } else {
    setProgressLine(std::nullopt, state.status == core::UpdateStatus::verifying, accent);
  }
  setAccessibleName(title_->text().left(200));
  // isHidden is needed here: on a first draw the banner is not shown until the next line, so
  // isVisible would wrongly leave the description empty.
  setAccessibleDescription(!subtitle_->isHidden() ? subtitle_->text().left(200) : QString());
  setVisible(true);
}

void UpdateBanner::runPrimary() {
  switch (actions_.primary) {
    case UpdateBannerAction::updateNow: startDownload(QString::fromLatin1(kUpdateSourceBannerClick)); break;
    case UpdateBannerAction::openWebsite: openWebsiteDownload(); break;
    case UpdateBannerAction::restartToUpdate:
      if (services_.updates) core::runDetached(services_.updates->installAndRestart(), QStringLiteral("[Home]"));
      break;
    case UpdateBannerAction::showDetails: showUpdateDialog(); break;
    case UpdateBannerAction::retry:
      // The failed state is reset before a new download is asked for. autoStarted_ is cleared only
      // afterwards, so a redraw set off by the reset still sees the earlier value; startDownload
      // then sets it again if it goes ahead.
      if (services_.updates) services_.updates->reset();
      autoStarted_ = false;
      startDownload(QString::fromLatin1(kUpdateSourceBannerClick));
      break;
    case UpdateBannerAction::none: break;
  }
}

void UpdateBanner::startDownload(const QString& source) {
  if (!services_.offers || !services_.updates) return;
  // The offer is read again because this may run from a timer or a click some time after the last
  // redraw; one withdrawn meanwhile starts nothing.
  const std::optional<core::UpdateCheckResponse> offer = services_.offers->state();
  // An offer without an address or a checksum is never fetched here: the website is the way.
  if (!showsUpdateBanner(offer) || !canDownloadUpdateInApp(*offer)) return;
  // Any start by the banner counts: a mandatory offer is never started a second time by itself
  // behind a click.
  autoStarted_ = true;
  // The task is not awaited here; the banner follows it through the notifier's changed signal.
  core::runDetached(services_.updates->downloadUpdate(updateDownloadRequest(*offer, source)), QStringLiteral("[Home]"));
}

void UpdateBanner::openWebsiteDownload() {
  services_.opener->open(core::brandDownloadPage(core::BrandConfig::resolve(services_.brand), services_.website));
}

void UpdateBanner::showUpdateDialog() {
  if (services_.showUpdateDialog) {
    services_.showUpdateDialog(this);
  } else {
    core::UpdateDialogServices dialog;
    dialog.offers = services_.offers;
    dialog.updates = services_.updates;
    dialog.website = core::brandDownloadPage(core::BrandConfig::resolve(services_.brand), services_.website);
    // The lambda shares ownership of the opener, so links in the dialog do not depend on the
    // banner. It answers true whatever became of the call.
    dialog.openUrl = [opener = services_.opener](const QUrl& url) {
      opener->open(url);
      return true;
    };
    core::UpdateDialog::showFromProvider(std::move(dialog), this);
  }
}

void UpdateBanner::reportVisible(const QString& version, bool mandatory) {
  if (!services_.analytics) return;
  try {
    services_.analytics->track(QStringLiteral("update_banner_visible"),
                               {{QStringLiteral("version"), version}, {QStringLiteral("is_mandatory"), mandatory}});
  } catch (...) {
    // Usage events never get in the user's way.
  }
}

void UpdateBanner::dismissBanner() {
  // Hiding the close button is not relied on alone: a call while the drawn state is not
  // dismissible changes nothing.
  if (!actions_.dismissible) return;
  if (services_.analytics) {
    try {
      // The event is sent before the offer is cleared, because its version is read from that
      // offer. If there is none any more, a null pointer is passed on.
      const std::optional<core::UpdateCheckResponse> offer =
          services_.offers ? services_.offers->state() : std::optional<core::UpdateCheckResponse>();
      services_.analytics->track(QStringLiteral("update_banner_dismissed"),
                                 {{QStringLiteral("version"), updateVersionForEvents(offer ? &*offer : nullptr)}});
    } catch (...) {
      // As above: a failed event never keeps the banner up.
    }
  }
  // The banner does not hide itself; clearing the offer lets the notifier's change run redraw,
  // which hides it.
  if (services_.offers) services_.offers->setAnswer(std::nullopt);
}

}  // namespace app::home
