/*
 * Turns a search row into the texts and picture addresses a list shows. Upload dates come in two
 * shapes, eight digits or an age text such as "2 hours ago": youtubeUploadAgeDays reads the first
 * and returns none for anything else, and formattedUploadDate chooses its path by that answer.
 * Both thumbnail getters go through platformStill, which asks isChannel so that a channel's
 * picture is left as it is. Absent values come out of the formatting methods as empty text, and of
 * toString as "null".
 */
#include "features/explore/domain/youtube_search_result.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/formatters.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace app::explore {
namespace {

// `unit` completes the catalogue key, so "Days" leads to "youtubeSearch.uploadedDaysAgo". The
// count is used twice: as a number to select the plural form, and as text to fill the placeholder.
QString ageText(const char* unit, qint64 count) {
  return l10n::cldrPlural(QStringLiteral("youtubeSearch.uploaded%1Ago").arg(QLatin1String(unit)), count,
                          {{QStringLiteral("count"), QString::number(count)}});
}

QString countText(const char* key, const QString& count) {
  return l10n::translate(QString::fromLatin1(key), {{QStringLiteral("count"), count}});
}

std::optional<QString> platformStill(const YouTubeSearchResult& result, const YouTubeSite& site,
                                     const char* fileName) {
  if (!result.thumbnail || result.thumbnail->isEmpty()) return std::nullopt;
  // A channel's id does not name a video, so no still can be addressed with it and the given
  // picture stays.
  if (result.isChannel() || result.id.isEmpty()) return result.thumbnail;
  // A picture hosted elsewhere is kept; the address is rebuilt only when it already points to one
  // of the site's domains.
  if (!result.thumbnail->contains(site.imageDomain) && !result.thumbnail->contains(site.domain)) {
    return result.thumbnail;
  }
  return site.imageRoot + QStringLiteral("/vi/") + result.id + QLatin1String(fileName);
}

QString nullable(const std::optional<QString>& text) { return text ? *text : QStringLiteral("null"); }
QString nullable(const std::optional<qint64>& number) {
  return number ? QString::number(*number) : QStringLiteral("null");
}

}  // namespace

const YouTubeSite& YouTubeSite::standard() {
  // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so the
  // returned reference stays valid.
  static const YouTubeSite site;
  return site;
}

bool YouTubeSearchResult::isChannel() const {
  // A running time settles it before the link is looked at: something 90 seconds long is a video
  // even if its link contains "/@". A duration of 0 leaves the decision to the link.
  if (durationSeconds && *durationSeconds > 0) return false;
  return url.contains(QLatin1String("/channel/")) || url.contains(QLatin1String("/@")) ||
         url.contains(QLatin1String("/user/")) || url.contains(QLatin1String("/c/"));
}

