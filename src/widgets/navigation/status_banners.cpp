/*
 * Turns three inputs (the missing tools, the online state, a running repair) into a stack of
 * banners and keeps the stack in step with them. Change handlers copy inputs_, alter one field and
 * hand the copy to setInputs, which compares it and then calls rebuild; language and style changes
 * reach rebuild through a zero timer instead. Reads of the missing tools run as detached
 * coroutines, numbered by missingGeneration_ so that a late answer cannot overwrite a newer one. A
 * click on the tool banner goes to ToolRepair, whose signals come back as new inputs and end in a
 * toast.
 */
#include "widgets/navigation/status_banners.h"

#include "core/logging/app_logger.h"
#include "core/tools/binary_manager.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/status_banners_connectivity.h"
#include "widgets/navigation/tool_repair.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace app::navigation {
namespace {

// Runs a banner task nobody awaits; a failure is logged and never reaches the event loop.
QCoro::Task<void> statusBannersRunDetached(QCoro::Task<void> task) {
  try {
    // The task is a by-value parameter, so it lives in this coroutine's frame until it has
    // finished; an exception it ended with is rethrown here.
    co_await std::move(task);
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Status banner task failed"), error);
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Status banner task failed"));
  }
}

}  // namespace

QString missingToolNames(const QList<core::BinaryType>& tools) {
  QStringList names;
  names.reserve(tools.size());
  for (const core::BinaryType type : tools) names.append(core::binaryDisplayName(type));
  return names.join(QStringLiteral(", "));
}

std::vector<controls::AppGlobalBanner> statusBannerList(const StatusBannerInputs& inputs,
                                                        const std::function<void(const QString& names)>& repair) {
  using l10n::AppLocalizations;
  std::vector<controls::AppGlobalBanner> banners;
  // A list that is still unknown and an empty list give the same result: no tool banner.
  if (inputs.missingTools && !inputs.missingTools->isEmpty()) {
    const QString names = missingToolNames(*inputs.missingTools);
    controls::AppGlobalBanner banner;
    banner.id = QString::fromLatin1(kMissingBinariesBannerId);
    banner.icon = controls::AppGlyph::warning;
    banner.tone = controls::AppGlobalBannerTone::error;
    banner.priority = controls::AppGlobalBannerPriority::blocking;
    if (inputs.repairRunning) {
      // While the repair runs the banner says so and offers nothing to press.
      banner.message = AppLocalizations::settingsBinaryComponentsRepairingBinary(names);
    } else {
      banner.message = AppLocalizations::binaryMissing(names);
      banner.actionLabel = AppLocalizations::binaryRepairAction();
      // The names are copied into the action, so a click repairs what this banner displayed even
      // if the inputs have changed since.
      if (repair) banner.onAction = [repair, names] { repair(names); };
    }
    banners.push_back(std::move(banner));
  }
  // An unset optional is not equal to false, so a value still loading shows no offline banner.
  if (inputs.online == false) {
    controls::AppGlobalBanner banner;
    banner.id = QString::fromLatin1(kOfflineBannerId);
    banner.icon = controls::AppGlyph::cloudOff;
    banner.message = AppLocalizations::offlineBanner();
    banner.tone = controls::AppGlobalBannerTone::warning;
    banner.priority = controls::AppGlobalBannerPriority::connectivity;
    banners.push_back(std::move(banner));
  }
  return banners;
}

StatusBanners::StatusBanners(StatusBannersDependencies dependencies, QWidget* parent)
    : QWidget(parent), dependencies_(std::move(dependencies)), tools_(dependencies_.tools) {
  setObjectName(QStringLiteral("status-banners"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  stack_ = new controls::AppGlobalStatusBannerStack(this);
  column->addWidget(stack_);
  setVisible(false);

  repair_ = new ToolRepair(dependencies_.tools, this);
  connect(repair_, &ToolRepair::runningChanged, this, [this](bool running) {
    StatusBannerInputs next = inputs_;
    next.repairRunning = running;
    setInputs(std::move(next));
  });
  connect(repair_, &ToolRepair::finished, this, &StatusBanners::onRepairFinished);

  if (dependencies_.tools) {
    connect(dependencies_.tools, &core::BinaryManager::availabilityChanged, this, &StatusBanners::reloadMissingTools);
    // A tool package installed or removed while the user was in another window shows on return.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) reloadMissingTools();
    });
  }
  if (dependencies_.connectivity) {
    // The raw pointer stays valid in the handler because dependencies_ holds the shared source as
    // long as this widget lives.
    ConnectivitySource* source = dependencies_.connectivity.get();
    inputs_.online = source->isOnline();
    connect(source, &ConnectivitySource::onlineChanged, this, [this, source] {
      StatusBannerInputs next = inputs_;
      next.online = source->isOnline();
      setInputs(std::move(next));
    });
  } else {
    inputs_.online = true;
  }
  rebuild();
  reloadMissingTools();
}

StatusBanners::~StatusBanners() = default;

QCoro::Task<void> StatusBanners::repairMissingBinaries(QString names) {
  co_await repair_->repairMissingBinaries(std::move(names));
}

