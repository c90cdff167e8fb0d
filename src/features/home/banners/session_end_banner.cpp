/*
 * Shows one card from the crash signals controller and turns its buttons into work on that
 * controller and the download queue. State flows one way: redraw reads the card afresh and sets
 * every text, colour and visibility from it, and it runs at construction, on the controller's
 * stateChanged and on palette or language changes. Click handlers keep no card of their own;
 * Resume reads the current one, while dismissing and resuming run as detached tasks whose effect
 * comes back as a state change. The two optional services get defaults in the constructor, so
 * later code calls them without a check.
 */
#include "features/home/banners/session_end_banner.h"

#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/crash_report_preview_dialog.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QSet>
#include <QtGui/QAccessible>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroTask>

namespace app::home {

namespace {

using L = l10n::AppLocalizations;

// The card's provider: any failure reading it shows nothing.
std::optional<crash_signals::SessionEndCard> visibleSessionEndCard(const QPointer<crash_signals::CrashSignalsController>& signals) {
  // The QPointer turns null when the controller is destroyed, so the banner may outlive it and
  // then simply has no card.
  if (!signals) return std::nullopt;
  try {
    return signals->visibleCard();
  } catch (...) {
    // Callers are the constructor, a slot and event handlers, none of which catches anything
    // itself, so every exception ends here as "no card".
    return std::nullopt;
  }
}

}  // namespace

SessionEndBanner::SessionEndBanner(SessionEndBannerServices services, QWidget* parent)
    : BannerStrip(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("session-end-card"));
  if (!services_.showPreview) {
    // The lambda copies the QPointer rather than capturing the banner, so it depends on the
    // controller alone.
    services_.showPreview = [signals = services_.signals](QWidget* context) {
      crash_signals::showCrashReportPreview(signals, context);
    };
  }
  if (!services_.retry) {
    services_.retry = [downloads = services_.downloads](qint64 id) -> QCoro::Task<bool> {
      // The queue is held weakly between clicks and strongly only while a retry runs; a queue that
      // is gone or disposed answers false instead of throwing.
      const std::shared_ptr<downloads::DownloadsNotifier> notifier = downloads.lock();
      if (!notifier || notifier->isDisposed()) co_return false;
      // The source is noted before the retry is requested, so it is already in place when the
      // retry for this id begins.
      notifier->retries().sources().note(id, downloads::RetrySource::bulk);
      co_return co_await notifier->retries().retryDownloadAccepted(id);
    };
  }
  auto* row = new QHBoxLayout(this);
  // Needs the row created just above: without a layout on the widget the call returns without
  // setting margins.
  placeMarginsForDirection();
  row->setSpacing(12);
  mark_ = new BannerMark(this);
  mark_->setObjectName(QStringLiteral("session-end-mark"));
  // A long sentence in a narrow window must not squeeze the mark away.
  mark_->setFixedSize(mark_->sizeHint());
  row->addWidget(mark_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(6);
  quit_ = new BannerText(QStringLiteral("session-end-quit"), this);
  quit_->setMaxLines(2);
  quit_->setBold(true);
  interrupted_ = new BannerText(QStringLiteral("session-end-interrupted"), this);
  interrupted_->setMaxLines(2);
  column->addWidget(quit_);
  column->addWidget(interrupted_);
  // The buttons sit in a widget of their own so that redraw can hide the whole line at once, and
  // the flow layout can move the second button below the first in a narrow window.
  actions_ = new QWidget(this);
  auto* flow = new core::FlowLayout(actions_, 8, 6);
  flow->setContentsMargins(0, 2, 0, 0);
  flow->setStartAligned(true);
  resume_ = makeBannerActionButton(QStringLiteral("session-end-resume"), actions_);
  sendReport_ = makeBannerActionButton(QStringLiteral("session-end-send-report"), actions_);
  flow->addWidget(resume_);
  flow->addWidget(sendReport_);
  column->addWidget(actions_);
  row->addLayout(column, 1);
  dismiss_ = makeBannerCloseButton(QStringLiteral("session-end-dismiss"), this);
  row->addWidget(dismiss_, 0, Qt::AlignTop);
  // The ids come from the card as it is at the click, not as it was last drawn; if the card has
  // gone meanwhile, nothing is started.
  connect(resume_, &QPushButton::clicked, this, [this] {
    const std::optional<crash_signals::SessionEndCard> card = visibleSessionEndCard(services_.signals);
    if (card) core::runDetached(resume(card->interruptedIds), QStringLiteral("[CrashSignals]"));
  });
  connect(sendReport_, &QPushButton::clicked, this, [this] { services_.showPreview(window()); });
  connect(dismiss_, &QToolButton::clicked, this, [this] {
    if (services_.signals) core::runDetached(services_.signals->dismissCard(), QStringLiteral("[CrashSignals]"));
  });
  if (services_.signals) {
    connect(services_.signals.data(), &crash_signals::CrashSignalsController::stateChanged, this, &SessionEndBanner::redraw);
  }
  // The first state is drawn here because stateChanged only tells of later changes.
  redraw();
}

SessionEndBanner::~SessionEndBanner() = default;

QStringList SessionEndBanner::lineTexts() const {
  // Uses isHidden, not isVisible: redraw calls this before showing the banner, when isVisible is
  // still false for each child, while isHidden reflects only the child's own setting.
  QStringList lines;
  if (!quit_->isHidden()) lines.append(quit_->text());
  if (!interrupted_->isHidden()) lines.append(interrupted_->text());
  return lines;
}

void SessionEndBanner::placeMarginsForDirection() {
  // A layout's margins stay where they are set when the layout mirrors: the wider one belongs to
  // the mark's side, the start edge, in both directions.
  if (layout() == nullptr) return;
  // QMargins takes left, top, right, bottom, so the 16 px edge is the left one in left-to-right
  // layouts and the right one in right-to-left layouts.
  layout()->setContentsMargins(isRightToLeft() ? QMargins(10, 10, 16, 10) : QMargins(16, 10, 10, 10));
}

void SessionEndBanner::changeEvent(QEvent* event) {
  BannerStrip::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) placeMarginsForDirection();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) redraw();
}

