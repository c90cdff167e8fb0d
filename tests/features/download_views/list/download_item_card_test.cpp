/*
 * Checks how a single download row is decided, laid out and painted, from a plain record down to
 * single pixels. A record and its live inputs go through downloadRowViewFrom into a row view, and
 * that view, with a style and a state, is handed to the static functions of DownloadItemCard. The
 * content tests stop at the decision and use no picture store. The fixture tests add sample
 * pictures in a temporary folder and a picture store that loads in the background, so a test that
 * needs a picture asks for it, waits with runUntil or runFor, and then paints or reads the result.
 * The screenshots are saved to be looked at, while the other checks compare numbers, texts and
 * colours.
 */
#include "features/download_views/public/list/download_item_card.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/item_view/download_status_bodies.h"
#include "features/downloads/records/download_error_classifier.h"

#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/public/domain/services/disk_full_hint.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_failure_text.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <gtest/gtest.h>

#include <cstdlib>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

// Writes through a buffer over the local array, so the caller gets the bytes of an image file
// without a file being made. The same bytes then serve as a file in the temporary folder or as the
// body of a loopback server's answer. Tests that compare exact colours must ask for a lossless
// format, as JPG shifts them.
QByteArray cardEncoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// The lower rectangle takes h - h / 2 rows, so an odd height leaves no gap: 5 rows split into 2
// and 3. The white disc in the middle has a radius of a quarter of the height, 90 for a picture
// 360 high. It is drawn even when both colours are equal, so a test that samples a plain colour
// must stay clear of the centre.
QImage cardPicture(int w, int h, QColor a, QColor b) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(a);
  QPainter p(&image);
  p.fillRect(QRect(0, h / 2, w, h - h / 2), b);
  p.setBrush(Qt::white);
  p.drawEllipse(QPoint(w / 2, h / 2), h / 4, h / 4);
  return image;
}

// Gives the least a row needs. Byte counts, duration, quality, error and pictures stay at their
// defaults, so what a test sees of them is what it set itself. The creation time is fixed at 09:30
// UTC, half an hour before the time the content tests pass in as now.
downloads::DownloadEntity cardDownload(qint64 id, downloads::DownloadStatus status, const QString& title, const QString& filename) {
  downloads::DownloadEntity d;
  d.id = id;
  // A closed loopback port: favicon requests of the screenshots fail at once and never leave the machine.
  d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(id);
  d.filename = filename;
  d.savePath = QStringLiteral("/home/user/Downloads");
  d.status = status;
  d.title = title;
  d.platform = QStringLiteral("vimeo");
  d.createdAt = QDateTime(QDate(2026, 2, 14), QTime(9, 30), Qt::UTC);
  return d;
}

// What a row shows, from a table of records by status, kind and the brand's row style; no window.
TEST(DownloadCardContentTest, ShowsByStatusKindAndRowStyle) {
  // The loop turns these into a brand and a density: cards becomes tarnu, both table kinds become
  // pelmor, and tableCompact alone sets the compact flag.
  enum class Row { cards, table, tableCompact };
  // The cases fill this by position, so the order of the fields is part of the table. Many
  // neighbours are bool, and a field put in between would shift the values after it without a
  // compile error. Fields after the row kind have defaults, so a case may stop early: the paused
  // one ends at durationBadge and thereby expects no lead, no notes, no ring and an opacity of
  // 1.0.
  struct Case {
    const char* name;
    downloads::DownloadStatus status;
    const char* filename;
    Row row;
    bool fileMissing = false;
    bool diskFull = false;
    // Expected:
    bool stateRail = false;
    bool greyscale = false;
    // Separate from opacity at the end of the list. The cancelled case expects 0.42 here and 0.85
    // there, while the paused case (0.7) and the failed ones (0.68) leave the other at 1.0.
    double pictureOpacity = 1.0;
    CardPlaceholder placeholder = CardPlaceholder::fileKindIcon;
    // No case expects this together with the platform badge. Full table rows show the quality,
    // card rows of a video show the platform, the audio card shows neither, and the compact table
    // row drops the duration as well.
    bool qualityBadge = false;
    bool platformBadge = false;
    bool durationBadge = false;
    // The check mark belongs to a finished card whose file is there. A missing file takes this
    // place on cards and table rows alike, and a finished table row with its file has no lead.
    CardMetadataLead lead = CardMetadataLead::none;
    // Not the same as inlineStatus, which the loop expects on every table row. The text is absent
    // for finished table rows and present for the downloading, failed and converting ones.
    bool inlineStatusText = false;
    // Set for the card alone. The table row of the same failure has its inline status text
    // instead.
    bool diskFullNote = false;
    bool progressRing = false;
    double opacity = 1.0;
  };
  using S = downloads::DownloadStatus;
  using L = CardMetadataLead;
  // Each case gives its inputs up to diskFull on the first line and its expectations from
  // stateRail on the second. The file extension decides the kind of row. The same downloading
  // video runs through all three looks, so the differences between the first three cases come from
  // the look alone.
  const QList<Case> cases{
      {"downloading video, cards", S::downloading, "a.mp4", Row::cards, false, false,
       true, false, 1.0, CardPlaceholder::fileKindIcon, false, true, true, L::none, false, false, true},
      {"downloading video, table", S::downloading, "a.mp4", Row::table, false, false,
       true, false, 1.0, CardPlaceholder::fileKindIcon, true, false, true, L::none, true, false, true},
      {"downloading video, compact table", S::downloading, "a.mp4", Row::tableCompact, false, false,
       true, false, 1.0, CardPlaceholder::fileKindIcon, false, false, false, L::none, true, false, true},
      {"paused video, cards", S::paused, "a.mp4", Row::cards, false, false,
       true, false, 0.7, CardPlaceholder::fileKindIcon, false, true, true},
      {"completed audio, cards", S::completed, "a.mp3", Row::cards, false, false,
       false, false, 1.0, CardPlaceholder::fileKindIcon, false, false, true, L::completedCheck},
      {"completed audio, table", S::completed, "a.mp3", Row::table, false, false,
       false, false, 1.0, CardPlaceholder::fileKindIcon, true, false, true, L::none, false},
      {"completed video moved away, cards", S::completed, "a.mp4", Row::cards, true, false,
       false, false, 1.0, CardPlaceholder::fileKindIcon, false, true, true, L::fileMissing},
      {"completed image moved away, table", S::completed, "a.png", Row::table, true, false,
       false, false, 1.0, CardPlaceholder::fileKindIcon, true, false, true, L::fileMissing, false},
      {"failed for a full disk, cards", S::failed, "a.mp4", Row::cards, false, true,
       false, true, 0.68, CardPlaceholder::fileKindIcon, false, true, true, L::none, false, true},
      {"failed for a full disk, table", S::failed, "a.mp4", Row::table, false, true,
       false, true, 0.68, CardPlaceholder::fileKindIcon, true, false, true, L::none, true, false},
      {"cancelled, cards", S::cancelled, "a.mp4", Row::cards, false, false,
       true, true, 0.42, CardPlaceholder::fileKindIcon, false, true, true, L::none, false, false, false, 0.85},
      {"pending without a picture, cards", S::pending, "a.mp4", Row::cards, false, false,
       true, false, 1.0, CardPlaceholder::shimmer, false, true, true},
      {"converting, table", S::converting, "a.mkv", Row::table, false, false,
       true, false, 1.0, CardPlaceholder::fileKindIcon, true, false, true, L::none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    downloads::DownloadEntity d = cardDownload(7, c.status, QStringLiteral("Clip"), QString::fromLatin1(c.filename));
    // Quality and duration are set for every case, so a badge that is absent from the result was
    // left out by the row's rules and not for want of a value.
    d.qualityLabel = QStringLiteral("1080p (mp4)");
    d.duration = 90;
    // The address is not fetched here, as content gets no picture store. That a picture is known
    // at all is what counts: the pending case goes without one and expects the shimmer.
    if (c.status != S::pending) d.thumbnail = QStringLiteral("http://127.0.0.1:9/t.jpg");
    // A full disk is not an input of its own. The row has to recognise it from the stored error,
    // so the message is built with its code just as a record would hold it.
    if (c.diskFull) d.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::diskFull, QStringLiteral("ENOSPC"));
    DownloadRowInputs inputs;
    inputs.fileMissing = c.fileMissing;
    const DownloadRowView row = downloadRowViewFrom(d, inputs);
    const core::Brand brand = c.row == Row::cards ? core::Brand::tarnu : core::Brand::pelmor;
    // Guards the mapping one line up. Should a brand change between framed table rows and cards,
    // the expectations would be held against the wrong look, so the test stops here.
    ASSERT_EQ(core::brandTraits(brand).list.tableFrame, c.row != Row::cards);
    const DownloadItemCardStyle style{{theme::Brightness::light, brand}, c.row == Row::tableCompact};
    DownloadItemCardState state;
    // The time comes in with the state instead of from the clock, which is what allows the
    // repeated call at the end of the loop to be compared for equality.
    state.now = QDateTime(QDate(2026, 2, 14), QTime(10, 0), Qt::UTC);
    const DownloadCardContent shown = DownloadItemCard::content(row, style, state);
    EXPECT_EQ(shown.stateRail, c.stateRail);
    EXPECT_EQ(shown.greyscale, c.greyscale);
    EXPECT_DOUBLE_EQ(shown.pictureOpacity, c.pictureOpacity);
    EXPECT_EQ(shown.placeholder, c.placeholder);
    EXPECT_EQ(shown.qualityBadge.has_value(), c.qualityBadge);
    EXPECT_EQ(shown.platformBadge, c.platformBadge);
    EXPECT_EQ(shown.durationBadge.has_value(), c.durationBadge);
    EXPECT_EQ(shown.lead, c.lead);
    EXPECT_EQ(shown.inlineStatus, c.row != Row::cards);
    EXPECT_EQ(shown.inlineStatusText.has_value(), c.inlineStatusText);
    EXPECT_EQ(shown.diskFullNote, c.diskFullNote);
    EXPECT_EQ(shown.progressRing, c.progressRing);
    EXPECT_DOUBLE_EQ(shown.opacity, c.opacity);
    // The same row in the same state always shows the same.
    EXPECT_EQ(DownloadItemCard::content(row, style, state), shown);
  }
}

