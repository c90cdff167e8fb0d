/*
 * Fills a database with a fixed catalogue of downloads, optional filler rows, three user playlists
 * and seven execution sessions, and returns the ids by label. Rows are first described as values
 * by small helpers that start from a plain row and add a group, post or gallery. seedDownloadList
 * inserts them in one transaction, collecting the columns that insert does not take for a batched
 * update at its end. The playlists, sessions and items come after that transaction, because some
 * of them look up the ids it recorded. The first failure ends the seeding and is returned.
 */
#include "support/download_list_seed.h"

#include "core/database/app_database.h"
#include "core/database/schema/typed_statements.h"
#include "database/playlist_execution_items_table.h"
#include "database/playlist_execution_sessions_table.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QList>

#include <optional>
#include <utility>
#include <vector>

namespace app::testing {

namespace {

using downloads::DownloadStatus;
using downloads::NewDownloadRow;
using ListSeedGroups = DownloadListSeedGroups;

// One row to write, with the columns the data source's insert does not take.
struct ListSeedRow {
  // The key under which the row's id is handed back; later steps find their downloads by it.
  QString label;
  NewDownloadRow row;
  // Written twice, as the insert's initial status and again by the update, so both must agree.
  DownloadStatus status = DownloadStatus::completed;
  qint64 totalBytes = 0;
  qint64 downloadedBytes = 0;
  bool watched = false;
  std::optional<qint64> queuePosition;
};

// Starting point for each row: unless a URL is passed, the label gives one of the row's own, and
// it also yields title, uploader and size. For the label fav_1 the uploader is Uploader F and the
// size 1000 + 5 * 100 = 1500 bytes.
ListSeedRow listSeedRow(QString label, QString filename, DownloadStatus status, QString platform,
                QString url = QString()) {
  ListSeedRow seed;
  // Moved first, as the lines below read the label back from the seed and no longer from the
  // parameter.
  seed.label = std::move(label);
  seed.status = status;
  seed.row.url = url.isEmpty() ? QStringLiteral("https://media.test/") + seed.label : url;
  seed.row.filename = std::move(filename);
  seed.row.initialStatus = status;
  seed.row.platform = std::move(platform);
  seed.row.downloadMethod = QStringLiteral("ytdlp");
  seed.row.title = QStringLiteral("Seed ") + seed.label;
  seed.row.uploader = QStringLiteral("Uploader ") + seed.label.left(1).toUpper();
  seed.totalBytes = 1000 + seed.label.size() * 100;
  // Only a completed row has all its bytes; the others, failed ones included, have half: 750 of
  // 1500.
  seed.downloadedBytes = status == DownloadStatus::completed ? seed.totalBytes : seed.totalBytes / 2;
  return seed;
}

// Works on its own copy of the row and returns it, so helpers can be nested around listSeedRow. An
// empty index makes a member without a place in the playlist.
ListSeedRow listSeedInGroup(ListSeedRow seed, const QString& playlistId, const QString& title, std::optional<qint64> index) {
  seed.row.playlistId = playlistId;
  seed.row.playlistTitle = title;
  seed.row.playlistIndex = index;
  return seed;
}

// Rows given the same selection id make up one post; the playlist fields stay as they were.
ListSeedRow listSeedTiktok(ListSeedRow seed, const QString& selectionId) {
  seed.row.sourceKind = QStringLiteral("tiktok_post");
  seed.row.sourceSelectionId = selectionId;
  return seed;
}

// Changes only the download method: images of one set are held together by their URL, which the
// caller must pass alike.
ListSeedRow listSeedGallery(ListSeedRow seed) {
  seed.row.downloadMethod = QStringLiteral("gallerydl");
  return seed;
}

// The id the execution's downloads carry as their playlist id (a YouTube playlist selection).
QString listSeedExecutionGroupId(const QString& playlistId, const QString& executionId) {
  // Dashes and other non-hexadecimal characters are dropped, then the text is cut or padded with
  // zeros to exactly 16 characters. The execution id below with yt_PLexec gives
  // yt_PLexec__sel_a1b2c3d400004000, so ids that differ only after their first 16 hexadecimal
  // digits share a group.
  QString hex;
  for (QChar c : executionId) {
    if (QStringLiteral("0123456789abcdefABCDEF").contains(c)) hex.append(c.toLower());
  }
  return playlistId + QStringLiteral("__sel_") + hex.leftJustified(16, QLatin1Char('0'), true);
}

// Used for the group id of the exec rows, the session and its items alike; separate copies could
// drift apart and leave the session without its downloads.
const QString kSeedExecWithDownloads = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001");

// The order of the rows matters: it sets their creation times, and the first two are addressed by
// position.
QList<ListSeedRow> listSeedCatalogue() {
  QList<ListSeedRow> rows;
  // Every status, over known, empty and unrecognised platform texts.
  const QStringList platforms = {QStringLiteral("youtube"),   QStringLiteral("youtube"),  QStringLiteral("tiktok"),
                                 QStringLiteral("vimeo"),     QStringLiteral("youtube"),  QStringLiteral("youtube"),
                                 QStringLiteral("instagram"), QString(),                  QStringLiteral("youtube"),
                                 QStringLiteral("myspace"),   QStringLiteral("tiktok"),   QStringLiteral("unknown")};
  const QList<DownloadStatus>& statuses = downloads::DownloadStatuses::values();
  // Takes one platform per status by position, so the list above must be at least as long as the
  // list of statuses.
  for (qsizetype i = 0; i < statuses.size(); ++i) {
    const QString name = downloads::name(statuses[i]);
    rows.append(listSeedRow(QStringLiteral("status_") + name, QStringLiteral("status %1.mp4").arg(name), statuses[i],
                        platforms[i]));
  }
  // Found by position, so the status rows must stay first and in the order of
  // DownloadStatuses::values().
  rows[0].queuePosition = 1;  // pending
  rows[1].queuePosition = 2;  // queued
  // Media types by extension.
  ListSeedRow song = listSeedRow(QStringLiteral("audio_song"), QStringLiteral("song.mp3"), DownloadStatus::completed,
                         QStringLiteral("soundcloud"));
  song.watched = true;
  rows.append(song);
  rows.append(listSeedRow(QStringLiteral("image_heic"), QStringLiteral("photo.heic"), DownloadStatus::completed,
                      QStringLiteral("instagram")));
  // An extension in upper case, then a name without a dot and one that ends in it: three edges of
  // telling the media type from the name.
  rows.append(listSeedRow(QStringLiteral("video_upper"), QStringLiteral("clip.MP4"), DownloadStatus::completed,
                      QStringLiteral("youtube")));
  rows.append(listSeedRow(QStringLiteral("no_dot"), QStringLiteral("clip"), DownloadStatus::completed,
                      QStringLiteral("youtube")));
  rows.append(listSeedRow(QStringLiteral("dot_end"), QStringLiteral("clip."), DownloadStatus::completed,
                      QStringLiteral("youtube")));
  // A batch.
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("batch_1"), QStringLiteral("b1.mp4"), DownloadStatus::completed,
                              QStringLiteral("youtube")),
                      ListSeedGroups::batch, QStringLiteral("Seed batch"), std::nullopt));
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("batch_2"), QStringLiteral("b2.mp4"), DownloadStatus::failed,
                              QStringLiteral("youtube")),
                      ListSeedGroups::batch, QStringLiteral("Seed batch"), std::nullopt));
  // The three members differ in status, so the batch is neither all done nor all failed.
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("batch_3"), QStringLiteral("b3.mp4"), DownloadStatus::downloading,
                              QStringLiteral("youtube")),
                      ListSeedGroups::batch, QStringLiteral("Seed batch"), std::nullopt));
  // A YouTube playlist met in the order index 3, no index, 1; and a selection of it whose two
  // rows share an index and differ by the case of their names.
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("yt_index_3"), QStringLiteral("p3.mp4"), DownloadStatus::completed,
                              QStringLiteral("youtube")),
                      ListSeedGroups::playlist, QStringLiteral("Seed playlist"), 3));
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("yt_index_none"), QStringLiteral("pn.mp4"), DownloadStatus::completed,
                              QStringLiteral("youtube")),
                      ListSeedGroups::playlist, QStringLiteral("Seed playlist"), std::nullopt));
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("yt_index_1"), QStringLiteral("p1.mp4"), DownloadStatus::completed,
                              QStringLiteral("youtube")),
                      ListSeedGroups::playlist, QStringLiteral("Seed playlist"), 1));
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("sel_lower"), QStringLiteral("alpha.mp4"), DownloadStatus::queued,
                              QStringLiteral("youtube")),
                      ListSeedGroups::selection, QStringLiteral("Seed playlist"), 2));
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("sel_upper"), QStringLiteral("Alpha.mp4"), DownloadStatus::queued,
                              QStringLiteral("youtube")),
                      ListSeedGroups::selection, QStringLiteral("Seed playlist"), 2));
  // TikTok posts: one of two media, one of one.
  rows.append(listSeedTiktok(listSeedRow(QStringLiteral("tiktok_pair_1"), QStringLiteral("t1.mp4"),
                                  DownloadStatus::completed, QStringLiteral("tiktok")),
                          ListSeedGroups::tiktokPair));
  // An image beside the video of the same post.
  rows.append(listSeedTiktok(listSeedRow(QStringLiteral("tiktok_pair_2"), QStringLiteral("t2.jpg"),
                                  DownloadStatus::completed, QStringLiteral("tiktok")),
                          ListSeedGroups::tiktokPair));
  rows.append(listSeedTiktok(listSeedRow(QStringLiteral("tiktok_single"), QStringLiteral("t3.mp4"),
                                  DownloadStatus::completed, QStringLiteral("tiktok")),
                          ListSeedGroups::tiktokSingle));
  // A gallery carousel of one link, and gallery files that are not images here.
  rows.append(listSeedGallery(listSeedRow(QStringLiteral("gallery_b"), QStringLiteral("b.jpg"), DownloadStatus::completed,
                                   QStringLiteral("instagram"), ListSeedGroups::carouselUrl)));
  // Added as b, a, c, so insertion order and name order differ; the third has failed.
  rows.append(listSeedGallery(listSeedRow(QStringLiteral("gallery_a"), QStringLiteral("a.png"), DownloadStatus::completed,
                                   QStringLiteral("instagram"), ListSeedGroups::carouselUrl)));
  rows.append(listSeedGallery(listSeedRow(QStringLiteral("gallery_c"), QStringLiteral("c.webp"), DownloadStatus::failed,
                                   QStringLiteral("instagram"), ListSeedGroups::carouselUrl)));
  rows.append(listSeedGallery(listSeedRow(QStringLiteral("heic_1"), QStringLiteral("h1.heic"), DownloadStatus::completed,
                                   QStringLiteral("instagram"), ListSeedGroups::heicUrl)));
  rows.append(listSeedGallery(listSeedRow(QStringLiteral("heic_2"), QStringLiteral("h2.heic"), DownloadStatus::completed,
                                   QStringLiteral("instagram"), ListSeedGroups::heicUrl)));
  // Members of user playlists.
  rows.append(listSeedRow(QStringLiteral("fav_1"), QStringLiteral("f1.mp4"), DownloadStatus::completed,
                      QStringLiteral("youtube")));
  rows.append(listSeedRow(QStringLiteral("fav_2"), QStringLiteral("f2.mp4"), DownloadStatus::completed,
                      QStringLiteral("youtube")));
  // Ordinary rows here: the playlists can be made only once these have ids.
  rows.append(listSeedRow(QStringLiteral("later_1"), QStringLiteral("l1.mp4"), DownloadStatus::completed,
                      QStringLiteral("youtube")));
  // Downloads of an execution.
  const QString execGroup = listSeedExecutionGroupId(QStringLiteral("yt_PLexec"), kSeedExecWithDownloads);
  // The group id is built from yt_PLexec without spaces, while the session below stores that
  // playlist id with spaces around it; the two agree only after trimming.
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("exec_1"), QStringLiteral("e1.mp4"), DownloadStatus::completed,
                              QStringLiteral("youtube")),
                      execGroup, QStringLiteral("Exec playlist"), 1));
  rows.append(listSeedInGroup(listSeedRow(QStringLiteral("exec_2"), QStringLiteral("e2.mp4"), DownloadStatus::postProcessing,
                              QStringLiteral("youtube")),
                      execGroup, QStringLiteral("Exec playlist"), 2));
  return rows;
}

