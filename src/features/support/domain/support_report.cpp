/*
 * Turns the download list and a few app values into a plain-text diagnostics block, and sorts
 * failed downloads into groups for display. Both paths can start from the failed downloads ordered
 * newest first, and both name an error by the code read from its stored message.
 * SupportReport::build collects the values and has describeFailure write one line per failure;
 * toPlainText only lays them out. DismissedFailuresNotifier keeps the ids the user has hidden, and
 * recentFailureGroups leaves out the ids it is given.
 */
#include "features/support/domain/support_report.h"

#include "core/constants/app_constants.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/scrubber.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"
#include "features/settings/public/domain/settings_state.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QSysInfo>

#include <algorithm>

namespace app::support {
namespace {

QString reportSeparator() { return QStringLiteral(" \u00b7 "); }

// A stored message that yields no code is named "unknown", so such failures can still share a
// group key.
QString failureCodeName(const downloads::DownloadEntity& download) {
  const std::optional<downloads::DownloadErrorCode> code = downloads::DownloadErrorCodeX::fromStoredMessage(download.errorMessage);
  return code ? downloads::name(*code) : QStringLiteral("unknown");
}

QList<downloads::DownloadEntity> failedNewestFirst(const QList<downloads::DownloadEntity>& downloads) {
  QList<downloads::DownloadEntity> failed;
  for (const downloads::DownloadEntity& one : downloads) {
    if (one.status == downloads::DownloadStatus::failed) failed.append(one);
  }
  // The stable sort keeps downloads with the same updatedAt in the order they came in, so the
  // report and the groups do not shuffle between calls.
  std::stable_sort(failed.begin(), failed.end(),
                   [](const downloads::DownloadEntity& a, const downloads::DownloadEntity& b) { return a.updatedAt > b.updatedAt; });
  return failed;
}

// Pads to ten characters to line up the values: "OS:" gets seven blanks, "Parallel:" gets one. A
// label of ten or more would touch its value.
QString labelled(const char* label, const QString& value) {
  return QString::fromLatin1(label).leftJustified(10, QLatin1Char(' ')) + value;
}

}  // namespace

// Takes the failures as given, without filtering, sorting or limiting them; failuresForReport does
// that beforehand.
SupportReport SupportReport::build(qint64 maxConcurrentDownloads, const QString& engine, const QList<downloads::DownloadEntity>& failures,
                                   const QString& localeKey, bool proxyEnabled, QList<QPair<QString, QString>> toolVersions) {
  SupportReport report;
  report.appVersion = core::AppConstants::appVersion();
  report.osDescription = supportSystemText();
  report.localeKey = localeKey;
  report.toolVersions = std::move(toolVersions);
  report.engine = engine;
  report.proxyEnabled = proxyEnabled;
  report.maxConcurrentDownloads = maxConcurrentDownloads;
  for (const downloads::DownloadEntity& one : failures) report.recentFailures.append(describeFailure(one));
  return report;
}

std::optional<QString> SupportReport::errorDetailOf(const downloads::DownloadEntity& download) {
  const QString detail = downloads::DownloadErrorCodeX::detailFromStoredMessage(download.errorMessage).value_or(QString()).trimmed();
  if (detail.isEmpty()) return std::nullopt;
  static const QRegularExpression whitespace(QStringLiteral("\\s+"));
  // Scrubbing comes before the shortening, so the scrubber sees the whole detail and not a
  // fragment cut in the middle of something it would recognise. Collapsing whitespace then keeps
  // the detail on one line, which the report's list needs.
  QString shown = reporting::scrubString(detail);
  shown.replace(whitespace, QStringLiteral(" "));
  // The ellipsis is added after the cut, so a shortened detail is kFailureDetailChars + 1 long.
  if (shown.size() > kFailureDetailChars) shown = shown.left(kFailureDetailChars) + QChar(0x2026);
  return shown;
}

QString SupportReport::describeFailure(const downloads::DownloadEntity& download) {
  QString line = download.platform + reportSeparator() + failureCodeName(download);
  const std::optional<QString> detail = errorDetailOf(download);
  // Checked again because errorDetailOf tests for blank text before scrubbing, not after.
  if (detail && !detail->trimmed().isEmpty()) line += reportSeparator() + *detail;
  return line;
}

QString SupportReport::toPlainText() const {
  QString text = QStringLiteral("--- ") + l10n::AppLocalizations::appName() + QStringLiteral(" diagnostics ---\n");
  text += labelled("App:", appVersion) + QLatin1Char('\n');
  text += labelled("OS:", osDescription) + QLatin1Char('\n');
  text += labelled("Language:", localeKey) + QLatin1Char('\n');
  text += labelled("Engine:", engine) + QLatin1Char('\n');
  text += labelled("Proxy:", proxyEnabled ? QStringLiteral("on") : QStringLiteral("off")) + QLatin1Char('\n');
  text += labelled("Parallel:", QString::number(maxConcurrentDownloads)) + QLatin1Char('\n');
  // Tool names come from the caller, so the blank is added outside the padding: a name of nine or
  // more characters still stands apart from its state.
  for (const auto& [tool, state] : toolVersions) text += tool.leftJustified(9, QLatin1Char(' ')) + QLatin1Char(' ') + state + QLatin1Char('\n');
  if (!recentFailures.isEmpty()) {
    text += QStringLiteral("\nRecent failures:\n");
    for (const QString& failure : recentFailures) text += QStringLiteral("  - ") + failure + QLatin1Char('\n');
  }
  // Trims the end only; the text begins with the heading's dashes, so the front needs nothing.
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  text.truncate(end);
  return text;
}

QString supportSystemText() { return QStringLiteral("linux ") + QSysInfo::prettyProductName(); }

// Not yet known, absent and present are three separate cases. An absent tool reads "MISSING" even
// if a version is passed, and a present one with a blank version reads "installed".
QString toolStatusText(std::optional<bool> available, const std::optional<QString>& version) {
  if (!available) return QStringLiteral("checking");
  if (!*available) return QStringLiteral("MISSING");
  const QString trimmed = version.value_or(QString()).trimmed();
  return trimmed.isEmpty() ? QStringLiteral("installed") : trimmed;
}

// Either a non-empty single address or a non-empty list counts as a proxy; an address that is set
// but empty does not.
bool proxyEnabledIn(const settings::SettingsState& state) {
  return (state.proxyUrl && !state.proxyUrl->isEmpty()) || !state.proxyList.isEmpty();
}

QList<downloads::DownloadEntity> failuresForReport(const QList<downloads::DownloadEntity>& downloads) {
  return failedNewestFirst(downloads).mid(0, kReportedFailures);
}

QList<qint64> FailureGroup::ids() const {
  QList<qint64> ids;
  ids.reserve(groupDownloads.size());
  for (const downloads::DownloadEntity& one : groupDownloads) ids.append(one.id);
  return ids;
}

bool FailureGroup::operator==(const FailureGroup& other) const { return groupDownloads == other.groupDownloads; }

// Platform, code and title must all agree. Titles are compared trimmed and in lower case, so " My
// Clip" and "my clip" fall together. The filename stands in only when there is no title at all; an
// empty title stays empty.
QString failureGroupKey(const downloads::DownloadEntity& download) {
  const QString title = download.title ? *download.title : download.filename;
  return download.platform + QLatin1Char('|') + failureCodeName(download) + QLatin1Char('|') + title.trimmed().toLower();
}

QList<FailureGroup> recentFailureGroups(const QList<downloads::DownloadEntity>& downloads, const QList<qint64>& dismissed) {
  const QSet<qint64> hidden(dismissed.cbegin(), dismissed.cend());
  QList<FailureGroup> groups;
  // Maps a key to an index in groups, not to a pointer, because appending a group may move the
  // others in memory.
  QHash<QString, qsizetype> byKey;
  // Going newest first puts the group with the latest failure at the front and orders each group's
  // downloads the same way.
  for (downloads::DownloadEntity& one : failedNewestFirst(downloads)) {
    if (hidden.contains(one.id)) continue;
    // Must be computed before the download is moved into a group, as the key is read from its
    // fields.
    const QString key = failureGroupKey(one);
    const auto it = byKey.constFind(key);
    if (it == byKey.constEnd()) {
      // The size before the append is the index the new group will get: 0 for the first, 1 for the
      // second.
      byKey.insert(key, groups.size());
      groups.append(FailureGroup{{std::move(one)}});
    } else {
      groups[*it].groupDownloads.append(std::move(one));
    }
  }
  return groups;
}

DismissedFailuresNotifier::DismissedFailuresNotifier(std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {
  const core::Result<std::optional<QStringList>> stored = preferences_->getStringList(QString::fromLatin1(kDismissedFailuresKey));
  // A failed read leaves the list empty, so no failure is hidden. Further down, entries that are
  // not whole numbers are skipped and repeated ids kept once.
  if (!stored.isSuccess()) return;
  for (const QString& entry : stored.dataOrThrow().value_or(QStringList())) {
    bool whole = false;
    const qint64 id = entry.toLongLong(&whole);
    if (whole && !ids_.contains(id)) ids_.append(id);
  }
}

DismissedFailuresNotifier::~DismissedFailuresNotifier() = default;

QCoro::Task<bool> DismissedFailuresNotifier::dismiss(QList<qint64> ids) {
  // The set makes the duplicate check quick, while ids_ keeps the order in which ids were
  // dismissed. Inserting each new id also catches repeats within the argument.
  QSet<qint64> known(ids_.cbegin(), ids_.cend());
  for (const qint64 id : ids) {
    if (!known.contains(id)) {
      known.insert(id);
      ids_.append(id);
    }
  }
  // Listeners hear of the change before the write finishes. The result tells how the write went;
  // if it fails, the ids stay dismissed in memory.
  Q_EMIT changed();
  QStringList stored;
  stored.reserve(ids_.size());
  for (const qint64 id : ids_) stored.append(QString::number(id));
  co_return co_await preferences_->setStringList(QString::fromLatin1(kDismissedFailuresKey), std::move(stored));
}

QCoro::Task<bool> DismissedFailuresNotifier::restoreAll() {
  ids_.clear();
  Q_EMIT changed();
  // Removes the key instead of storing an empty list; the constructor reads a missing value as no
  // dismissed ids.
  co_return co_await preferences_->remove(QString::fromLatin1(kDismissedFailuresKey));
}

}  // namespace app::support
