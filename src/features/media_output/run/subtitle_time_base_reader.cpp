/*
 * Runs ffprobe once on a caption file and turns the text it prints into a time base, handing
 * failures back as a Result.
 */
#include "features/media_output/run/subtitle_time_base_reader.h"

#include "core/errors/exception.h"
#include "core/process/process_helper.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace app::media_output {

QCoro::Task<core::Result<SubtitleTimeBase>> readSubtitleTimeBase(QString ffprobePath, QString captionFile) {
  using R = core::Result<SubtitleTimeBase>;
  // With csv=p=0 the section name is left out, so standard output is the bare fraction, for
  // instance 1/1000. The protocol whitelist limits ffprobe to local files.
  const QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                              QStringLiteral("file"), QStringLiteral("-select_streams"), QStringLiteral("s:0"),
                              QStringLiteral("-show_entries"), QStringLiteral("stream=time_base"), QStringLiteral("-of"),
                              QStringLiteral("csv=p=0"), captionFile};
  const core::Result<core::ProcessResult> run =
      co_await core::ProcessHelper::runDirectWithTimeout(ffprobePath, arguments, std::chrono::seconds(30));
  // This covers a run that gave no process result; a nonzero exit code is tested separately below,
  // before the output is parsed.
  if (run.isFailure()) co_return R::failure(run.exceptionOrNull());
  const core::ProcessResult& result = run.dataOrThrow();
  const std::optional<SubtitleTimeBase> timeBase =
      result.exitCode == 0 ? SubtitleTimeBase::parse(result.standardOutput) : std::nullopt;
  if (!timeBase) {
    co_return R::failure(core::PlainException(QStringLiteral("No caption time base in ") + captionFile + QStringLiteral(": ") +
                                              result.standardError.trimmed()));
  }
  co_return R::success(*timeBase);
}

}  // namespace app::media_output
