/*
 * Turns a playlist session into numbered item seeds and a count of warnings. A session with
 * explicitly selected ids is answered from those alone; otherwise the playlist is read, the
 * sign-in state is asked if some entry depends on it, and the entries are sorted into runnable and
 * skipped ones. Both ways use the same id check, drop repeats and number positions from 0 without
 * gaps. Nothing is stored here.
 */
#include "features/executions/public/domain/playlist_execution_enumerator.h"

#include "core/errors/result.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app::executions {

namespace {

// Plain ASCII ranges are used because QChar's own letter test would also accept letters of other
// scripts.
bool isPlaylistIdCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
}

std::optional<QString> enumeratorTrimmedOrAbsent(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// Expects the id already trimmed, since a space around it makes it fail. Lengths from 1 to 128
// pass.
bool isValidPlaylistVideoId(const QString& trimmedId) {
  if (trimmedId.isEmpty() || trimmedId.size() > 128) return false;
  return std::all_of(trimmedId.begin(), trimmedId.end(), isPlaylistIdCharacter);
}

// Absent and blank fields are left out instead of written as null: a title "Song" alone gives
// {"title":"Song"}, and no usable field gives {}. The ordered object keeps this key order, so
// equal entries give equal text.
QString playlistFlatMetadataJson(const PlaylistVideo& entry) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  const auto put = [&object](const char* key, const std::optional<QString>& value) {
    if (const std::optional<QString> text = enumeratorTrimmedOrAbsent(value)) object[key] = text->toStdString();
  };
  put("title", entry.title);
  put("author", entry.channel);
  put("thumbnail", entry.thumbnail);
  // Writes one compact line. The replace handler puts a substitute character for invalid UTF-8,
  // where the default would throw.
  return QString::fromStdString(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

PlaylistExecutionEnumerator::PlaylistExecutionEnumerator(PlaylistFetch fetchPlaylist, PlaylistSignedInProbe signedInProbe,
                                                         PlaylistLinkOrigin origin)
    : fetchPlaylist_(std::move(fetchPlaylist)), signedInProbe_(std::move(signedInProbe)), origin_(std::move(origin)) {}

PlaylistExecutionEnumerator PlaylistExecutionEnumerator::fromRepository(
    std::shared_ptr<const YouTubePlaylistRepository> repository, PlaylistSignedInProbe signedInProbe) {
  // The origin has to be copied out before the next statement moves the repository away. The
  // pointer must not be null.
  PlaylistLinkOrigin origin = repository->config().origin;
  return PlaylistExecutionEnumerator(YouTubePlaylistRepository::fetcherOf(std::move(repository)),
                                     std::move(signedInProbe), std::move(origin));
}

QCoro::Task<core::Result<PlaylistEnumerationResult>> PlaylistExecutionEnumerator::enumerate(
    PlaylistExecutionSession session) const {
  // Stands before the reader check, so an explicit selection works without a playlist reader.
  if (session.selectionMode == PlaylistExecutionSelectionMode::explicit_) {
    co_return core::Result<PlaylistEnumerationResult>::success(enumerateExplicit(session));
  }
  // The enumerator may go while the read runs; the coroutine keeps what it needs.
  const PlaylistFetch fetch = fetchPlaylist_;
  const PlaylistSignedInProbe probe = signedInProbe_;
  const PlaylistExecutionEnumerator self = *this;
  if (!fetch) {
    co_return core::Result<PlaylistEnumerationResult>::failure(
        std::make_shared<const core::PlainException>(QStringLiteral("Playlist fetch failed: no reader")));
  }
  PlaylistReadOptions range;
  range.endIndex = kPlaylistEnumerationLimit;
  QCoro::Task<core::Result<PlaylistListing>> reading = fetch(session.sourceUrl, range);
  const core::Result<PlaylistListing> read = co_await std::move(reading);
  if (read.isFailure()) co_return core::Result<PlaylistEnumerationResult>::failure(read.exceptionOrNull());
  // Refers into the read result, which stays in this coroutine until the end; the pointers kept
  // while sorting depend on that.
  const QList<PlaylistVideo>& entries = read.dataOrThrow().videos;
  bool signedIn = false;
  // The probe is asked only when at least one entry needs an account. Without a probe the answer
  // stays signed out.
  const bool askProbe = std::any_of(entries.begin(), entries.end(),
                                    [](const PlaylistVideo& entry) { return entry.needsEntitledAccount(); });
  if (askProbe && probe) {
    // A probe that cannot answer counts as signed out: account-only entries are then skipped.
    QCoro::Task<core::Result<bool>> asking = core::runCatching([probe, url = session.sourceUrl]() { return probe(url); });
    const core::Result<bool> answer = co_await std::move(asking);
    signedIn = answer.isSuccess() && answer.dataOrThrow();
  }
  co_return core::Result<PlaylistEnumerationResult>::success(self.enumerateEntries(entries, session, signedIn));
}

PlaylistEnumerationResult PlaylistExecutionEnumerator::enumerateEntries(const QList<PlaylistVideo>& entries,
                                                                        const PlaylistExecutionSession& session,
                                                                        bool signedIn) const {
  QSet<QString> seen;
  seen.reserve(entries.size());
  const QSet<QString> excluded(session.excludedVideoIds.begin(), session.excludedVideoIds.end());
  // Points at the caller's entry instead of copying it, so the entries must outlive both lists.
  // The trimmed id is kept alongside because the entry holds the raw one.
  struct Kept {
    const PlaylistVideo* entry;
    QString id;
  };
  QList<Kept> runnable;
  QList<Kept> skipped;
  qint64 invalid = 0;
  for (const PlaylistVideo& entry : entries) {
    QString id = entry.id.trimmed();
    // Repeats are tested before exclusions, so the second appearance of an excluded id still
    // counts as invalid.
    if (!isValidPlaylistVideoId(id) || seen.contains(id)) {
      ++invalid;
      continue;
    }
    seen.insert(id);
    if (excluded.contains(id)) continue;
    // A gone entry is skipped even when signed in; an account-only entry is skipped only when
    // signed out.
    if (entry.isGone() || (entry.needsEntitledAccount() && !signedIn)) {
      skipped.append({&entry, std::move(id)});
    } else {
      runnable.append({&entry, std::move(id)});
    }
  }
  PlaylistEnumerationResult result;
  result.seeds.reserve(runnable.isEmpty() ? 0 : runnable.size() + skipped.size());
  for (qsizetype i = 0; i < runnable.size(); ++i) {
    PlaylistExecutionItemSeed seed;
    seed.videoId = runnable[i].id;
    seed.canonicalUrl = origin_.watchUrl(seed.videoId);
    seed.position = i;
    seed.flatMetadataJson = playlistFlatMetadataJson(*runnable[i].entry);
    result.seeds.append(std::move(seed));
  }
  // Without one runnable entry nothing is stored: an execution of skipped items only is no use.
  if (!runnable.isEmpty()) {
    for (qsizetype j = 0; j < skipped.size(); ++j) {
      const PlaylistVideo& entry = *skipped[j].entry;
      PlaylistExecutionItemSeed seed;
      seed.videoId = skipped[j].id;
      seed.canonicalUrl = origin_.watchUrl(seed.videoId);
      // Skipped entries are numbered after all runnable ones: with two runnable at 0 and 1, the
      // first skipped one gets 2.
      seed.position = runnable.size() + j;
      seed.title = enumeratorTrimmedOrAbsent(entry.title);
      seed.author = enumeratorTrimmedOrAbsent(entry.channel);
      seed.thumbnail = enumeratorTrimmedOrAbsent(entry.thumbnail);
      seed.skipped = true;
      result.seeds.append(std::move(seed));
    }
  }
  const qint64 listed = runnable.size() + skipped.size();
  // Counted even when no seeds were made. Signed out, the entries A, private B, A again, "x y" and
  // C give two runnable, one skipped and two invalid, so 3 warnings. A reported total of 5 against
  // 3 listed then adds 2.
  result.warningCount = invalid + skipped.size();
  if (session.reportedTotal && *session.reportedTotal != listed) {
    result.warningCount += std::abs(*session.reportedTotal - listed);
  }
  return result;
}

// Takes the selection as it stands, without looking at exclusions or availability.
PlaylistEnumerationResult PlaylistExecutionEnumerator::enumerateExplicit(const PlaylistExecutionSession& session) const {
  PlaylistEnumerationResult result;
  QSet<QString> used;
  for (const QString& selected : session.selectedVideoIds) {
    const QString id = selected.trimmed();
    if (!isValidPlaylistVideoId(id) || used.contains(id)) continue;
    used.insert(id);
    PlaylistExecutionItemSeed seed;
    seed.videoId = id;
    seed.canonicalUrl = origin_.watchUrl(id);
    seed.position = result.seeds.size();
    result.seeds.append(std::move(seed));
  }
  // Whatever was dropped becomes a warning: "A", "A ", "x y" and "B" give seeds A at 0 and B at 1,
  // and 2 warnings.
  result.warningCount = session.selectedVideoIds.size() - result.seeds.size();
  return result;
}

}  // namespace app::executions
