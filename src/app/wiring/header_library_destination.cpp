/*
 * Shows and changes where the library files new downloads. The label is worked out from the
 * library's stored destination, its root and the latest collections that a watch delivers, and a
 * change in one of the three emits changed so that the label can be asked for again. A click runs
 * choose, which waits for the popover and passes the answer to apply; apply writes to the library,
 * to the working preset, or to both. The popover and the writes are awaited, so the object and the
 * widget are held by QPointer across the waits.
 */
#include "app/wiring/header_library_destination.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "features/home/ui/save_location_destination.h"
#include "features/library/data/library_root_service.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/domain/library_watch.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace app::library {

namespace {

using core::appLogger;

class HeaderLibraryDestination final : public home::SaveLocationDestination {
 public:
  // Without a gate from the caller the check-only gate is used, which opens no dialog. The
  // listener is attached before the watch starts, so the first result cannot go by unheard. It
  // captures this, which holds because the object owns the watch.
  explicit HeaderLibraryDestination(HeaderLibraryDestinationInputs inputs) : inputs_(std::move(inputs)) {
    LibraryProviders* library = inputs_.library;
    if (!inputs_.ensureRootConfirmed) inputs_.ensureRootConfirmed = confirmedRootGate(*library);
    connect(library, &LibraryProviders::downloadCollectionDestinationChanged, this, &SaveLocationDestination::changed);
    connect(library, &LibraryProviders::libraryRootChangedSignal, this, &SaveLocationDestination::changed);
    watch_ = library->repository().watchCollections();
    watch_->listen([this](const core::Result<QList<LibraryCollection>>& collections) {
      collections_ = collections;
      Q_EMIT changed();
    });
    watch_->start();
  }

  std::optional<QString> label() const override {
    const core::Result<QString> label =
        downloadCollectionDestinationLabel(inputs_.library->downloadCollectionDestination(),
                                           inputs_.library->libraryRoot(), collections_);
    // When no name can be worked out, the control shows a translated notice instead of an empty
    // label.
    if (label.isSuccess()) return label.dataOrThrow();
    return l10n::translate(QStringLiteral("home.advancedDefaults.saveLocationMissing"));
  }

  QCoro::Task<void> choose(QWidget* anchor) override {
    // A second click while the popover is open, or while its choice is being stored, is dropped.
    // busy_ is cleared after apply returns, also when apply reported a failure.
    if (!anchor || busy_) co_return;
    busy_ = true;
    QPointer<HeaderLibraryDestination> self(this);
    QPointer<QWidget> context(anchor);
    LibraryProviders* library = inputs_.library;
    QPointer<settings::ActivePresetController> controller = inputs_.chip.controller;
    const bool computerFolder = controller && controller->state().currentConfig.saveLocation.has_value();
    LibraryDestinationServices services;
    services.repository = [library]() -> LibraryRepository& { return library->repository(); };
    services.libraryRoot = [library] { return library->libraryRoot(); };
    services.ensureRootConfirmed = inputs_.ensureRootConfirmed;
    services.askFolderName = inputs_.askFolderName;
    // The control's rectangle in window coordinates: a control of 180 by 32 at (300, 12) gives
    // (300, 12, 180, 32). It is taken before the wait, while the anchor still exists.
    const QRect anchorRect(anchor->mapTo(anchor->window(), QPoint(0, 0)), anchor->size());
    const std::optional<LibraryDestinationChoice> choice = co_await showLibraryDestinationDialog(
        anchor, std::move(services), computerFolder, library->downloadCollectionDestination(), true, anchorRect);
    if (!self) co_return;
    if (choice && context) co_await apply(*choice, context);
    if (!self) co_return;
    busy_ = false;
    Q_EMIT changed();
  }

 private:
  QCoro::Task<void> apply(LibraryDestinationChoice choice, QPointer<QWidget> context) {
    QPointer<HeaderLibraryDestination> self(this);
    LibraryProviders* library = inputs_.library;
    QPointer<settings::ActivePresetController> controller = inputs_.chip.controller;
    core::ExceptionPtr failure;
    switch (choice.type) {
      case LibraryDestinationChoiceType::root:
      case LibraryDestinationChoiceType::collection: {
        const core::Result<void> stored = co_await library->commitDownloadCollectionDestination(choice.collectionId);
        failure = stored.exceptionOrNull();
        // The preset's folder is cleared only after the library has stored its destination. If
        // storing fails, the preset keeps its folder and the failure is reported below.
        if (!failure && controller && controller->state().currentConfig.saveLocation) {
          settings::FormatPresetChanges changes;
          changes.saveLocation = std::nullopt;
          const core::Result<void> cleared =
              co_await controller->updateConfig(controller->state().currentConfig.copyWith(changes));
          failure = cleared.exceptionOrNull();
        }
        break;
      }
      case LibraryDestinationChoiceType::computerFolder: {
        // The folder as it was before the edit. Going from none to /data/clips differs and clears
        // the collection destination; closing the edit without a change leaves both values equal,
        // and the collection stays chosen.
        const std::optional<QString> before =
            controller ? controller->state().currentConfig.saveLocation : std::optional<QString>();
        co_await home::editActiveDownloadLocation(context, inputs_.chip);
        if (!self || !controller) co_return;
        if (controller->state().currentConfig.saveLocation != before) {
          const core::Result<void> stored = co_await library->commitDownloadCollectionDestination(std::nullopt);
          failure = stored.exceptionOrNull();
        }
        break;
      }
    }
    if (failure) {
      appLogger.warning(QStringLiteral("[Library] download destination not applied"), failure);
      if (context) controls::AppSnackBar::error(context, core::readableMessage(failure));
    }
  }

  HeaderLibraryDestinationInputs inputs_;
  std::unique_ptr<LibraryCollectionsWatch> watch_;
  LibraryCollectionsState collections_;
  bool busy_ = false;
};

}  // namespace

std::shared_ptr<home::SaveLocationDestination> makeHeaderLibraryDestination(HeaderLibraryDestinationInputs inputs) {
  if (!inputs.library) return nullptr;
  return std::make_shared<HeaderLibraryDestination>(std::move(inputs));
}

std::function<QCoro::Task<bool>(QWidget* context)> confirmedRootGate(LibraryProviders& library) {
  QPointer<LibraryProviders> held(&library);
  // The widget is not used because nothing is shown. A library that is gone and a check that fails
  // both count as not confirmed.
  return [held](QWidget*) -> QCoro::Task<bool> {
    if (!held) co_return false;
    const core::Result<bool> confirmed = co_await held->rootService().isConfirmed(held->libraryRoot());
    co_return confirmed.isSuccess() && confirmed.dataOrThrow();
  };
}

}  // namespace app::library