// The status picks the bar's fill, the lane text's colour and whether a table row's status keeps
// room for its running detail.
TEST(DownloadCardContentTest, StatusPicksFillEmphasisAndDetailRoom) {
  struct Case {
    downloads::DownloadStatus status;
    // One expected fill serves both brands below, since it must follow the status alone. The alert
    // is compared on the card row, and the kept share on the table row.
    CardProgressFill fill;
    bool alert;
    bool keepsShare;
  };
  using S = downloads::DownloadStatus;
  // A failed row keeps the active fill and differs by its alert. A queued row takes the status
  // fill, and converting is the one status here that keeps room for a running detail.
  const QList<Case> cases{{S::downloading, CardProgressFill::active, false, false},
                          {S::paused, CardProgressFill::paused, false, false},
                          {S::queued, CardProgressFill::status, false, false},
                          {S::failed, CardProgressFill::active, true, false},
                          {S::converting, CardProgressFill::active, false, true}};
  DownloadItemCardState state;
  state.now = QDateTime(QDate(2026, 2, 14), QTime(10, 0), Qt::UTC);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    // No live inputs are passed, so the results rest on the status and not on progress, a stall or
    // a retry.
    const DownloadRowView row = downloadRowViewFrom(cardDownload(3, c.status, QStringLiteral("Clip"), QStringLiteral("a.mp4")));
    const DownloadCardContent table =
        DownloadItemCard::content(row, {{theme::Brightness::light, core::Brand::pelmor}, false}, state);
    // Brand and brightness both differ from the table row, and the compact flag does not, so equal
    // fills show that neither of the two decides the fill.
    const DownloadCardContent cards =
        DownloadItemCard::content(row, {{theme::Brightness::dark, core::Brand::dorvick}, false}, state);
    EXPECT_EQ(table.progressFill, c.fill);
    EXPECT_EQ(cards.progressFill, c.fill);
    EXPECT_EQ(cards.statusLaneAlert, c.alert);
    EXPECT_EQ(table.statusKeepsShare, c.keepsShare);
    // Card rows show no running detail in the metadata line.
    EXPECT_FALSE(cards.statusKeepsShare);
  }
}

// The view's state decides the rings, the rail and the thumbnail's open affordances.
TEST(DownloadCardContentTest, ViewStateDecidesRingsAndOpenAffordances) {
  const downloads::DownloadEntity done = cardDownload(8, downloads::DownloadStatus::completed, QStringLiteral("Clip"), QStringLiteral("a.mp4"));
  const DownloadRowView row = downloadRowViewFrom(done);
  // The shade and the mark checked below depend on this. A finished video whose file is not
  // reported missing may be opened from its picture, and without that the later expectations would
  // fail for an unrelated reason.
  ASSERT_TRUE(row.canOpenFromThumbnail);
  const DownloadItemCardStyle style{{theme::Brightness::dark, core::Brand::brantiko}, false};
  DownloadItemCardState idle;
  const DownloadCardContent plain = DownloadItemCard::content(row, style, idle);
  EXPECT_FALSE(plain.openShade || plain.openFocusRing || plain.openMark || plain.focusRing || plain.selectionFocusRing);
  EXPECT_EQ(plain.border, CardBorder::none);

  DownloadItemCardState hovered;
  // This is the pointer over the picture. The row's own hovered flag stays false, so the shade and
  // the mark must come from the picture's flag alone.
  hovered.thumbnailHovered = true;
  const DownloadCardContent shaded = DownloadItemCard::content(row, style, hovered);
  EXPECT_TRUE(shaded.openShade && shaded.openMark);
  EXPECT_FALSE(shaded.openFocusRing);

  DownloadItemCardState focused;
  // Three independent flags, each with its own ring: row, picture and selection target. The mark
  // has to appear with the picture's focus too, without the pointer.
  focused.focused = true;
  focused.thumbnailFocused = true;
  focused.selectionFocused = true;
  const DownloadCardContent ringed = DownloadItemCard::content(row, style, focused);
  EXPECT_TRUE(ringed.focusRing && ringed.selectionFocusRing && ringed.openFocusRing && ringed.openMark);
  EXPECT_EQ(ringed.border, CardBorder::focus);

  // While selecting, the thumbnail does not open and an active row loses its rail.
  DownloadItemCardState selecting = hovered;
  // Copied from the hovered state, so the pointer is still over the picture. The mark can then
  // vanish only because of selection mode.
  selecting.selectionMode = true;
  EXPECT_FALSE(DownloadItemCard::content(row, style, selecting).openMark);
  const DownloadRowView running =
      downloadRowViewFrom(cardDownload(9, downloads::DownloadStatus::downloading, QStringLiteral("Clip"), QStringLiteral("a.mp4")));
  EXPECT_TRUE(DownloadItemCard::content(running, style, idle).stateRail);
  EXPECT_EQ(DownloadItemCard::content(running, style, idle).border, CardBorder::status);
  EXPECT_FALSE(DownloadItemCard::content(running, style, selecting).stateRail);
}

class DownloadItemCardTest : public ::testing::Test {
 protected:
  // Record and inputs stay apart until paintRows or the delegate test joins them into a row view,
  // so the same sample can be painted in any style.
  struct Sample {
    downloads::DownloadEntity download;
    DownloadRowInputs inputs;
  };

  // Two shapes are covered, a wide 640 by 360 picture and a square 300 by 300 cover, so the
  // thumbnail box is tested with an aspect ratio it does not share. GoogleTest makes a new fixture
  // for each test, so every test starts with its own folder and an empty picture store.
  void SetUp() override {
    thumbnail_ = dir_.writeFile(QStringLiteral("thumb.png"),
                                cardEncoded(cardPicture(640, 360, QColor(30, 110, 200), QColor(240, 170, 40)), "PNG"));
    audioThumb_ = dir_.writeFile(QStringLiteral("cover.jpg"),
                                 cardEncoded(cardPicture(300, 300, QColor(120, 40, 160), QColor(20, 20, 20)), "JPG"));
  }