void SessionEndBanner::redraw() {
  const std::optional<crash_signals::SessionEndCard> card = visibleSessionEndCard(services_.signals);
  if (!card) {
    // Forgetting the spoken text lets a later card with the same wording be announced again.
    announced_.clear();
    setVisible(false);
    return;
  }
  const theme::Appearance appearance = theme::Appearance::current();
  const core::Brand brand = appearance.brand.value_or(theme::AppColors::runningBrand());
  const theme::ColorScheme& scheme = theme::AppColors::colorScheme(appearance.brightness, brand);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // A colour scheme may leave out its secondary colours; the general accent roles then stand in,
  // for the tint below as well.
  const QColor background = QColor::fromRgba(scheme.secondaryContainer.value_or(roles.accentContainer));
  const QColor tint = QColor::fromRgba(scheme.secondary.value_or(roles.accent));
  const QColor accent = readableBannerAccent(tint, background);
  QColor border = tint;
  // Only the border is made translucent, at 35 %; it is a copy, so the tint behind the accent
  // keeps its full strength.
  border.setAlphaF(0.35);
  setColours(background, border);
  mark_->setIcon(BannerIcon::info, accent);

  // The two lines are independent: a card may have a crash time, interrupted downloads or both.
  // The quit sentence is only built when there is a time to put in it.
  quit_->setVisible(card->crashAt.has_value());
  if (card->crashAt) quit_->setText(crash_signals::crashQuitSentence(*card->crashAt, card->again));
  quit_->setColour(QColor::fromRgba(roles.text));
  interrupted_->setVisible(!card->interruptedIds.isEmpty());
  interrupted_->setText(L::signalsCrashInterrupted(card->interruptedIds.size()));
  // The interrupted line is secondary below a quit sentence, but takes the main text colour when
  // it stands alone.
  interrupted_->setColour(QColor::fromRgba(card->crashAt ? roles.textSecondary : roles.text));

  const QString buttonStyle =
      QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; font-weight: 600; }").arg(accent.name());
  resume_->setVisible(!card->interruptedIds.isEmpty());
  resume_->setText(L::downloadsResume());
  resume_->setIcon(bannerIcon(BannerIcon::play, accent));
  resume_->setStyleSheet(buttonStyle);
  // Offered only while a report is held and has not been sent; a card whose report went out keeps
  // its other parts.
  sendReport_->setVisible(card->unsentReport.has_value() && !card->reportSent);
  sendReport_->setText(L::signalsCrashSendReport());
  sendReport_->setIcon(bannerIcon(BannerIcon::outgoingMail, accent));
  sendReport_->setStyleSheet(buttonStyle);
  // Must follow both setVisible calls above. With neither button on offer the container is hidden
  // too, so the column keeps no empty line under the text.
  actions_->setVisible(!resume_->isHidden() || !sendReport_->isHidden());
  restyleBannerCloseButton(dismiss_, accent);

  const QString spoken = lineTexts().join(QLatin1Char('\n'));
  // The name is cut to 200 characters, but the comparison below uses the full text, so a change
  // past that point still counts as new.
  setAccessibleName(spoken.left(200));
  setVisible(true);
  // Told to screen readers as it appears or changes, as a live region would be.
  if (spoken != announced_) {
    // redraw also runs for theme changes, which leave the words alone; comparing with the last
    // announced text keeps those silent. The alert goes out after the name is set and the card
    // shown, so a reader that asks for the name gets the new one.
    announced_ = spoken;
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
  }
}

// The list is taken by value because the coroutine outlives the click handler, whose card, the
// source of the ids, is gone once the handler returns.
QCoro::Task<void> SessionEndBanner::resume(QList<qint64> interruptedIds) {
  QPointer<crash_signals::CrashSignalsController> signals = services_.signals;
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = services_.downloads.lock();
  // The failed ids are collected before the first suspension, so the choice rests on the queue as
  // it was at the call. With ids 4, 7 and 9 and only 7 failed, just 7 is retried. Without a queue
  // the set stays empty and no retry runs, though the card is still cleared.
  QSet<qint64> failed;
  if (notifier) {
    for (const downloads::DownloadEntity& download : notifier->state().downloads) {
      if (download.status == downloads::DownloadStatus::failed) failed.insert(download.id);
    }
  }
  // Retries wait until the interrupted list has been cleared; an exception here ends the coroutine
  // before any of them starts.
  if (signals) co_await signals->clearInterrupted();
  const std::function<QCoro::Task<bool>(qint64)> retry = services_.retry;
  for (const qint64 id : interruptedIds) {
    if (!failed.contains(id)) continue;
    // The try sits inside the loop so that one failing download does not stop those after it.
    // Retries run one after another, and an answer of false is passed over just like true.
    try {
      co_await retry(id);
    } catch (const std::exception& error) {
      core::appLogger.debug(QStringLiteral("Resume after an interrupted session failed: ") + QString::fromUtf8(error.what()));
    }
  }
}

}  // namespace app::home
