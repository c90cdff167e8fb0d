/*
 * Takes a link through checks of rising cost and shows the source dialog when one of them says it
 * is worth it. The link is first classified without the factory, then classified again by the
 * factory and tested with supportsHint, and on the probe route its page is read before anything is
 * shown. A false result tells the caller that no dialog was shown. Because the context widget can
 * be destroyed during the waits for the factory and the probe, the pointer is tested again after
 * both.
 */
#include "features/home/source_dialog/source_picker_routing.h"

#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

namespace app::home {

using browse::SourceInputKind;
using browse::SourceKind;

SourcePickerRoute sourcePickerRouteFor(const browse::SourceInputHint& hint) {
  if (!hint.isProbeable) return SourcePickerRoute::none;
  if (hint.sourceKind == browse::SourceKind::channel) return SourcePickerRoute::channel;
  if (hint.sourceKind == browse::SourceKind::author) return SourcePickerRoute::author;
  // YouTube playlists have a sheet of their own; single items are analysed as one download.
  if (hint.inputKind == browse::SourceInputKind::unsupported) {
    // A link to a media file is one item: probing it for a collection would only cost two more
    // yt-dlp runs before its analysis.
    if (downloads::ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(hint.input)) return SourcePickerRoute::none;
    return SourcePickerRoute::probe;
  }
  if (hint.inputKind == browse::SourceInputKind::collection && hint.platform != core::VideoPlatform::youtube) {
    return SourcePickerRoute::probe;
  }
  return SourcePickerRoute::none;
}

bool isPickableCollection(const browse::SourceBrowseResult& result) {
  // Two entries on the first page are enough when no total is known. A page with 1 entry passes if
  // totalCount is 2 or more; a missing total counts as 0 and so fails.
  return result.kind == browse::SourceKind::fixedCollection &&
         (result.page.entries.size() >= 2 || result.totalCount.value_or(0) >= 2);
}

QCoro::Task<bool> openSourcePickerFor(QPointer<QWidget> context, QString link, SourcePickerRoutingDependencies deps) {
  if (!context || !deps.services.probeCoordinatorFactory) co_return false;
  // Most links are single items: they are told from the link alone, before the factory and its
  // readers are made for them.
  if (deps.services.classify && sourcePickerRouteFor(deps.services.classify(link)) == SourcePickerRoute::none) {
    co_return false;
  }
  const core::Result<SourceDialogServices::Factory> factory = co_await deps.services.probeCoordinatorFactory();
  if (!context) co_return false;
  if (factory.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Source picker] No probe coordinator"), factory.exceptionOrNull());
    co_return false;
  }
  const SourceDialogServices::Factory coordinators = factory.dataOrThrow();
  // This hint, not the one from the early check above, decides the route and goes to supportsHint,
  // so both answers come from the same factory. It also covers the case where
  // deps.services.classify is not set and the early check was skipped.
  const browse::SourceInputHint hint = coordinators->classify(link);
  const SourcePickerRoute route = sourcePickerRouteFor(hint);
  if (route == SourcePickerRoute::none || !coordinators->supportsHint(hint)) co_return false;

  SourceDialogRequest request;
  request.input = link;
  request.initialTikTokOptions = deps.savedTikTokProfile ? deps.savedTikTokProfile() : std::nullopt;
  request.onSubmit = deps.accept;
  if (route == SourcePickerRoute::probe) {
    const std::unique_ptr<browse::SourceProbeCoordinator> coordinator = coordinators->create();
    const browse::SourceProbeOutcome outcome = co_await coordinator->probe(link);
    if (!context) co_return false;
    if (outcome.state != browse::SourceProbeState::resolved || !outcome.result || !isPickableCollection(*outcome.result)) {
      co_return false;
    }
    request.surface = browse::SourcePickerSurface::search;
    request.initialResult = outcome.result;
  } else {
    request.surface = route == SourcePickerRoute::channel ? browse::SourcePickerSurface::channel
                                                          : browse::SourcePickerSurface::author;
  }
  if (deps.show) {
    co_await deps.show(context.data(), std::move(request));
  } else {
    // deps is this coroutine's own copy and is not read afterwards, so its services and screens
    // can be moved into the dialog.
    co_await SourceSearchDownloadDialog::show(context.data(), std::move(request), std::move(deps.services),
                                              std::move(deps.screens));
  }
  co_return true;
}

}  // namespace app::home
