// The advanced options panel in a real (offscreen) window, driven by keys: the rows in keyboard
// order, a typed time range, a subtitle track and an audio track, each reported to the sheet; the
// controls' roles and states for assistive technology; what shows for which inputs; screenshots.

#include "features/download_views/options/config_preferences_panel.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "features/download_views/options/audio_track_row.h"
#include "features/download_views/options/choice_controls.h"
#include "features/download_views/options/config_preferences_panel_parts.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/download_views/options/range_slider_section.h"
#include "features/download_views/options/subtitle_selection.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

#include <chrono>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// Takes the automatic flag before the name, while SubtitleTrackInfo is filled as code, name, flag,
// so the two orders must not be mixed up when adding tracks.
downloads::SubtitleTrackInfo panelWidgetTrack(const QString& lang, bool automatic, const QString& name) {
  return downloads::SubtitleTrackInfo{lang, name, automatic};
}

// Baseline that the tests copy and then change in one or two fields. The duration of 3725 s is
// 3600 + 120 + 5, shown as 1:02:05, and many expected values below are derived from it.
ConfigPreferencesPanelInputs panelWidgetInputs() {
  ConfigPreferencesPanelInputs in;
  // Subtitles start off while "en" is already the stored language, so switching the section on
  // finds the English chip checked without a further choice.
  in.settings.extras.subtitlesEnabled = false;
  in.settings.extras.subtitlesLanguages = {QStringLiteral("en")};
  in.settings.containerFormatPreference = settings::ContainerFormatPreference::mkv;
  in.interfaceLanguage = QStringLiteral("en");
  in.ffmpegAvailable = false;
  in.showSubtitleOnlyOption = true;
  in.videoInfo.duration = seconds(3725);
  // The bounds are fractional so that a chapter choice shows the cut to whole seconds: 61.5 is
  // reported as 61 and 3000.2 as 3000. The second title carries tags and a right-to-left override
  // to test how outside names are shown.
  in.videoInfo.chapters = {downloads::ChapterInfo{QStringLiteral("Intro"), 0, 61.5},
                           downloads::ChapterInfo{QStringLiteral("<b>Main</b> \u202Epart"), 61.5, 3000.2}};
  in.videoInfo.availableSubtitles = {panelWidgetTrack(QStringLiteral("en"), false, QStringLiteral("English")),
                                     panelWidgetTrack(QStringLiteral("de"), false, QStringLiteral("Deutsch"))};
  // Only "en-orig" counts as the source's own automatic track. The French one gets no place in the
  // keyboard order that the first test expects.
  in.videoInfo.availableAutoSubtitles = {
      panelWidgetTrack(QStringLiteral("en-orig"), true, QStringLiteral("English (Original)")),
      panelWidgetTrack(QStringLiteral("fr"), true, QStringLiteral("French"))};
  // English comes first and is the one flagged as original, so it is the starting choice and one
  // Down key lands on "de".
  in.videoInfo.availableAudioTracks = {downloads::AudioTrack{QStringLiteral("en"), true, {}}, downloads::AudioTrack{QStringLiteral("de"), false, {}},
                                       downloads::AudioTrack{QStringLiteral("es"), false, {}}};
  return in;
}

// Holds one panel at a time and collects each report it sends, in order. GoogleTest builds a new
// fixture for each test, so the list starts empty there, but showPanel does not clear it: a test
// that shows several panels keeps the earlier reports.
class ConfigPreferencesPanelTest : public ::testing::Test {
 protected:
  // Theme and language are shared by the whole process and must be set before a panel is built, as
  // the expected texts are English.
  void SetUp() override {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  }

  void TearDown() override {
    // The window goes first, so no panel is alive while language and theme change. It also has to
    // go before the members are destroyed: reports_ is declared after window_ and would be
    // destroyed earlier, while the panel's callback still refers to it.
    window_.reset();
    // The screenshot test ends in Arabic, right to left and dark, and others switch the focus ring
    // off, so the shared state is put back for whichever test runs next.
    qApp->setLayoutDirection(Qt::LeftToRight);
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    controls::FocusVisible::instance().setKeyboard(true);
  }

