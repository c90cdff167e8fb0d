/*
 * Decides whether a yt-dlp update check is due by comparing a stored local time with the clock.
 * recordCheckTime stores the text built by formatCheckTime, and lastCheckTime reads it back
 * through parseCheckTime. A missing or unreadable time yields nothing, which counts as due.
 */
#include "core/tools/update_schedule_service.h"

#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>

namespace app::core {

UpdateScheduleService::UpdateScheduleService(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock)
    : preferences_(std::move(preferences)), clock_(std::move(clock)) {}

QDateTime UpdateScheduleService::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

QString UpdateScheduleService::formatCheckTime(const QDateTime& time) {
  // QDateTime keeps milliseconds; the stored form carries microseconds.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000");
}

std::optional<QDateTime> UpdateScheduleService::parseCheckTime(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,6}))?$"));
  const QRegularExpressionMatch match = pattern.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  const QString fraction = match.captured(7);
  // The fraction is brought to exactly three digits: "5" becomes "500", and "123456" is cut to
  // "123".
  const int millis = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, u'0').toInt();
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QTime clock(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), millis);
  // The pattern checks only digits and their places, so "2026-02-30T10:00:00" gets this far and is
  // refused here.
  if (!date.isValid() || !clock.isValid()) return std::nullopt;
  return QDateTime(date, clock, Qt::LocalTime);
}

std::optional<QDateTime> UpdateScheduleService::lastCheckTime() const {
  if (!preferences_) return std::nullopt;
  const std::optional<QString> stored = preferences_->getString(QString::fromLatin1(kLastYtdlpUpdateCheckKey)).dataOrNull();
  if (!stored) return std::nullopt;
  return parseCheckTime(*stored);
}

bool UpdateScheduleService::shouldCheckForUpdate() const {
  const std::optional<QDateTime> last = lastCheckTime();
  if (!last) return true;
  // Exactly 7200 seconds is already due. A stored time in the future gives a negative distance, so
  // no check is due until the clock is two hours past it.
  return last->secsTo(now()) >= kYtdlpUpdateCooldownSeconds;
}

QCoro::Task<bool> UpdateScheduleService::recordCheckTime() {
  if (!preferences_) co_return false;
  // The local copy lives in the coroutine frame and keeps the store alive while the write is
  // awaited, even if this service is destroyed meanwhile.
  const std::shared_ptr<preferences::PreferenceStore> preferences = preferences_;
  const bool stored = co_await preferences->setString(QString::fromLatin1(kLastYtdlpUpdateCheckKey), formatCheckTime(now()));
  co_return stored;
}

}  // namespace app::core
