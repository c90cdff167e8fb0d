/*
 * Plans a varied download history from index arithmetic alone, then inserts it with plain SQL. The
 * plan numbers downloads from 1 as it adds them, first the ordinary rows and then the outputs of
 * the execution sessions, so that a session's items can name their download ids before anything is
 * written. The remainder of a row's or session's index picks its kind, and quotients such as i /
 * 40 decide which rows share a group. The writer stores those ids as they are, downloads before
 * the sessions and items that refer to them.
 */
#include "support/download_history_seed.h"

#include "core/database/app_database.h"
#include "core/database/sql_functions.h"

#include <QCoro/QCoroTask>

#include <array>

namespace app::testing {

namespace {

// The plan picks from this by a remainder of 12, so the length and that divisor must change
// together; the extensions below are tied to 8 in the same way.
const std::array<const char*, 12> kHistorySeedStatuses{
    "pending", "queued",    "downloading", "postProcessing", "merging",   "remuxing",
    "converting", "paused", "completed",   "failed",         "cancelled", "waitingForNetwork"};

const std::array<const char*, 8> kHistorySeedExtensions{".mp4", ".mp3", ".jpg", ".JPEG", ".mkv", ".webm", ".m4a", ".png"};

// Titles with the characters LIKE treats specially, so searches must match them literally.
QString historySeedTitle(int i) {
  switch (i % 7) {
    case 0: return QStringLiteral("Clip %1 100% live").arg(i);
    case 1: return QStringLiteral("clip_%1 under_score").arg(i);
    case 2: return QStringLiteral("Back\\slash %1").arg(i);
    case 3: return QStringLiteral("Quote 'single' \"double\" %1").arg(i);
    default: return QStringLiteral("Plain title %1").arg(i);
  }
}

}  // namespace

DownloadHistorySeed planDownloadHistorySeed(const DownloadHistorySeedOptions& options) {
  DownloadHistorySeed seed;
  const qint64 base = options.now.toSecsSinceEpoch();
  qint64 nextId = 1;
  // Gives the next id and fills in a URL of the row's own when none is set. The id is returned
  // because the row itself is moved into the list.
  auto add = [&](HistorySeedDownload row) {
    row.id = nextId++;
    if (row.createdAt == 0) row.createdAt = base - 60 * row.id;
    if (row.url.isEmpty()) row.url = QStringLiteral("https://media.test/v/%1").arg(row.id);
    seed.downloads.append(std::move(row));
    return seed.downloads.back().id;
  };
  for (int i = 0; i < options.downloads; ++i) {
    HistorySeedDownload row;
    // The i / 20 term shifts the cycle so that one kind of row meets more statuses: rows 8, 28, 48
    // and 68 take entries 8, 5, 2 and 11, where i * 7 alone would give 8, 4, 0 and 8 again.
    row.status = QString::fromLatin1(kHistorySeedStatuses[static_cast<std::size_t>((i * 7 + i / 20) % 12)]);
    row.filename = QStringLiteral("file_%1").arg(i) +
                   QString::fromLatin1(kHistorySeedExtensions[static_cast<std::size_t>(i % 8)]);
    row.totalBytes = (i * 7919) % 100000;
    row.downloadedBytes = row.totalBytes / 2;
    if (i % 3 != 0) row.title = historySeedTitle(i);
    if (i % 4 != 0) row.uploader = QStringLiteral("Uploader %1").arg(i % 13);
    // Equal creation times in pairs, so entry keys must break ties.
    row.createdAt = base - 60 * (i / 2);
    switch (i % 20) {
      case 8:
      // Rows 8, 9, 28 and 29 all land in batch_b0, and row 48 opens batch_b1.
      case 9: row.playlistId = QStringLiteral("batch_b%1").arg(i / 40); break;
      case 10:
      case 11:
        row.playlistId = QStringLiteral("yt_PL%1").arg(i / 60);
        row.playlistTitle = QStringLiteral("Playlist %1").arg(i / 60);
        row.playlistIndex = (i / 2) % 5;
        break;
      // Zero-padded to 16 digits: rows 12, 32, 52, 72 and 92 share a selection ending in sixteen
      // zeros, and row 112 starts the one ending in 1.
      case 12: row.playlistId = QStringLiteral("PLsel__sel_%1").arg(i / 100, 16, 10, QLatin1Char('0')); break;
      case 13:
        row.sourceKind = QStringLiteral("tiktok_post");
        row.sourceSelectionId = QStringLiteral("tiktok_post_%1").arg(i / 80);
        break;
      case 14:
        row.sourceKind = QStringLiteral("tiktok_post");
        // The same source kind, but an id without the tiktok_post_ prefix that no other row
        // shares.
        row.sourceSelectionId = QStringLiteral("other_%1").arg(i);
        break;
      case 15:
        row.downloadMethod = QStringLiteral("gallerydl");
        row.url = QStringLiteral("https://gallery.test/set/%1").arg(i / 100);
        row.filename = QStringLiteral("image_%1.png").arg(i);
        break;
      case 16:
        row.downloadMethod = QStringLiteral("gallerydl");
        // The same link as the image set of the case above, so it is the filename that marks this
        // row as a video.
        row.url = QStringLiteral("https://gallery.test/set/%1").arg(i / 100);
        row.filename = QStringLiteral("clip_%1.mp4").arg(i);
        break;
      case 17:
        row.vaulted = true;
        // Row 17 joins batch_b0, giving that batch a vaulted member, while row 37 is vaulted
        // outside any group.
        if (i % 40 == 17) row.playlistId = QStringLiteral("batch_b%1").arg(i / 40);
        break;
      case 18: row.visible = false; break;
      case 19: row.playlistId = (i / 20) % 2 == 0 ? QStringLiteral("ytX") : QStringLiteral("yt"); break;
      default: break;
    }
    add(std::move(row));
  }

  for (int j = 0; j < options.executions; ++j) {
    HistorySeedSession session;
    // The 7 seconds keep outputs, at most 3 seconds later than their session, off the whole-minute
    // steps of the rows above, so the two sets never share a creation time.
    session.createdAt = base - 45 * j - 7;
    session.title = QStringLiteral("Execution %1").arg(j);
    const int shape = j % 6;
    switch (shape) {
      case 0:
        // For j = 6 this gives a1b2c3d4-0006-4e5f-8a9b-0c1d2e3f4a5b.
        session.id = QStringLiteral("%1-4e5f-8a9b-0c1d2e3f4a5b").arg(QStringLiteral("a1b2c3d4-%1").arg(j, 4, 16, QLatin1Char('0')));
        session.sourcePlaylistId = QStringLiteral("PLexec%1").arg(j);
        session.state = j % 12 == 0 ? QStringLiteral("active") : QStringLiteral("completed");
        break;
      case 1:
        // Not shaped like a UUID: the digits of j are its only hexadecimal characters.
        session.id = QStringLiteral("run-%1-zz").arg(j);
        session.sourcePlaylistId = QStringLiteral("PLrun%1").arg(j);
        session.state = QStringLiteral("completed_with_errors");
        break;
      case 2:
        session.id = QStringLiteral("item-failed-%1").arg(j);
        session.historyProjection = QStringLiteral("item");
        session.state = QStringLiteral("failed");
        // This shape gets no outputs below, so its one item is added here, without a download id.
        session.items.append({QStringLiteral("v%1a").arg(j), 0, QStringLiteral("failed"), std::nullopt,
                              QStringLiteral("Lost item %1").arg(j)});
        break;
      case 3:
        session.id = QStringLiteral("item-done-%1").arg(j);
        session.historyProjection = QStringLiteral("item");
        session.state = QStringLiteral("completed");
        break;
      case 4:
        session.id = QStringLiteral("vaulted-%1").arg(j);
        session.state = QStringLiteral("completed");
        break;
      default:
        session.id = QStringLiteral("hero-%1").arg(j);
        session.sourceKind = QStringLiteral("single_media");
        session.state = QStringLiteral("completed");
        break;
    }
    // Must follow the switch, which settles the three values it is made from. Outputs carry it as
    // their playlist id, which ties them to the session.
    const QString group = database::executionDownloadGroupId(session.sourceKind, session.id, session.sourcePlaylistId);
    const int outputs = shape == 2 ? 0 : 2 + j % 3;
    for (int k = 0; k < outputs; ++k) {
      HistorySeedDownload row;
      // Steps of 5 through 12 statuses never repeat within the four outputs a session can have.
      // The items still say completed whatever the row's status.
      row.status = QString::fromLatin1(kHistorySeedStatuses[static_cast<std::size_t>((j + k * 5) % 12)]);
      row.filename = QStringLiteral("exec_%1_%2").arg(j).arg(k) +
                     QString::fromLatin1(kHistorySeedExtensions[static_cast<std::size_t>((j + k) % 8)]);
      row.title = QStringLiteral("Exec item %1 %2").arg(j).arg(k);
      row.playlistId = group;
      row.playlistIndex = k;
      row.totalBytes = 1000 * (k + 1);
      row.createdAt = session.createdAt + k;
      row.vaulted = shape == 4;
      const qint64 id = add(std::move(row));
      session.items.append({QStringLiteral("v%1_%2").arg(j).arg(k), k, QStringLiteral("completed"), id,
                            QStringLiteral("Item %1 %2").arg(j).arg(k)});
    }
    seed.sessions.append(std::move(session));
  }
  return seed;
}

// The seed is taken by value so that it lives in the coroutine's own frame across each wait; the
// database is a reference and must outlive the task.
QCoro::Task<core::Result<void>> writeDownloadHistorySeed(database::AppDatabase& db, DownloadHistorySeed seed) {
  using database::SqlValue;
  // A named local, since the coroutine it returns goes on reading the captures through it until
  // the transaction ends.
  auto body = [&](database::QueryScope tx) -> QCoro::Task<core::Result<void>> {
    const QString downloadSql = QStringLiteral(
        "INSERT INTO downloads (id, url, filename, save_path, status, total_bytes, downloaded_bytes, created_at, "
        "updated_at, title, uploader, playlist_id, playlist_title, playlist_index, download_method, source_kind, "
        "source_selection_id, is_vaulted, history_visible, platform) VALUES (?, ?, ?, '/tmp/history-seed', ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const HistorySeedDownload& d : seed.downloads) {
      // The order follows the column list, with save_path left out because it is a literal; the
      // creation time is given twice, to fill updated_at as well.
      database::SqlValues args{SqlValue(d.id),           SqlValue(d.url),        SqlValue(d.filename),
                               SqlValue(d.status),       SqlValue(d.totalBytes), SqlValue(d.downloadedBytes),
                               SqlValue(d.createdAt),    SqlValue(d.createdAt),  SqlValue(d.title),
                               SqlValue(d.uploader),     SqlValue(d.playlistId), SqlValue(d.playlistTitle),
                               SqlValue(d.playlistIndex), SqlValue(d.downloadMethod), SqlValue(d.sourceKind),
                               SqlValue(d.sourceSelectionId), SqlValue(d.vaulted), SqlValue(d.visible),
                               SqlValue(d.platform)};
      auto done = co_await db.customStatement(
          downloadSql, std::move(args), database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("downloads"))),
          tx);
      if (done.isFailure()) co_return done;
    }
    for (const HistorySeedSession& s : seed.sessions) {
      database::SqlValues args{SqlValue(s.id),        SqlValue(s.sourceKind), SqlValue(s.sourcePlaylistId),
                               SqlValue(s.title),     SqlValue(s.state),      SqlValue(s.historyProjection),
                               SqlValue(s.createdAt), SqlValue(s.createdAt)};
      auto done = co_await db.customStatement(
          QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_kind, source_playlist_id, source_url, "
                         "title, state, selection_mode, default_preset_json, history_projection, created_at, "
                         "updated_at) VALUES (?, ?, ?, 'https://media.test/list', ?, ?, 'all', '{}', ?, ?, ?)"),
          std::move(args),
          database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("playlist_execution_sessions"))), tx);
      if (done.isFailure()) co_return done;
      for (const HistorySeedItem& item : s.items) {
        database::SqlValues itemArgs{SqlValue(s.id),    SqlValue(item.videoId),    SqlValue(item.position),
                                     SqlValue(item.state), SqlValue(item.downloadId), SqlValue(item.title)};
        auto inserted = co_await db.customStatement(
            QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, "
                           "state, download_id, title) VALUES (?, ?, 'https://media.test/item', ?, ?, ?, ?)"),
            std::move(itemArgs),
            database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("playlist_execution_items"))), tx);
        if (inserted.isFailure()) co_return inserted;
      }
    }
    co_return core::Result<void>::success();
  };
  co_return co_await db.transaction(body);
}

}  // namespace app::testing
