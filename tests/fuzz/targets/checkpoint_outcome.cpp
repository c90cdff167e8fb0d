// The outcome record of a media checkpoint: what reads is written back to a record that reads
// equal, and its output path stays inside the workspace.
#include "features/media_output/plan/media_checkpoint_outcome.h"
#include "fuzz_support.h"

#include <nlohmann/json.hpp>

APP_FUZZ_TARGET(checkpoint_outcome) {
  using app::media_output::MediaCheckpointOutcome;
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  const auto outcome = MediaCheckpointOutcome::fromJson(json);
  if (!outcome.isSuccess()) return 0;
  const QString& output = outcome.dataOrThrow().primaryOutput;
  APP_FUZZ_PROMISE(!output.startsWith(QLatin1Char('/')) && output != QLatin1String("..") &&
                   !output.startsWith(QLatin1String("../")) && !output.contains(QLatin1String("/../")));
  const auto written = outcome.dataOrThrow().toJson();
  APP_FUZZ_PROMISE(written.isSuccess());
  if (!written.isSuccess()) return 0;
  const auto again = MediaCheckpointOutcome::fromJson(written.dataOrThrow());
  APP_FUZZ_PROMISE(again.isSuccess());
  if (again.isSuccess()) APP_FUZZ_PROMISE(again.dataOrThrow() == outcome.dataOrThrow());
  return 0;
}
