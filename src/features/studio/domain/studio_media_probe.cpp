/*
 * Binds the probe use case by address into a copyable callable that forwards each path to it.
 */
#include "features/studio/domain/studio_media_probe.h"

#include "features/conversion/public/domain/conversion_repository.h"

#include <QCoro/QCoroTask>

namespace app::studio {

StudioProbe studioProbeOf(conversion::ProbeMediaUseCase& useCase) {
  conversion::ProbeMediaUseCase* probe = &useCase;
  return [probe](QString path) { return probe->call(std::move(path)); };
}

}  // namespace app::studio