  // The order matters to the callers. paintRows hovers index 3, the narrow screenshots take the
  // first five, and the delegate test expects index 1 to start right under a first row without
  // extra lines. New samples belong at the end.
  QList<Sample> samples() const {
    const QDateTime now = QDateTime::currentDateTime();
    QList<Sample> out;
    auto add = [&out](downloads::DownloadEntity d, DownloadRowInputs inputs = {}) { out.push_back({std::move(d), inputs}); };
    {
      downloads::DownloadEntity d = cardDownload(1, downloads::DownloadStatus::downloading, "Evening timelapse over the harbour", "harbour.mp4");
      d.localThumbnailPath = thumbnail_;
      d.qualityLabel = QStringLiteral("1080p (mp4)");
      d.duration = 754;
      DownloadRowInputs in;
      // The first number repeats the record's id, followed by 42 of 100 MiB, so the row stands at
      // 42 percent. The record itself carries no byte counts, which makes the snapshot the one
      // source of the progress.
      applyProgressSnapshot(in, downloads::ports::DownloadProgressSnapshot{1, 42LL * 1024 * 1024, 100LL * 1024 * 1024, 800000});
      add(d, in);
    }
    {
      downloads::DownloadEntity d = cardDownload(2, downloads::DownloadStatus::paused, "Waiting for a free slot", "slot.webm");
      d.totalBytes = 300LL * 1024 * 1024;
      d.downloadedBytes = 120LL * 1024 * 1024;
      d.localThumbnailPath = thumbnail_;
      DownloadRowInputs in;
      // The stored status stays paused, but this input makes the row read as queued. Its bar
      // remains at 120 of 300 MiB, or 0.4.
      in.waitingForSlot = true;
      add(d, in);
    }
    {
      downloads::DownloadEntity d = cardDownload(3, downloads::DownloadStatus::converting, "Concert recording (remastered)", "concert.mkv");
      d.totalBytes = 2LL * 1024 * 1024 * 1024;
      DownloadRowInputs in;
      in.postProcessStartedAt = now.addSecs(-75);
      add(d, in);
    }
    {
      downloads::DownloadEntity d = cardDownload(4, downloads::DownloadStatus::completed, "Podcast episode 12", "episode12.mp3");
      d.localThumbnailPath = audioThumb_;
      d.qualityLabel = QStringLiteral("320 kbps");
      d.totalBytes = 48LL * 1024 * 1024;
      add(d);
    }
    {
      downloads::DownloadEntity d = cardDownload(5, downloads::DownloadStatus::completed, "A file that was moved away", "moved.mp4");
      d.totalBytes = 80LL * 1024 * 1024;
      DownloadRowInputs in;
      in.fileMissing = true;
      add(d, in);
    }
    {
      downloads::DownloadEntity d = cardDownload(6, downloads::DownloadStatus::failed, "Failed for lack of disk space", "big.mp4");
      d.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::diskFull, QStringLiteral("ENOSPC"));
      d.localThumbnailPath = thumbnail_;
      add(d);
    }
    {
      downloads::DownloadEntity d = cardDownload(7, downloads::DownloadStatus::cancelled, "Cancelled halfway", "half.mp4");
      d.localThumbnailPath = thumbnail_;
      add(d);
    }
    {
      downloads::DownloadEntity d = cardDownload(8, downloads::DownloadStatus::pending, "Just added, nothing known yet", "pending.mp4");
      add(d);
    }
    {
      downloads::DownloadEntity d = cardDownload(9, downloads::DownloadStatus::queued, "Queued behind others", "queued.m4a");
      d.queuePosition = 3;
      add(d);
    }
    {
      downloads::DownloadEntity d = cardDownload(10, downloads::DownloadStatus::downloading, "Stalled transfer", "stalled.mp4");
      // A total of zero means there is no fraction to draw, even with 5 MiB received, so this row
      // covers an unknown size together with the stall line.
      d.totalBytes = 0;
      d.downloadedBytes = 5LL * 1024 * 1024;
      DownloadRowInputs in;
      in.stall = downloads::DownloadStall{10, downloads::StallPhase::download, 14};
      in.restartSupported = true;
      add(d, in);
    }
    {
      downloads::DownloadEntity d = cardDownload(11, downloads::DownloadStatus::completed, QStringLiteral("وثائقي عن تاريخ المدن القديمة"), "doc.mp4");
      d.platform = QStringLiteral("youtube");
      d.localThumbnailPath = thumbnail_;
      add(d);
    }
    {
      // Markup, a line break, a tab, direction controls and 10000 wide letters have to end up as
      // an ordinary cut title in a row of normal height. The file name is a relative path and the
      // received bytes are negative, so the file kind and the progress are worked out from odd
      // values as well.
      QString hostile = QStringLiteral("<b>Not bold</b>\n\u202Egnp.exe\u202C line\ttwo ../../etc/passwd ");
      hostile += QString(10000, QLatin1Char('W'));
      downloads::DownloadEntity d = cardDownload(12, downloads::DownloadStatus::downloading, hostile, "../../etc/passwd");
      d.downloadedBytes = -40;
      d.totalBytes = 100;
      // A source without an end. If a load of it stayed pending, paintRows would run into its 30
      // second limit and report that the pictures had not loaded.
      d.thumbnail = QStringLiteral("file:///dev/zero");
      add(d);
    }
    {
      downloads::DownloadEntity d = cardDownload(13, downloads::DownloadStatus::waitingForNetwork, "Waiting for the network", "net.mp4");
      d.downloadedBytes = 900;
      d.totalBytes = 100;  // more than the total
      add(d);
    }
    return out;
  }

  // Paints the rows once to start the picture loads, waits for them, and paints again.
  QImage paintRows(const DownloadItemCardStyle& style, double width, const QList<Sample>& rows) {
    // The appearance is shared by the whole process, so it is set to the look being painted before
    // anything is measured or drawn. Brightness and brand are replaced, the other settings are
    // kept, and the last look stays in force after the call.
    theme::Appearance appearance = theme::Appearance::current();
    appearance.brightness = style.look.brightness;
    appearance.brand = style.look.brand;
    theme::Appearance::setCurrent(appearance);
    DownloadItemCardState state;
    QList<DownloadRowView> views;
    int height = 0;
    for (const Sample& s : rows) {
      views.push_back(downloadRowViewFrom(s.download, s.inputs));
      // The sum gives the height of the image. It is measured in the idle state while the rows are
      // drawn with one of them hovered, so hovering must not change a row's height, or the rows
      // below would slide out of the picture.
      height += DownloadItemCard::heightFor(views.back(), style, state, width);
    }
    auto draw = [&] {
      QImage image(static_cast<int>(width), height, QImage::Format_ARGB32_Premultiplied);
      image.fill(QColor::fromRgb(style.look.roles().background));
      QPainter painter(&image);
      double y = 0;
      for (int i = 0; i < views.size(); ++i) {
        DownloadItemCardState rowState = state;
        // Index 3 is the finished podcast, so each screenshot holds one hovered row among idle
        // ones.
        rowState.hovered = i == 3;
        const int h = DownloadItemCard::heightFor(views[i], style, rowState, width);
        DownloadItemCard::paint(painter, QRectF(0, y, width, h), views[i], style, rowState, &images_,
                                [&](QPainter& p, const QRectF& lane) {
                                  // The action lane is filled later; its slot shows as a faint box here.
                                  QColor c = QColor::fromRgb(style.look.roles().border);
                                  p.setPen(QPen(c, 1, Qt::DashLine));
                                  p.setBrush(Qt::NoBrush);
                                  // The half pixel puts the one-pixel dashed line on pixel
                                  // centres, where it stays sharp. The 8 pixels above and below
                                  // keep the box inside the lane.
                                  p.drawRoundedRect(lane.adjusted(0.5, 8.5, -0.5, -8.5), 4, 4);
                                });
        y += h;
      }
      return image;
    };
    draw();
    const bool loaded = testing::runUntil(
        [&] {
          // The question repeats the addresses, the size and the scale used for painting. A failed
          // picture counts as settled, because its row falls back to a placeholder, and rows
          // without any address are passed over. Loading alone keeps the wait going.
          for (const DownloadRowView& v : views) {
            if ((!v.thumbnailSource.isEmpty() || !v.thumbnailFallback.isEmpty()) &&
                images_.thumbnailLoad(v.thumbnailSource, v.thumbnailFallback,
                                      QSize(style.geometry().thumbnailWidth(), style.geometry().thumbnailHeight()),
                                      1.0) == controls::DownloadRowImages::Load::loading)
              return false;
          }
          return true;
        },
        30s);
    // An ASSERT is not possible here, since GoogleTest's fatal checks need a function that returns
    // void. The rows are painted and returned even when this one fails.
    EXPECT_TRUE(loaded) << "the pictures of the screenshot loaded";
    return draw();
  }

  // Members are destroyed in reverse order, so the picture store declared last goes before the
  // folder whose files it reads. Keep it below the folder.
  testing::TempDir dir_;
  QString thumbnail_;
  QString audioThumb_;
  controls::DownloadRowImages images_;
};