  // Builds a fresh window and panel, destroying the former ones, so pointers taken from an earlier
  // panel are dead after this call. It returns void because ASSERT_TRUE can only be used in a
  // function without a result.
  void showPanel(ConfigPreferencesPanelInputs inputs = panelWidgetInputs()) {
    window_ = std::make_unique<QScrollArea>();
    window_->setWidgetResizable(true);
    // The frame is the test's, not a stop of the panel's keyboard order.
    window_->setFocusPolicy(Qt::NoFocus);
    // The callback appends to the fixture's list, so a test sees both the content of a report and
    // how many were sent.
    panel_ = new ConfigPreferencesPanel(std::move(inputs), [this](const PreferencesOverrides& o) { reports_.append(o); });
    // The scroll area takes ownership of the panel, which is why panel_ stays a plain pointer and
    // is not deleted anywhere.
    window_->setWidget(panel_);
    window_->resize(560, 1200);
    window_->show();
    // Focus and visibility checks depend on a window that is really shown. It must also be the
    // active one, since QApplication::focusWidget() returns null without an active window and the
    // key helpers send to that widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QApplication::setActiveWindow(window_.get());
    testing::runFor(20ms);
  }

  // Looks a control up by object name at any depth. It uses EXPECT_NE because ASSERT cannot be
  // used where a value is returned; a missing name is written to the log and null comes back.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    T* found = panel_->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }

  // An empty string means that nothing has focus or that the focused widget has no object name.
  static QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? w->objectName() : QString();
  }

  // Presses Tab until the named control has focus; false after `limit` presses.
  bool tabTo(const QString& name, int limit = 60) {
    // The name is checked before each press, so a control that already has focus costs no Tab. The
    // check after the loop covers the last press. Because the order wraps around, controls before
    // the current one are reached too.
    for (int i = 0; i < limit; ++i) {
      if (focusName() == name) return true;
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return focusName() == name;
  }

  // Asks for the focus widget on each call, so a key following a Tab goes to the newly focused
  // control.
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, modifiers);
  }

  std::unique_ptr<QScrollArea> window_;
  // Borrowed from window_; valid until the next showPanel or TearDown.
  ConfigPreferencesPanel* panel_ = nullptr;
  QList<PreferencesOverrides> reports_;
};

