/*
 * Runs a list of paths through the conversion queue as one coroutine. For each path it rewrites a
 * private copy of the state, probes the file, has the convert or compress recipe build a config
 * from that copy, and awaits the queue's answer. Results gather in one outcome, which
 * studioBatchSummary later turns into a single toast. The alive port is asked before the probe and
 * again after it, because the screen may go away while the coroutine is suspended.
 */
#include "features/studio/domain/studio_batch_driver.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_compress_recipe.h"
#include "features/studio/domain/studio_convert_recipe.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/domain/studio_process_rules.h"

#include <QtCore/QFileInfo>

#include <QCoro/QCoroTask>

namespace app::studio {

namespace {

// A tool id other than convert falls to compress, in step with the fallback in processStudioBatch.
// The format is worked out per file: with mp4 chosen, an .mp4 video gets the first other target,
// mkv.
conversion::ConversionConfig batchConfig(const StudioState& file) {
  if (file.toolId == QLatin1String("convert")) return buildConvertConfig(file, effectiveConvertFormat(file));
  return buildCompressConfig(file);
}

}  // namespace

QCoro::Task<StudioBatchOutcome> processStudioBatch(StudioState state, StudioBatchPorts ports) {
  StudioBatchOutcome outcome;
  const conversion::StudioToolId tool =
      conversion::studioToolFromName(state.toolId).value_or(conversion::StudioToolId::compress);
  const QStringList paths = state.batchPaths;
  for (const QString& path : paths) {
    const QString filename = QFileInfo(path).fileName();
    const auto abandon = [&] {
      core::appLogger.warning(QStringLiteral("[Studio] Batch could not queue ") + path +
                              QStringLiteral(": the studio was closed"));
      outcome.failures.append({filename, QStringLiteral("errors.unexpectedError")});
      outcome.abandoned = true;
    };
    // Continuing instead of leaving the loop gives each remaining path its own failure entry, so
    // queued plus failures equals the number of paths.
    if (!ports.alive() || !ports.queue) {
      abandon();
      continue;
    }
    // The recipes read the selected file's fields; the copy points them at this file.
    StudioState file = state;
    file.filePath = path;
    const QFileInfo info(path);
    file.fileBytes = info.isFile() ? info.size() : 0;
    // The selected file's facts must not reach another file's recipe. If the probe fails, the
    // recipes see no info and treat the duration as unknown.
    file.info.reset();
    if (ports.probe) {
      const core::Result<conversion::MediaInfo> probed = co_await ports.probe(path);
      if (probed.isSuccess()) file.info = probed.dataOrThrow();
    }
    if (!ports.alive()) {
      abandon();
      continue;
    }
    conversion::ConversionQueueRequest request;
    request.mediaInfo = file.info;
    request.outputDir = ports.outputDir;
    request.suffix = suffixForTool(file);
    const core::Result<conversion::ConversionJob> queued =
        co_await ports.queue->addToQueue(batchConfig(file), path, studioJobPresetName(tool), request);
    // The alive port is not asked again here: a job the queue accepted counts as queued even if
    // the screen closed meanwhile.
    if (queued.isFailure()) {
      const core::ExceptionPtr error = queued.exceptionOrNull();
      core::appLogger.warning(QStringLiteral("[Studio] Batch could not queue ") + path + QStringLiteral(": ") +
                              (error ? error->toString() : QString()));
      outcome.failures.append({filename, queueFailureKey(error)});
      continue;
    }
    ++outcome.queued;
    outcome.jobIds.append(queued.dataOrThrow().id);
  }
  co_return outcome;
}

StudioBatchSummary studioBatchSummary(const StudioBatchOutcome& outcome) {
  const QString queued = l10n::cldrPlural(QStringLiteral("studio.batch.queued"), outcome.queued,
                                          {{QStringLiteral("count"), QString::number(outcome.queued)}});
  if (outcome.failures.isEmpty()) return {StudioBatchSummary::Kind::info, queued, false};
  // Only the first failure is spelled out; the count stands for the rest.
  const StudioBatchFailure& first = outcome.failures.first();
  const QString errors =
      l10n::translate(QStringLiteral("converter.batchErrors"),
                      {{QStringLiteral("count"), QString::number(outcome.failures.size())}}) +
      QLatin1Char('\n') + first.filename + QStringLiteral(": ") + l10n::translate(first.reason);
  if (outcome.queued > 0) return {StudioBatchSummary::Kind::warning, queued + QLatin1Char(' ') + errors, true};
  return {StudioBatchSummary::Kind::error, errors, true};
}

}  // namespace app::studio
