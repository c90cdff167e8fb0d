// yt-dlp's output lines through the native core's progress parser, asked through the bridge as
// the download runner asks it.
#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

APP_FUZZ_TARGET(progress_line) {
  static const bool loaded = app::bridge::NativeBridge::initialize().isSuccess();
  APP_FUZZ_PROMISE(loaded);
  if (!loaded) return 0;
  // The runner hands over one line at a time.
  const QString line = app::fuzz::textOf(data, size).section(QLatin1Char('\n'), 0, 0);
  const auto result = app::fuzz::waitFor(app::bridge::ytdlpParseProgress(line));
  APP_FUZZ_PROMISE(result.isSuccess());
  if (result.isSuccess() && result.dataOrThrow()) {
    const app::bridge::YtDlpProgressDto& progress = *result.dataOrThrow();
    APP_FUZZ_PROMISE(progress.progress >= 0.0 && progress.progress <= 100.0);
  }
  return 0;
}