// A filler row follows from i alone. Cycles of 10, 8 and 5 run side by side, so row 14 is an m4a
// of reddit by Dora, and the last switch puts it in yt_PLfill0 with index 14.
ListSeedRow listSeedFiller(int i) {
  static const char* const extensions[] = {"mp4", "mp3", "jpg", "webm", "m4a", "png", "mkv", "opus", "zip", "mov"};
  static const char* const platforms[] = {"youtube", "tiktok", "instagram", "vimeo", "", "twitter", "reddit", "odd"};
  // By character code Zed sorts before adam, without regard to case after Dora, so the two orders
  // can be told apart.
  static const char* const uploaders[] = {"Zed", "adam", "Bea", "carl", "Dora"};
  const QList<DownloadStatus>& statuses = downloads::DownloadStatuses::values();
  const DownloadStatus status = statuses[i % statuses.size()];
  ListSeedRow seed = listSeedRow(QStringLiteral("fill_%1").arg(i),
                         QStringLiteral("filler %1.%2").arg(i).arg(QLatin1String(extensions[i % 10])), status,
                         QString::fromLatin1(platforms[i % 8]));
  seed.row.uploader = QString::fromLatin1(uploaders[i % 5]);
  seed.row.duration = (i * 37) % 3600;
  seed.row.viewCount = (i * 7919) % 100000;
  seed.totalBytes = 1000 + (i * 104729) % 50000000;
  seed.watched = i % 9 == 0;
  // Goes by i and not by status: rows 0, 50 and 100 get positions 0, 1 and 2, the latter two equal
  // to those of the catalogue's first rows.
  if (i % 50 == 0) seed.queuePosition = i / 50;
  // Remainders 0 to 9 stay ungrouped. The divisors set the group sizes: rows 10 to 13 and 30 to 33
  // make up batch_fill0, a playlist collects 15 rows out of each hundred, rows 17 and 37 share a
  // post, and 18, 19, 38, 39, 58 and 59 share one gallery link.
  switch (i % 20) {
    case 10: case 11: case 12: case 13:
      return listSeedInGroup(seed, QStringLiteral("batch_fill%1").arg(i / 40), QStringLiteral("Filler batch"), std::nullopt);
    case 14: case 15: case 16:
      return listSeedInGroup(seed, QStringLiteral("yt_PLfill%1").arg(i / 100), QStringLiteral("Filler playlist"), i % 97);
    case 17:
      return listSeedTiktok(seed, QStringLiteral("tiktok_post_fill%1").arg(i / 40));
    case 18: case 19: {
      ListSeedRow image = listSeedGallery(seed);
      // Remainders 18 and 19 would otherwise be zip and mov files; the new name makes them images.
      image.row.filename = QStringLiteral("img %1.jpg").arg(i);
      image.row.url = QStringLiteral("https://gallery.test/fill/%1").arg(i / 60);
      return image;
    }
    default:
      return seed;
  }
}

