/*
 * Remembers for each optional tool when its install failed, as a local time text under a key built
 * from the tool's identifier. Marking writes that text, the activity check parses it and compares
 * its age with seven days, and clearing removes the keys. An expired mark is not deleted by the
 * check; it simply stops counting.
 */
#include "core/tools/optional_skip_marks.h"

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>

namespace app::core {

namespace {

// In microseconds: 7 * 86,400 seconds * 1,000,000.
constexpr qint64 kOptionalSkipMicros = 604'800'000'000;  // 7 days

// A stored local time: ISO-8601 without a zone, with up to microseconds ("2024-05-01T10:00:00.123456").
std::optional<QDateTime> parseLocalTime(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})[T ](\\d{2}:\\d{2}(?::\\d{2})?)(?:\\.(\\d{1,9}))?$"));
  const QRegularExpressionMatch match = pattern.match(text.trimmed());
  if (match.hasMatch()) {
    QString base = match.captured(1) + u'T' + match.captured(2);
    // Five characters mean "HH:mm"; the added seconds give the ISO parser a complete time.
    if (match.captured(2).size() == 5) base += QStringLiteral(":00");
    QDateTime time = QDateTime::fromString(base, Qt::ISODate);
    if (!time.isValid()) return std::nullopt;
    const QString fraction = match.captured(3);
    // Only milliseconds survive: "123456" adds 123 ms, and "5" is padded to "500" and adds 500 ms.
    if (!fraction.isEmpty()) time = time.addMSecs(fraction.left(3).leftJustified(3, u'0').toInt());
    return time;
  }
  // With a zone, as other writers may have stored it.
  const QDateTime zoned = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (zoned.isValid()) return zoned;
  return std::nullopt;
}

QString localTimeText(const QDateTime& time) {
  // The text names no zone and is read back as local time, so a clock that answers in another zone
  // must be converted first.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000");
}

QString skipMarkKey(BinaryType type) { return QString::fromLatin1(kOptionalSkipMarkPrefix) + binaryIdentifier(type); }

}  // namespace

OptionalSkipMarks::OptionalSkipMarks(std::shared_ptr<preferences::PreferenceStore> preferences,
                                     std::function<QDateTime()> clock)
    : preferences_(std::move(preferences)), clock_(std::move(clock)) {}

bool OptionalSkipMarks::isActive(BinaryType type) const {
  if (!preferences_) return false;
  const Result<std::optional<QString>> stored = preferences_->getString(skipMarkKey(type));
  const std::optional<QString> text = stored.dataOrNull();
  if (!text || text->isEmpty()) return false;
  const std::optional<QDateTime> markedAt = parseLocalTime(*text);
  // A mark that cannot be read counts as none, so the tool is not treated as skipped.
  if (!markedAt) return false;
  const qint64 ageMicros = markedAt->msecsTo(QDateTime::currentDateTime()) * 1000;
  // The limit is exclusive: at exactly 604,800,000 ms the age equals the limit and the mark has
  // ended.
  return ageMicros < kOptionalSkipMicros;
}

void OptionalSkipMarks::mark(BinaryType type) {
  if (!preferences_) return;
  const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
  // The coroutine takes all it needs as parameters, which live in its own frame. Captures would
  // belong to the temporary lambda and be gone after this statement, while the shared pointer
  // parameter keeps the store alive until the write ends.
  [](std::shared_ptr<preferences::PreferenceStore> preferences, QString key, QString value) -> QCoro::Task<> {
    co_await preferences->setString(std::move(key), std::move(value));
  }(preferences_, skipMarkKey(type), localTimeText(now));
}

QCoro::Task<void> OptionalSkipMarks::clear(std::optional<QList<BinaryType>> only) {
  if (!preferences_) co_return;
  // No list means all tools, but an empty list is a value of its own and removes nothing.
  const QList<BinaryType> types = only.value_or(allBinaryTypes());
  for (const BinaryType type : types) {
    const bool removed = co_await preferences_->remove(skipMarkKey(type));
    // Removal goes one key at a time, so the types after a failed one keep their marks.
    if (!removed) co_return;
  }
}

}  // namespace app::core
