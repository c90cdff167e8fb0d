#include "app/setup/binary_setup_controller.h"

#include "core/tools/binary_manager.h"
#include "core/tools/tool_installer.h"

#include "app/setup/binary_setup_environment.h"
#include "core/constants/app_constants.h"
#include "core/errors/exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/reporting/scrubber.h"
#include "features/settings/public/domain/preference_enums.h"
#include "features/settings/public/domain/settings_state.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::setup {

BinarySetupInstaller BinarySetupInstaller::fromManager(core::BinaryManager& manager) {
  // The registry lives as long as the application.
  core::BinaryManager* registry = &manager;
  return {
      .initialize = [registry] { return registry->initialize(); },
      .getMissingBinaries = [registry] { return registry->getMissingBinaries(); },
      .downloadAllMissing =
          [registry](core::BinaryManagerSink sink, core::CancellationSignal cancel) {
            return registry->installer().downloadAllMissing(std::move(sink), std::move(cancel));
          },
      .clearOptionalSkipMarks = [registry] { return registry->optionalSkipMarks().clear(); },
      .requiredBinaries = [registry] { return registry->requiredBinaries(); },
  };
}

using core::BinaryManagerProgress;
using core::BinaryManagerStatus;
using core::BinaryType;
using core::BinaryUpdateErrorCodeX;

namespace {

constexpr int kFailureDetailLimit = 400;

QString failureTextOf(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("null");
  if (const auto* plain = dynamic_cast<const core::PlainException*>(error.get())) return plain->message();
  return error->toString();
}

QString codeNameOf(const QString& text) { return core::name(BinaryUpdateErrorCodeX::classify(text)); }

QStringList executableNames(const QList<BinaryType>& tools) {
  QStringList names;
  for (const BinaryType type : tools) names.append(core::binaryExecutableName(type));
  return names;
}

// Runs the question on its own so that a slow installer cannot hold up the support dialog.
QCoro::Task<void> askMissingDetached(std::function<QCoro::Task<QList<BinaryType>>()> ask,
                                     core::OneShot<std::optional<QList<BinaryType>>> answer) {
  std::optional<QList<BinaryType>> found;
  try {
    found = co_await ask();
  } catch (...) {
  }
  answer.complete(found);
}

}  // namespace

struct BinarySetupController::Listening {
  core::CancellationSignal cancel;
};

BinarySetupSupportContext binarySetupSupportContext(const settings::SettingsState& settings) {
  return {.appVersion = core::AppConstants::appVersion(),
          .system = supportSystemText(),
          .language = l10n::activeLocaleTag(),
          .engine = settings::name(settings.downloadEngine),
          .parallelDownloads = settings.maxConcurrentDownloads};
}

BinarySetupController::BinarySetupController(BinarySetupEnvironment environment, std::function<void()> onComplete,
                                             QObject* parent)
    : QObject(parent),
      environment_(std::make_unique<BinarySetupEnvironment>(std::move(environment))),
      onComplete_(std::move(onComplete)),
      listening_(std::make_unique<Listening>()) {
  if (!environment_->telemetry) environment_->telemetry = BinarySetupTelemetry::inert();
  if (environment_->installer.requiredBinaries) {
    state_.totalCount = static_cast<int>(environment_->installer.requiredBinaries().size());
  }
}

BinarySetupController::~BinarySetupController() {
  // Stops the installer from going on for a screen that is gone.
  listening_->cancel.cancel();
}

void BinarySetupController::setDefaultSupportDialog(ContactSupportDialog dialog) {
  if (!environment_->supportDialog) environment_->supportDialog = std::move(dialog);
}

void BinarySetupController::setDefaultWindowVisible(std::function<bool()> query) {
  if (!environment_->windowVisible) environment_->windowVisible = std::move(query);
}