// Required columns go through insert and the rest through the companion passed last. The id also
// serves as the title's ending and the list in the URL, and the caller still adds the source
// playlist and control intent.
database::PlaylistExecutionSessionsCompanion listSeedSession(const QString& id, const QString& state,
                                                         const QString& projection, const QDateTime& createdAt) {
  database::PlaylistExecutionSessionsCompanion others;
  others.historyProjection = projection;
  others.createdAt = createdAt;
  others.updatedAt = createdAt;
  return database::PlaylistExecutionSessionsCompanion::insert(
      id, QStringLiteral("https://www.youtube.com/playlist?list=") + id, QStringLiteral("Execution ") + id, state,
      QStringLiteral("explicit"), QStringLiteral("{}"), std::move(others));
}

}  // namespace

// The database is a reference used after each wait, so it must outlive the task.
QCoro::Task<core::Result<DownloadListSeed>> seedDownloadList(database::AppDatabase& db,
                                                             DownloadListSeedOptions options) {
  using R = core::Result<DownloadListSeed>;
  // The catalogue comes first, so its creation times do not depend on the number of fillers.
  QList<ListSeedRow> rows = listSeedCatalogue();
  for (int i = 0; i < options.fillerRows; ++i) rows.append(listSeedFiller(i));

  downloads::DownloadLocalDataSource source(db);
  DownloadListSeed seed;
  // One transaction: thousands of single commits would take minutes.
  auto written = co_await source.transaction([&](database::QueryScope tx) -> QCoro::Task<core::Result<void>> {
    // Argument lists wait here because the update needs each row's id, which only the insert
    // yields.
    std::vector<database::SqlValues> updates;
    for (qsizetype i = 0; i < rows.size(); ++i) {
      ListSeedRow& seedRowValue = rows[i];
      seedRowValue.row.savePath = options.savePath;
      auto inserted = co_await source.insertDownload(seedRowValue.row, tx);
      if (inserted.isFailure()) co_return core::Result<void>::failure(inserted.exceptionOrNull());
      const qint64 id = inserted.dataOrThrow();
      seed.ids.insert(seedRowValue.label, id);
      // Catalogue rows one minute apart, newest first in catalogue order.
      const qint64 created = options.now.addSecs(-60 * (i + 1)).toSecsSinceEpoch();
      // One list per row, in the order of the update's placeholders below, with the id last for
      // its WHERE.
      updates.push_back(database::sqlArgs(downloads::name(seedRowValue.status), seedRowValue.totalBytes,
                                          seedRowValue.downloadedBytes, created, seedRowValue.watched,
                                          seedRowValue.queuePosition, id));
    }
    std::vector<database::BatchedStatement> batch;
    batch.emplace_back(QStringLiteral("UPDATE downloads SET status = ?, total_bytes = ?, downloaded_bytes = ?, "
                                      "created_at = ?, is_watched = ?, queue_position = ? WHERE id = ?"),
                       std::move(updates));
    // Runs in the transaction of the inserts, so no row is committed without these columns.
    co_return co_await db.runBatch(std::move(batch), {database::TableUpdate::updated(QStringLiteral("downloads"))}, tx);
  });
  if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
  seed.downloadCount = rows.size();

  // User playlists: Favourites holds fav_2 before fav_1; Later holds later_1 and fav_1; one is empty.
  auto fav = co_await source.playlists().createUserPlaylistWithDownloads({seed.id(QStringLiteral("fav_2")), seed.id(QStringLiteral("fav_1"))},
                                                             ListSeedGroups::favourites, QStringLiteral("Favourites"));
  if (fav.isFailure()) co_return R::failure(fav.exceptionOrNull());
  auto later = co_await source.playlists().createUserPlaylistWithDownloads(
      {seed.id(QStringLiteral("later_1")), seed.id(QStringLiteral("fav_1"))}, ListSeedGroups::later, QStringLiteral("Later"));
  if (later.isFailure()) co_return R::failure(later.exceptionOrNull());
  auto empty = co_await source.playlists().upsertUserPlaylist(ListSeedGroups::empty, QStringLiteral("Empty"));
  if (empty.isFailure()) co_return R::failure(empty.exceptionOrNull());
  // The playlists were stamped with the wall clock, which may have passed a second between them:
  // one time for all three keeps their order (newest first, then by id) the same on every run.
  auto stamped = co_await db.customStatement(QStringLiteral("UPDATE user_playlists SET updated_at = ?1"),
                                             database::sqlArgs(options.now.toSecsSinceEpoch()));
  if (stamped.isFailure()) co_return R::failure(stamped.exceptionOrNull());

  // Execution rows, through the real tables.
  struct SessionSeed {
    QString label;
    QString id;
    // Stored as plain text, so the list can hold a value like Active that differs from active only
    // in case.
    QString state;
    QString projection;
    int minutesAgo;
    std::optional<QString> sourcePlaylistId;
    QString controlIntent;
  };
  // pending_recent and pending_stale differ only in id and age, 10 minutes against 11, which sets
  // them at the limit and just past it. grouped is the one session with the group projection.
  const QList<SessionSeed> sessions = {
      {QStringLiteral("pending_recent"), QStringLiteral("0000aaaa-1111-4222-8333-444455556666"), QStringLiteral("active"),
       QStringLiteral("item"), 10, std::nullopt, QStringLiteral("run")},
      {QStringLiteral("pending_stale"), QStringLiteral("0000bbbb-1111-4222-8333-444455556666"), QStringLiteral("active"),
       QStringLiteral("item"), 11, std::nullopt, QStringLiteral("run")},
      {QStringLiteral("pending_preparing"), QStringLiteral("0000cccc-1111-4222-8333-444455556666"),
       QStringLiteral("preparing"), QStringLiteral("item"), 60, std::nullopt, QStringLiteral("pause")},
      {QStringLiteral("with_downloads"), kSeedExecWithDownloads, QStringLiteral("active"), QStringLiteral("item"), 1,
       QStringLiteral("  yt_PLexec "), QStringLiteral("run")},
      {QStringLiteral("terminal"), QStringLiteral("0000dddd-1111-4222-8333-444455556666"),
       QStringLiteral("completed_with_errors"), QStringLiteral("item"), 2, std::nullopt, QStringLiteral("run")},
      {QStringLiteral("unreadable"), QStringLiteral("0000eeee-1111-4222-8333-444455556666"), QStringLiteral("Active"),
       QStringLiteral("item"), 3, std::nullopt, QStringLiteral("stop")},
      {QStringLiteral("grouped"), QStringLiteral("0000ffff-1111-4222-8333-444455556666"), QStringLiteral("awaitingChoice"),
       QStringLiteral("group"), 4, QStringLiteral("yt_PLgrouped"), QStringLiteral("run")},
  };
  for (const SessionSeed& s : sessions) {
    // Exactly on the minute: the ten-minute rule is tested on its edge.
    database::PlaylistExecutionSessionsCompanion row =
        listSeedSession(s.id, s.state, s.projection, options.now.addSecs(-60 * s.minutesAgo));
    row.sourcePlaylistId = s.sourcePlaylistId;
    row.controlIntent = s.controlIntent;
    auto inserted = co_await database::insertInto(db.playlistExecutionSessions(), std::move(row));
    if (inserted.isFailure()) co_return R::failure(inserted.exceptionOrNull());
    seed.executions.insert(s.label, s.id);
  }

  struct ItemSeed {
    QString videoId;
    qint64 position;
    QString state;
    // One id here and a text of several below; an item can have both, one or neither.
    std::optional<qint64> downloadId;
    std::optional<QString> downloadIdsJson;
    std::optional<QString> triggerKind;
    std::optional<QString> errorMessage;
  };
  // Real ids of the exec rows, known only since the transaction above.
  const qint64 exec1 = seed.id(QStringLiteral("exec_1"));
  const qint64 exec2 = seed.id(QStringLiteral("exec_2"));
  // With ids 7 and 8 the first item's list reads [7, 8, 7, -1]: both downloads, one of them twice,
  // and a negative number. v2 pairs the state mystery with text that is not JSON, and v4 is
  // completed with no download at all.
  const QList<ItemSeed> items = {
      {QStringLiteral("v0"), 0, QStringLiteral("needs_attention"), exec1,
       QStringLiteral("[%1, %2, %1, -1]").arg(exec1).arg(exec2), std::nullopt, QStringLiteral("geo_blocked:region")},
      {QStringLiteral("v1"), 1, QStringLiteral("post_processing"), exec2, std::nullopt, std::nullopt, std::nullopt},
      {QStringLiteral("v2"), 2, QStringLiteral("mystery"), std::nullopt, QStringLiteral("not json"), std::nullopt,
       std::nullopt},
      {QStringLiteral("v3"), 3, QStringLiteral("skeleton"), std::nullopt, std::nullopt, QStringLiteral("liveWatch"),
       std::nullopt},
      {QStringLiteral("v4"), 4, QStringLiteral("completed"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // All items belong to the session with downloads; the other sessions get none.
  for (const ItemSeed& item : items) {
    database::PlaylistExecutionItemsCompanion others;
    others.downloadId = item.downloadId;
    others.downloadIdsJson = item.downloadIdsJson;
    others.triggerKind = item.triggerKind;
    others.errorMessage = item.errorMessage;
    others.title = QStringLiteral("Item ") + item.videoId;
    auto inserted = co_await database::insertInto(
        db.playlistExecutionItems(),
        database::PlaylistExecutionItemsCompanion::insert(kSeedExecWithDownloads, item.videoId,
                                                          QStringLiteral("https://www.youtube.com/watch?v=") + item.videoId,
                                                          item.position, item.state, std::move(others)));
    if (inserted.isFailure()) co_return R::failure(inserted.exceptionOrNull());
  }
  co_return R::success(std::move(seed));
}

}  // namespace app::testing
