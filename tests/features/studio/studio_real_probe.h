#pragma once

// The engine's probe over the system's ffprobe, as the app hands it to the studio.

#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/domain/conversion_repository.h"
#include "features/studio/domain/studio_media_probe.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace app::studio {

class StudioRealProbe {
 public:
  StudioRealProbe()
      : repository_(conversion::ConversionDatasource::create(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("ffmpeg"); }, nullptr)),
        useCase_(repository_) {}

  StudioProbe probe() { return studioProbeOf(useCase_); }

 private:
  conversion::ConversionRepositoryImpl repository_;
  conversion::ProbeMediaUseCase useCase_;
};

}  // namespace app::studio
