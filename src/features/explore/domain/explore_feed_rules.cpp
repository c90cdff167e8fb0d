/*
 * Holds pure functions for building feeds: choosing topics by date, mixing ranked lists and
 * reducing a locale to a country code. Their results depend on the arguments and fixed tables
 * alone, so the same day gives the same topics.
 */
#include "features/explore/domain/explore_feed_rules.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

namespace app::explore {

const QStringList& exploreMixedFeedTopicList() {
  static const QStringList topics{
      QStringLiteral("Music"),   QStringLiteral("Gaming"),  QStringLiteral("Football"), QStringLiteral("Tech"),
      QStringLiteral("Cooking"), QStringLiteral("Travel"),  QStringLiteral("Science"),  QStringLiteral("Funny"),
      QStringLiteral("Workout"), QStringLiteral("Drawing"),
  };
  return topics;
}

qint64 exploreFeedDayNumber(const QDate& today) { return QDate(2020, 1, 1).daysTo(today); }

QStringList exploreMixedFeedTopics(const QDate& today) {
  const QStringList& topics = exploreMixedFeedTopicList();
  const qint64 n = topics.size();
  const qint64 d = exploreFeedDayNumber(today);
  QStringList out;
  // The remainder of a negative number is negative in C++, so n is added and the remainder taken
  // again. Day 1 gives indexes 4 to 7, Cooking to Funny; day -1 starts at -4, which becomes 6.
  for (int i = 0; i < kExploreMixedTopicCount; ++i) out.append(topics.at(((4 * d + i) % n + n) % n));
  return out;
}

QList<YouTubeSearchResult> interleaveByRank(const QList<QList<YouTubeSearchResult>>& lists) {
  qsizetype longest = 0;
  for (const QList<YouTubeSearchResult>& list : lists) longest = std::max(longest, list.size());
  QList<YouTubeSearchResult> out;
  QSet<QString> taken;
  for (qsizetype rank = 0; rank < longest; ++rank) {
    for (const QList<YouTubeSearchResult>& list : lists) {
      if (rank >= list.size()) continue;
      const YouTubeSearchResult& r = list.at(rank);
      // A repeated id gives up its turn without a substitute: [a, b] and [a, c, d] give a, b, c,
      // d.
      if (taken.contains(r.id)) continue;
      taken.insert(r.id);
      out.append(r);
    }
  }
  return out;
}

QList<YouTubeSearchResult> withoutChannels(QList<YouTubeSearchResult> list) {
  list.removeIf([](const YouTubeSearchResult& r) { return r.isChannel(); });
  return list;
}

QString replacedRegionCode(const QString& code) {
  static const QHash<QString, QString> replaced{
      {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
      {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
      {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
  };
  // The table's keys are upper case, so the caller must pass upper case; an unknown code comes
  // back as it was.
  return replaced.value(code, code);
}

QString localeTerritoryCode(const QLocale& locale) {
  if (locale.territory() == QLocale::AnyTerritory) return {};
  const QString code = QLocale::territoryToCode(locale.territory()).toUpper();
  // Regions wider than a country can have three-digit codes such as "419", which are dropped here.
  return code.size() == 2 ? code : QString();
}

QString regionOfLocaleCode(const QString& code) {
  const QString trimmed = code.trimmed().toUpper();
  // " zr " becomes "ZR" and then "CD"; an empty or three-character code gives "US".
  return trimmed.size() == 2 ? replacedRegionCode(trimmed) : QStringLiteral("US");
}

}  // namespace app::explore