void StatusBanners::reloadMissingTools() {
  if (!tools_) return;
  // The number is raised before the read starts, which makes an earlier read still under way
  // stale.
  statusBannersRunDetached(loadMissingTools(++missingGeneration_));
}

// With reads 1 and 2 both waiting, missingGeneration_ is 2, so read 1 is dropped whichever order
// they finish in. A read that fails while current stores an unset list, which takes the tool
// banner away.
QCoro::Task<void> StatusBanners::loadMissingTools(int generation) {
  QPointer<StatusBanners> self(this);
  QPointer<core::BinaryManager> tools = dependencies_.tools;
  std::optional<QList<core::BinaryType>> missing;
  try {
    if (tools) missing = co_await tools->getMissingBinaries();
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Missing tools could not be read"), error);
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Missing tools could not be read"));
  }
  // A newer read (or a repair's own) has the last word.
  if (!self || generation != missingGeneration_) co_return;
  // Copied after the wait, not before, so an online or repair change that arrived meanwhile is
  // kept.
  StatusBannerInputs next = inputs_;
  next.missingTools = std::move(missing);
  setInputs(std::move(next));
}

void StatusBanners::onRepairFinished(bool succeeded, const QString& names,
                                     const QList<core::BinaryType>& stillMissing) {
  // The list read at the end of the run is current: a read still on its way is older.
  ++missingGeneration_;
  StatusBannerInputs next = inputs_;
  next.missingTools = stillMissing;
  setInputs(std::move(next));
  using l10n::AppLocalizations;
  const QString message = succeeded ? AppLocalizations::settingsBinaryComponentsBinaryRepaired(names)
                                    : AppLocalizations::settingsBinaryComponentsBinaryRepairFailed(names);
  const StatusToastTone tone = succeeded ? StatusToastTone::success : StatusToastTone::error;
  if (dependencies_.toast) {
    dependencies_.toast(tone, message);
  } else if (succeeded) {
    controls::AppSnackBar::success(this, message);
  } else {
    controls::AppSnackBar::error(this, message);
  }
}

void StatusBanners::setInputs(StatusBannerInputs inputs) {
  // Equal inputs stop here: a rebuild would replace the banner widgets, disturb focus and emit
  // bannersChanged for nothing.
  if (inputs == inputs_) return;
  inputs_ = std::move(inputs);
  rebuild();
}

void StatusBanners::rebuild() {
  // Clears a request from scheduleRebuild as well; its timer then finds nothing left to do.
  rebuildPending_ = false;
  // The action is handed to the banners, so it checks a guarded pointer rather than relying on
  // this widget still being there when it runs.
  QPointer<StatusBanners> self(this);
  std::vector<controls::AppGlobalBanner> banners = statusBannerList(inputs_, [self](const QString& names) {
    if (self) statusBannersRunDetached(self->repairMissingBinaries(names));
  });
  // Taken now because the vector is moved into the stack further down.
  const bool any = !banners.empty();
  QStringList shown;
  for (const controls::AppGlobalBanner& banner : banners) shown.append(banner.id + QStringLiteral(": ") + banner.message);
  const QString summary = any ? shown.join(QStringLiteral(" | ")) : QStringLiteral("none");
  // An empty loggedBanners_ means no state was recorded yet. Starting with no banner stores "none"
  // silently; going offline then logs the offline text, and coming back logs "none".
  if (summary != loggedBanners_) {
    // The first state is only worth a line when there is something to see.
    if (any || !loggedBanners_.isEmpty()) core::appLogger.warning(QStringLiteral("[Shell] Status banners: ") + summary);
    loggedBanners_ = summary;
  }
  // A rebuild replaces the banner widgets, so a focused action would take keyboard focus with it.
  // Focus returns to the tool banner's action as soon as there is one again, unless it moved on.
  QWidget* focused = QApplication::focusWidget();
  // Has to be read before setBanners replaces the old widgets. With no focused widget at all the
  // flag keeps its value, so it can outlast a repair, during which the banner has no button.
  if (focused && stack_->isAncestorOf(focused)) {
    returnFocus_ = true;
  } else if (focused) {
    returnFocus_ = false;
  }
  stack_->setBanners(std::move(banners));
  setVisible(any);
  if (returnFocus_) {
    QWidget* banner = stack_->banner(QString::fromLatin1(kMissingBinariesBannerId));
    if (auto* action = banner ? banner->findChild<QPushButton*>(QStringLiteral("app-global-banner-action")) : nullptr) {
      action->setFocus(Qt::OtherFocusReason);
      returnFocus_ = false;
    }
  }
  Q_EMIT bannersChanged();
}

void StatusBanners::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  // One theme or language switch can deliver several change events; they collapse into a single
  // rebuild on a later pass of the event loop.
  QTimer::singleShot(0, this, [this] {
    if (rebuildPending_) rebuild();
  });
}

void StatusBanners::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::LanguageChange:
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
      // The banners take their colours and texts when they are built.
      scheduleRebuild();
      break;
    default: break;
  }
}

}  // namespace app::navigation
