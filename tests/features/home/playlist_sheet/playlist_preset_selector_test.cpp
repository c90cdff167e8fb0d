// The playlist sheet's format choices and preset texts as tables, then the preset selector's
// drafts, tabs, chips and save folder, answered by its buttons and dismissals.

#include "features/home/playlist_sheet/playlist_format_choices.h"
#include "features/home/playlist_sheet/playlist_preset_selector_dialog.h"
#include "features/home/playlist_sheet/playlist_sheet_rules.h"

#include "core/errors/result.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::home::preset_selector_test {
namespace {

using settings::AudioQualityIntent;
using settings::FormatPresetExtended;
using settings::PlaybackPlatformTarget;
using l10n::AppLocalizations;
using namespace std::chrono_literals;

// Checks the playlist format choices first as plain functions on presets, then the dialog that
// edits such presets. preset() builds the starting values, and the label and choice tests need no
// window. The dialog tests open it on a shared host widget, find its parts by object name, click
// them, and read the video and audio drafts back. The last test goes through
// showPlaylistPresetSelector, whose task ends with the edited preset after the apply button or
// with nothing after a dismissal.
FormatPresetExtended preset(const QString& container, bool audio, qint64 resolution = 0) {
  FormatPresetExtended p;
  p.containerFormat = container;
  p.audioOnly = audio;
  p.maxResolution = resolution;
  return p;
}

// The order of the list is part of what is checked, since the choices are taken by index;
// inserting one in the middle shifts 4, 5, 9, 10 and 11.
TEST(PlaylistFormatChoicesTest, SixteenChoicesAndWhatEachDoesToAPreset) {
  const QList<PlaylistFormatChoice>& all = PlaylistFormatChoice::values();
  ASSERT_EQ(all.size(), 16);
  EXPECT_EQ(all[0].id, QStringLiteral("audio:mp3"));
  EXPECT_EQ(all[5].id, QStringLiteral("platform:windows"));
  EXPECT_EQ(all[9].id, QStringLiteral("video:mp4"));
  EXPECT_EQ(all[11].label, QStringLiteral("WebM"));

  // The draft holds a non-default value in each field the device choice must reset, so a missed
  // reset shows. The resolution of 1080 has to survive.
  FormatPresetExtended draft = preset(QStringLiteral("mkv"), false, 1080);
  draft.videoCodec = QStringLiteral("h265");
  draft.fpsPreference = QStringLiteral("prefer60");
  draft.autoUseMkvForHighResolution = true;
  const FormatPresetExtended windows = all[5].apply(draft);
  EXPECT_EQ(windows.containerFormat, QStringLiteral("mp4"));
  EXPECT_EQ(windows.videoCodec, QStringLiteral("auto"));
  EXPECT_EQ(windows.fpsPreference, QStringLiteral("auto"));
  EXPECT_FALSE(windows.autoUseMkvForHighResolution);
  EXPECT_EQ(windows.playbackTarget, PlaybackPlatformTarget::windows);
  EXPECT_EQ(windows.maxResolution, 1080);
  // Applied to the result above and not to the draft, so this audio choice has both a resolution
  // of 1080 and a device to clear.
  const FormatPresetExtended flac = all[4].apply(windows);
  EXPECT_TRUE(flac.audioOnly);
  EXPECT_EQ(flac.maxResolution, 0);
  EXPECT_FALSE(flac.playbackTarget.has_value());
  EXPECT_EQ(all[10].apply(windows).playbackTarget, std::nullopt) << "a container clears the device";
}

TEST(PlaylistFormatChoicesTest, LabelsOfPresets) {
  FormatPresetExtended device = preset(QStringLiteral("webm"), false, 720);
  // The container is webm on purpose: the label has to come from the device, giving iOS and not
  // WebM.
  device.playbackTarget = PlaybackPlatformTarget::ios;
  FormatPresetExtended explicitAudio = preset(QStringLiteral("opus"), true);
  // copyWithAudioQuality returns a changed copy, so the result has to be assigned back.
  explicitAudio = explicitAudio.copyWithAudioQuality({AudioQualityIntent::explicitBitrate, 224});
  const struct {
    const char* name;
    FormatPresetExtended preset;
    QString format;
    QString compact;
  } cases[] = {
      {"aac is no audio format here", preset(QStringLiteral("aac"), true), QStringLiteral("MP3"),
       QStringLiteral("MP3 ") + AppLocalizations::homeAdvancedDefaultsAutomatic()},
      {"auto video at best", preset(QStringLiteral("auto"), false), QStringLiteral("MP4"),
       AppLocalizations::youtubePlaylistSurfaceHighestQuality(QStringLiteral("MP4"))},
      {"a device whatever the container", device, QStringLiteral("iOS"), QStringLiteral("iOS 720p")},
      {"an unknown container", preset(QStringLiteral("ogv"), false, 480), QStringLiteral("MP4"), QStringLiteral("MP4 480p")},
      {"an explicit bitrate", explicitAudio, QStringLiteral("OPUS"), QStringLiteral("OPUS 224 kbps")},
  };
  // A resolution of 0 means no limit and gives the highest-quality text, while 480 is appended as
  // "480p". Containers without a label of their own, here aac for audio and ogv for video, fall
  // back to MP3 and MP4.
  for (const auto& c : cases) {
    EXPECT_EQ(playlistFormatLabel(c.preset), c.format) << c.name;
    EXPECT_EQ(playlistCompactLabel(c.preset), c.compact) << c.name;
  }
  EXPECT_EQ(playlistAudioQualityKey({AudioQualityIntent::bestAvailable, std::nullopt}), QStringLiteral("best"));
  EXPECT_EQ(playlistAudioQualityKey({AudioQualityIntent::explicitBitrate, 224}), QStringLiteral("224"));
  // The trailing slash is ignored and the last folder name is shown. A path made of slashes has no
  // such name and comes back unchanged.
  EXPECT_EQ(playlistShortPath(QStringLiteral("/home/me/Videos/")), QStringLiteral("Videos"));
  EXPECT_EQ(playlistShortPath(QStringLiteral("//")), QStringLiteral("//"));
}

class PlaylistPresetSelectorTest : public ::testing::Test {
 protected:
  // The dialogs in these tests have host_ as their parent, so it gets a size and is shown before
  // any of them opens.
  void SetUp() override {
    host_.resize(900, 700);
    host_.show();
  }

