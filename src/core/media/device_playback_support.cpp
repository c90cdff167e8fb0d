/*
 * Keeps the codec support read from a stored record, together with a switch that clears it.
 * refresh goes through loadSwitch to readStored, which reads the store once per holder, and then
 * empties the support if the switch is on. applySwitch changes the switch at run time and leaves
 * the write to persistSwitchInBackground. Callers arriving during a refresh or load wait on its
 * future, and a switch set through applySwitch wins over the stored one.
 */
#include "core/media/device_playback_support.h"
#include "core/utils/outside_json.h"

#include "core/errors/text_form.h"
#include "core/media/switch_persistence.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <QCoro/QCoroFuture>

#include <QtCore/QPromise>
#include <QtCore/QSysInfo>

#include <nlohmann/json.hpp>

namespace app::core {

namespace {

// Until start-up hands over the application's one store, the switch lives in memory only: a second
// store on the same file would overwrite what the application's store writes.
QCoro::Task<Result<std::shared_ptr<preferences::PreferenceStore>>> openDefaultPreferences() {
  co_return Result<std::shared_ptr<preferences::PreferenceStore>>::failure(
      std::make_shared<const core::PlainException>(QStringLiteral("No preference store was given")));
}

QString flagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QString DevicePlaybackSupport::toString() const {
  return QStringLiteral("DevicePlaybackSupport(mediaFoundation: ") + flagText(mediaFoundation) +
         QStringLiteral(", vp9Player: ") + flagText(vp9Player) + QStringLiteral(", av1Player: ") + flagText(av1Player) +
         QStringLiteral(", vp9GpuUhd: ") + flagText(vp9GpuUhd) + QStringLiteral(", av1Gpu8k: ") + flagText(av1Gpu8k) +
         QLatin1Char(')');
}

std::size_t DevicePlaybackSupport::hash() const {
  std::size_t seed = 0x4450;
  // Covers the same five flags as operator==, so equal values hash alike.
  for (bool flag : {mediaFoundation, vp9Player, av1Player, vp9GpuUhd, av1Gpu8k}) seed = hashCombine(seed, flag ? 1u : 0u);
  return seed;
}

DevicePlayback::DevicePlayback(StoreOpener openStore, QString osVersion)
    : openStore_(openStore ? std::move(openStore) : StoreOpener(&openDefaultPreferences)),
      osVersion_(osVersion.isEmpty() ? QSysInfo::kernelVersion() : std::move(osVersion)) {}

DevicePlayback::~DevicePlayback() = default;

DevicePlayback& DevicePlayback::instance() {
  static DevicePlayback holder;
  return holder;
}

// A record from another system version is ignored as a whole, while a flag that is missing or not
// a boolean merely reads as false.
std::optional<DevicePlaybackSupport> DevicePlayback::lastFrom(const std::optional<QString>& text,
                                                              const QString& osVersion) {
  if (!text) return std::nullopt;
  const QByteArray bytes = text->toUtf8();
  const auto json = core::readOutsideOrderedJson(core::outsideJsonText(bytes));
  if (!json.is_object()) return std::nullopt;
  const auto os = json.find("os");
  if (os == json.end() || !os->is_string() || QString::fromStdString(os->get<std::string>()) != osVersion) {
    return std::nullopt;
  }
  const auto flag = [&](const char* key) {
    const auto found = json.find(key);
    return found != json.end() && found->is_boolean() && found->get<bool>();
  };
  // Positional initialisation: the order has to follow the field declarations in
  // DevicePlaybackSupport.
  return DevicePlaybackSupport{flag("mf"), flag("vp9_player"), flag("av1_player"), flag("vp9_gpu"), flag("av1_gpu_8k")};
}

QCoro::Task<DevicePlaybackSupport> DevicePlayback::refresh() {
  if (!refreshing_) {
    auto promise = std::make_shared<QPromise<void>>();
    // Stored before the first suspension, so a second caller finds this run and does not start its
    // own.
    refreshing_ = promise->future();
    promise->start();
    co_await runRefresh();
    // Cleared before finishing, so that a waiter which resumes and calls refresh again starts a
    // new run.
    refreshing_.reset();
    promise->finish();
  } else {
    // Waits on a copy, because the running refresh resets the member while this coroutine is
    // suspended.
    QFuture<void> running = *refreshing_;
    co_await running;
  }
  co_return current_;
}

QCoro::Task<void> DevicePlayback::runRefresh() {
  co_await loadSwitch();
  if (keepDeviceCodecOff_) current_ = {};
}

void DevicePlayback::applySwitch(bool off) {
  // Set even if the value stays the same, so that a load still under way cannot replace it with
  // the stored value.
  switchAppliedRemotely_ = true;
  if (off) current_ = {};
  if (off == keepDeviceCodecOff_) return;
  keepDeviceCodecOff_ = off;
  // store_ is null until a load has opened it; the write then opens one through openStore_.
  persistSwitchInBackground(store_, openStore_, pendingWrites_, QString::fromLatin1(kSwitchKey), off);
}

QCoro::Task<void> DevicePlayback::loadSwitch() {
  if (switchLoad_) {
    QFuture<void> loading = *switchLoad_;
    co_await loading;
    co_return;
  }
  auto promise = std::make_shared<QPromise<void>>();
  // Stays set after the load, so later calls wait on a finished future and do not read the store
  // again, even when opening it failed.
  switchLoad_ = promise->future();
  promise->start();
  co_await readStored();
  promise->finish();
}

QCoro::Task<void> DevicePlayback::readStored() {
  auto opened = co_await openStore_();
  if (opened.isFailure()) co_return;
  store_ = std::move(opened).dataOrThrow();
  // applySwitch may have run while the store was being opened.
  if (!switchAppliedRemotely_) {
    const auto stored = store_->getBool(QString::fromLatin1(kSwitchKey));
    if (stored.isSuccess()) keepDeviceCodecOff_ = stored.dataOrThrow().value_or(false);
  }
  // The record only fills an empty support, and not while the switch is on.
  if (keepDeviceCodecOff_ || current_ != DevicePlaybackSupport{}) co_return;
  const auto text = store_->getString(QString::fromLatin1(kLastSupportKey));
  if (text.isFailure()) co_return;
  if (const auto last = lastFrom(text.dataOrThrow(), osVersion_)) current_ = *last;
}

}  // namespace app::core