// One continuous session: each step builds on the state left by the one before, and the last block
// checks that the choices made along the way are all still there. Steps cannot be reordered
// without changing the expected values.
TEST_F(ConfigPreferencesPanelTest, KeyboardOnlyTabsThroughTheRowsAndEveryChoiceIsReported) {
  showPanel();
  // The focus ring checks below need keyboard mode, which is global and could have been left off.
  controls::FocusVisible::instance().setKeyboard(true);
  find(QStringLiteral("config-audio-language-field"))->setFocus(Qt::TabFocusReason);

  // The rows in the order they show.
  QStringList order;
  // Eight names are read with seven Tabs between them. The eighth is the first again, which shows
  // that the order closes on itself and that the contents of closed sections are not stops.
  for (int i = 0; i < 8; ++i) {
    order.append(focusName());
    if (i < 7) key(Qt::Key_Tab);
  }
  const QStringList expected{QStringLiteral("config-audio-language-field"),
                             QStringLiteral("config-section-time-range-header"),
                             QStringLiteral("config-section-time-range-toggle"),
                             QStringLiteral("config-section-format-header"),
                             QStringLiteral("config-section-extras-header"),
                             QStringLiteral("config-section-subtitles-header"),
                             QStringLiteral("config-section-subtitles-toggle"),
                             QStringLiteral("config-audio-language-field")};
  // Joined into one string each, so a failure prints both complete orders next to each other.
  EXPECT_EQ(order.join(u' ').toStdString(), expected.join(u' ').toStdString());
  EXPECT_TRUE(reports_.isEmpty()) << "moving focus changes nothing";

  // Audio track: the next entry, by arrow key on the closed drop-down.
  ASSERT_EQ(focusName(), QStringLiteral("config-audio-language-field"));
  key(Qt::Key_Down);
  ASSERT_FALSE(reports_.isEmpty());
  EXPECT_EQ(reports_.last().audioTrackCode, QStringLiteral("de"));

  // Time range: Space on the toggle opens the section; type both ends.
  ASSERT_TRUE(tabTo(QStringLiteral("config-section-time-range-toggle")));
  auto* pill = find<AccessibleTapTarget>(QStringLiteral("config-section-time-range-toggle"));
  EXPECT_TRUE(pill->showFocusHighlight());
  // Switching the section on already reports a range, the full one from 0 to 3725 s, before
  // anything is typed.
  key(Qt::Key_Space);
  EXPECT_TRUE(panel_->timeRangeSection()->isOpen());
  EXPECT_EQ(reports_.last().startTime, seconds(0));
  EXPECT_EQ(reports_.last().endTime, seconds(3725));
  ASSERT_TRUE(tabTo(QStringLiteral("config-time-start")));
  // Selects the existing text so that the first typed character replaces it instead of adding to
  // it.
  key(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1:2x0"));  // the letter is dropped
  // 1:20 is 60 + 20 = 80 s. The field still shows the text as typed, since the zero in front is
  // added only on leaving.
  EXPECT_EQ(panel_->timeRange()->startField()->text(), QStringLiteral("1:20"));
  EXPECT_EQ(reports_.last().startTime, seconds(80)) << "a valid typed start counts at once";
  key(Qt::Key_Tab);
  ASSERT_EQ(focusName(), QStringLiteral("config-time-end"));
  EXPECT_EQ(panel_->timeRange()->startField()->text(), QStringLiteral("01:20")) << "rewritten on leaving";
  key(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("10:5"));
  // Return settles the text without moving focus: "10:5" is read as 10 minutes and 5 seconds, 605
  // s, and rewritten as 10:05.
  key(Qt::Key_Return);
  EXPECT_EQ(panel_->timeRange()->endField()->text(), QStringLiteral("10:05"));
  EXPECT_EQ(reports_.last().endTime, seconds(605));
  // Slider and length line follow the typed values: 605 - 80 = 525 s, which is 08:45.
  EXPECT_EQ(panel_->timeRange()->slider()->startValue(), 80);
  EXPECT_EQ(panel_->timeRange()->slider()->endValue(), 605);
  EXPECT_EQ(panel_->timeRange()->lengthLine()->text(), QStringLiteral("08:45 of 1:02:05 selected"));

  // The end thumb by keys: one division (one second here) per arrow.
  panel_->timeRange()->slider()->endThumb()->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Right);
  EXPECT_EQ(reports_.last().endTime, seconds(606));
  EXPECT_EQ(panel_->timeRange()->endField()->text(), QStringLiteral("10:06"));

  // The chapter chips follow the end field.
  panel_->timeRange()->endField()->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Tab);
  EXPECT_EQ(focusName(), QStringLiteral("config-chapter-0"));

  // Subtitles: switch on; its rows in showing order; then Space, Enter and Space on the German chip.
  ASSERT_TRUE(tabTo(QStringLiteral("config-section-subtitles-toggle")));
  // The toggle both enables subtitles and opens the section, so its rows become Tab stops.
  key(Qt::Key_Space);
  EXPECT_TRUE(reports_.last().subtitlesEnabled);
  QStringList rows;
  for (int i = 0; i < 6; ++i) {
    key(Qt::Key_Tab);
    rows.append(focusName());
  }
  const QStringList expectedRows{QStringLiteral("config-subtitle-manual-en"), QStringLiteral("config-subtitle-manual-de"),
                                 QStringLiteral("config-subtitle-auto-en-orig"), QStringLiteral("config-subtitle-include-auto"),
                                 QStringLiteral("config-subtitle-format-field"), QStringLiteral("config-subtitle-only")};
  EXPECT_EQ(rows.join(u' ').toStdString(), expectedRows.join(u' ').toStdString());
  // Focus is on the last subtitle row here, so this goes once around the panel to reach a chip
  // that lies before it.
  ASSERT_TRUE(tabTo(QStringLiteral("config-subtitle-manual-de")));
  auto* chip = find<SelectableChip>(QStringLiteral("config-subtitle-manual-de"));
  EXPECT_TRUE(chip->showFocusHighlight());
  // Choosing German replaces the stored English: the list holds one language, not two. Enter on a
  // checked chip clears it and leaves the list empty, and the third key chooses it again without
  // bringing English back.
  key(Qt::Key_Space);
  EXPECT_TRUE(chip->isChecked());
  EXPECT_EQ(reports_.last().subtitlesLanguages, QStringList{QStringLiteral("de")});
  key(Qt::Key_Enter);
  EXPECT_FALSE(chip->isChecked());
  EXPECT_TRUE(reports_.last().subtitlesLanguages.isEmpty());
  key(Qt::Key_Space);
  EXPECT_FALSE(find<SelectableChip>(QStringLiteral("config-subtitle-manual-en"))->isChecked());

  // A pointer press hides the ring; the choice stays.
  controls::FocusVisible::instance().setKeyboard(false);
  EXPECT_FALSE(chip->showFocusHighlight());

  // The state asked for directly must equal the last report, so the sheet may use either one.
  const PreferencesOverrides last = panel_->currentState();
  EXPECT_EQ(last, reports_.last());
  EXPECT_EQ(last.audioTrackCode, QStringLiteral("de"));
  EXPECT_EQ(last.startTime, seconds(80));
  EXPECT_EQ(last.endTime, seconds(606));
  EXPECT_EQ(last.subtitlesLanguages, QStringList{QStringLiteral("de")});
  // The field is optional: false says that an uploaded track is chosen, which is different from no
  // value at all.
  EXPECT_EQ(last.subtitleIsAutoGenerated, false);
}

