/*
 * Turns the callback-style outcome of the single-link road into an id that a caller can await.
 * admit first looks for an existing download, then opens or joins an answer under the normalized
 * link, starts the road and waits with a time limit until complete is called for that link. Once
 * admitted, it polls for the stored row. The two public variants differ in the options they pass:
 * the automatic one works in the background with a preset of its own and a shorter limit.
 */
#include "features/home/handoffs/following_admissions.h"

#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/errors/result.h"
#include "core/work/work_interfaces.h"
#include "features/home/handoffs/task_timeout.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTimer>
#include <QtCore/QPointer>

#include <utility>

namespace app::home {

QCoro::Task<bool> AdmissionAnswer::wait() {
  // Held by the waiter, so the answer outlives a map that dropped it.
  const std::shared_ptr<AdmissionAnswer> self = self_.lock();
  // An answer given before the wait began emits no further signal, so the stored value is checked
  // first.
  if (!value_) co_await qCoro(this, &AdmissionAnswer::answered);
  co_return value_.value_or(false);
}

void AdmissionAnswer::complete(bool admitted) {
  if (value_) return;
  // Stored before the signal, because a resumed waiter reads the value.
  value_ = admitted;
  Q_EMIT answered();
}

namespace {

std::shared_ptr<AdmissionAnswer> followingAdmissionsNewAnswer() {
  auto answer = std::make_shared<AdmissionAnswer>();
  // The answer keeps a weak reference to itself, from which wait takes its share of the ownership;
  // a strong one would keep it alive forever.
  answer->self_ = answer;
  return answer;
}

}  // namespace

FollowingAdmissions::FollowingAdmissions(FollowingAdmissionDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

FollowingAdmissions::~FollowingAdmissions() {
  // The map is emptied first, so whatever reacts to an answer finds no open request.
  const auto open = std::exchange(open_, {});
  for (const auto& answer : open) answer->complete(false);
}

bool FollowingAdmissions::isWaiting(const QString& link) const {
  return open_.contains(core::UrlNormalizer::normalize(link));
}

void FollowingAdmissions::complete(const QString& link, bool admitted) {
  // Taking the answer out closes the request: a second call for the link finds nothing, and a new
  // request gets a fresh answer.
  const std::shared_ptr<AdmissionAnswer> answer = open_.take(core::UrlNormalizer::normalize(link));
  if (answer) answer->complete(admitted);
}

QCoro::Task<std::optional<qint64>> FollowingAdmissions::admitFollowingDownload(QString link) {
  FollowingAdmitOptions options;
  options.completionTimeout = kInteractiveTimeout;
  co_return co_await admit(std::move(link), std::move(options));
}

namespace {

std::optional<settings::FormatPresetExtended> storedPreset(const QString& json) {
  if (json.trimmed().isEmpty()) return std::nullopt;
  // Parsing without exceptions yields a discarded value for broken text, which is not an object
  // and so counts as no preset.
  const auto object = nlohmann::ordered_json::parse(json.toStdString(), nullptr, false);
  if (!object.is_object() || object.empty()) return std::nullopt;
  core::Result<settings::FormatPresetExtended> preset = settings::FormatPresetExtended::fromJson(object);
  if (preset.isFailure()) return std::nullopt;
  return std::move(preset).dataOrThrow();
}

}  // namespace

QCoro::Task<std::optional<qint64>> FollowingAdmissions::admitFollowingDownloadAutomatically(
    QString link, work::SubscriptionAutoDownloadConfig config) {
  if (!config.isValid()) co_return std::nullopt;
  // The stored snapshot is what the user chose; the live list may have lost or changed that preset.
  std::optional<settings::FormatPresetExtended> preset = storedPreset(config.presetJson);
  if (!preset && deps_.presetById) preset = deps_.presetById(config.presetId);
  if (!preset) co_return std::nullopt;
  // The destination of the followed source replaces the one in the preset, whichever of the two
  // places the preset came from.
  preset->saveLocation = config.destinationPath;
  settings::ActivePresetState state;
  state.activePresetId = config.presetId;
  state.initialConfig = *preset;
  state.currentConfig = *preset;
  FollowingAdmitOptions options;
  options.background = true;
  options.completionTimeout = kAutomaticTimeout;
  options.presetOverride = std::move(state);
  options.suppressInteractiveFallback = true;
  co_return co_await admit(std::move(link), std::move(options));
}

QCoro::Task<std::optional<qint64>> FollowingAdmissions::admit(QString link, FollowingAdmitOptions options) {
  QPointer<FollowingAdmissions> self(this);
  const auto find = deps_.findDownload;
  const int attempts = deps_.lookupAttempts;
  const std::chrono::milliseconds interval = deps_.lookupInterval;
  if (find) {
    if (const std::optional<qint64> existing = co_await find(link)) co_return existing;
  }
  // The object may have gone during the lookup. From here to the start of the road nothing
  // suspends, so the members can be used directly.
  if (!self) co_return std::nullopt;
  // An automatic download waits for a later scan rather than displacing the user's analysis.
  if (options.background && deps_.extractionBusy && deps_.extractionBusy()) co_return std::nullopt;

  const QString key = core::UrlNormalizer::normalize(link);
  std::shared_ptr<AdmissionAnswer> answer = open_.value(key);
  if (!answer) {
    answer = followingAdmissionsNewAnswer();
    open_.insert(key, answer);
  }
  intake::StartDownloadOptions start;
  start.presetOverride = options.presetOverride;
  start.suppressInteractiveFallback = options.suppressInteractiveFallback;
  if (options.background) {
    start.backgroundRequestUrl = link;
  } else if (deps_.setFieldText) {
    deps_.setFieldText(link);
  }
  // The answer is already registered at this point, so an admission reported while the road is
  // still starting is not lost.
  if (deps_.startDownload) co_await deps_.startDownload(std::move(start));

  const std::optional<bool> admitted = co_await withTimeout(answer->wait(), options.completionTimeout);
  if (!admitted) {
    // A newer request may have opened its own answer under the same key; only this request's entry
    // is removed.
    if (self && self->open_.value(key) == answer) self->open_.remove(key);
    core::appLogger.warning(QStringLiteral("[Home] Following download was not admitted in time"));
    co_return std::nullopt;
  }
  if (!*admitted || !find) co_return std::nullopt;
  // The row is stored a little after the start is admitted.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (!self) co_return std::nullopt;
    if (const std::optional<qint64> id = co_await find(link)) co_return id;
    co_await QCoro::sleepFor(interval);
  }
  co_return std::nullopt;
}

}  // namespace app::home
