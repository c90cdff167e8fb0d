/*
 * Builds translated texts whose key or arguments depend on run-time values, by assembling both and
 * passing them to translate or plural. No translated text is stored here, so each call looks it up
 * anew. Keys glued from an id or error name tie that name's spelling to the translation keys, so
 * the two must be renamed together. Dates, times and versions arrive as finished strings and are
 * passed on as given.
 */
#include "core/l10n/app_localizations_base.h"

#include "core/config/brand_config.h"

#include <QtCore/QHash>

namespace app::l10n {

namespace {

// QString::number ignores the locale, so 12345 becomes "12345" without group separators.
QString digits(qint64 value) { return QString::number(value); }

NamedArgs countArg(qint64 count) { return {{QStringLiteral("count"), digits(count)}}; }

// Puts the app name first and then the two named values, so callers supply only what differs
// between their sentences.
QString brandAndNamed(const QString& key, const QString& name1, const QString& value1, const QString& name2,
                      const QString& value2) {
  NamedArgs args = AppLocalizationsBase::_brandArgs();
  args.emplace_back(name1, value1);
  args.emplace_back(name2, value2);
  return translate(key, args);
}

// The map holds keys, not texts, so a static map stays valid after a language change. The lookup
// is exact and case-sensitive.
QString translateMapped(const QHash<QString, QString>& keys, const QString& label) {
  const auto it = keys.constFind(label);
  return it == keys.constEnd() ? label : translate(*it);
}

}  // namespace

QString AppLocalizationsBase::appName() { return core::BrandConfig::current().displayName(); }

NamedArgs AppLocalizationsBase::_brandArgs() { return {{QStringLiteral("appName"), appName()}}; }

// A missing text is recognised by translate returning the key itself, so a translation equal to
// its key also yields the fallback.
QString AppLocalizationsBase::_trOr(const QString& key, const QString& fallback) {
  const QString text = translate(key);
  return text == key ? fallback : text;
}

// The name is appended unchecked: "network" gives the key "errorFeedback.title.network".
QString AppLocalizationsBase::errorFeedbackTitle(const QString& errorName) {
  return translate(QStringLiteral("errorFeedback.title.") + errorName);
}

QString AppLocalizationsBase::errorFeedbackHint(const QString& name) {
  return translate(QStringLiteral("errorFeedback.hint.") + name);
}

// For example, "copy" becomes "contextMenu.copy", while "menu.copy" is passed on unchanged.
QString AppLocalizationsBase::contextMenuLabel(const QString& id) {
  return translate(id.contains(QLatin1Char('.')) ? id : QStringLiteral("contextMenu.") + id);
}

QString AppLocalizationsBase::diagnosticsExplanation(const QString& errorName) {
  return translate(QStringLiteral("diagnostics.explanation.") + errorName);
}

// The suffix joins without a dot: "retry" gives "diagnostics.action.retryLabel".
QString AppLocalizationsBase::diagnosticsActionLabel(const QString& actionId) {
  return translate(QStringLiteral("diagnostics.action.") + actionId + QStringLiteral("Label"));
}

QString AppLocalizationsBase::diagnosticsActionDesc(const QString& actionId) {
  return translate(QStringLiteral("diagnostics.action.") + actionId + QStringLiteral("Desc"));
}

// The arguments are totals of one span, not remainders: 26 hours arrives as 1, 26 and 1560 and
// shows 1 day. Leftover minutes, always below 60, would make the first test win for long spans.
QString AppLocalizationsBase::diagnosticsTimeSpan(qint64 days, qint64 hours, qint64 minutes) {
  if (minutes < 60) return translate(QStringLiteral("diagnostics.timeSpanMinutes"), countArg(minutes));
  // 23 hours still shows as hours; 24 switches to days.
  if (hours > 23) return translate(QStringLiteral("diagnostics.timeSpanDays"), countArg(days));
  return translate(QStringLiteral("diagnostics.timeSpanHours"), countArg(hours));
}

// The flag selects between two whole keys, so posts and items can be worded separately in each
// language. The count goes to translate as an argument, not through plural.
QString AppLocalizationsBase::playlistExecutionCancelCount(qint64 count, bool posts) {
  return translate(posts ? QStringLiteral("playlistExecution.cancelCountPosts")
                         : QStringLiteral("playlistExecution.cancelCountItems"),
                   countArg(count));
}

QString AppLocalizationsBase::playlistExecutionCancelRemaining(qint64 count, bool posts) {
  return translate(posts ? QStringLiteral("playlistExecution.cancelRemainingPosts")
                         : QStringLiteral("playlistExecution.cancelRemainingItems"),
                   countArg(count));
}

QString AppLocalizationsBase::playlistExecutionCancelCompleted(qint64 completed, qint64 total, bool posts) {
  return translate(
      posts ? QStringLiteral("playlistExecution.cancelCompletedPosts")
            : QStringLiteral("playlistExecution.cancelCompletedItems"),
      {{QStringLiteral("completed"), digits(completed)}, {QStringLiteral("total"), digits(total)}});
}

QString AppLocalizationsBase::playlistExecutionCancelEffect(bool posts) {
  return translate(posts ? QStringLiteral("playlistExecution.cancelEffectPosts")
                         : QStringLiteral("playlistExecution.cancelEffectItems"));
}

QString AppLocalizationsBase::keyboardShortcutsItem(const QString& id) {
  return translate(QStringLiteral("keyboardShortcuts.item.") + id);
}

QString AppLocalizationsBase::keyboardShortcutsSection(const QString& id) {
  return translate(QStringLiteral("keyboardShortcuts.section.") + id);
}

QString AppLocalizationsBase::itemsSkipped(qint64 count) {
  // The text is a suffix that may begin with a separating space; the scan below drops it so that
  // the result can stand alone.
  const QString text = plural(QStringLiteral("libraryExplorer.itemsSkippedSuffix"), count, countArg(count));
  // The size test comes first, so a blank text ends the scan at its length and yields an empty
  // string.
  qsizetype start = 0;
  while (start < text.size() && text.at(start).isSpace()) ++start;
  return text.mid(start);
}

QString AppLocalizationsBase::youtubeExploreCategory(const QString& label) {
  // Built once, on the first call. The labels on the left must match the caller's spelling:
  // "music" is not found and is shown as it is.
  static const QHash<QString, QString> keys = {
      {QStringLiteral("Music"), QStringLiteral("youtubeExploreCategories.music")},
      {QStringLiteral("K-Pop"), QStringLiteral("youtubeExploreCategories.kpop")},
      {QStringLiteral("Gaming"), QStringLiteral("youtubeExploreCategories.gaming")},
      {QStringLiteral("AI"), QStringLiteral("youtubeExploreCategories.ai")},
      {QStringLiteral("Tech"), QStringLiteral("youtubeExploreCategories.tech")},
      {QStringLiteral("Football"), QStringLiteral("youtubeExploreCategories.football")},
      {QStringLiteral("Cooking"), QStringLiteral("youtubeExploreCategories.cooking")},
      {QStringLiteral("Workout"), QStringLiteral("youtubeExploreCategories.workout")},
      {QStringLiteral("Travel"), QStringLiteral("youtubeExploreCategories.travel")},
      {QStringLiteral("Funny"), QStringLiteral("youtubeExploreCategories.funny")},
      {QStringLiteral("Skincare"), QStringLiteral("youtubeExploreCategories.skincare")},
      {QStringLiteral("Drawing"), QStringLiteral("youtubeExploreCategories.drawing")},
      {QStringLiteral("Science"), QStringLiteral("youtubeExploreCategories.science")},
  };
  return translateMapped(keys, label);
}

// Uses a map separate from the categories, so "Tech Reviews" is known here but "Tech" is not.
QString AppLocalizationsBase::youtubeExploreTopic(const QString& label) {
  static const QHash<QString, QString> keys = {
      {QStringLiteral("Lo-Fi Hip Hop"), QStringLiteral("youtubeExploreTopics.lofiHipHop")},
      {QStringLiteral("AI & ChatGPT"), QStringLiteral("youtubeExploreTopics.aiChatgpt")},
      {QStringLiteral("Workout Music"), QStringLiteral("youtubeExploreTopics.workoutMusic")},
      {QStringLiteral("Nature Sounds"), QStringLiteral("youtubeExploreTopics.natureSounds")},
      {QStringLiteral("Tech Reviews"), QStringLiteral("youtubeExploreTopics.techReviews")},
      {QStringLiteral("Cooking Shows"), QStringLiteral("youtubeExploreTopics.cookingShows")},
      {QStringLiteral("Travel Vlogs"), QStringLiteral("youtubeExploreTopics.travelVlogs")},
      {QStringLiteral("Live Concerts"), QStringLiteral("youtubeExploreTopics.liveConcerts")},
  };
  return translateMapped(keys, label);
}

// Each phrase is pluralised by its own number before it enters the outer sentence: with 2 groups
// and 5 items, one lookup uses 5 and the other 2. Both parameters have the same type, so swapping
// them compiles unnoticed.
QString AppLocalizationsBase::mixedBatchAddedItemsInGroups(qint64 groups, qint64 items) {
  return translate(
      QStringLiteral("mixedBatch.addedItemsInGroups"),
      {{QStringLiteral("items"), plural(QStringLiteral("mixedBatch.addedItems"), items, countArg(items))},
       {QStringLiteral("groups"),
        plural(QStringLiteral("mixedBatch.addedGroups"), groups, countArg(groups))}});
}

// The count is passed twice: as a number for plural and as digits in the arguments, next to the
// app name.
QString AppLocalizationsBase::trayActiveTasks(qint64 count) {
  NamedArgs args = _brandArgs();
  args.emplace_back(QStringLiteral("count"), digits(count));
  return plural(QStringLiteral("tray.activeTasks"), count, args);
}

QString AppLocalizationsBase::trayActiveDownloads(qint64 count) {
  NamedArgs args = _brandArgs();
  args.emplace_back(QStringLiteral("count"), digits(count));
  return plural(QStringLiteral("tray.activeDownloads"), count, args);
}

// Both values are strings, so only their order tells them apart: the first is passed as "date",
// the second as "version".
QString AppLocalizationsBase::signalsCrashAgainWith(const QString& date, const QString& version) {
  return brandAndNamed(QStringLiteral("signals.crash.againWith"), QStringLiteral("date"), date,
                       QStringLiteral("version"), version);
}

QString AppLocalizationsBase::signalsCrashFixHeld(const QString& date, const QString& version) {
  return brandAndNamed(QStringLiteral("signals.crash.fixHeld"), QStringLiteral("date"), date,
                       QStringLiteral("version"), version);
}

QString AppLocalizationsBase::signalsCrashFixOffered(const QString& date, const QString& version) {
  return brandAndNamed(QStringLiteral("signals.crash.fixOffered"), QStringLiteral("date"), date,
                       QStringLiteral("version"), version);
}

// The second value goes in as "time" here, unlike the version texts above.
QString AppLocalizationsBase::signalsCrashQuitOn(const QString& date, const QString& time) {
  return brandAndNamed(QStringLiteral("signals.crash.quitOn"), QStringLiteral("date"), date,
                       QStringLiteral("time"), time);
}

QString AppLocalizationsBase::signalsCrashQuitAgainOn(const QString& date, const QString& time) {
  return brandAndNamed(QStringLiteral("signals.crash.quitAgainOn"), QStringLiteral("date"), date,
                       QStringLiteral("time"), time);
}

}  // namespace app::l10n