// Checks through Qt's accessibility interfaces what a screen reader would be told, and that
// actions and values set from there reach the reports like keys and clicks do.
TEST_F(ConfigPreferencesPanelTest, ControlsAreOneNodeEachWithTheirRoleAndState) {
  showPanel();
  // Both helpers ask for the interface at each call, so a state read after an action is the
  // current one and not a copy from before. They need an object that has an accessible interface.
  auto role = [](QObject* o) { return QAccessible::queryAccessibleInterface(o)->role(); };
  auto state = [](QObject* o) { return QAccessible::queryAccessibleInterface(o)->state(); };

  auto* pill = find<AccessibleTapTarget>(QStringLiteral("config-section-subtitles-toggle"));
  QAccessibleInterface* pillNode = QAccessible::queryAccessibleInterface(pill);
  ASSERT_NE(pillNode, nullptr);
  EXPECT_EQ(pillNode->role(), QAccessible::CheckBox);
  EXPECT_EQ(pillNode->text(QAccessible::Name), QStringLiteral("Subtitles"));
  EXPECT_TRUE(pillNode->state().checkable);
  EXPECT_FALSE(pillNode->state().checked);
  // Assistive technology's own action switches it like a key would.
  pillNode->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(state(pill).checked);
  EXPECT_TRUE(reports_.last().subtitlesEnabled);

  auto* chip = find<SelectableChip>(QStringLiteral("config-subtitle-manual-en"));
  EXPECT_EQ(role(chip), QAccessible::RadioButton);
  EXPECT_TRUE(state(chip).checked) << "the settings' language starts chosen";
  // The accessible name joins the track's name and its code, which tells apart tracks that share a
  // name.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(chip)->text(QAccessible::Name), QStringLiteral("English (en)"));
  EXPECT_FALSE(state(find<SelectableChip>(QStringLiteral("config-subtitle-manual-de"))).checked);

  // An opening header is a button with an expanded or collapsed state, whereas the section's
  // toggle is a check box.
  auto* formatHeader = find<AccessibleTapTarget>(QStringLiteral("config-section-format-header"));
  EXPECT_EQ(role(formatHeader), QAccessible::Button);
  EXPECT_TRUE(state(formatHeader).expandable);
  EXPECT_TRUE(state(formatHeader).collapsed);
  formatHeader->activate();
  EXPECT_TRUE(state(formatHeader).expanded);
  auto* include = find<CheckRow>(QStringLiteral("config-subtitle-include-auto"));
  EXPECT_EQ(role(include), QAccessible::CheckBox);
  QTest::mouseClick(include, Qt::LeftButton);
  EXPECT_TRUE(state(include).checked);
  EXPECT_TRUE(reports_.last().includeAutoSubs);

  // The section has to be on before its chapter chips and thumbs can be used.
  find<AccessibleTapTarget>(QStringLiteral("config-section-time-range-toggle"))->activate();
  auto* chapter = find<SelectableChip>(QStringLiteral("config-chapter-1"));
  // The same chip class serves two purposes: a language chip is a radio button with a checked
  // state, while a chapter chip is a plain button that sets a range and stays uncheckable.
  EXPECT_EQ(role(chapter), QAccessible::Button);
  EXPECT_FALSE(state(chapter).checkable);
  // Markup stays text and direction controls are dropped from outside names.
  EXPECT_EQ(chapter->label(), QStringLiteral("<b>Main</b> part"));
  QTest::mouseClick(chapter, Qt::LeftButton);
  EXPECT_EQ(reports_.last().startTime, seconds(61));
  EXPECT_EQ(reports_.last().endTime, seconds(3000));

  RangeSliderThumb* thumb = panel_->timeRange()->slider()->startThumb();
  QAccessibleInterface* thumbNode = QAccessible::queryAccessibleInterface(thumb);
  EXPECT_EQ(thumbNode->role(), QAccessible::Slider);
  // The value is spoken as a time, 61 s as 01:01, although the value interface below takes plain
  // seconds as a number.
  EXPECT_EQ(thumbNode->text(QAccessible::Value), QStringLiteral("01:01"));
  thumbNode->valueInterface()->setCurrentValue(90.0);
  EXPECT_EQ(reports_.last().startTime, seconds(90));
}

