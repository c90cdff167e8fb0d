#include "widgets/navigation/tool_repair.h"

#include "core/logging/app_logger.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tool_installer.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>

namespace app::navigation {
namespace {

// What the install-missing run reported, kept beside the run so the sink never outlives it.
struct ToolRepairProgress {
  bool failed = false;
  QList<core::BinaryType> skipped;
};

}  // namespace

ToolRepair::ToolRepair(core::BinaryManager* tools, QObject* parent) : QObject(parent), tools_(tools) {}

ToolRepair::~ToolRepair() = default;

QCoro::Task<void> ToolRepair::repairMissingBinaries(QString names) {
  if (running_) co_return;
  running_ = true;
  Q_EMIT runningChanged(true);

  QPointer<ToolRepair> self(this);
  QPointer<core::BinaryManager> tools = tools_;
  auto progress = std::make_shared<ToolRepairProgress>();
  std::optional<QString> thrown;
  try {
    if (tools) {
      co_await tools->installer().downloadAllMissing([progress](const core::BinaryManagerProgress& record) {
        if (record.status == core::BinaryManagerStatus::error) progress->failed = true;
        if (!record.skippedOptional.isEmpty()) {
          progress->failed = true;
          progress->skipped = record.skippedOptional;
        }
      });
    }
    // A skipped optional tool would otherwise hide from the banner for a week.
    if (tools && !progress->skipped.isEmpty()) co_await tools->optionalSkipMarks().clear(progress->skipped);
  } catch (const std::exception& error) {
    thrown = QString::fromUtf8(error.what());
  } catch (...) {
    thrown = QStringLiteral("unknown error");
  }
  if (thrown) {
    core::appLogger.warning(QStringLiteral("Missing-tools repair failed: ") + *thrown);
    progress->failed = true;
  }

  // Whatever the run reported, a tool that is still missing means the repair did not work.
  QList<core::BinaryType> stillMissing;
  try {
    if (tools) stillMissing = co_await tools->getMissingBinaries();
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Missing-tools repair failed: ") + QString::fromUtf8(error.what()));
    progress->failed = true;
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Missing-tools repair failed: unknown error"));
    progress->failed = true;
  }
  if (!stillMissing.isEmpty()) progress->failed = true;
  if (!self) co_return;

  if (tools) core::refreshBinaryAvailability(*tools);
  running_ = false;
  Q_EMIT runningChanged(false);
  Q_EMIT finished(!progress->failed, names, stillMissing);
}

}  // namespace app::navigation
