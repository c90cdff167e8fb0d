#pragma once

// The sections of the quick download sheet, each built once and redrawn from the sheet's state:
// the header (picture, titles, link, close button), the options tabs, the basic page (batch
// banner, subtitle notice, mode toggle, quality rows, format, save folder, remember choice), the
// advanced page with its preferences panel and the footer's buttons. The sheet owns the state and
// decides; the sections show it and pass the user's intents on.

#include "features/download_views/options/config_preferences_panel_state.h"
#include "features/download_views/options/quick_download_selection.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace app::download_views {

class CheckRow;
class ConfigPreferencesPanel;
class PanelGlyph;
class QuickElidedLabel;
class QuickOptionRowWidget;
class QuickSegment;
struct PreferencesOverrides;
struct QuickDownloadSheetRequest;

// The sheet's text of `key` in the current language.
QString quickSheetTr(const char* key);

class QuickSheetHeader final : public QWidget {
 public:
  QuickSheetHeader(const QuickDownloadSheetRequest& request, std::function<void()> onClose, QWidget* parent);

  void retranslate(const QuickDownloadSheetRequest& request);
  // The titles cut to the sheet's width, at the start side of the layout.
  void sync(const QuickDownloadSheetRequest& request, int sheetWidth, bool rightToLeft);
  void setClosable(bool closable);

 private:
  QLabel* title_ = nullptr;
  QLabel* sourceTitle_ = nullptr;
  QLabel* platformLine_ = nullptr;
  QuickElidedLabel* sourceUrl_ = nullptr;
  QPushButton* close_ = nullptr;
};

class QuickSheetTabs final : public QWidget {
 public:
  // `onChoose(true)` for the advanced tab.
  QuickSheetTabs(std::function<void(bool advanced)> onChoose, QWidget* parent);

  void retranslate();
  void setAdvanced(bool advanced);
  void focusTab(bool advanced);

 private:
  QuickSegment* basic_ = nullptr;
  QuickSegment* advanced_ = nullptr;
};

// What the basic page's controls ask of the sheet.
struct QuickSheetBasicPageIntents {
  std::function<void(std::optional<int> height)> selectVideoHeight;
  std::function<void(const settings::AudioQualityChoice&)> selectAudioQuality;
  std::function<void(QuickDownloadMode)> selectMode;
  std::function<void(const QString&)> chooseFormat;
  std::function<void()> changeFolder;
  std::function<void()> toggleRemember;
};

class QuickSheetBasicPage final : public QWidget {
 public:
  QuickSheetBasicPage(QuickSheetBasicPageIntents intents, QWidget* parent);

  void retranslate(const QuickDownloadSheetRequest& request);
  // `subtitleHint`: the notice's line, in subtitle mode.
  void sync(const QuickDownloadSheetState& state, const QuickDownloadSheetRequest& request,
            std::optional<qint64> freeBytes, const std::optional<QString>& subtitleHint, bool rightToLeft);

 private:
  void buildFormatRow(QVBoxLayout* layout);
  void buildSaveLocation(QVBoxLayout* layout);
  void syncFormat(const QuickDownloadSheetState& state);
  void syncRows(const QuickDownloadSheetState& state, const QuickDownloadSheetRequest& request);
  void syncSaveLocation(const QuickDownloadSheetState& state, const QuickDownloadSheetRequest& request,
                        std::optional<qint64> freeBytes, bool rightToLeft);

  QuickSheetBasicPageIntents intents_;
  QLabel* batchBanner_ = nullptr;
  QWidget* subtitleNotice_ = nullptr;
  QLabel* subtitleNoticeTitle_ = nullptr;
  QLabel* subtitleNoticeHint_ = nullptr;
  QWidget* modeToggle_ = nullptr;
  QuickSegment* videoSegment_ = nullptr;
  QuickSegment* audioSegment_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QList<QuickOptionRowWidget*> rowWidgets_;
  QWidget* formatRow_ = nullptr;
  QLabel* formatLabel_ = nullptr;
  QPushButton* formatMenuButton_ = nullptr;
  QMenu* videoMenu_ = nullptr;
  QMenu* audioMenu_ = nullptr;
  PanelGlyph* saveIcon_ = nullptr;
  QuickElidedLabel* savePath_ = nullptr;
  QuickElidedLabel* spaceLine_ = nullptr;
  QPushButton* changeFolder_ = nullptr;
  CheckRow* remember_ = nullptr;
};

class QuickSheetAdvancedPage final : public QWidget {
 public:
  // The panel of the options the basic page leaves out, opened from the sheet's first state;
  // `onChanged` hears each change of its choices.
  QuickSheetAdvancedPage(const QuickDownloadSheetState& state, const QuickDownloadSheetRequest& request,
                         bool ffmpegAvailable, std::function<void(const PreferencesOverrides&)> onChanged,
                         QWidget* parent);

  ConfigPreferencesPanel* panel() const { return panel_; }
  // The panel follows the mode and the device; inputs that stay the same are not sent again.
  void sync(const QuickDownloadSheetState& state);

 private:
  ConfigPreferencesPanelInputs inputs_;
  ConfigPreferencesPanel* panel_ = nullptr;
};

class QuickSheetFooter final : public QWidget {
 public:
  QuickSheetFooter(std::function<void()> onCancel, std::function<void()> onDownload, QWidget* parent);

  void retranslate();
  void setCancelEnabled(bool enabled);
  void setDownloadEnabled(bool enabled);

 private:
  QPushButton* cancel_ = nullptr;
  QPushButton* download_ = nullptr;
};

}  // namespace app::download_views