// Opening or closing a section is no choice, so it must not reach the sheet as a report.
TEST_F(ConfigPreferencesPanelTest, OpeningSectionsReportsNothingAndAnOffSectionStaysClosed) {
  showPanel();
  auto* header = find<AccessibleTapTarget>(QStringLiteral("config-section-format-header"));
  QTest::mouseClick(header, Qt::LeftButton);
  EXPECT_TRUE(panel_->formatSection()->isOpen());
  QTest::mouseClick(header, Qt::LeftButton);
  EXPECT_FALSE(panel_->formatSection()->isOpen());
  QTest::mouseClick(find(QStringLiteral("config-section-time-range-header")), Qt::LeftButton);
  EXPECT_FALSE(panel_->timeRangeSection()->isOpen()) << "the toggle is off";
  EXPECT_TRUE(reports_.isEmpty());

  // The sheet's container: codecs follow silently and the drop-down offers the new list.
  auto* video = find<PanelDropdown>(QStringLiteral("config-video-codec"));
  // QComboBox emits activated only for a user's pick, not for setCurrentIndex, so the signal is
  // emitted by hand to stand for that pick.
  video->combo()->setCurrentIndex(video->combo()->findData(static_cast<int>(settings::VideoCodecPreference::vp9)));
  Q_EMIT video->combo()->activated(video->combo()->currentIndex());
  ASSERT_EQ(reports_.size(), 1);
  // The mp4 list has no vp9, so the choice falls back to auto_. No second report is sent for this;
  // the caller reads the new codec from currentState(). The three entries left are auto_, h264 and
  // h265.
  panel_->setContainerFormat(settings::ContainerFormatPreference::mp4);
  EXPECT_EQ(reports_.size(), 1);
  EXPECT_EQ(panel_->currentState().videoCodec, settings::VideoCodecPreference::auto_);
  EXPECT_EQ(video->combo()->count(), 3);
  EXPECT_EQ(video->value().toInt(), static_cast<int>(settings::VideoCodecPreference::auto_));
}

// What typing does in the fields: characters other than digits and ":" never arrive, and a text
// that is no valid time is put back on leaving.
TEST_F(ConfigPreferencesPanelTest, TypedTimesEndInTheirValueOrARefusal) {
  // Each row gives the text at three moments: as typed, as reported while focus is still in the
  // field, and as rewritten after leaving. An empty reported value means the typed text was
  // refused and the section's full range still stands.
  struct Case {
    const char* typed;
    bool startField;
    const char* shownWhileTyping;
    std::optional<qint64> reported;  // seconds, when the typed text was taken
    const char* shownAfterLeaving;
  };
  // The field filters before the parser reads: a sign is dropped and Arabic-Indic digits become
  // ASCII ones, both of which the parser itself would refuse. "45" is refused because a time needs
  // at least one colon.
  const Case cases[] = {
      {"-1:10", true, "1:10", 70, "01:10"},  // the sign is dropped as it is typed
      // Each keystroke is read: "1:2:3" on the way was a valid start, the fourth part is not.
      {"1:2:3:4", true, "1:2:3:4", 3723, "1:02:03"},
      {"45", true, "45", std::nullopt, "00:00"},
      {"99999:00", true, "99999:00", std::nullopt, "00:00"},  // past the end of a 1:02:05 video
      {"\u0661:\u0660\u0665", true, "1:05", 65, "01:05"},  // Arabic-Indic digits
      {"1:02:05", false, "1:02:05", 3725, "1:02:05"},  // the end may equal the duration
      {"1:02:06", false, "1:02:06", 3720, "1:02:00"},  // "1:02:0" on the way was valid
      {"30:00", false, "30:00", 1800, "30:00"},
  };
  for (const Case& c : cases) {
    showPanel();
    // The list survives showPanel, so the reports of the previous row are removed here.
    reports_.clear();
    // Switching on sends a first report with the full range. That is why last() is valid below
    // even when the typed text is refused.
    find<AccessibleTapTarget>(QStringLiteral("config-section-time-range-toggle"))->activate();
    QLineEdit* field = c.startField ? panel_->timeRange()->startField() : panel_->timeRange()->endField();
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    // Key by key, as a keyboard would send them (Qt Test's own clicks know only ASCII keys).
    for (const QChar ch : QString::fromUtf8(c.typed)) {
      // The key code is left unknown because the line edit inserts the event's text. sendEvent
      // delivers at once, so the events can live on the stack.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(field, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(field, &release);
    }
    EXPECT_EQ(field->text(), QString::fromUtf8(c.shownWhileTyping)) << c.typed;
    // Read before the Tab, so it proves that a value counts while typing and not only on leaving.
    const std::optional<downloads::Duration> reported = c.startField ? reports_.last().startTime : reports_.last().endTime;
    if (c.reported) {
      EXPECT_EQ(reported, seconds(*c.reported)) << c.typed;
    } else {
      EXPECT_EQ(reported, c.startField ? seconds(0) : seconds(3725)) << c.typed;
    }
    // Leaving rewrites the field from the value held: "1:2:3:4" becomes 1:02:03, the last valid
    // start on the way, and "45" becomes 00:00.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(field->text(), QString::fromUtf8(c.shownAfterLeaving)) << c.typed;
  }
}

