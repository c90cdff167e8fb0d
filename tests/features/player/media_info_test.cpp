// The media information: how each value is written, which value wins where the track and the
// decoder both have one, and the dialog over a real player showing an ffmpeg-made 1080p clip.

#include "features/downloads/records/download_entity.h"
#include "features/player/domain/media_info_format.h"
#include "features/player/public/media_player.h"
#include "features/player/ui/media_info_dialog.h"
#include "core/l10n/localization_layer.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

// The placeholder for a value that is not known. The format functions return it for absent input,
// and the dialog test waits for rows to stop being equal to it.
const QString kNone = QStringLiteral("\u2014");

TEST(MediaInfoFormatTest, EachValueIsWrittenAsTheDialogShowsIt) {
  struct Case {
    QString shown;
    QString expected;
  };
  // The format calls run while this table is built, so the loop below compares finished strings.
  // File sizes step by 1024 and the unit is picked before rounding: 1048575 bytes is one short of
  // a megabyte, so it stays in KB, and 1023.999 rounds to "1024.0 KB". GB is the largest unit, so
  // two tebibytes read "2048.0 GB". The LL suffix matters there, because the product is 2^41 and
  // would overflow an int.
  const Case cases[] = {
      {formatFileSize(0), kNone},
      {formatFileSize(-5), kNone},
      {formatFileSize(1023), QStringLiteral("1023 B")},
      {formatFileSize(1024), QStringLiteral("1.0 KB")},
      {formatFileSize(1048575), QStringLiteral("1024.0 KB")},
      {formatFileSize(1048576), QStringLiteral("1.0 MB")},
      {formatFileSize(1073741824), QStringLiteral("1.0 GB")},
      {formatFileSize(2LL * 1024 * 1073741824), QStringLiteral("2048.0 GB")},
      {formatSampleRate(44100), QStringLiteral("44,100 Hz")},
      {formatSampleRate(48000), QStringLiteral("48,000 Hz")},
      {formatSampleRate(320), QStringLiteral("320 Hz")},
      {formatSampleRate(0), kNone},
      {formatSampleRate(std::nullopt), kNone},
      {formatChannels(QStringLiteral("stereo"), 2), QStringLiteral("Stereo (2ch)")},
      {formatChannels(QStringLiteral("5.1"), 6), QStringLiteral("5.1 (6ch)")},
      {formatChannels(std::nullopt, 2), QStringLiteral("2ch")},
      // A layout the player could not name is no name.
      {formatChannels(QStringLiteral("unknown2"), 2), QStringLiteral("2ch")},
      {formatChannels(QStringLiteral("unknown6"), std::nullopt), kNone},
      {formatChannels(QStringLiteral("mono"), 0), QStringLiteral("Mono")},
      {formatChannels(QString(), 0), kNone},
      {formatChannels(std::nullopt, std::nullopt), kNone},
      {formatBitrate(bitsPerSecondToKbps(128500)), QStringLiteral("129 kbps")},
      {formatBitrate(1411), QStringLiteral("1,411 kbps")},
      {formatBitrate(1234567), QStringLiteral("1,234,567 kbps")},
      {formatBitrate(0), kNone},
      {formatBitrate(bitsPerSecondToKbps(std::nullopt)), kNone},
      {formatResolution(1920, 1080), QStringLiteral("1920\u00D71080")},
      {formatResolution(0, 1080), kNone},
      {formatResolution(1920, std::nullopt), kNone},
      {formatCodecName(QStringLiteral("HEVC")), QStringLiteral("H.265")},
      {formatCodecName(QStringLiteral("hevc")), QStringLiteral("H.265")},
      {formatCodecName(QStringLiteral("h264")), QStringLiteral("H.264")},
      {formatCodecName(QStringLiteral("truehd")), QStringLiteral("TRUEHD")},
      {formatCodecName(QString()), kNone},
      {formatCodecName(std::nullopt), kNone},
  };
  // A case carries no name, so a failure is recognised by the two strings it prints. EXPECT lets
  // the remaining cases run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected);
  // Rounding goes to the nearest thousand with the half going up: 1500 / 1000 is 1.5 and gives 2,
  // while 1499 gives 1. The 128500 in the table becomes 129 the same way.
  EXPECT_EQ(bitsPerSecondToKbps(1500), 2);
  EXPECT_EQ(bitsPerSecondToKbps(1499), 1);
  // An absent rate stays absent instead of turning into a number.
  EXPECT_EQ(bitsPerSecondToKbps(std::nullopt), std::nullopt);
}

// Finds one row's text by section and field; the first match wins.
QString valueOf(const QList<MediaInfoGroup>& groups, MediaInfoSection section, MediaInfoField field) {
  for (const MediaInfoGroup& group : groups) {
    // The section has to be matched as well as the field, because codec and bitrate occur in both
    // the video and the audio group.
    if (group.section != section) continue;
    for (const MediaInfoRow& row : group.rows) {
      if (row.field == field) return row.value;
    }
  }
  // Deliberately different from kNone: a row that is missing altogether must not pass a check that
  // expects a row holding the placeholder.
  return QStringLiteral("<no row>");
}