TEST_F(DownloadItemCardTest, ScreenshotsOfEveryBrandDensityAndTheme) {
  const QString folder = testing::screenshotDirectory();
  const QList<Sample> rows = samples();
  // Four brands, two densities and two themes give 16 pictures with every sample. With one narrow
  // picture for each brand and the right-to-left one at the end, a full run writes 21 files.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool compact : {false, true}) {
      for (const theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
        const DownloadItemCardStyle style{{brightness, brand}, compact};
        const QImage image = paintRows(style, 1280, rows);
        // The three texts go into one arg call, which replaces all markers at once, so a percent
        // sign with a digit inside one text could not be taken for the next marker.
        const QString name = QStringLiteral("download_rows_%1_%2_%3.png")
                                 .arg(core::brandName(brand), compact ? QStringLiteral("compact") : QStringLiteral("list"),
                                      brightness == theme::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(image.save(QDir(folder).filePath(name))) << name.toStdString();
      }
    }
    // A narrow row puts the status lane under the texts.
    const QImage narrow = paintRows({{theme::Brightness::light, brand}, false}, 760, rows.mid(0, 5));
    ASSERT_TRUE(narrow.save(QDir(folder).filePath(QStringLiteral("download_rows_%1_narrow.png").arg(core::brandName(brand)))));
  }
  // The third field of the style sets the direction of the whole row. The list holds Latin titles
  // and an Arabic one, so both kinds are seen inside a mirrored row.
  const QImage rtl = paintRows({{theme::Brightness::light, core::Brand::tarnu}, false, Qt::RightToLeft}, 1280, rows);
  ASSERT_TRUE(rtl.save(QDir(folder).filePath(QStringLiteral("download_rows_tarnu_rtl.png"))));
}

// The smallest delegate over the painter: what the list's own delegate does per row.
class CardHarnessDelegate final : public QStyledItemDelegate {
 public:
  // The rows are copied in and kept, but the picture store is only pointed to and must outlive the
  // delegate. Here it belongs to the fixture.
  CardHarnessDelegate(QList<DownloadRowView> rows, DownloadItemCardStyle style, controls::DownloadRowImages* images)
      : rows_(std::move(rows)), style_(style), images_(images) {}
  // Turns the view's style flags into the card's state and looks the row up by its model index.
  // The model must therefore have exactly as many rows as the list, and in the same order.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    DownloadItemCardState state;
    state.hovered = option.state.testFlag(QStyle::State_MouseOver);
    state.focused = option.state.testFlag(QStyle::State_HasFocus);
    DownloadItemCard::paint(*painter, option.rect, rows_.at(index.row()), style_, state, images_);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // A view may ask for a size before the option has a width. The fallback of 1100 equals the
    // width the test gives the view, so a height worked out early still fits.
    const int width = option.rect.width() > 0 ? option.rect.width() : 1100;
    return {width, DownloadItemCard::heightFor(rows_.at(index.row()), style_, {}, width)};
  }

 private:
  QList<DownloadRowView> rows_;
  DownloadItemCardStyle style_;
  controls::DownloadRowImages* images_;
};

TEST_F(DownloadItemCardTest, PaintsInsideAStyledItemDelegate) {
  QList<DownloadRowView> rows;
  for (const Sample& s : samples()) rows.push_back(downloadRowViewFrom(s.download, s.inputs));
  const DownloadItemCardStyle style{{theme::Brightness::dark, core::Brand::pelmor}, true};
  // The model holds nothing but a number of rows. Whatever appears in the view is painted by the
  // delegate from its own list.
  QStandardItemModel model(static_cast<int>(rows.size()), 1);
  QListView view;
  view.setModel(&model);
  CardHarnessDelegate delegate(rows, style, &images_);
  // The view does not take ownership of a delegate set this way, so the object has to stay alive
  // for as long as the view paints.
  view.setItemDelegate(&delegate);
  // Heights differ, as a stalled or failed row has an extra line. With uniform sizes the view
  // would use the first row's height for all of them.
  view.setUniformItemSizes(false);
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette palette = view.palette();
  palette.setColor(QPalette::Base, QColor::fromRgb(style.look.roles().background));
  view.setPalette(palette);
  view.resize(1100, 640);
  view.show();
  // Repaint as pictures arrive, then take the frame.
  QObject::connect(&images_, &controls::DownloadRowImages::imageReady, view.viewport(), qOverload<>(&QWidget::update));
  // The first grab makes the rows paint, which starts the picture loads. During the 300 ms the
  // arriving pictures trigger repaints, and the second grab is the frame that is saved.
  view.grab();
  testing::runFor(300ms);
  const QImage frame = view.grab().toImage();
  ASSERT_TRUE(frame.save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("download_rows_delegate_pelmor_compact_dark.png"))));
  // Each row starts at its own top: the painter's state does not leak from one row to the next.
  const QRect second = view.visualRect(model.index(1, 0));
  // 60 is the height of a compact pelmor row without extra lines, which the first sample is.
  EXPECT_EQ(second.top(), 60);
  // The point lies 30 below the top, in the middle of a row 60 high. A colour other than the
  // view's ground shows that the second row was painted at its own place.
  EXPECT_NE(frame.pixel(second.left() + 40, second.top() + 30), palette.color(QPalette::Base).rgba());
}

TEST_F(DownloadItemCardTest, RowRules) {
  const DownloadItemCardStyle tarnu{{theme::Brightness::light, core::Brand::tarnu}, false};
  const DownloadItemCardStyle pelmor{{theme::Brightness::dark, core::Brand::pelmor}, false};
  downloads::DownloadEntity cancelled = cardDownload(1, downloads::DownloadStatus::cancelled, "c", "c.mp4");
  downloads::DownloadEntity failed = cardDownload(2, downloads::DownloadStatus::failed, "f", "f.mp4");
  downloads::DownloadEntity paused = cardDownload(3, downloads::DownloadStatus::paused, "p", "p.mp4");
  paused.totalBytes = 100;
  paused.downloadedBytes = 40;
  const DownloadItemCardState idle;
  DownloadItemCardState selecting;
  selecting.selectionMode = true;
  // Cancelled keeps the rail and failed does not, and selection mode removes it even where the
  // status would show it.
  EXPECT_TRUE(DownloadItemCard::showsStateRail(downloadRowViewFrom(cancelled), idle));
  EXPECT_FALSE(DownloadItemCard::showsStateRail(downloadRowViewFrom(failed), idle));
  EXPECT_FALSE(DownloadItemCard::showsStateRail(downloadRowViewFrom(cancelled), selecting));

  // A paused row waiting for a slot reads as queued, no rail, its bar still there.
  DownloadRowInputs waiting;
  waiting.waitingForSlot = true;
  const DownloadRowView queued = downloadRowViewFrom(paused, waiting);
  EXPECT_EQ(queued.shownStatus, downloads::DownloadStatus::queued);
  EXPECT_FALSE(DownloadItemCard::showsStateRail(queued, idle));
  EXPECT_EQ(queued.progress, 0.4);
  EXPECT_EQ(DownloadItemCard::statusLaneText(queued), displayLabel(downloads::DownloadStatus::queued));

  // Wide rows of the other brands: a status lane and the bar below; no action lane while selecting.
  const DownloadItemCardLayout wide = DownloadItemCard::layout(queued, tarnu, idle, QRectF(0, 0, 1280, 0));
  // The rectangles passed to layout have no height. Position and width are what it is given, and
  // the height it works out comes back in the row field.
  EXPECT_FALSE(wide.narrow);
  ASSERT_TRUE(wide.statusLane && wide.actionLane && wide.progressBar);
  EXPECT_EQ(wide.statusLane->width(), 220);
  EXPECT_EQ(wide.actionLane->width(), 250);
  // 16 before the picture, 96 for the picture and 16 after it: the bar starts at 128, clear of the
  // thumbnail's column, although it lies below the picture.
  EXPECT_EQ(wide.progressBar->left(), 16 + 96 + 16);
  EXPECT_GT(wide.progressBar->top(), wide.thumbnail.bottom());
  EXPECT_FALSE(DownloadItemCard::layout(queued, tarnu, selecting, QRectF(0, 0, 1280, 0)).actionLane);
  // At 700 the row is narrow and at 1280 it is not. The status lane then still exists, but under
  // the texts instead of beside them.
  const DownloadItemCardLayout narrow = DownloadItemCard::layout(queued, tarnu, idle, QRectF(0, 0, 700, 0));
  ASSERT_TRUE(narrow.narrow && narrow.statusLane);
  EXPECT_GE(narrow.statusLane->top(), narrow.metadata.bottom()) << "under the texts";

  // Pelmor: no status lane, the selection target only while hovered or selecting.
  DownloadItemCardState hovered;
  hovered.hovered = true;
  const DownloadItemCardLayout pel = DownloadItemCard::layout(queued, pelmor, idle, QRectF(0, 0, 1280, 0));
  EXPECT_FALSE(pel.statusLane);
  EXPECT_FALSE(pel.selectionTargetShown);
  EXPECT_TRUE(DownloadItemCard::layout(queued, pelmor, hovered, QRectF(0, 0, 1280, 0)).selectionTargetShown);
  // These two heights are relied on elsewhere: 90 is the measure for the taller stalled row, and
  // 60 is where the second row starts in the delegate test.
  EXPECT_EQ(DownloadItemCard::heightFor(queued, pelmor, idle, 1280), 90);
  EXPECT_EQ(DownloadItemCard::heightFor(queued, {{theme::Brightness::dark, core::Brand::pelmor}, true}, idle, 1280), 60);
  EXPECT_EQ(DownloadItemCard::background(queued, pelmor, hovered), QColor(0x13, 0x28, 0x44));

  // Titles: blanks fall back to the file name without its last extension.
  downloads::DownloadEntity blank = cardDownload(4, downloads::DownloadStatus::completed, "   ", "clip.final.mp4");
  EXPECT_EQ(downloadRowViewFrom(blank).title, QStringLiteral("clip.final"));
  blank.filename = QStringLiteral("README");
  const DownloadRowView noDot = downloadRowViewFrom(blank);
  EXPECT_EQ(noDot.title, QStringLiteral("README"));
  // The record still has its platform and creation date, so neither of them adds a part. Without
  // an extension, size, quality or duration the metadata line stays empty.
  EXPECT_TRUE(noDot.metadataParts.isEmpty());

  // Pelmor status label: the transfer figure and the queue position.
  downloads::DownloadEntity running = cardDownload(5, downloads::DownloadStatus::downloading, "r", "r.mp4");
  DownloadRowInputs live;
  // 50 of 200 bytes is the 25 percent expected in the label.
  applyProgressSnapshot(live, downloads::ports::DownloadProgressSnapshot{5, 50, 200, 0});
  EXPECT_EQ(DownloadItemCard::tableStatusLabel(downloadRowViewFrom(running, live)),
            displayLabel(downloads::DownloadStatus::downloading) + QStringLiteral(" 25%"));
  // The snapshot is still set, so this also shows that the retry wording replaces the percentage
  // rather than being added to it.
  live.recoveryAttempt = 2;
  EXPECT_EQ(DownloadItemCard::tableStatusLabel(downloadRowViewFrom(running, live)),
            l10n::AppLocalizations::downloadsRetrying(2, QStringLiteral("3")));
  EXPECT_EQ(DownloadItemCard::accessibleLabel(downloadRowViewFrom(running, {})),
            QStringLiteral("r, ") + displayLabel(downloads::DownloadStatus::downloading));
  downloads::DownloadEntity full = cardDownload(6, downloads::DownloadStatus::failed, "full", "full.mp4");
  full.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::diskFull, QStringLiteral("ENOSPC"));
  const DownloadRowView fullRow = downloadRowViewFrom(full);
  EXPECT_TRUE(fullRow.diskFull);
  // One failure gives two texts: the spoken label carries the longer hint after the title, while
  // the status lane shows the short title of the code.
  EXPECT_EQ(DownloadItemCard::accessibleLabel(fullRow), QStringLiteral("full, ") + downloads::diskFullHintFor(full.errorMessage));
  EXPECT_EQ(DownloadItemCard::statusLaneText(fullRow), downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::diskFull));
}