// Subtitles-only makes no sense without subtitles, so switching them off clears both. They must
// arrive in one report, or the sheet would briefly see subtitles-only with subtitles off.
TEST_F(ConfigPreferencesPanelTest, SubtitlesOffTurnsSubtitlesOnlyOffInOneReport) {
  ConfigPreferencesPanelInputs in = panelWidgetInputs();
  in.settings.extras.subtitlesEnabled = true;
  showPanel(in);
  find<AccessibleTapTarget>(QStringLiteral("config-section-subtitles-header"))->activate();
  QTest::mouseClick(find(QStringLiteral("config-subtitle-only")), Qt::LeftButton);
  // Exactly one report, since opening the section by its header sends none.
  ASSERT_EQ(reports_.size(), 1);
  EXPECT_TRUE(reports_.last().subtitleOnly);
  find<AccessibleTapTarget>(QStringLiteral("config-section-subtitles-toggle"))->activate();
  ASSERT_EQ(reports_.size(), 2);
  EXPECT_FALSE(reports_.last().subtitlesEnabled);
  EXPECT_FALSE(reports_.last().subtitleOnly);
  EXPECT_FALSE(panel_->subtitlesSection()->isOpen());
  // Back on: the section opens and subtitles-only stays off.
  find<AccessibleTapTarget>(QStringLiteral("config-section-subtitles-toggle"))->activate();
  EXPECT_TRUE(panel_->subtitlesSection()->isOpen());
  EXPECT_FALSE(reports_.last().subtitleOnly);
}

TEST_F(ConfigPreferencesPanelTest, InputsDecideWhichSectionsShow) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the baseline, so rows do not affect each other.
    std::function<void(ConfigPreferencesPanelInputs&)> change;
    bool audioRow, timeRange, format, subtitles;
  };
  // Each input removes its own part: an audio file has no format or subtitle section, a missing
  // duration removes the time range, and an empty track list removes the audio row.
  const Case cases[] = {
      {"everything", [](ConfigPreferencesPanelInputs&) {}, true, true, true, true},
      {"audio file", [](ConfigPreferencesPanelInputs& in) { in.fileType = settings::DownloadFileType::audio; }, true, true,
       false, false},
      {"playback target", [](ConfigPreferencesPanelInputs& in) { in.showFormatSection = false; }, true, true, false, true},
      {"no duration, no tracks",
       [](ConfigPreferencesPanelInputs& in) {
         in.videoInfo.duration.reset();
         in.videoInfo.availableAudioTracks.clear();
       },
       false, false, true, true},
  };
  for (const Case& c : cases) {
    ConfigPreferencesPanelInputs in = panelWidgetInputs();
    c.change(in);
    showPanel(in);
    // isVisible() is true only if the parents are shown as well, so these checks need the real
    // window from showPanel.
    EXPECT_EQ(panel_->audioTrackRow()->isVisible(), c.audioRow) << c.name;
    EXPECT_EQ(panel_->timeRangeSection()->isVisible(), c.timeRange) << c.name;
    EXPECT_EQ(panel_->formatSection()->isVisible(), c.format) << c.name;
    EXPECT_EQ(panel_->subtitlesSection()->isVisible(), c.subtitles) << c.name;
  }
}

