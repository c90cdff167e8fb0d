#pragma once

// The advanced page of the quick download sheet: per-download overrides of the settings (audio
// track, time range, codecs and frame rate, embedding, subtitles). It never writes settings; after
// every change of a value it reports the whole choice as one PreferencesOverrides, through the
// callback and the `changed` signal. Opening or closing a section is not a change.

#include "features/download_views/options/config_preferences_panel_state.h"
#include "features/download_views/options/preferences_overrides.h"

#include <QtWidgets/QWidget>

#include <functional>

namespace app::download_views {

class AudioTrackRow;
class CheckRow;
class PanelDropdown;
class PanelSection;
class SubtitleSelection;
class TimeRangeSection;

class ConfigPreferencesPanel final : public QWidget {
  Q_OBJECT

 public:
  using ChangeCallback = std::function<void(const PreferencesOverrides&)>;

  explicit ConfigPreferencesPanel(ConfigPreferencesPanelInputs inputs, ChangeCallback onChanged = {},
                                  QWidget* parent = nullptr);
  ~ConfigPreferencesPanel() override;

  // New inputs from the sheet: what is shown follows them; the choices stay, except that a changed
  // audio track list or preferred track chooses the track again (without a report).
  void setInputs(ConfigPreferencesPanelInputs inputs);
  const ConfigPreferencesPanelInputs& inputs() const { return inputs_; }

  // The choices now; valid times typed but not confirmed yet count.
  PreferencesOverrides currentState();
  // The sheet's container changed: codecs outside its lists become auto. Not reported.
  void setContainerFormat(settings::ContainerFormatPreference container);
  const ConfigPreferencesPanelState& state() const { return state_; }

  AudioTrackRow* audioTrackRow() const { return audioRow_; }
  PanelSection* timeRangeSection() const { return timeSection_; }
  TimeRangeSection* timeRange() const { return timeRange_; }
  PanelSection* formatSection() const { return format_.section; }
  PanelSection* extrasSection() const { return extras_.section; }
  PanelSection* subtitlesSection() const { return subtitlesSection_; }
  SubtitleSelection* subtitles() const { return subtitles_; }

 Q_SIGNALS:
  void changed(const PreferencesOverrides& overrides);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void sync();
  void retranslate();
  // Applies a change the user made, redraws, then reports when a value changed.
  void apply(const std::function<bool(ConfigPreferencesPanelState&)>& change);
  void notifyChanged();
  // Controls made later than the rows below them (chips) would come last in the keyboard order:
  // the whole chain is put back in showing order.
  void orderKeyboardChain();

  ConfigPreferencesPanelInputs inputs_;
  ChangeCallback onChanged_;
  ConfigPreferencesPanelState state_;

  AudioTrackRow* audioRow_ = nullptr;
  PanelSection* timeSection_ = nullptr;
  TimeRangeSection* timeRange_ = nullptr;
  // The format section's rows; the codec lists are made for one container at a time.
  struct FormatRows {
    PanelSection* section = nullptr;
    PanelDropdown* videoCodec = nullptr;
    PanelDropdown* audioCodec = nullptr;
    PanelDropdown* fps = nullptr;
    settings::ContainerFormatPreference codecItemsFor = settings::ContainerFormatPreference::mp4;
    bool codecItemsMade = false;
  };
  // The extras section's rows.
  struct ExtrasRows {
    PanelSection* section = nullptr;
    CheckRow* embedThumbnail = nullptr;
    CheckRow* embedMetadata = nullptr;
    CheckRow* embedChapters = nullptr;
  };
  FormatRows format_;
  ExtrasRows extras_;
  PanelSection* subtitlesSection_ = nullptr;
  SubtitleSelection* subtitles_ = nullptr;
  bool chainDirty_ = false;
};

}  // namespace app::download_views
