// What the update flow keeps in the preferences between runs, read back as the next run reads it:
// the work a mandatory app install paused, the history of tool updates and the time of the last
// yt-dlp check. The input is the stored text of each. What reads is written back to a text that
// reads equal.
#include "core/preferences/preference_store.h"
#include "core/tools/binary_update_history.h"
#include "core/tools/update_schedule_service.h"
#include "core/update/update_install_work_pause.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

APP_FUZZ_TARGET(update_journal) {
  using namespace app::core;
  using app::preferences::PreferenceStore;
  const QString text = app::fuzz::textOf(data, size);

  if (const std::optional<UpdateInstallWorkPause> pause = UpdateInstallWorkPause::decode(text)) {
    const QString encoded = pause->encode();
    const std::optional<UpdateInstallWorkPause> again = UpdateInstallWorkPause::decode(encoded);
    APP_FUZZ_PROMISE(again == pause);
    if (again) APP_FUZZ_PROMISE(again->encode() == encoded);
    for (const qint64 id : pause->downloadIds) APP_FUZZ_PROMISE(id > 0);
  }

  // One store for the process, as the app has one; its writes stay in memory.
  static const std::shared_ptr<PreferenceStore> store = [] {
    PreferenceStore::Options options;
    options.filePath = app::fuzz::freshFolder() + QStringLiteral("/preferences.json");
    options.persist = [](const QString&, const QByteArray&) { return true; };
    return app::fuzz::waitFor(PreferenceStore::open(options)).dataOrThrow();
  }();
  (void)app::fuzz::waitFor(store->setString(QString::fromLatin1(kBinaryUpdateHistoryKey), text));
  (void)app::fuzz::waitFor(store->setString(QString::fromLatin1(kLastYtdlpUpdateCheckKey), text));

  const BinaryUpdateHistoryService history(store);
  for (const BinaryUpdateRecord& record : history.getHistory()) {
    const std::optional<BinaryUpdateRecord> again = BinaryUpdateRecord::fromJson(record.toJson());
    APP_FUZZ_PROMISE(again == record);
  }
  (void)history.getHistoryForType(BinaryType::ffmpeg);

  const UpdateScheduleService schedule(store, [] { return QDateTime(QDate(2026, 3, 10), QTime(14, 5, 9)); });
  if (const std::optional<QDateTime> last = schedule.lastCheckTime()) {
    APP_FUZZ_PROMISE(last->isValid());
    APP_FUZZ_PROMISE(UpdateScheduleService::parseCheckTime(UpdateScheduleService::formatCheckTime(*last)) == last);
  }
  (void)schedule.shouldCheckForUpdate();
  return 0;
}