// Durations at the edges: the section, its slider and its divisions.
TEST_F(ConfigPreferencesPanelTest, TheSliderFollowsTheDuration) {
  struct Case {
    std::optional<downloads::Duration> duration;
    bool section;
    bool slider;
    int divisions;
  };
  // A duration below one whole second keeps the section but has no slider. From there on there is
  // one division per second up to 10000: 30 s gives 30, while 20000 s is capped and moves 2 s per
  // step. The 10^7 s row must stay last, as the checks after the loop use its panel.
  const Case cases[] = {
      {std::nullopt, false, false, 0}, {seconds(0), true, false, 0},           {std::chrono::milliseconds(900), true, false, 0},
      {seconds(30), true, true, 30},   {seconds(20000), true, true, 10000}, {seconds(10'000'000), true, true, 10000},
  };
  for (const Case& c : cases) {
    ConfigPreferencesPanelInputs in = panelWidgetInputs();
    in.videoInfo.duration = c.duration;
    showPanel(in);
    EXPECT_EQ(panel_->timeRangeSection()->isVisible(), c.section);
    // Without a duration there is no toggle to press, so the remaining checks do not apply.
    if (!c.section) continue;
    find<AccessibleTapTarget>(QStringLiteral("config-section-time-range-toggle"))->activate();
    EXPECT_EQ(panel_->timeRange()->slider()->isVisible(), c.slider);
    // The typed fields remain even where the slider is hidden.
    EXPECT_TRUE(panel_->timeRange()->startField()->isVisible());
    if (c.slider) EXPECT_EQ(panel_->timeRange()->slider()->divisions(), c.divisions);
  }
  // 10^7 s moves in steps of 1000 s: a press on End and one step back.
  RangeSliderThumb* end = panel_->timeRange()->slider()->endThumb();
  end->setFocus();
  QTest::keyClick(end, Qt::Key_Left);
  // 10,000,000 - 1,000 = 9,999,000 s.
  EXPECT_EQ(reports_.last().endTime, seconds(9'999'000));
  // A typed start far inside the long video is taken.
  QLineEdit* start = panel_->timeRange()->startField();
  start->setFocus();
  start->selectAll();
  QTest::keyClicks(start, QStringLiteral("99999:00"));
  // 99999 x 60 = 5,999,940 s, which is no multiple of 1000: typed times are not rounded to the
  // slider's steps. The same text is refused for the 1:02:05 video.
  EXPECT_EQ(reports_.last().startTime, seconds(5'999'940));
}

TEST_F(ConfigPreferencesPanelTest, ALongGroupShowsFourteenChipsUntilOpened) {
  ConfigPreferencesPanelInputs in = panelWidgetInputs();
  in.settings.extras.subtitlesEnabled = true;
  // The eighteenth of the twenty tracks, so in list order it would fall outside the first fourteen
  // chips.
  in.settings.extras.subtitlesLanguages = {QStringLiteral("l17")};
  in.videoInfo.availableSubtitles.clear();
  for (int i = 0; i < 20; ++i) {
    in.videoInfo.availableSubtitles.append(panelWidgetTrack(QStringLiteral("l%1").arg(i), false, QStringLiteral("Lang %1").arg(i)));
  }
  showPanel(in);
  QTest::mouseClick(find(QStringLiteral("config-section-subtitles-header")), Qt::LeftButton);
  SubtitleTrackGroup* group = panel_->subtitles()->uploadedGroup();
  QList<SelectableChip*> chips = group->shownChips();
  // The chosen track is moved to the front so that it stays visible in the short list. The pill
  // counts the hidden rest, 20 - 14 = 6.
  ASSERT_EQ(chips.size(), 14);
  EXPECT_EQ(chips.first()->objectName(), QStringLiteral("config-subtitle-manual-l17"));
  EXPECT_TRUE(chips.first()->isChecked());
  EXPECT_EQ(group->badge()->count(), 1);
  EXPECT_EQ(group->showMorePill()->label(), QStringLiteral("Show all languages (6)"));
  // Showing all languages changes only the view, so the report list is still empty at the end.
  group->showMorePill()->activate();
  EXPECT_EQ(group->shownChips().size(), 20);
  EXPECT_EQ(group->showMorePill()->label(), QStringLiteral("Show fewer languages"));
  EXPECT_TRUE(reports_.isEmpty());
}

