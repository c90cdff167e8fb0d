// The session file a launch leaves behind: what reads is written back to a text that reads equal.
#include "app/startup/session_marker.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(session_record) {
  using app::core::SessionRecord;
  const std::optional<SessionRecord> record = SessionRecord::fromJson(app::fuzz::bytesOf(data, size));
  if (!record) return 0;
  const QByteArray written = record->toJson();
  const std::optional<SessionRecord> again = SessionRecord::fromJson(written);
  APP_FUZZ_PROMISE(again.has_value());
  if (again) APP_FUZZ_PROMISE(again->toJson() == written);
  return 0;
}
