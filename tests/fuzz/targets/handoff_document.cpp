// The handoff document of the media output pipeline, as its journal stores it: what reads is
// written back to a document that reads equal.
#include "features/media_output/public/plan/media_source_bundle.h"
#include "fuzz_support.h"

#include <nlohmann/json.hpp>

APP_FUZZ_TARGET(handoff_document) {
  using app::media_output::MediaSourceBundle;
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  const auto bundle = MediaSourceBundle::fromJson(json);
  if (!bundle.isSuccess()) return 0;
  const nlohmann::ordered_json written = bundle.dataOrThrow().toJson();
  const auto again = MediaSourceBundle::fromJson(written);
  APP_FUZZ_PROMISE(again.isSuccess());
  if (again.isSuccess()) APP_FUZZ_PROMISE(again.dataOrThrow().toJson() == written);
  return 0;
}