// A failed row says why on a line of its own, in every brand and density; the line is cut to the
// row and its tooltip holds the rest. Rows of other states have no such line.
TEST_F(DownloadItemCardTest, AFailedRowShowsItsReasonOnOneLine) {
  struct Case {
    const char* name;
    // The optional tells a record without any error from one with a poor text. Both must still
    // give a reason line.
    std::optional<QString> stored;
    QString line;
    QString detailHas;
  };
  // The expected words come from the same tables the row uses, so a new wording or another
  // language does not break the cases. What is tested is which texts are chosen and how they are
  // joined.
  const QString notFound = downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::videoNotFound);
  const QString unknown = downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::unknown);
  // A known code gives its title and hint on the line, and the tool's own words go to the detail.
  // For an unknown one the tool's first line replaces the hint: "unknown:ERROR: boom" followed by
  // another line becomes the unknown title and "boom", and "more lines" is left for the detail.
  // Where an expected detail begins with a line break, that text has to start a line of its own.
  const QList<Case> cases = {
      {"a stored code", QStringLiteral("videoNotFound:HTTP Error 404: Not Found"),
       notFound + QStringLiteral(" · ") + downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::videoNotFound),
       QStringLiteral("HTTP Error 404: Not Found")},
      {"an unknown failure keeps the tool's first line, not its log mark", QStringLiteral("unknown:ERROR: boom\nmore lines"),
       unknown + QStringLiteral(" · boom"), QStringLiteral("more lines")},
      {"a batch record of an older version", QStringLiteral("videoNotFound:Extraction failed: ERROR: [generic] Unsupported URL: https://x.test/a"),
       downloads::DownloadFailureText::of(downloads::DownloadErrorCode::videoNotFound, QStringLiteral("Unsupported URL")).title + QStringLiteral(" · ") +
           downloads::DownloadFailureText::of(downloads::DownloadErrorCode::videoNotFound, QStringLiteral("Unsupported URL")).hint,
       QStringLiteral("\n[generic] Unsupported URL: https://x.test/a")},
      {"every line of a stored message without code", QStringLiteral("ERROR: first\nERROR: second"),
       unknown + QStringLiteral(" · first"), QStringLiteral("\nsecond")},
      {"a bare Failed of an older record", QStringLiteral("Failed"),
       unknown + QStringLiteral(" · ") + downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::unknown), unknown},
      {"no stored error", std::nullopt,
       unknown + QStringLiteral(" · ") + downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::unknown), unknown},
  };
  for (const Case& c : cases) {
    const DownloadFailureReason reason = downloadFailureReason(c.stored);
    EXPECT_EQ(reason.line, c.line) << c.name;
    EXPECT_TRUE(reason.detail.contains(c.detailHas)) << c.name << ": " << reason.detail.toStdString();
    EXPECT_FALSE(reason.line.contains(QLatin1Char('\n'))) << c.name;
    // The tool's log marks must be gone from every line of the detail, not just from the first,
    // which is why one case stores two marked lines.
    EXPECT_FALSE(reason.detail.contains(QLatin1String("ERROR:")) || reason.detail.contains(QLatin1String("Extraction failed")))
        << c.name << ": " << reason.detail.toStdString();
  }

  downloads::DownloadEntity failed = cardDownload(7, downloads::DownloadStatus::failed, "f", "f.mp4");
  failed.errorMessage = QStringLiteral("videoNotFound:HTTP Error 404: Not Found");
  downloads::DownloadEntity running = cardDownload(8, downloads::DownloadStatus::downloading, "d", "d.mp4");
  // The running row carries the same error as the failed one, so the absent reason line is due to
  // its status and not to an empty message.
  running.errorMessage = failed.errorMessage;
  const DownloadItemCardState idle;
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::pelmor}) {
    for (const bool compact : {false, true}) {
      const DownloadItemCardStyle style{{theme::Brightness::light, brand}, compact};
      const DownloadRowView row = downloadRowViewFrom(failed);
      const DownloadItemCardLayout laid = DownloadItemCard::layout(row, style, idle, QRectF(0, 0, 900, 0));
      // The box is optional and is read on the next lines, so its absence has to end the test
      // here.
      ASSERT_TRUE(laid.reason.has_value()) << int(brand) << compact;
      EXPECT_GE(laid.reason->top(), laid.metadata.bottom());
      // The row must have grown to hold the line. A box that reached past the row's bottom would
      // be painted over the next row.
      EXPECT_LE(laid.reason->bottom(), laid.row.bottom());
      EXPECT_EQ(row.failureReason, downloadFailureReason(failed.errorMessage).line);
      EXPECT_FALSE(DownloadItemCard::layout(downloadRowViewFrom(running), style, idle, QRectF(0, 0, 900, 0)).reason);
    }
  }
}