  // Finds a part by object name and type; a part with the right name but another type counts as
  // missing too. The name is reported here because callers use the pointer at once.
  template <typename T>
  static T* part(QWidget* dialog, const QString& name) {
    T* found = dialog->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }

  // Outlives the dialogs that a test body keeps on the stack, so they are destroyed before their
  // parent and it never deletes them itself.
  QWidget host_;
};

// The preset fills the draft of its own kind and picks the tab, 1 for audio and 0 for video. The
// other draft starts from defaults, mp4 without a device or mp3.
TEST_F(PlaylistPresetSelectorTest, DraftsStartFromThePresetAndEachTabKeepsItsOwn) {
  FormatPresetExtended m4a = preset(QStringLiteral("m4a"), true);
  PlaylistPresetSelectorDialog audio(m4a, QStringLiteral("/media/Downloads"), {}, &host_);
  EXPECT_EQ(audio.tabIndex(), 1);
  EXPECT_EQ(audio.audioDraft().containerFormat, QStringLiteral("m4a"));
  EXPECT_EQ(audio.videoDraft().containerFormat, QStringLiteral("mp4"));
  EXPECT_FALSE(audio.videoDraft().playbackTarget.has_value());
  EXPECT_TRUE(part<QPushButton>(&audio, QStringLiteral("playlist_preset_audio_format_m4a"))->isChecked());
  EXPECT_TRUE(part<QPushButton>(&audio, QStringLiteral("playlist_preset_video_format_mp4"))->isChecked());
  // The label shows the last folder name, Downloads for /media/Downloads; the second dialog gets
  // an empty path and shows the picker's title instead.
  EXPECT_EQ(part<QLabel>(&audio, QStringLiteral("playlist_preset_save_location_label"))->text(), QStringLiteral("Downloads"));

  FormatPresetExtended ios = preset(QStringLiteral("mp4"), false, 1080);
  ios.playbackTarget = PlaybackPlatformTarget::ios;
  PlaylistPresetSelectorDialog video(ios, QString(), {}, &host_);
  EXPECT_EQ(video.tabIndex(), 0);
  // The preset's container is mp4, yet the iOS chip is the one ticked, because a device takes
  // precedence over the container.
  EXPECT_TRUE(part<QPushButton>(&video, QStringLiteral("playlist_preset_video_format_platform_ios"))->isChecked());
  EXPECT_EQ(part<QLabel>(&video, QStringLiteral("playlist_preset_save_location_label"))->text(),
            AppLocalizations::homePresetSaveLocationPickerTitle());
  part<QPushButton>(&video, QStringLiteral("playlist_preset_video_format_mkv"))->click();
  EXPECT_EQ(video.videoDraft().containerFormat, QStringLiteral("mkv"));
  EXPECT_FALSE(video.videoDraft().playbackTarget.has_value()) << "a container clears the device";
  EXPECT_TRUE(part<QPushButton>(&video, QStringLiteral("playlist_preset_video_format_mkv"))->isChecked());
  part<QPushButton>(&video, QStringLiteral("playlist_preset_video_quality_720"))->click();
  EXPECT_EQ(video.videoDraft().maxResolution, 720);
  // The audio tab is untouched by the video choices.
  EXPECT_EQ(video.audioDraft().maxResolution, 0);
  EXPECT_EQ(video.audioDraft().containerFormat, QStringLiteral("mp3"));

  // An explicit 224 kbps is listed among the bitrates, between 256 and 192.
  FormatPresetExtended odd = preset(QStringLiteral("mp3"), true).copyWithAudioQuality({AudioQualityIntent::explicitBitrate, 224});
  PlaylistPresetSelectorDialog bitrates(odd, QString(), {}, &host_);
  QStringList keys;
  for (QPushButton* chip : bitrates.findChildren<QPushButton*>()) {
    // The prefix is 30 characters long, so mid(30) leaves the key:
    // "playlist_preset_audio_quality_224" becomes "224". The keys follow the order in which the
    // chips were added to their parents.
    if (chip->objectName().startsWith(QStringLiteral("playlist_preset_audio_quality_"))) keys << chip->objectName().mid(30);
  }
  const qsizetype at = keys.indexOf(QStringLiteral("224"));
  // Also stops on -1, when 224 is not listed, before the neighbours are read.
  ASSERT_GT(at, 0);
  EXPECT_EQ(keys[at - 1], QStringLiteral("256"));
  EXPECT_EQ(keys[at + 1], QStringLiteral("192"));
  EXPECT_TRUE(part<QPushButton>(&bitrates, QStringLiteral("playlist_preset_audio_quality_224"))->isChecked());
}

TEST_F(PlaylistPresetSelectorTest, SaveAnswersTheShownTabsDraftWithTheSharedFolder) {
  app::testing::TempDir dir;
  const QString chosen = QDir(dir.path()).filePath(QStringLiteral("Chosen"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  auto asked = std::make_shared<QStringList>();
  // Stands in for the system folder chooser: it notes where it was asked to start and answers with
  // blanks around the path, so that trimming can be seen.
  SaveFolderPicker::PickFolder pick = [asked, chosen](QString initial) -> QCoro::Task<core::Result<QString>> {
    asked->append(initial);
    co_return core::Result<QString>::success(QStringLiteral("  ") + chosen + QStringLiteral("  "));
  };
  // A quality on the video tab, a folder picked there, then saved on the audio tab.
  QCoro::Task<std::optional<FormatPresetExtended>> asking =
      showPlaylistPresetSelector(&host_, dir.path(), preset(QStringLiteral("mp4"), false), pick);
  PlaylistPresetSelectorDialog* dialog = nullptr;
  // The call hands out no pointer to the dialog, so the condition looks it up among the host's
  // children and keeps it once it is visible.
  ASSERT_TRUE(app::testing::runUntil([&] { return (dialog = host_.findChild<PlaylistPresetSelectorDialog*>()) && dialog->isVisible(); }, 30s));
  part<QPushButton>(dialog, QStringLiteral("playlist_preset_video_quality_1080"))->click();
  // A picture is saved only when APP_SHOT_DIR is set; otherwise neither the wait nor the file
  // happens.
  if (const QByteArray shots = qgetenv("APP_SHOT_DIR"); !shots.isEmpty()) {
    QTest::qWait(300);
    dialog->grab().save(QString::fromUtf8(shots) + QStringLiteral("/preset_selector.png"));
  }
  part<QToolButton>(dialog, QStringLiteral("playlist_preset_save_location_button"))->click();
  // The chosen folder arrives through a coroutine, so the test waits for it in the video draft
  // before it changes tabs.
  ASSERT_TRUE(app::testing::runUntil([&] { return dialog->videoDraft().saveLocation.has_value(); }, 30s));
  EXPECT_EQ(*asked, QStringList{dir.path()}) << "the picker starts at the fallback folder, which exists";
  // A real click in the middle of the second tab, so that the tab bar's own handling switches the
  // page.
  QTest::mouseClick(part<QTabBar>(dialog, QStringLiteral("playlist_preset_tabs")), Qt::LeftButton, {},
                    part<QTabBar>(dialog, QStringLiteral("playlist_preset_tabs"))->tabRect(1).center());
  EXPECT_EQ(dialog->tabIndex(), 1);
  part<QPushButton>(dialog, QStringLiteral("playlist_preset_apply_button"))->click();
  // A QCoro task can be moved but not copied, so it is handed over here.
  const std::optional<FormatPresetExtended> answer = app::testing::awaitTask(std::move(asking));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->audioOnly);
  EXPECT_EQ(answer->maxResolution, 0) << "the video tab's quality stays with the video draft";
  // The folder was picked on the video tab and the audio draft is the one returned, so it must
  // have been written to both.
  EXPECT_EQ(answer->saveLocation, chosen) << "the folder is shared, trimmed";

  // Cancel, Escape and a click beside the panel answer nothing.
  const std::function<void(PlaylistPresetSelectorDialog*)> dismissals[] = {
      [](PlaylistPresetSelectorDialog* d) { d->findChild<QPushButton*>(QStringLiteral("playlist_preset_cancel_button"))->click(); },
      [](PlaylistPresetSelectorDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
      [](PlaylistPresetSelectorDialog* d) { QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5)); },
  };
  for (const auto& dismiss : dismissals) {
    // A closed dialog that waits for deleteLater is still a child of the host. Without this step
    // findChild could return the one from the previous pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoro::Task<std::optional<FormatPresetExtended>> again =
        showPlaylistPresetSelector(&host_, QString(), preset(QStringLiteral("mp4"), false));
    PlaylistPresetSelectorDialog* shown = nullptr;
    ASSERT_TRUE(app::testing::runUntil([&] { return (shown = host_.findChild<PlaylistPresetSelectorDialog*>()) && shown->isVisible(); }, 30s));
    dismiss(shown);
    // Nothing at all comes back, which a caller can tell apart from an unchanged preset that was
    // applied.
    EXPECT_FALSE(app::testing::awaitTask(std::move(again)).has_value());
  }
}

}  // namespace
}  // namespace app::home::preset_selector_test