TEST_F(ConfigPreferencesPanelTest, TheAudioRowMarksTheOriginalAndFallsBackToTheFirstTrack) {
  ConfigPreferencesPanelInputs in = panelWidgetInputs();
  // No track has this code, so the choice falls through to the source's own audio, the English
  // track.
  in.preferredAudioTrackCode = QStringLiteral("zz");
  in.preferSourceAudio = true;
  showPanel(in);
  QComboBox* combo = panel_->audioTrackRow()->dropdown()->combo();
  EXPECT_EQ(combo->currentData().toString(), QStringLiteral("en"));
  EXPECT_TRUE(combo->itemText(0).endsWith(QStringLiteral("(original)")));
  // The entry's default data is the language code; the next role holds an identifier for that
  // entry.
  EXPECT_EQ(combo->itemData(1, Qt::UserRole + 1).toString(), QStringLiteral("config-audio-track-de"));
  EXPECT_EQ(panel_->audioTrackRow()->hint()->text(), l10n::translate(QStringLiteral("configDialog.audioLanguageHintOriginal")));
  // A link whose only track is dubbed.
  in.videoInfo.availableAudioTracks = {downloads::AudioTrack{QStringLiteral("de"), false, {}}};
  // New inputs on a live panel choose the track again. The state changes to "de" without a report,
  // as it was no choice of the user.
  panel_->setInputs(in);
  EXPECT_EQ(panel_->currentState().audioTrackCode, QStringLiteral("de"));
  EXPECT_EQ(panel_->audioTrackRow()->hint()->text(), l10n::translate(QStringLiteral("configDialog.audioLanguageHintDubbed")));
  EXPECT_TRUE(reports_.isEmpty());
}

// Writes four pictures, one for each mix of theme and language. Only saving is checked; the
// pictures are not compared with anything.
TEST_F(ConfigPreferencesPanelTest, ScreenshotsLightDarkLeftToRightAndArabic) {
  const QDir dir(testing::screenshotDirectory());
  ASSERT_TRUE(dir.mkpath(QStringLiteral("download_options")));
  for (const bool dark : {false, true}) {
    for (const bool arabic : {false, true}) {
      // Theme, language and direction are set before showPanel so that the panel is built with
      // them. Direction is set separately from the language.
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu),
                             false);
      l10n::LocalizationLayer::instance().loadLanguage(arabic ? QStringLiteral("ar") : QStringLiteral("en"));
      qApp->setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
      ConfigPreferencesPanelInputs in = panelWidgetInputs();
      in.settings.extras.subtitlesEnabled = true;
      in.settings.extras.embedMetadata = false;
      in.settings.extras.includeAutoSubs = true;
      showPanel(in);
      find<AccessibleTapTarget>(QStringLiteral("config-section-time-range-toggle"))->activate();
      find<AccessibleTapTarget>(QStringLiteral("config-section-format-header"))->activate();
      find<AccessibleTapTarget>(QStringLiteral("config-section-subtitles-header"))->activate();
      // Sets the range to the first chapter, so the pictures show a partial selection.
      find<SelectableChip>(QStringLiteral("config-chapter-0"))->activate();
      controls::FocusVisible::instance().setKeyboard(true);
      find(QStringLiteral("config-subtitle-manual-de"))->setFocus(Qt::TabFocusReason);
      // The opened sections need time to lay out before sizeHint() gives their full height. The
      // second wait lets the resized window settle before it is grabbed.
      testing::runFor(50ms);
      // Makes the window as tall as its content, so the picture holds the whole panel without
      // scrolling.
      window_->resize(560, panel_->sizeHint().height() + 4);
      testing::runFor(50ms);
      const QString name = QStringLiteral("download_options/config-panel-%1-%2.png")
                               .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                    arabic ? QStringLiteral("ar") : QStringLiteral("ltr"));
      EXPECT_TRUE(window_->grab().save(dir.filePath(name))) << name.toStdString();
    }
  }
}

}  // namespace
}  // namespace app::download_views