template <typename F>
void BinarySetupController::update(F&& change) {
  BinarySetupState next = state_;
  change(next);
  if (next == state_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

QString BinarySetupController::proxySummary() const {
  if (!environment_->proxySummary) return QStringLiteral("none");
  try {
    return environment_->proxySummary();
  } catch (...) {
    return QStringLiteral("none");
  }
}

bool BinarySetupController::windowVisible() const {
  if (!environment_->windowVisible) return false;
  try {
    return environment_->windowVisible();
  } catch (...) {
    return false;
  }
}

void BinarySetupController::logFailure(const QString& text) const {
  const QString line = QStringLiteral("[Setup] Tool setup failed (") + codeNameOf(text) + QStringLiteral(", proxy ") +
                       proxySummary() + QStringLiteral("): ") + reporting::scrubString(text);
  if (environment_->logWarning) {
    environment_->logWarning(line);
  } else {
    core::AppLogger::instance().warning(line);
  }
}

void BinarySetupController::finish() {
  if (finished_) return;
  finished_ = true;
  if (onComplete_) onComplete_();
}

void BinarySetupController::scheduleCompletion() {
  // The timer belongs to this object, so a removed screen is never called back.
  QTimer::singleShot(environment_->completionDelay, this, [this] { finish(); });
}

void BinarySetupController::continueWithLimits() {
  if (state_.visualState() != BinarySetupVisualState::limited || !state_.continueEnabled()) return;
  finish();
}

QCoro::Task<void> BinarySetupController::runAttempt() {
  if (state_.running || finished_) co_return;
  QPointer<BinarySetupController> self(this);
  update([](BinarySetupState& s) {
    s.running = true;
    s.error.reset();
    s.complete = false;
    s.limited = false;
    s.skipped.clear();
    s.missing.reset();
    s.stillMissing.reset();
    s.downloading = true;
    s.doneCount = 0;
    s.currentFraction = 0.0;
    s.currentTotalBytes = 0;
    s.currentStatus.reset();
    s.progressFloor = 0.0;
  });

  std::optional<QString> initFailure;
  try {
    const core::Result<void> initialized = co_await environment_->installer.initialize();
    if (!self) co_return;
    if (initialized.isFailure()) initFailure = failureTextOf(initialized.exceptionOrNull());
  } catch (...) {
    if (!self) co_return;
    initFailure = failureTextOf(core::exceptionFromCurrent());
  }

  if (initFailure) {
    logFailure(*initFailure);
    const QString text = *initFailure;
    update([&text](BinarySetupState& s) {
      s.error = text;
      s.downloading = false;
      s.complete = false;
    });
  } else {
    co_await installStep();
    if (!self) co_return;
  }
  update([](BinarySetupState& s) { s.running = false; });
}

QCoro::Task<void> BinarySetupController::installStep() {
  QPointer<BinarySetupController> self(this);
  const auto sawProgress = std::make_shared<bool>(false);
  try {
    const QList<BinaryType> missing = co_await environment_->installer.getMissingBinaries();
    if (!self) co_return;
    const int total = static_cast<int>(environment_->installer.requiredBinaries().size());
    update([&](BinarySetupState& s) {
      s.missing = missing;
      s.totalCount = total;
      s.doneCount = std::max(0, total - static_cast<int>(missing.size()));
      s.currentFraction = 0.0;
      s.currentTotalBytes = 0;
      s.currentStatus.reset();
      s.progressFloor = binarySetupProgress(s.doneCount, total, 0.0);
      s.error.reset();
      s.complete = false;
    });

    if (missing.isEmpty()) {
      update([](BinarySetupState& s) {
        s.complete = true;
        s.downloading = false;
        s.progressFloor = 1.0;
      });
      scheduleCompletion();
      co_return;
    }

    environment_->telemetry->attemptStarted(executableNames(missing));
    const bool requiredWasMissing =
        std::any_of(missing.begin(), missing.end(), [](BinaryType type) { return !core::isOptionalBinary(type); });

    listening_->cancel = core::CancellationSignal{};
    core::BinaryManagerSink sink = [self, sawProgress](const BinaryManagerProgress& progress) {
      if (!self) return;
      *sawProgress = true;
      self->applyProgress(progress);
    };
    co_await environment_->installer.downloadAllMissing(std::move(sink), listening_->cancel);
    if (!self) co_return;

    QString outcome = QStringLiteral("incomplete");
    if (state_.error) {
      outcome = QStringLiteral("failed");
    } else if (state_.complete && !state_.skipped.isEmpty()) {
      outcome = QStringLiteral("optional_missing");
    } else if (state_.complete) {
      outcome = QStringLiteral("ok");
    }
    std::optional<QString> code;
    if (state_.error) code = codeNameOf(*state_.error);
    environment_->telemetry->attemptFinished(code, outcome, executableNames(state_.skipped));

    if (*sawProgress && environment_->refreshAvailability) environment_->refreshAvailability();

    if (state_.error) {
      // What is still missing now, for the package manager hint; the known list stands otherwise.
      std::optional<QList<BinaryType>> after;
      try {
        after = co_await environment_->installer.getMissingBinaries();
      } catch (...) {
      }
      if (!self) co_return;
      if (after) update([&after](BinarySetupState& s) { s.stillMissing = after; });
      co_return;
    }

    if (state_.complete) {
      if (!state_.skipped.isEmpty() && requiredWasMissing && windowVisible()) {
        update([](BinarySetupState& s) { s.limited = true; });
        co_return;
      }
      scheduleCompletion();
    }
  } catch (...) {
    if (!self) co_return;
    const QString text = failureTextOf(core::exceptionFromCurrent());
    logFailure(text);
    environment_->telemetry->attemptFinished(codeNameOf(text), QStringLiteral("failed"));
    update([&text](BinarySetupState& s) {
      s.error = text;
      s.downloading = false;
      s.complete = false;
    });
  }
}

void BinarySetupController::applyProgress(const BinaryManagerProgress& progress) {
  std::optional<QString> failure;
  update([&](BinarySetupState& s) {
    s.doneCount = progress.completed;
    s.totalCount = progress.total;
    const bool completed = progress.status == BinaryManagerStatus::completed;
    if (progress.current) {
      const auto& current = *progress.current;
      s.currentFraction = current.total < 1 ? 0.0 : static_cast<double>(current.received) / current.total;
      s.currentTotalBytes = current.total;
      s.currentStatus = current.status;
    } else {
      s.currentFraction = completed ? 1.0 : 0.0;
      s.currentTotalBytes = 0;
      s.currentStatus.reset();
    }
    const double shown = std::clamp(binarySetupProgress(s.doneCount, s.totalCount, s.currentFraction, completed), 0.0, 1.0);
    s.progressFloor = std::max(s.progressFloor, shown);
    if (completed) {
      s.complete = true;
      s.downloading = false;
      s.skipped = progress.skippedOptional;
      s.progressFloor = 1.0;
    } else if (progress.status == BinaryManagerStatus::error) {
      const QString text = progress.error.value_or(QString());
      s.error = text.isEmpty() ? QString::fromLatin1(kBinarySetupDownloadFailed) : text;
      s.downloading = false;
      failure = s.error;
    }
  });
  if (failure) logFailure(*failure);
}

QCoro::Task<void> BinarySetupController::retrySkipped() {
  if (state_.running || finished_) co_return;
  QPointer<BinarySetupController> self(this);
  update([](BinarySetupState& s) { s.running = true; });
  try {
    co_await environment_->installer.clearOptionalSkipMarks();
  } catch (...) {
  }
  if (!self) co_return;
  update([](BinarySetupState& s) { s.running = false; });
  co_await runAttempt();
}

QCoro::Task<SupportReport> BinarySetupController::buildSupportReport() {
  QPointer<BinarySetupController> self(this);
  std::optional<QList<BinaryType>> missing = state_.missing;
  if (missing) {
    core::OneShot<std::optional<QList<BinaryType>>> fresh;
    askMissingDetached(environment_->installer.getMissingBinaries, fresh);
    const std::optional<std::optional<QList<BinaryType>>> answer = co_await fresh.waitFor(environment_->supportRefreshLimit);
    if (!self) co_return SupportReport{};
    if (answer && *answer) missing = **answer;
  }

  BinarySetupSupportContext context;
  if (environment_->supportContext) {
    context = environment_->supportContext();
  } else {
    context = binarySetupSupportContext(settings::SettingsState{});
  }
  const QString proxy = proxySummary();

  SupportReport report;
  report.appVersion = context.appVersion;
  report.osDescription = context.system;
  report.localeKey = context.language;
  if (missing) {
    for (const BinaryType type : *missing) report.toolVersions.append({core::binaryIdentifier(type), QStringLiteral("MISSING")});
  } else {
    const QList<BinaryType> required = environment_->installer.requiredBinaries();
    for (const BinaryType type : required) report.toolVersions.append({core::binaryIdentifier(type), QStringLiteral("NOT CHECKED")});
  }
  report.engine = context.engine;
  report.proxyEnabled = proxy != QLatin1String("none");
  report.maxConcurrentDownloads = context.parallelDownloads;

  const QString errorText = state_.error.value_or(QString());
  QString detail = reporting::scrubString(errorText).simplified();
  if (detail.size() > kFailureDetailLimit) detail = detail.left(kFailureDetailLimit) + QChar(0x2026);
  QString line = QStringLiteral("setup · ") + codeNameOf(errorText) + QStringLiteral(" · proxy ") + proxy;
  if (!detail.isEmpty()) line += QStringLiteral(" · ") + detail;
  report.recentFailures.append(line);
  co_return report;
}

QCoro::Task<void> BinarySetupController::contactSupport() {
  if (state_.supportDialogOpen) co_return;
  QPointer<BinarySetupController> self(this);
  update([](BinarySetupState& s) { s.supportDialogOpen = true; });
  try {
    const SupportReport report = co_await buildSupportReport();
    if (!self) co_return;
    if (environment_->supportDialog) {
      const ContactSupportDialog dialog = environment_->supportDialog;
      co_await dialog(report, &l10n::AppLocalizations::firstRunSetupFailed);
    }
  } catch (...) {
    // A dialog that could not open leaves the screen as it was.
  }
  if (!self) co_return;
  update([](BinarySetupState& s) { s.supportDialogOpen = false; });
}

}  // namespace app::setup
