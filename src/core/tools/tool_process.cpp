/*
 * Runs a program through ProcessHelper and sorts the result into one ToolRun: a finished process
 * keeps its outputs and status, while a failed run is classified by the type of its exception.
 * Outside the finished case exitCode keeps its initial -1.
 */
#include "core/tools/tool_process.h"

#include "core/errors/process_exceptions.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"

namespace app::core {

QCoro::Task<ToolRun> runToolProgram(QString program, QStringList arguments, std::chrono::milliseconds limit) {
  // Options as a named value: GCC 12 mishandles default-argument temporaries inside co_await.
  TimedRunOptions options;
  QCoro::Task<Result<ProcessResult>> running =
      ProcessHelper::runDirectWithTimeout(program, arguments, limit, std::move(options));
  const Result<ProcessResult> result = co_await std::move(running);
  ToolRun run;
  if (const std::optional<ProcessResult> finished = result.dataOrNull()) {
    run.exitCode = finished->exitCode;
    run.standardOutput = finished->standardOutput;
    run.standardError = finished->standardError;
    // A negative status carries the signal number: -11 becomes crashed with "ended by signal 11".
    // Other statuses, non-zero ones included, leave the outcome at exited.
    if (finished->exitCode < 0) {
      run.outcome = ToolRun::Outcome::crashed;
      run.error = QStringLiteral("ended by signal ") + QString::number(-finished->exitCode);
    }
    co_return run;
  }

  const ExceptionPtr error = result.exceptionOrNull();
  run.error = error->toString();
  if (const auto* launch = dynamic_cast<const ProcessLaunchException*>(error.get())) {
    run.outcome = ToolRun::Outcome::failedToStart;
    run.error = launch->message();
  } else if (dynamic_cast<const TimeoutException*>(error.get())) {
    // A process that could not be stopped counts as timedOut only if the limit caused the stop,
    // hence the look at the cause below.
    run.outcome = ToolRun::Outcome::timedOut;
  } else if (const auto* stuck = dynamic_cast<const ProcessTerminationException*>(error.get());
             stuck && dynamic_cast<const TimeoutException*>(stuck->cause().get())) {
    run.outcome = ToolRun::Outcome::timedOut;
  } else {
    run.outcome = ToolRun::Outcome::failed;
  }
  co_return run;
}

}  // namespace app::core