// Failures whose code alone says too little read the same on the row, its tooltip, its spoken
// label and the item view: the words of what really happened, never the code's general texts.
TEST_F(DownloadItemCardTest, ANamedNetworkFailureReadsTheSameOnEverySurface) {
  // Takes the whole way of a real failure: the tool's line is classified into a code and stored
  // with it, and the row later has to find the right words from that stored text alone.
  const auto stored = [](const char* line) {
    const QString text = QString::fromUtf8(line);
    return downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorClassifier::classifyMessage(text), text);
  };
  const auto tr = [](const char* key) { return l10n::translate(QString::fromLatin1(key)); };
  // Two different lines, an incomplete read and a reset by the peer, must come out with the same
  // words. A missing .part file must read as a stall and not as a file problem.
  const struct {
    const char* what;
    QString stored;
    QString title;
    QString hint;
  } cases[] = {
      {"a proxy's 407",
       stored("ERROR: [generic] None: Unable to download webpage: HTTP Error 407: Proxy Authentication Required"),
       tr("downloads.proxySignInTitle"), tr("downloads.proxySignInHint")},
      {"a dropped connection",
       stored("ERROR: unable to download video data: IncompleteRead(570 bytes read, 187 more expected)"),
       tr("downloads.droppedTitle"), tr("downloads.droppedHint")},
      {"a connection reset partway", stored("ERROR: unable to download video data: [Errno 104] Connection reset by peer"),
       tr("downloads.droppedTitle"), tr("downloads.droppedHint")},
      {"a stall after the headers",
       stored("ERROR: unable to download video data: [Errno 2] No such file or directory: 'a.mp4.part'"),
       tr("downloads.stalledTitle"), tr("downloads.stalledHint")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    downloads::DownloadEntity failed = cardDownload(9, downloads::DownloadStatus::failed, "f", "f.mp4");
    failed.errorMessage = c.stored;
    const DownloadRowView row = downloadRowViewFrom(failed);
    EXPECT_EQ(row.failureReason, c.title + QStringLiteral(" · ") + c.hint);
    // Only the beginning is fixed, title and then hint on a line of its own, because further text
    // may follow in the tooltip.
    EXPECT_TRUE(row.failureDetail.startsWith(c.title + QLatin1Char('\n') + c.hint)) << row.failureDetail.toStdString();
    EXPECT_TRUE(DownloadItemCard::accessibleLabel(row).contains(c.title));
    // The item view builds its texts by another function from the record itself, not from the row
    // view, so the equality is not given by shared data.
    const StatusBodyContent body = statusBodyContent(StatusBodyKind::failed, failed, StatusBodyFacts{});
    EXPECT_EQ(body.title, c.title);
    EXPECT_EQ(body.subtitle, c.hint);
  }
}

// A record of a failed analysis without a title of its own is named after its link's file.
TEST_F(DownloadItemCardTest, AFailedAnalysisIsTitledAfterItsLinksLastSegment) {
  struct Case {
    const char* link;
    const char* title;
  };
  // The query is dropped, %20 becomes a blank, and a closing slash does not count as an empty
  // segment, so "/watch/" gives "watch". With no path at all, the host is what remains.
  const QList<Case> cases = {
      {"http://127.0.0.1:8123/media/gone-1.mp4", "gone-1.mp4"},
      {"https://media.example/path/clip%201.mp4?t=3&x=y", "clip 1.mp4"},
      {"https://media.example/watch/", "watch"},
      {"https://media.example/", "media.example"},
      {"https://media.example", "media.example"},
  };
  for (const Case& c : cases) {
    const QString link = QString::fromLatin1(c.link);
    EXPECT_EQ(downloads::ExtractionFailureRecord::fallbackTitleFor(link), QString::fromUtf8(c.title)) << c.link;
    // A record made before it was titled so carries the host, and shows the segment too.
    downloads::DownloadEntity record = cardDownload(9, downloads::DownloadStatus::failed, "x", "x.url");
    record.url = link;
    record.sourceUrl = link;
    record.filename = downloads::ExtractionFailureRecord::fileNameFor(link);
    // Cutting four characters takes off an ending such as ".url", so the record's title equals its
    // file name without the ending. The row must still show the link's segment instead of that
    // stored title.
    record.title = record.filename.chopped(4);
    EXPECT_EQ(downloadRowViewFrom(record).title, QString::fromUtf8(c.title)) << c.link;
  }
}

TEST_F(DownloadItemCardTest, HitTestsAndTicking) {
  const DownloadItemCardStyle style{{theme::Brightness::light, core::Brand::pelmor}, false};
  downloads::DownloadEntity done = cardDownload(1, downloads::DownloadStatus::completed, "done", "done.mp4");
  const DownloadRowView playable = downloadRowViewFrom(done);
  DownloadItemCardState idle;
  // One layout serves several checks below. hitTest takes the layout, the row and the state
  // separately, so the same point on the picture can give a different part when only the row or
  // the state changes.
  const DownloadItemCardLayout layout = DownloadItemCard::layout(playable, style, idle, QRectF(0, 0, 1280, 0));
  EXPECT_EQ(DownloadItemCard::hitTest(layout, playable, idle, layout.thumbnail.center()), DownloadItemCardPart::thumbnail);
  EXPECT_EQ(DownloadItemCard::hitTest(layout, playable, idle, layout.selectionTarget.center()),
            DownloadItemCardPart::selectionTarget);
  EXPECT_EQ(DownloadItemCard::hitTest(layout, playable, idle, layout.actionLane->center()), DownloadItemCardPart::actionLane);
  EXPECT_EQ(DownloadItemCard::hitTest(layout, playable, idle, layout.title.center()), DownloadItemCardPart::row);
  // A point outside the row is reported as none, which is different from row, the answer for a
  // place inside that has no function of its own.
  EXPECT_EQ(DownloadItemCard::hitTest(layout, playable, idle, QPointF(-5, 5)), DownloadItemCardPart::none);
  DownloadItemCardState selecting;
  selecting.selectionMode = true;
  EXPECT_EQ(DownloadItemCard::hitTest(layout, playable, selecting, layout.thumbnail.center()), DownloadItemCardPart::row);
  // A missing file is not opened from the picture.
  DownloadRowInputs missing;
  missing.fileMissing = true;
  EXPECT_EQ(DownloadItemCard::hitTest(layout, downloadRowViewFrom(done, missing), idle, layout.thumbnail.center()),
            DownloadItemCardPart::row);
  EXPECT_EQ(DownloadItemCard::thumbnailAccessibleLabel(playable), l10n::AppLocalizations::downloadsPlayVideoTooltip());

  downloads::DownloadEntity stalled = cardDownload(2, downloads::DownloadStatus::downloading, "s", "s.mp4");
  DownloadRowInputs stall;
  stall.stall = downloads::DownloadStall{2, downloads::StallPhase::download, 10};
  stall.restartSupported = true;
  const DownloadRowView stalledRow = downloadRowViewFrom(stalled, stall);
  const DownloadItemCardLayout withStall = DownloadItemCard::layout(stalledRow, style, idle, QRectF(0, 0, 1280, 0));
  // Two optionals sit inside each other. The order of the test matters, as the restart box can be
  // read only once the stall line is known to exist; it is offered here because restartSupported
  // is set.
  ASSERT_TRUE(withStall.stallLine && withStall.stallLine->restart);
  EXPECT_EQ(DownloadItemCard::hitTest(withStall, stalledRow, idle, withStall.stallLine->restart->center()),
            DownloadItemCardPart::stallRestart);
  EXPECT_EQ(DownloadItemCard::hitTest(withStall, stalledRow, idle, withStall.stallLine->keepWaiting.center()),
            DownloadItemCardPart::stallKeepWaiting);
  EXPECT_GT(withStall.row.height(), 90) << "the stall line makes the row taller";

  downloads::DownloadEntity converting = cardDownload(3, downloads::DownloadStatus::converting, "c", "c.mkv");
  DownloadRowInputs started;
  started.postProcessStartedAt = QDateTime::currentDateTime().addSecs(-5);
  // A ticker is needed while a running time is on show. That takes a converting row with a start
  // time in a table style; tarnu's cards show no such detail. Waiting for an output slot or having
  // no start time stops it as well, as the next checks show.
  EXPECT_TRUE(DownloadItemCard::needsTicker(downloadRowViewFrom(converting, started), style));
  EXPECT_FALSE(DownloadItemCard::needsTicker(downloadRowViewFrom(converting, started),
                                             {{theme::Brightness::light, core::Brand::tarnu}, false}));
  started.waitingForOutputSlot = true;
  EXPECT_FALSE(DownloadItemCard::needsTicker(downloadRowViewFrom(converting, started), style));
  EXPECT_FALSE(DownloadItemCard::needsTicker(downloadRowViewFrom(converting), style)) << "no start time";
}