TEST(MediaInfoFormatTest, TheTracksOwnValuesWinAndTheDecodersFillOnlyChannelsAndRate) {
  // Only the decoder's parameters and the file name are filled in at first. The audio track, the
  // video size and the byte count are left at their defaults, so the checks below show which rows
  // can do without them.
  MediaInfoSources sources;
  sources.parameters.audioSampleRate = 44100;
  sources.parameters.audioChannelCount = 2;
  sources.parameters.audioChannelLayout = QStringLiteral("stereo");
  sources.parameters.pixelFormat = QStringLiteral("yuv420p");
  sources.fileName = QStringLiteral("clip.mp4");

  // No facts of the selected audio track: codec and bitrate have no fallback.
  QList<MediaInfoGroup> groups = mediaInfoGroups(sources);
  EXPECT_EQ(valueOf(groups, MediaInfoSection::audio, MediaInfoField::codec), kNone);
  EXPECT_EQ(valueOf(groups, MediaInfoSection::audio, MediaInfoField::bitrate), kNone);
  EXPECT_EQ(valueOf(groups, MediaInfoSection::audio, MediaInfoField::channels), QStringLiteral("Stereo (2ch)"));
  EXPECT_EQ(valueOf(groups, MediaInfoSection::audio, MediaInfoField::sampleRate), QStringLiteral("44,100 Hz"));
  EXPECT_EQ(valueOf(groups, MediaInfoSection::video, MediaInfoField::pixelFormat), QStringLiteral("yuv420p"));
  EXPECT_EQ(valueOf(groups, MediaInfoSection::video, MediaInfoField::resolution), kNone);
  EXPECT_EQ(valueOf(groups, MediaInfoSection::file, MediaInfoField::fileSize), kNone);

  // The track's rate, channel count and layout all differ from the decoder's (48000 against 44100,
  // 6 against 2, 5.1 against stereo), so each expected text reveals which source was used.
  MediaTrack track{QStringLiteral("1"), {}, {}};
  track.codec = QStringLiteral("eac3");
  track.channelLayout = QStringLiteral("5.1");
  track.channelCount = 6;
  track.sampleRate = 48000;
  track.bitsPerSecond = 640000;
  sources.audioTrack = track;
  sources.totalBytes = 1048576;
  // The groups hold texts made from the sources as they were at the call, so they are built again
  // after the sources change.
  groups = mediaInfoGroups(sources);
  EXPECT_EQ(valueOf(groups, MediaInfoSection::audio, MediaInfoField::codec), QStringLiteral("EAC3"));
  EXPECT_EQ(valueOf(groups, MediaInfoSection::audio, MediaInfoField::channels), QStringLiteral("5.1 (6ch)"));
  EXPECT_EQ(valueOf(groups, MediaInfoSection::audio, MediaInfoField::sampleRate), QStringLiteral("48,000 Hz"));
  EXPECT_EQ(valueOf(groups, MediaInfoSection::audio, MediaInfoField::bitrate), QStringLiteral("640 kbps"));
  EXPECT_EQ(valueOf(groups, MediaInfoSection::file, MediaInfoField::fileSize), QStringLiteral("1.0 MB"));
  // A track whose layout the player could not name takes the decoder's.
  sources.audioTrack->channelLayout = QStringLiteral("unknown2");
  // Both sources now give two channels, so the layout name decides the result: without the
  // decoder's "stereo" the text would be just "2ch".
  sources.audioTrack->channelCount = 2;
  EXPECT_EQ(valueOf(mediaInfoGroups(sources), MediaInfoSection::audio, MediaInfoField::channels),
            QStringLiteral("Stereo (2ch)"));

  // The rows and their order.
  QList<QList<MediaInfoField>> fields;
  // These are still the groups built with the 5.1 track, since the call just above did not store
  // its result. The video values that were never set keep their rows, filled with the placeholder.
  for (const MediaInfoGroup& group : groups) {
    QList<MediaInfoField> row;
    for (const MediaInfoRow& r : group.rows) row.append(r.field);
    fields.append(row);
  }
  using F = MediaInfoField;
  // Comparing nested lists checks the number of groups, the number of rows and their order at
  // once. The parentheses around the list keep the macro from splitting it at its commas.
  EXPECT_EQ(fields, (QList<QList<F>>{{F::codec, F::resolution, F::frameRate, F::bitrate, F::pixelFormat},
                                     {F::codec, F::channels, F::sampleRate, F::bitrate},
                                     {F::fileName, F::fileSize}}));
}

