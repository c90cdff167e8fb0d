// The advanced options panel's cost of one selection change with a large analysis: 300 qualities
// and 200 subtitle tracks, every group open (all chips shown). A change is the user's choice, the
// report to the sheet and the redraw that follows, measured until the event loop is idle again.
// Goal: at most 8 ms per change. The panel's first frame is measured too, for reference.

#include "dialogs_bench_application.h"
#include "features/download_views/options/audio_track_row.h"
#include "features/download_views/options/choice_controls.h"
#include "features/download_views/options/config_preferences_panel.h"
#include "features/download_views/options/config_preferences_panel_parts.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/download_views/options/range_slider_section.h"
#include "features/download_views/options/subtitle_selection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QScrollArea>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>

namespace {

using namespace app::downloads;
using namespace app::download_views;

using app::bench::configBenchApplication;
using app::bench::configBenchSettle;

ConfigPreferencesPanelInputs configBenchInputs() {
  ConfigPreferencesPanelInputs in;
  in.interfaceLanguage = QStringLiteral("en");
  in.settings.extras.subtitlesEnabled = true;
  in.settings.extras.includeAutoSubs = true;
  in.settings.extras.subtitlesLanguages = {QStringLiteral("l0")};
  in.showSubtitleOnlyOption = true;
  in.ffmpegAvailable = true;
  VideoInfo& info = in.videoInfo;
  info.duration = std::chrono::seconds(7200);
  static const int heights[] = {144, 240, 360, 480, 720, 1080, 1440, 2160};
  for (int i = 0; i < 300; ++i) {
    Quality q;
    q.qualityText = QStringLiteral("%1p").arg(heights[i % 8]);
    q.encryptedUrl = QStringLiteral("ytdlp:raw:%1").arg(i);
    q.filesizeBytes = 1'000'000LL * (i + 1);
    info.availableQualities.append(q);
  }
  for (int i = 0; i < 100; ++i) {
    info.availableSubtitles.append(SubtitleTrackInfo{QStringLiteral("l%1").arg(i), QStringLiteral("Language %1").arg(i), false});
  }
  info.availableAutoSubtitles.append(SubtitleTrackInfo{QStringLiteral("en-orig"), QStringLiteral("English (Original)"), true});
  for (int i = 1; i < 100; ++i) {
    info.availableAutoSubtitles.append(SubtitleTrackInfo{QStringLiteral("a%1").arg(i), QStringLiteral("Auto %1").arg(i), true});
  }
  for (int i = 0; i < 12; ++i) info.chapters.append(ChapterInfo{QStringLiteral("Chapter %1").arg(i), i * 600.0, (i + 1) * 600.0});
  info.availableAudioTracks = {AudioTrack{QStringLiteral("en"), true, {}}, AudioTrack{QStringLiteral("de"), false, {}},
                               AudioTrack{QStringLiteral("fr"), false, {}}};
  return in;
}

struct ConfigBenchPanel {
  std::unique_ptr<QScrollArea> window;
  ConfigPreferencesPanel* panel = nullptr;
  int reports = 0;
};

ConfigBenchPanel configBenchShow() {
  configBenchApplication();
  ConfigBenchPanel shown;
  shown.window = std::make_unique<QScrollArea>();
  shown.window->setWidgetResizable(true);
  shown.panel = new ConfigPreferencesPanel(configBenchInputs(), [&r = shown.reports](const PreferencesOverrides&) { ++r; });
  shown.window->setWidget(shown.panel);
  shown.window->resize(560, 900);
  shown.window->show();
  configBenchSettle();
  return shown;
}

// Opens every section and every long subtitle group, so the change redraws the most chips.
void configBenchOpenAll(ConfigPreferencesPanel* panel) {
  panel->timeRangeSection()->pill()->activate();
  panel->subtitlesSection()->header()->activate();
  for (SubtitleTrackGroup* group :
       {panel->subtitles()->uploadedGroup(), panel->subtitles()->captionsGroup(), panel->subtitles()->translatedGroup()}) {
    if (group->showMorePill()->isVisible()) group->showMorePill()->activate();
  }
  configBenchSettle();
}

// Times `change(i)` for the i-th iteration until the event loop is idle again; `prepare(i)`, when
// given, runs outside the clock. Reports the mean in change_ms.
void configBenchTimeChanges(benchmark::State& state, const std::function<void(int)>& change,
                            const std::function<void(int)>& prepare = {}) {
  int i = 0;
  double total = 0;
  for (auto _ : state) {
    if (prepare) prepare(i);
    QElapsedTimer clock;
    clock.start();
    change(i);
    configBenchSettle();
    total += clock.nsecsElapsed();
    ++i;
  }
  state.counters["change_ms"] = total / 1e6 / static_cast<double>(state.iterations());
}

// Counts what was drawn, so a number is known to include the redraw.
class ConfigBenchPaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

void configBenchWatchPaints(QWidget* root, ConfigBenchPaintCounter& counter) {
  root->installEventFilter(&counter);
  for (QWidget* w : root->findChildren<QWidget*>()) w->installEventFilter(&counter);
}

void BM_SubtitleChipSelectionChange(benchmark::State& state) {
  ConfigBenchPanel shown = configBenchShow();
  configBenchOpenAll(shown.panel);
  const QList<SelectableChip*> chips = shown.panel->subtitles()->uploadedGroup()->shownChips();
  const QList<SelectableChip*> autos = shown.panel->subtitles()->translatedGroup()->shownChips();
  ConfigBenchPaintCounter paints;
  configBenchWatchPaints(shown.panel, paints);
  // Alternate between an uploaded and a translated track: every group's chips change state.
  configBenchTimeChanges(state, [&](int i) {
    SelectableChip* chip = (i % 2 == 0) ? chips.value(50 + i % 40) : autos.value(10 + i % 40);
    chip->activate();
  });
  state.counters["chips_shown"] = chips.size() + autos.size();
  state.counters["paints_per_change"] = paints.paints / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(shown.reports);
}
BENCHMARK(BM_SubtitleChipSelectionChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The groups as they open: 14 chips each, the chosen one moved to the front, so every change
// lays the groups out again and puts the keyboard order back.
void BM_SubtitleChipChangeInClosedGroups(benchmark::State& state) {
  ConfigBenchPanel shown = configBenchShow();
  shown.panel->subtitlesSection()->header()->activate();
  configBenchSettle();
  SubtitleTrackGroup* uploaded = shown.panel->subtitles()->uploadedGroup();
  SubtitleTrackGroup* translated = shown.panel->subtitles()->translatedGroup();
  SelectableChip* chip = nullptr;
  configBenchTimeChanges(
      state, [&](int) { chip->activate(); },
      // The last chip shown is an unchosen one: choosing it reorders the group.
      [&](int i) { chip = ((i % 2 == 0) ? uploaded : translated)->shownChips().last(); });
}
BENCHMARK(BM_SubtitleChipChangeInClosedGroups)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AudioTrackSelectionChange(benchmark::State& state) {
  ConfigBenchPanel shown = configBenchShow();
  configBenchOpenAll(shown.panel);
  QComboBox* combo = shown.panel->audioTrackRow()->dropdown()->combo();
  configBenchTimeChanges(state, [combo](int i) {
    const int index = (i + 1) % combo->count();
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
  });
}
BENCHMARK(BM_AudioTrackSelectionChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_TimeRangeSliderStep(benchmark::State& state) {
  ConfigBenchPanel shown = configBenchShow();
  configBenchOpenAll(shown.panel);
  RangeSlider* slider = shown.panel->timeRange()->slider();
  configBenchTimeChanges(state, [slider](int i) { slider->moveThumb(false, 7200 - ((i + 1) % 600)); });
}
BENCHMARK(BM_TimeRangeSliderStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// For reference: building and showing the panel until its first frame is drawn.
void BM_PanelFirstFrame(benchmark::State& state) {
  configBenchApplication();
  const ConfigPreferencesPanelInputs inputs = configBenchInputs();
  double total = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QScrollArea window;
    window.setWidgetResizable(true);
    window.setWidget(new ConfigPreferencesPanel(inputs));
    window.resize(560, 900);
    window.show();
    configBenchSettle();
    total += clock.nsecsElapsed();
  }
  state.counters["first_frame_ms"] = total / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PanelFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
