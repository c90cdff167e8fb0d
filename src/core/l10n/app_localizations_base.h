#pragma once

#include "core/l10n/localization_layer.h"

#include <QtCore/QString>

namespace app::l10n {

// The members of AppLocalizations that hold logic: brand arguments, English fallbacks, keys built
// at run time and choices between keys. The one-line accessors are generated and derive from this.
class AppLocalizationsBase {
 public:
  AppLocalizationsBase() = delete;

  // The brand's display name, never translated.
  static QString appName();
  // A fresh {"appName": display name}; callers may append their own entries.
  static NamedArgs _brandArgs();
  // translate(key), or the built-in fallback when the active language has no text for the key.
  static QString _trOr(const QString& key, const QString& fallback);

  static QString errorFeedbackTitle(const QString& errorName);
  static QString errorFeedbackHint(const QString& name);
  // An id with a "." is a full key; any other id names a key of the context-menu family.
  static QString contextMenuLabel(const QString& id);

  static QString diagnosticsExplanation(const QString& errorName);
  static QString diagnosticsActionLabel(const QString& actionId);
  static QString diagnosticsActionDesc(const QString& actionId);
  // The same span in whole days, whole hours and whole minutes; the largest fitting unit is shown.
  static QString diagnosticsTimeSpan(qint64 days, qint64 hours, qint64 minutes);

  static QString playlistExecutionCancelCount(qint64 count, bool posts);
  static QString playlistExecutionCancelRemaining(qint64 count, bool posts);
  static QString playlistExecutionCancelCompleted(qint64 completed, qint64 total, bool posts);
  static QString playlistExecutionCancelEffect(bool posts);

  static QString keyboardShortcutsItem(const QString& id);
  static QString keyboardShortcutsSection(const QString& id);

  // Never starts with white space, whatever the plural member holds.
  static QString itemsSkipped(qint64 count);

  // Known explore labels map to their texts; any other label is shown as given.
  static QString youtubeExploreCategory(const QString& label);
  static QString youtubeExploreTopic(const QString& label);

  static QString mixedBatchAddedItemsInGroups(qint64 groups, qint64 items);

  static QString trayActiveTasks(qint64 count);
  static QString trayActiveDownloads(qint64 count);

  static QString signalsCrashAgainWith(const QString& date, const QString& version);
  static QString signalsCrashFixHeld(const QString& date, const QString& version);
  static QString signalsCrashFixOffered(const QString& date, const QString& version);
  static QString signalsCrashQuitOn(const QString& date, const QString& time);
  static QString signalsCrashQuitAgainOn(const QString& date, const QString& time);
};

}  // namespace app::l10n
