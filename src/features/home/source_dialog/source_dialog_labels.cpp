/*
 * Turns browse results into the short texts and addresses the source dialog shows. The functions
 * keep no state: each takes an entry, a page or a whole result and computes its answer anew.
 * Titles, reasons, publisher names and handles come from outside and pass through plainLine before
 * they are returned. Where several labels could fit, the order of the tests decides, with
 * unavailable and upcoming entries settled ahead of the plain kinds.
 */
#include "features/home/source_dialog/source_dialog_labels.h"

#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"

#include <QtCore/QLocale>
#include <QtCore/QUrl>

namespace app::home {

using browse::SourceBrowseEntry;
using browse::SourceEntryAvailability;
using browse::SourceEntryKind;
using browse::SourceInputScope;
using l10n::AppLocalizations;

namespace {

QString pickerSeparator() { return QStringLiteral("  ·  "); }

// Matches the Unicode embedding, override and isolate controls and the three direction marks. Left
// in a title, they could reorder the text drawn around it.
bool pickerIsBidiControl(QChar c) {
  const ushort u = c.unicode();
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}

}  // namespace

// Breaks and tabs become a space, so the words on both sides stay apart, while direction controls
// are skipped and do not count towards the limit. A text of exactly 300 ordinary characters comes
// back whole; with 301 the last one gives way to an ellipsis.
QString SourceDialogLabels::plainLine(const QString& text) {
  QString line;
  // Room for 300 kept characters and the ellipsis.
  line.reserve(std::min<qsizetype>(text.size(), 301));
  for (const QChar c : text) {
    if (line.size() >= 300) {
      line += QChar(0x2026);
      break;
    }
    if (pickerIsBidiControl(c)) continue;
    line += (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) ? QChar(' ') : c;
  }
  return line;
}

bool SourceDialogLabels::isUpcoming(const SourceBrowseEntry& entry) {
  return entry.liveStatus && entry.liveStatus->trimmed().toLower() == QLatin1String("is_upcoming");
}

bool SourceDialogLabels::isOpenable(const SourceBrowseEntry& entry) {
  return entry.kind == SourceEntryKind::collection || entry.kind == SourceEntryKind::publisher;
}

// Trimming follows plainLine, so a title made only of breaks becomes spaces, then nothing, and
// gets the fallback text.
QString SourceDialogLabels::entryTitle(const SourceBrowseEntry& entry) {
  const QString title = plainLine(entry.title).trimmed();
  return title.isEmpty() ? AppLocalizations::sourcePickerUnavailableMedia() : title;
}

// Unavailability is tested first, so an unavailable playlist shows its reason instead of the
// playlist label. A blank reason falls back to the general text.
std::optional<QString> SourceDialogLabels::entrySecondLine(const SourceBrowseEntry& entry) {
  if (entry.availability == SourceEntryAvailability::unavailable || entry.kind == SourceEntryKind::unavailable) {
    if (entry.unavailableReason && !entry.unavailableReason->trimmed().isEmpty()) return plainLine(*entry.unavailableReason);
    return AppLocalizations::sourcePickerUnavailable();
  }
  if (isUpcoming(entry)) return AppLocalizations::sourcePickerUpcoming();
  if (entry.kind == SourceEntryKind::collection) return AppLocalizations::playlistCoverLabel();
  if (entry.kind == SourceEntryKind::publisher) return AppLocalizations::youtubeSearchChannel();
  return std::nullopt;
}

QString SourceDialogLabels::entryTypeLabel(const SourceBrowseEntry& entry) {
  switch (entry.kind) {
    case SourceEntryKind::media:
      return entry.publisher && !entry.publisher->name.isEmpty() ? plainLine(entry.publisher->name)
                                                                  : AppLocalizations::navVideo();
    case SourceEntryKind::collection: return AppLocalizations::playlistCoverLabel();
    case SourceEntryKind::publisher: return AppLocalizations::youtubeSearchChannel();
    case SourceEntryKind::unavailable: return AppLocalizations::sourcePickerUnavailable();
  }
  return {};
}

// An upcoming entry reads as scheduled even when it has an upload date. The date is taken as
// stored, without the conversion to local time that localDateTime makes.
QString SourceDialogLabels::publishedLabel(const SourceBrowseEntry& entry) {
  if (entry.kind != SourceEntryKind::media) return {};
  if (isUpcoming(entry)) return AppLocalizations::sourcePickerScheduled();
  if (!entry.uploadDate || !entry.uploadDate->isValid()) return QStringLiteral("—");
  return QLocale().toString(entry.uploadDate->date(), QLocale::ShortFormat);
}

QString SourceDialogLabels::localDateTime(const QDateTime& moment) {
  const QDateTime local = moment.toLocalTime();
  return core::Formatters::formatDate(local) + QStringLiteral(", ") + core::Formatters::formatTime(local);
}

// The three named states win over any dates. All other entries, including those without a status,
// count as archived and take the release time, then the upload date, then a text without a time.
SourceStreamStatus SourceDialogLabels::streamStatus(const SourceBrowseEntry& entry) {
  const QString status = entry.liveStatus ? entry.liveStatus->trimmed().toLower() : QString();
  const bool hasRelease = entry.releaseTimestamp && entry.releaseTimestamp->isValid();
  if (status == QLatin1String("is_upcoming")) {
    return {SourceStreamSymbol::schedule, hasRelease ? AppLocalizations::sourcePickerUpcomingAt(localDateTime(*entry.releaseTimestamp))
                                                     : AppLocalizations::sourcePickerUpcoming()};
  }
  if (status == QLatin1String("is_live")) return {SourceStreamSymbol::live, AppLocalizations::sourcePickerLiveNow()};
  if (status == QLatin1String("post_live")) return {SourceStreamSymbol::sync, AppLocalizations::sourcePickerArchiveProcessing()};
  if (hasRelease) return {SourceStreamSymbol::archive, AppLocalizations::sourcePickerStreamArchiveAt(localDateTime(*entry.releaseTimestamp))};
  if (entry.uploadDate && entry.uploadDate->isValid()) {
    return {SourceStreamSymbol::archive, AppLocalizations::sourcePickerStreamArchiveAt(localDateTime(*entry.uploadDate))};
  }
  return {SourceStreamSymbol::archive, AppLocalizations::sourcePickerStreamArchive()};
}

QString SourceDialogLabels::sourceKindLabel(const browse::SourceBrowseResult& result, bool openedWithoutResult,
                                            bool atRoot) {
  // A fixed collection keeps its own label even when the dialog probed the input itself, and a
  // child level is never labelled as a search here.
  if (openedWithoutResult && atRoot && result.kind != browse::SourceKind::fixedCollection) {
    return AppLocalizations::sourcePickerYoutubeSearch();
  }
  switch (result.kind) {
    case browse::SourceKind::fixedCollection:
      return result.platform == core::VideoPlatform::youtube ? AppLocalizations::sourcePickerKindYoutubePlaylist()
                                                             : AppLocalizations::sourcePickerKindMediaCollection();
    case browse::SourceKind::channel: return AppLocalizations::sourcePickerKindYoutubeChannel();
    case browse::SourceKind::author: return AppLocalizations::sourcePickerKindAuthor();
    default: return AppLocalizations::sourcePickerKindSourceResults();
  }
}

QString SourceDialogLabels::endOrMore(const browse::SourcePage& page) {
  // Only a value equal to false reads as the end; anything else promises more.
  return page.hasMore == false ? AppLocalizations::sourcePickerEndOfResults() : AppLocalizations::sourcePickerMoreAvailable();
}

QString SourceDialogLabels::countLine(const browse::SourceBrowseResult& result) {
  return AppLocalizations::sourcePickerLoadedResults(result.page.entries.size()) + pickerSeparator() +
         endOrMore(result.page);
}

std::optional<QString> SourceDialogLabels::channelHandle(const browse::SourceBrowseResult& result) {
  if (!result.canonicalSourceUrl) return std::nullopt;
  const QUrl url(*result.canonicalSourceUrl);
  if (!url.isValid()) return std::nullopt;
  // The path is decoded before it is split, so an "@" written as "%40" is found too. A lone "@" is
  // passed over.
  for (const QString& segment : url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (segment.startsWith(QLatin1Char('@')) && segment.size() > 1) return plainLine(segment);
  }
  return std::nullopt;
}

QString SourceDialogLabels::loadedLabel(bool authorRoot, browse::SourceInputScope scope, int count) {
  // An author root counts posts whatever the scope says.
  if (authorRoot) return AppLocalizations::sourcePickerLoadedPosts(count);
  switch (scope) {
    case browse::SourceInputScope::shorts: return AppLocalizations::sourcePickerLoadedShorts(count);
    case browse::SourceInputScope::streams: return AppLocalizations::sourcePickerLoadedStreams(count);
    case browse::SourceInputScope::playlists: return AppLocalizations::sourcePickerLoadedPlaylists(count);
    default: return AppLocalizations::sourcePickerLoadedVideos(count);
  }
}

std::optional<QString> SourceDialogLabels::faviconUrl(const browse::SourceBrowseResult& result) {
  const QUrl url(result.canonicalSourceUrl.value_or(result.rawInput));
  const QString scheme = url.scheme().toLower();
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) return std::nullopt;
  // Built from scheme, host and port alone, which leaves out user info, path and query. The port
  // appears only when the URL names one: 8443 gives host:8443.
  QString address = scheme + QStringLiteral("://") + url.host();
  if (url.port() != -1) address += QLatin1Char(':') + QString::number(url.port());
  return address + QStringLiteral("/favicon.ico");
}

// Surrounding blanks are tolerated here, so callers must trim the address themselves before
// fetching it or using it as a key.
bool SourceDialogLabels::isLoadableImageUrl(const std::optional<QString>& address) {
  if (!address || address->trimmed().isEmpty()) return false;
  const QUrl url(address->trimmed(), QUrl::StrictMode);
  return url.isValid() && url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace app::home