TEST(MediaInfoDialogTest, ShowsWhatThePlayerDecodedOfA1080pClip) {
  // Declared before the player so that it is destroyed after it: the folder and the clip are
  // removed only once this function's hold on the player has gone.
  QTemporaryDir dir;
  const QString clip = dir.filePath(QStringLiteral("full hd.mp4"));
  QProcess ffmpeg;
  // The arguments go over as a list without a shell, so the space in the file name needs no
  // quoting. The sine source is mono, and "-ac 2" makes it the stereo that the channels row is
  // checked for.
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=5:duration=1", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=1:sample_rate=48000", "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", clip});
  // The wait also returns false when ffmpeg could not be started or ran past two minutes, so the
  // exit code is read only after a finished run.
  ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();

  MediaPlayerOptions options;
  // The null audio output lets the clip open on a machine without a sound device.
  options.audioOutput = QStringLiteral("null");
  auto player = std::make_shared<MediaPlayer>(options);
  const core::Result<void> opened = awaitTask(player->open(clip), 20s);
  ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();

  downloads::DownloadEntity download;
  download.filename = QStringLiteral("full hd.mp4");
  // Read from the disk because the encoded size depends on the ffmpeg build. The size row is later
  // compared with this same number, formatted.
  download.totalBytes = QFileInfo(clip).size();
  QWidget window;
  window.resize(900, 700);
  window.show();
  // The dialog gets a plain pointer, so the player has to outlive it. Being declared after its
  // parent window, the dialog is destroyed first and leaves the parent's child list; in the other
  // order the window would try to delete an object on the stack.
  MediaInfoDialog dialog(player.get(), download, &window);
  dialog.show();
  // The decoder's parameters arrive once the first frames are decoded; the dialog follows.
  ASSERT_TRUE(runUntil([&] { return dialog.shownValue(MediaInfoSection::audio, MediaInfoField::sampleRate) != kNone &&
                                    dialog.shownValue(MediaInfoSection::video, MediaInfoField::resolution) != kNone &&
                                    dialog.shownValue(MediaInfoSection::video, MediaInfoField::pixelFormat) != kNone; },
                       10s));
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::video, MediaInfoField::resolution), QStringLiteral("1920\u00D71080"));
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::video, MediaInfoField::codec), QStringLiteral("H.264"));
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::video, MediaInfoField::pixelFormat), QStringLiteral("yuv420p"));
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::audio, MediaInfoField::codec), QStringLiteral("AAC"));
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::audio, MediaInfoField::sampleRate), QStringLiteral("48,000 Hz"));
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::audio, MediaInfoField::channels), QStringLiteral("Stereo (2ch)"));
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::file, MediaInfoField::fileName), QStringLiteral("full hd.mp4"));
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::file, MediaInfoField::fileSize), formatFileSize(download.totalBytes));

  // The card keeps to its width and the window's height, and the rows are the texts shown.
  EXPECT_LE(dialog.width(), 460);
  // The window is 700 high here, so the limit is 546 pixels. This has to be checked before the
  // window is enlarged for the pictures.
  EXPECT_LE(dialog.height(), int(700 * 0.78));
  QStringList values;
  for (const QLabel* label : dialog.findChildren<QLabel*>(QStringLiteral("media_info_value")))
    values.append(label->property("fullText").toString());
  EXPECT_TRUE(values.contains(QStringLiteral("48,000 Hz"))) << values.join(QLatin1Char('|')).toStdString();

  // Pictures: light, dark and right to left, with a name too long for two lines.
  download.filename = QStringLiteral("A very long name of a downloaded lecture recording that goes on and on, "
                                     "part three of twelve, with its subtitles burnt in (final cut).mp4");
  struct Pass {
    theme::Brightness brightness;
    bool rtl;
    const char* name;
  } passes[] = {{theme::Brightness::light, false, "light"}, {theme::Brightness::dark, false, "dark"},
                {theme::Brightness::dark, true, "dark_rtl"}};
  window.resize(900, 1000);
  const QDir shots(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("media_info")));
  // Creates the folder itself along with any missing parents, as saving an image does not create
  // folders.
  shots.mkpath(QStringLiteral("."));
  for (const Pass& pass : passes) {
    // Theme, language and layout direction are set before the dialog is constructed, so each
    // picture shows a dialog built entirely under its own settings.
    theme::AppTheme::apply(theme::AppTheme::themeFor(pass.brightness, false, core::Brand::tarnu), false);
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(pass.rtl ? QStringLiteral("ar") : QStringLiteral("en")));
    QApplication::setLayoutDirection(pass.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    MediaInfoDialog shown(player.get(), download, &window);
    shown.show();
    // Runs the event loop for a moment so that pending layout and paint events are handled before
    // the grab.
    QTest::qWait(50);
    // Only the saving is checked; the picture is not compared with a reference.
    EXPECT_TRUE(shown.grab().toImage().save(shots.filePath(QLatin1String(pass.name) + QStringLiteral(".png"))));
  }
  // The direction belongs to the whole application, so it is put back, with the language and
  // theme, for whatever runs next in this process.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::light, false, core::Brand::tarnu), false);

  // A disposed player leaves the file's facts and placeholders; nothing fails.
  player->dispose();
  // Sent by hand with no tracks, so that an update still arrives after disposal. Qt's signals are
  // public, which allows emitting one from outside the object.
  Q_EMIT player->tracksChanged({});
  // The same row read "AAC" while the player was open.
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::audio, MediaInfoField::codec), kNone);
  // The download was given the long name in the meantime, yet the first dialog still shows the
  // name it was constructed with.
  EXPECT_EQ(dialog.shownValue(MediaInfoSection::file, MediaInfoField::fileName), QStringLiteral("full hd.mp4"));
}

}  // namespace
}  // namespace app::player