TEST_F(DownloadItemCardTest, ArabicTitleRunsRightToLeftInALeftToRightRow) {
  const DownloadItemCardStyle style{{theme::Brightness::light, core::Brand::tarnu}, false};
  // In a right-to-left paragraph the Latin run goes to the left end; in a left-to-right one the
  // Arabic words would be there.
  downloads::DownloadEntity d = cardDownload(1, downloads::DownloadStatus::completed, QStringLiteral("مرحبا بالعالم XXXX"), "a.mp4");
  const DownloadRowView row = downloadRowViewFrom(d);
  const DownloadItemCardState state;
  const DownloadItemCardLayout layout = DownloadItemCard::layout(row, style, state, QRectF(0, 0, 1280, 0));
  const QColor page = QColor::fromRgb(style.look.roles().background);
  const QColor ink = QColor::fromRgb(style.look.roles().text);
  QImage drawn(1280, 100, QImage::Format_ARGB32_Premultiplied);
  // The page colour is painted under both images and the comparison includes the ground between
  // the letters, so the idle row must leave that same colour behind its title.
  drawn.fill(page);
  {
    // The inner block ends the painter before the image is read further down.
    QPainter painter(&drawn);
    DownloadItemCard::paint(painter, QRectF(0, 0, 1280, layout.row.height()), row, style, state);
  }
  QImage reference(1280, 100, QImage::Format_ARGB32_Premultiplied);
  reference.fill(page);
  {
    QPainter painter(&reference);
    // Draws the Latin word alone at the left end of the same box, with the same font and colour.
    // If the mixed title runs right to left, its own Latin run lands on exactly these pixels.
    paintOverflowText(painter, layout.title, QStringLiteral("XXXX"), DownloadItemCard::titleFont(style), ink);
  }
  const QFontMetricsF metrics(DownloadItemCard::titleFont(style));
  // The comparison covers the width of the Latin word and no more. Beyond it the Arabic words are
  // in one image and not in the other.
  const int latinEnd = static_cast<int>(layout.title.left() + metrics.horizontalAdvance(QStringLiteral("XXXX")));
  int inked = 0;
  for (int x = static_cast<int>(layout.title.left()); x < latinEnd; ++x) {
    for (int y = static_cast<int>(layout.title.top()); y < static_cast<int>(layout.title.bottom()); ++y) {
      ASSERT_EQ(drawn.pixel(x, y), reference.pixel(x, y)) << x << "," << y;
      // Counts the pixels that are not ground, since two empty images would be equal too.
      if (reference.pixel(x, y) != page.rgba()) ++inked;
    }
  }
  EXPECT_GT(inked, 20) << "the reference drew something";
  // AlignAbsolute keeps left as left. Without it Qt would mirror the alignment for right-to-left
  // text and move the title to the other end of the box.
  EXPECT_EQ(overflowTextAlignment(overflowTextDirection(row.title, Qt::LeftToRight), Qt::LeftToRight),
            Qt::AlignLeft | Qt::AlignAbsolute);
}

TEST_F(DownloadItemCardTest, TitleOneCharacterTooLongShowsEllipsisAndTooltip) {
  const DownloadItemCardStyle style{{theme::Brightness::light, core::Brand::dorvick}, false};
  const QString title = QStringLiteral("A title that fits its row exactly");
  const DownloadItemCardState state;
  DownloadRowView row = downloadRowViewFrom(cardDownload(1, downloads::DownloadStatus::completed, title, "t.mp4"));
  // Widen the row until the title's box is exactly as wide as the title.
  const double advance = QFontMetricsF(DownloadItemCard::titleFont(style)).horizontalAdvance(title);
  // The rest of the row takes a fixed width, so the title's box grows one for one with it. If the
  // box were 300 wide at a row of 600 and the title needed 240, the row would become 540. The
  // assertion on the width below proves the assumption.
  const double base = DownloadItemCard::layout(row, style, state, QRectF(0, 0, 600, 0)).title.width();
  const QRectF rect(0, 0, 600 + (advance - base), 0);
  const DownloadItemCardLayout fits = DownloadItemCard::layout(row, style, state, rect);
  ASSERT_DOUBLE_EQ(fits.title.width(), advance);
  EXPECT_FALSE(DownloadItemCard::titleTooltip(row, style, fits));
  // The title grows while the layout stays as it was, so the box is now one character too narrow.
  // This is the smallest excess that has to bring the tooltip.
  row.title = title + QLatin1Char('!');
  const auto tooltip = DownloadItemCard::titleTooltip(row, style, fits);
  ASSERT_TRUE(tooltip);
  EXPECT_EQ(*tooltip, row.title);
  const OverflowTextLayout shown = layoutOverflowText(row.title, DownloadItemCard::titleFont(style), fits.title.width());
  EXPECT_TRUE(shown.shown.endsWith(QChar(0x2026)));
}

TEST_F(DownloadItemCardTest, ThumbnailsDecodeAtThumbnailSizeAndFallBack) {
  const QString big = dir_.writeFile(QStringLiteral("big.png"),
                                     cardEncoded(cardPicture(2400, 1200, Qt::darkGreen, Qt::yellow), "PNG"));
  // The name and the first bytes promise a JPEG, but no picture follows, so this source exists and
  // can be read and still has to end as failed.
  const QString broken = dir_.writeFile(QStringLiteral("broken.jpg"), QByteArray("\xFF\xD8\xFF garbage", 12));
  const QString huge = dir_.filePath(QStringLiteral("huge.jpg"));
  {
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Setting the length makes a file of 50 MiB without any content being written by the test.
    ASSERT_TRUE(file.resize(50LL * 1024 * 1024));
  }
  testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/remote.png"), cardEncoded(cardPicture(320, 180, Qt::red, Qt::blue), "PNG"),
                 "image/png");
  controls::DownloadRowImages images;
  const QSize size(96, 54);
  // Asks for the picture once to start the load, waits until it is no longer loading, and returns
  // the state. If the 10 seconds pass, the state is still loading, and the caller's comparison
  // fails.
  auto settle = [&](const QString& source, const QString& fallback) {
    images.thumbnail(source, fallback, size, 1.0);
    testing::runUntil(
        [&] { return images.thumbnailLoad(source, fallback, size, 1.0) != controls::DownloadRowImages::Load::loading; }, 10s);
    return images.thumbnailLoad(source, fallback, size, 1.0);
  };
  ASSERT_EQ(settle(big, {}), controls::DownloadRowImages::Load::ready);
  const auto picture = images.thumbnail(big, {}, size, 1.0);
  ASSERT_TRUE(picture);
  EXPECT_LE(picture->width(), 96);
  EXPECT_LE(picture->height(), 54);
  EXPECT_EQ(settle(broken, {}), controls::DownloadRowImages::Load::failed);
  EXPECT_EQ(settle(huge, {}), controls::DownloadRowImages::Load::failed);
  EXPECT_EQ(settle(QStringLiteral("/no/such/file.jpg"), {}), controls::DownloadRowImages::Load::failed);
  // A local picture that cannot be shown falls back to the remote thumbnail.
  EXPECT_EQ(settle(broken, server.url(QStringLiteral("/remote.png"))), controls::DownloadRowImages::Load::ready);
  // At its full 2400 by 1200 pixels the big picture alone would take about 11 MB at four bytes a
  // pixel, while 96 by 54 takes about 20 KB. The limit of 1 MiB therefore holds only if the
  // pictures are kept at thumbnail size.
  EXPECT_LE(images.cachedBytes(), 1024 * 1024);

  // A broken picture paints the placeholder: the file-type tint, not the page.
  const DownloadItemCardStyle style{{theme::Brightness::light, core::Brand::tarnu}, false};
  downloads::DownloadEntity d = cardDownload(1, downloads::DownloadStatus::completed, "broken", "b.mp4");
  d.localThumbnailPath = broken;
  const DownloadRowView row = downloadRowViewFrom(d);
  QImage image(1280, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  const DownloadItemCardLayout layout = DownloadItemCard::paint(painter, QRectF(0, 0, 1280, 72), row, style, {}, &images);
  painter.end();
  const QColor corner(image.pixel(layout.thumbnail.toRect().topLeft() + QPoint(8, 8)));
  // The image was filled with white before painting, so white at this point would mean that
  // nothing was drawn in the thumbnail's place.
  EXPECT_NE(corner, QColor(Qt::white));
  EXPECT_GT(corner.blue(), corner.red()) << "tinted with the video colour";
}

