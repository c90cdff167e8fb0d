/*
 * Gives download groups their ids and matches playlist links with downloads that are already
 * complete. Group ids are told apart by their text: a "yt_" or "batch_" prefix, or a "__sel_"
 * marker followed by 16 hex digits. Link matching goes through one normalised form, which serves
 * both to drop repeated links and to find finished downloads. The functions keep no state between
 * calls, so equal input gives equal ids and keys.
 */
#include "features/downloads/public/domain/usecases/playlist_download_service.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

namespace app::downloads {
namespace {

// Creating, splitting and testing ids share this text, but the two regular expressions below spell
// it out again and must be changed with it.
const QLatin1String kPlaylistSelectionMarker("__sel_");

// The base before "__sel_" when the marker follows the first character.
std::optional<QString> playlistSelectionBase(const QString& id) {
  const qsizetype at = id.indexOf(kPlaylistSelectionMarker);
  // Covers both a missing marker (-1) and one at the very start (0), where no base would be left.
  if (at <= 0) return std::nullopt;
  return id.left(at);
}

}  // namespace

QString batchDownloadGroupId(const QString& id) { return QStringLiteral("batch_") + id; }

bool isBatchDownloadGroupId(const QString& id) { return id.trimmed().startsWith(QLatin1String("batch_")); }

bool isYouTubeSourcePlaylistId(const QString& id) {
  const QString trimmed = id.trimmed();
  // The bare prefix has 3 characters, so at least one more must follow it.
  return trimmed.startsWith(QLatin1String("yt_")) && trimmed.size() > 3;
}

bool isSourceExecutionGroupId(const QString& id) {
  // The 16 lower-case hex digits match what sourcePlaylistSelectionId cuts from its digest;
  // another digest length there needs the same change here.
  static const QRegularExpression selection(QStringLiteral("^.+__sel_[0-9a-f]{16}$"));
  return selection.match(id.trimmed()).hasMatch();
}

bool isDownloadSourceGroupId(const QString& id) {
  return isYouTubeSourcePlaylistId(id) || isBatchDownloadGroupId(id) || isSourceExecutionGroupId(id);
}

bool isSourcePlaylistSelectionId(const QString& id) { return id.contains(kPlaylistSelectionMarker); }

// Unlike the tests above, this does not trim, so an id with outer blanks gives none. The base must
// also start with "yt_"; a selection of any other source gives none.
std::optional<QString> stableSourceIdForSelection(const QString& id) {
  static const QRegularExpression selection(QStringLiteral("^(yt_.+)__sel_[0-9a-f]{16}$"));
  const QRegularExpressionMatch match = selection.match(id);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

QString canonicalYouTubeSourcePlaylistId(const QString& id) {
  const QString trimmed = id.trimmed();
  if (!isYouTubeSourcePlaylistId(trimmed)) return trimmed;
  return playlistSelectionBase(trimmed).value_or(trimmed);
}

// One playlist with the same links in the same order gives the same id each time. Order and
// repeats count, since each link is added to the fingerprint as it comes. Without links, or when
// the id already has a marker, the trimmed id is returned unchanged, so a selection is not marked
// twice.
QString sourcePlaylistSelectionId(const QString& playlistId, const QStringList& urls) {
  const QString base = playlistId.trimmed();
  QStringList links;
  for (const QString& url : urls) {
    const QString trimmed = url.trimmed();
    if (!trimmed.isEmpty()) links << trimmed;
  }
  if (base.isEmpty() || links.isEmpty() || base.contains(kPlaylistSelectionMarker)) return base;
  // Length-prefixed and separated, so no two lists of links share a fingerprint. The separators
  // are the literal texts "\0" and "\x1f", not control characters.
  QString fingerprint;
  for (const QString& link : links) {
    fingerprint += QString::number(link.size()) + QStringLiteral("\\0") + link + QStringLiteral("\\x1f");
  }
  const QByteArray digest = QCryptographicHash::hash(fingerprint.toUtf8(), QCryptographicHash::Sha256).toHex();
  return base + kPlaylistSelectionMarker + QString::fromLatin1(digest.left(16));
}

// Builds a comparison key, not a link to open. Text that does not parse is compared in lower case
// as a whole.
QString PlaylistDownloadService::normaliseUrl(const QString& url) {
  const QString trimmed = url.trimmed();
  const std::optional<core::Uri> parsed = core::Uri::parse(trimmed);
  if (!parsed) return trimmed.toLower();
  const QString host = parsed->host().toLower();
  const bool shortLink = host == QLatin1String("youtu.be") || host.endsWith(QLatin1String(".youtu.be"));
  if (host.contains(QLatin1String("youtube.com")) || host.contains(QLatin1String("youtu.be"))) {
    std::optional<QString> videoId;
    const std::optional<QStringList> segments = parsed->pathSegments();
    if (shortLink && segments && !segments->isEmpty() && !segments->first().isEmpty()) {
      videoId = segments->first();
    } else if (const auto parameters = parsed->queryParameters()) {
      videoId = core::queryValue(*parameters, u"v");
    }
    if (videoId && !videoId->isEmpty()) return QStringLiteral("https://www.youtube.com/watch?v=") + *videoId;
  }
  // Only scheme and host are case-blind: a path or a video id that differs in case is another page
  // (YouTube ids and short-link paths are case-sensitive).
  const core::Uri folded = parsed->withHost(host);
  const auto withoutFragment = [](QString text) {
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0) text.truncate(hash);
    return text;
  };
  const std::optional<core::QueryParameters> parameters = folded.queryParameters();
  if (!parameters) return withoutFragment(folded.toString());
  static const QStringList tracking = {
      QStringLiteral("si"),          QStringLiteral("pp"),          QStringLiteral("feature"),
      QStringLiteral("utm_source"),  QStringLiteral("utm_medium"),  QStringLiteral("utm_campaign"),
      QStringLiteral("utm_content"), QStringLiteral("utm_term"),    QStringLiteral("ref"),
      QStringLiteral("source"),      QStringLiteral("fbclid"),      QStringLiteral("igshid")};
  core::QueryParameters kept;
  for (const auto& parameter : *parameters) {
    // Parameter names are compared in lower case, while the kept pairs retain their case and
    // order. So "a=1&b=2" and "b=2&a=1" remain different keys.
    if (!tracking.contains(parameter.first.toLower())) kept.append(parameter);
  }
  return withoutFragment(
      folded.withQuery(kept.isEmpty() ? std::nullopt : std::optional<QString>(core::buildQuery(kept))).toString());
}

// The first spelling of a link wins and is returned as it was given; the normalised form serves
// for comparison only.
QStringList PlaylistDownloadService::deduplicateUrls(const QStringList& urls) {
  QSet<QString> seen;
  QStringList kept;
  for (const QString& url : urls) {
    const QString key = normaliseUrl(url);
    if (seen.contains(key)) continue;
    seen.insert(key);
    kept << url;
  }
  return kept;
}

// Picks one completed download per normalised link, then reads the picks in the order of the given
// links. Links without a match are skipped, so the result can be shorter than the input.
QList<qint64> PlaylistDownloadService::completedDownloadIdsFor(const QStringList& urls,
                                                              const QList<DownloadEntity>& downloads,
                                                              const QString& playlistId) {
  const std::optional<QString> base = playlistSelectionBase(playlistId);
  // A download of this very selection (2) beats one of the same source playlist (1), which beats
  // one from elsewhere (0). Recency decides only between equal ranks.
  const auto rankOf = [&](const DownloadEntity& download) {
    if (download.sourceSelectionId == playlistId || download.playlistId == playlistId) return 2;
    if (base && download.sourceId == *base) return 1;
    return 0;
  };
  // The pointers refer into the caller's list, which must stay unchanged while this map is in use.
  QHash<QString, const DownloadEntity*> best;
  for (const DownloadEntity& download : downloads) {
    if (download.status != DownloadStatus::completed) continue;
    const QString key = normaliseUrl(download.url);
    const DownloadEntity* current = best.value(key, nullptr);
    if (!current || rankOf(download) > rankOf(*current) ||
        (rankOf(download) == rankOf(*current) && current->updatedAt < download.updatedAt)) {
      best.insert(key, &download);
    }
  }
  QList<qint64> ids;
  for (const QString& url : urls) {
    const DownloadEntity* found = best.value(normaliseUrl(url), nullptr);
    // Two given links can share a key; the download is then listed once.
    if (found && !ids.contains(found->id)) ids << found->id;
  }
  return ids;
}

}  // namespace app::downloads