std::optional<qint64> youtubeUploadAgeDays(const QString& uploadDate, const QDateTime& now) {
  if (uploadDate.size() != 8) return std::nullopt;
  for (const QChar c : uploadDate) {
    // Compares with ASCII digits because QChar::isDigit would accept digits of other scripts as
    // well.
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  const int year = uploadDate.left(4).toInt();
  const int month = uploadDate.mid(4, 2).toInt();
  const int day = uploadDate.mid(6, 2).toInt();
  // Calendar arithmetic: month 13 is January of the next year, day 32 the next month's first.
  const QDate date = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
  // QDate has no year 0, so "00000101" passes the digit check and is turned away here.
  if (!date.isValid()) return std::nullopt;
  // startOfDay gives the first moment that exists on that day, even where a clock change skips
  // midnight.
  const QDateTime midnight = date.startOfDay(Qt::LocalTime);
  // The division drops the fraction toward zero: 36 hours after midnight is day 1, and a midnight
  // 12 hours ahead is still 0. The result turns negative from a full 24 hours ahead.
  return midnight.msecsTo(now.toLocalTime()) / (qint64(24) * 3600 * 1000);
}

// Tries the eight-digit date first, then an age text, then the word "today"; text that fits none
// of them is returned trimmed but otherwise as it came.
QString YouTubeSearchResult::formattedUploadDate(const std::optional<QDateTime>& now) const {
  const QString text = uploadDate.value_or(QString()).trimmed();
  if (text.isEmpty()) return {};
  const QDateTime moment = now.value_or(QDateTime::currentDateTime());
  if (const std::optional<qint64> days = youtubeUploadAgeDays(text, moment)) {
    // A date a day or more ahead has no age to show, so the date itself is written out.
    if (*days < 0) {
      const QString digits = text;
      // Must follow the same calendar arithmetic as youtubeUploadAgeDays, or the date shown would
      // differ from the one the age was counted from. The digits were checked there already.
      const QDate date = QDate(digits.left(4).toInt(), 1, 1)
                             .addMonths(digits.mid(4, 2).toInt() - 1)
                             .addDays(digits.mid(6, 2).toInt() - 1);
      return core::Formatters::formatDate(date.startOfDay(Qt::LocalTime));
    }
    if (*days == 0) return l10n::translate(QStringLiteral("youtubeSearch.uploadToday"));
    if (*days < 7) return ageText("Days", *days);
    // Whole units, rounded down: 13 days are 1 week, 29 are 4 weeks, 45 are 1 month, 364 are 12
    // months. Each range starts at or above its divisor, so the count is at least 1.
    if (*days < 30) return ageText("Weeks", *days / 7);
    if (*days < 365) return ageText("Months", *days / 30);
    return ageText("Years", *days / 365);
  }
  static const QRegularExpression ago(QStringLiteral(R"((\d+)\s*(second|minute|hour|day|week|month|year)s?\s+ago\b)"),
                                      QRegularExpression::CaseInsensitiveOption);
  // The pattern may match anywhere in the text, so words before the age do no harm: "Streamed 2
  // hours ago" gives 2 and "hour".
  const QRegularExpressionMatch match = ago.match(text);
  if (match.hasMatch()) {
    bool ok = false;
    const qint64 n = match.captured(1).toLongLong(&ok);
    const QString unit = match.captured(2).toLower();
    // Decided before `ok` is looked at, because this message carries no number.
    if (unit == QLatin1String("second")) return l10n::translate(QStringLiteral("formatters.relativeTimeJustNow"));
    // A number too large for 64 bits leaves `ok` false, and the text falls through to be shown as
    // it stands.
    if (ok) {
      const QString count = QString::number(n);
      if (unit == QLatin1String("minute")) return countText("formatters.relativeTimeMinutesAgo", count);
      if (unit == QLatin1String("hour")) return countText("formatters.relativeTimeHoursAgo", count);
      if (unit == QLatin1String("day")) return ageText("Days", n);
      if (unit == QLatin1String("week")) return ageText("Weeks", n);
      if (unit == QLatin1String("month")) return ageText("Months", n);
      // Year is the one unit of the pattern left at this point.
      return ageText("Years", n);
    }
  }
  if (text.compare(QLatin1String("today"), Qt::CaseInsensitive) == 0) {
    return l10n::translate(QStringLiteral("youtubeSearch.uploadToday"));
  }
  return text;
}

QString YouTubeSearchResult::formattedViewCount() const {
  if (!viewCount) return {};
  const double views = double(*viewCount);
  // Tested from the largest unit down, so the first hit is the right one: 1500000 gives "1.5" with
  // the millions text. QString::number writes a point as the decimal sign in any language.
  if (views >= 1e9) return countText("configDialog.viewsBillions", QString::number(views / 1e9, 'f', 1));
  if (views >= 1e6) return countText("configDialog.viewsMillions", QString::number(views / 1e6, 'f', 1));
  if (views >= 1e3) return countText("configDialog.viewsThousands", QString::number(views / 1e3, 'f', 1));
  return countText("configDialog.viewsCount", QString::number(*viewCount));
}

QString YouTubeSearchResult::formattedDuration() const {
  if (!durationSeconds) return {};
  const qint64 total = *durationSeconds;
  const qint64 hours = total / 3600;
  const qint64 minutes = (total % 3600) / 60;
  const qint64 seconds = total % 60;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  // Without hours the minutes still have two digits: 65 seconds read "01:05", and 3725 read
  // "1:02:05".
  if (hours == 0) return two(minutes) + u':' + two(seconds);
  return QString::number(hours) + u':' + two(minutes) + u':' + two(seconds);
}

std::optional<QString> YouTubeSearchResult::highQualityThumbnail(const YouTubeSite& site) const {
  return platformStill(*this, site, "/mqdefault.jpg");
}

std::optional<QString> YouTubeSearchResult::maxResThumbnail(const YouTubeSite& site) const {
  // YouTube does not hold this size for all videos, so the address may lead to no picture.
  return platformStill(*this, site, "/maxresdefault.jpg");
}

QString YouTubeSearchResult::toString() const {
  return QStringLiteral("YouTubeSearchResult(id: ") + id + QStringLiteral(", title: ") + title +
         QStringLiteral(", channel: ") + nullable(channel) + QStringLiteral(", channelId: ") + nullable(channelId) +
         QStringLiteral(", thumbnail: ") + nullable(thumbnail) + QStringLiteral(", durationSeconds: ") +
         nullable(durationSeconds) + QStringLiteral(", viewCount: ") + nullable(viewCount) +
         QStringLiteral(", uploadDate: ") + nullable(uploadDate) + QStringLiteral(", url: ") + url +
         QStringLiteral(", description: ") + nullable(description) + QStringLiteral(", liveStatus: ") +
         nullable(liveStatus) + QStringLiteral(", releaseTimestamp: ") +
         (releaseTimestamp ? releaseTimestamp->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("null")) +
         QStringLiteral(", availability: ") + nullable(availability) + u')';
}

std::size_t qHash(const YouTubeSearchResult& r, std::size_t seed) noexcept {
  // Adding 1 separates an absent value, which gives 0, from a present one whose hash is 0. The
  // "::" is needed because the qHash of this namespace hides Qt's global overloads.
  const auto text = [](const std::optional<QString>& v) { return v ? ::qHash(*v) + 1 : std::size_t(0); };
  const auto number = [](const std::optional<qint64>& v) { return v ? ::qHash(*v) + 1 : std::size_t(0); };
  // A moment hashes by its point in time, as equality compares it.
  const std::size_t released = r.releaseTimestamp ? ::qHash(r.releaseTimestamp->toMSecsSinceEpoch()) + 1 : 0;
  // Equal results must hash alike, so a field may go in here only if equality compares it as well.
  return qHashMulti(seed, r.id, r.title, text(r.channel), text(r.channelId), text(r.thumbnail),
                    number(r.durationSeconds), number(r.viewCount), text(r.uploadDate), r.url, text(r.description),
                    text(r.liveStatus), released, text(r.availability));
}

}  // namespace app::explore