// Rows copy their pictures, fills and rings from drawings kept per value: every change a row shows
// must reach the screen, and a copy must land where drawing would.
TEST_F(DownloadItemCardTest, KeptDrawingsFollowEveryChangeTheRowShows) {
  const QString red = dir_.writeFile(QStringLiteral("red.png"), cardEncoded(cardPicture(640, 360, Qt::red, Qt::red), "PNG"));
  const QString green =
      dir_.writeFile(QStringLiteral("green.png"), cardEncoded(cardPicture(640, 360, Qt::green, Qt::green), "PNG"));
  const DownloadItemCardStyle light{{theme::Brightness::light, core::Brand::tarnu}, false};
  const DownloadItemCardStyle dark{{theme::Brightness::dark, core::Brand::tarnu}, false};
  const QSize size(light.geometry().thumbnailWidth(), light.geometry().thumbnailHeight());
  // Each picture is requested in both variants that the draws below use. draw paints once and does
  // not wait, so a picture still loading would give the placeholder's colour in its sample.
  for (const QString& path : {red, green}) {
    images_.thumbnail(path, {}, size, 1.0);
    images_.thumbnail(path, {}, size, 1.0, true);
  }
  ASSERT_TRUE(testing::runUntil(
      [&] {
        return images_.thumbnailLoad(red, {}, size, 1.0) != controls::DownloadRowImages::Load::loading &&
               images_.thumbnailLoad(green, {}, size, 1.0) != controls::DownloadRowImages::Load::loading;
      },
      10s));
  struct Drawn {
    QColor picture;  // inside the thumbnail, clear of its badges
    QColor surface;  // the row's ground, above the title
    QColor rail;     // the state rail at the start edge
  };
  // Paints one row into a fresh white image and returns three sampled colours. The layout comes
  // back in the row's own coordinates, so the samples are moved by the same offset as the painter.
  // For half a pixel, toPoint rounds 0.5 up to 1.
  auto draw = [&](const downloads::DownloadEntity& d, const DownloadItemCardStyle& style, const DownloadItemCardState& state,
                  const DownloadRowInputs& inputs = {}, QPointF at = {}) {
    QImage image(1280, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(at);
    const DownloadItemCardLayout laid =
        DownloadItemCard::paint(painter, QRectF(0, 0, 1280, 72), downloadRowViewFrom(d, inputs), style, state, &images_);
    painter.end();
    const QPoint offset = at.toPoint();
    Drawn out;
    // Near the top right corner the sample also misses the white disc that cardPicture draws in
    // the middle of every picture.
    out.picture = image.pixelColor(laid.thumbnail.toRect().topRight() + QPoint(-10, 8) + offset);
    out.surface = image.pixelColor(QPoint(static_cast<int>(laid.title.right()) - 20, 4) + offset);
    // One pixel in from the left edge and halfway down the 72 pixel row, where the rail is.
    out.rail = image.pixelColor(QPoint(1, 36) + offset);
    return out;
  };
  downloads::DownloadEntity d = cardDownload(1, downloads::DownloadStatus::completed, "A picture that changes", "a.mp4");
  d.localThumbnailPath = red;
  const Drawn first = draw(d, light, {});
  // The limits leave room for scaling and blending, so no exact colour is expected here.
  EXPECT_GT(first.picture.red(), 200);
  EXPECT_LT(first.picture.green(), 60);
  // The same row and size with another picture shows that picture, not the kept one.
  d.localThumbnailPath = green;
  const Drawn second = draw(d, light, {});
  EXPECT_GT(second.picture.green(), 200);
  EXPECT_LT(second.picture.red(), 60);
  // Dimmed for a paused row, grey for a failed one.
  d.status = downloads::DownloadStatus::paused;
  d.totalBytes = 100;
  d.downloadedBytes = 10;
  const Drawn paused = draw(d, light, {});
  // The picture is pure green. Once it is dimmed, part of what lies beneath shows through, so its
  // green falls and its red rises from almost nothing.
  EXPECT_LT(paused.picture.green(), second.picture.green());
  EXPECT_GT(paused.picture.red(), second.picture.red());
  d.status = downloads::DownloadStatus::failed;
  const Drawn failed = draw(d, light, {});
  EXPECT_LT(std::abs(failed.picture.red() - failed.picture.green()), 16) << "grey";
  // Hover and theme change the ground; the rail follows the status colour.
  d.status = downloads::DownloadStatus::completed;
  DownloadItemCardState hovered;
  hovered.hovered = true;
  // Each comparison changes one thing: the hover in this one and the theme in the next, so a
  // drawing kept under too few values would be caught as an equal colour.
  EXPECT_NE(draw(d, light, hovered).surface, draw(d, light, {}).surface);
  EXPECT_NE(draw(d, dark, hovered).surface, draw(d, light, hovered).surface);
  d.status = downloads::DownloadStatus::downloading;
  const QColor downloadingRail = draw(d, light, {}).rail;
  d.status = downloads::DownloadStatus::paused;
  EXPECT_NE(draw(d, light, {}).rail, downloadingRail);
  // A row drawn one whole pixel lower is the same row one pixel lower; half a pixel lower it is drawn
  // directly and still shows its picture.
  d.status = downloads::DownloadStatus::completed;
  // Moving the painter by a whole pixel may still use the kept drawing, so the colours have to be
  // exactly equal and not just close.
  const Drawn whole = draw(d, light, {}, {}, QPointF(0, 1));
  EXPECT_EQ(whole.picture, second.picture);
  EXPECT_EQ(whole.surface, draw(d, light, {}).surface);
  const Drawn half = draw(d, light, {}, {}, QPointF(0, 0.5));
  EXPECT_GT(half.picture.green(), 200);
}

TEST_F(DownloadItemCardTest, FaviconFromLoopbackAndAStalledHostNeverHoldsAPaint) {
  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(QColor(255, 0, 255));
  testing::LoopbackHttpServer site;
  site.addBody(QStringLiteral("/favicon.ico"), cardEncoded(icon, "ICO"), "image/x-icon");
  testing::LoopbackHttpServer stalled;
  // The delay is far longer than the 1.5 second favicon limit set below, so a failed state at the
  // end can only come from that limit and not from an answer.
  stalled.setDelay(QStringLiteral("/favicon.ico"), 60s);

  const DownloadItemCardStyle style{{theme::Brightness::light, core::Brand::pelmor}, false};
  auto rowFor = [](const QString& page) {
    downloads::DownloadEntity d = cardDownload(1, downloads::DownloadStatus::completed, "From a small site", "s.mp4");
    // The platform is one without a known mark, and the page address is given, so the row has to
    // derive the icon's address from the page: host and port stay, and "/watch?v=1" becomes
    // "/favicon.ico".
    d.platform = QStringLiteral("unknown");
    d.sourceUrl = page;
    return downloadRowViewFrom(d);
  };
  const DownloadRowView good = rowFor(site.url(QStringLiteral("/watch?v=1")));
  const DownloadRowView slow = rowFor(stalled.url(QStringLiteral("/watch?v=2")));
  ASSERT_EQ(good.faviconUri, site.url(QStringLiteral("/favicon.ico")));

  controls::DownloadRowImages::Options options;
  options.faviconTimeout = 1500ms;
  // A store of its own with the short limit, used here in place of the fixture's store, so the
  // icons are not cached from elsewhere.
  controls::DownloadRowImages images(options, nullptr);
  auto paint = [&](const DownloadRowView& row, DownloadItemCardLayout* layout = nullptr) {
    QImage image(1280, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const DownloadItemCardLayout drawn = DownloadItemCard::paint(painter, QRectF(0, 0, 1280, 90), row, style, {}, &images);
    if (layout) *layout = drawn;
    return image;
  };
  // The first paints return while both hosts are asked; nothing waits for them.
  paint(good);
  paint(slow);
  // Had a paint waited for its host, the icon would be settled by now. That it is still loading
  // shows that the paints came back at once.
  EXPECT_EQ(images.faviconLoad(*slow.faviconUri, 16, 1.0), controls::DownloadRowImages::Load::loading);
  // Proves that the stalled host was really asked. Its limit is already running, so the good icon
  // has to arrive within the same 1.5 seconds for the next check to find the slow one still
  // loading.
  ASSERT_TRUE(testing::runUntil([&] { return stalled.requestCount(QStringLiteral("/favicon.ico")) == 1; }, 10s));
  ASSERT_TRUE(testing::runUntil(
      [&] { return images.faviconLoad(*good.faviconUri, 16, 1.0) == controls::DownloadRowImages::Load::ready; }, 10s));
  // The stalled host is still being waited for, and its row paints with the platform icon.
  EXPECT_EQ(images.faviconLoad(*slow.faviconUri, 16, 1.0), controls::DownloadRowImages::Load::loading);
  paint(slow);

  DownloadItemCardLayout layout;
  const QImage shown = paint(good, &layout);
  // The icon is 16 wide and stands at the start of the metadata line, so 8 pixels in at half
  // height is its middle.
  const QPoint mark(static_cast<int>(layout.metadata.left()) + 8, static_cast<int>(layout.metadata.center().y()));
  EXPECT_EQ(QColor(shown.pixel(mark)), QColor(255, 0, 255));
  // The row was painted twice and its state asked for repeatedly, yet there is one request.
  EXPECT_EQ(site.requestCount(QStringLiteral("/favicon.ico")), 1) << "fetched once, then cached";

  // The stalled exchange is cut off and the row keeps its fallback.
  ASSERT_TRUE(testing::runUntil(
      [&] { return images.faviconLoad(*slow.faviconUri, 16, 1.0) == controls::DownloadRowImages::Load::failed; }, 10s));
  // Stopped by hand, since the server may still be holding back its answer of 60 seconds when the
  // client has already given up.
  stalled.stop();
}

}  // namespace
}  // namespace app::download_views
