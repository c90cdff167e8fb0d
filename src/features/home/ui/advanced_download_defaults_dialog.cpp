#include "features/home/ui/advanced_download_defaults_dialog.h"

#include "core/utils/detached_task.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/l10n/bidi.h"
#include "core/l10n/language_change.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "features/download_views/options/audio_quality_choice.h"
#include "features/home/domain/advanced_defaults_rules.h"
#include "features/home/domain/save_location_folders.h"
#include "features/home/ui/language_search_dialog.h"
#include "features/settings/presets/active_preset_controller.h"
#include "features/settings/presets/preset_keys.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/controls/segmented_button.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QSignalBlocker>
#include <QtGui/QKeyEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::home {

namespace {

using settings::FormatPresetExtended;
using settings::LanguagePreferencePolicy;

// The theme sets fonts in pixels, where a point size reads as -1.
QFont advDlgScaled(QFont font, double factor, bool bold) {
  if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, int(font.pixelSize() * factor + 0.5)));
  } else if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  }
  font.setBold(bold);
  return font;
}

QString advDlgText(const char* shortKey) { return advancedDefaultsText(QString::fromLatin1(shortKey)); }
// The same text, read again at each language change.
l10n::LiveText advDlgLive(const char* shortKey) {
  return [shortKey] { return advDlgText(shortKey); };
}
l10n::LiveText advDlgKey(const char* key) {
  return [key] { return l10n::translate(QString::fromLatin1(key)); };
}

// A summary value of parts joined by " · " ("macOS · Maximum 1080p"): each part keeps its own
// direction and stays on one line, so a narrow column breaks only between parts and never
// parts a quality from its words.
QString advDlgSummaryValue(const QString& value) {
  const QString separator = QStringLiteral(" · ");
  QStringList parts = value.split(separator);
  for (QString& part : parts) part = l10n::fsiIsolate(part.replace(QLatin1Char(' '), QChar(0x00A0)));
  return parts.join(separator);
}

// A labelled cell of a responsive grid: a small label over its control.
QWidget* advDlgLabelled(l10n::LiveText label, QWidget* control, QLabel** labelOut = nullptr) {
  auto* cell = new QWidget;
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* text = new QLabel(cell);
  text->setWordWrap(true);
  text->setBuddy(control);
  text->setFont(advDlgScaled(text->font(), 0.9, false));
  column->addWidget(text);
  column->addWidget(control);
  if (labelOut) *labelOut = text;
  const bool named = !control->accessibleName().isEmpty();
  l10n::retranslateOn(text, [text, control, named, label = std::move(label)] {
    text->setText(label());
    if (!named) control->setAccessibleName(text->text());
  });
  return cell;
}

QComboBox* advDlgSelect(const char* id) {
  auto* select = new QComboBox;
  select->setObjectName(QString::fromLatin1(id));
  select->setMinimumHeight(40);
  select->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  select->setMinimumContentsLength(8);
  select->setFocusPolicy(Qt::StrongFocus);
  return select;
}

// Replaces the options without firing a change, and shows `current`.
void advDlgFill(QComboBox* select, const QList<std::pair<QVariant, QString>>& options, const QVariant& current) {
  const QSignalBlocker block(select);
  select->clear();
  for (const auto& [value, label] : options) select->addItem(label, value);
  select->setCurrentIndex(std::max(0, select->findData(current)));
}

QLabel* advDlgAlert(const char* id) {
  auto* alert = new QLabel;
  alert->setObjectName(QString::fromLatin1(id));
  alert->setWordWrap(true);
  alert->setTextFormat(Qt::PlainText);
  alert->setStyleSheet(QStringLiteral("QLabel { background: rgba(245, 158, 11, 0.16); color: palette(window-text);"
                                      " border: 1px solid rgba(245, 158, 11, 0.7); border-radius: 8px; padding: 8px; }"));
  alert->hide();
  return alert;
}

// Lays its cells out in `columns` columns from 650 wide, else 2, skipping hidden cells.
class AdvDlgGrid final : public QWidget {
 public:
  explicit AdvDlgGrid(int columns, QWidget* parent = nullptr) : QWidget(parent), columns_(columns) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(8);
  }
  void addCell(QWidget* cell) {
    cells_ << cell;
    cell->setParent(this);
  }
  void relayout() {
    const int columns = width() >= 650 ? columns_ : std::min(columns_, 2);
    // Only the layout items go; the cells stay with the grid.
    while (grid_->count() > 0) delete grid_->takeAt(0);
    int index = 0;
    for (QWidget* cell : cells_) {
      if (cell->isHidden() && cell->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
      grid_->addWidget(cell, index / columns, index % columns, Qt::AlignBottom);
      ++index;
    }
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
    laidColumns_ = columns;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if ((width() >= 650 ? columns_ : std::min(columns_, 2)) != laidColumns_) relayout();
  }

 private:
  int columns_;
  int laidColumns_ = 0;
  QGridLayout* grid_;
  QList<QWidget*> cells_;
};

QWidget* advDlgBand(const QString& icon, l10n::LiveText title, QWidget* content, l10n::LiveText note = {}) {
  auto* band = new QWidget;
  auto* column = new QVBoxLayout(band);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* head = new QHBoxLayout;
  auto* glyph = new QLabel(icon, band);
  head->addWidget(glyph);
  auto* text = new QLabel(band);
  text->setWordWrap(true);
  text->setFont(advDlgScaled(text->font(), 1.08, true));
  head->addWidget(text, 1);
  QToolButton* info = nullptr;
  if (note) {
    info = new QToolButton(band);
    info->setText(QStringLiteral("ⓘ"));
    info->setAutoRaise(true);
    head->addWidget(info);
  }
  l10n::retranslateOn(band, [text, info, title = std::move(title), note = std::move(note)] {
    text->setText(title());
    if (!info) return;
    info->setToolTip(note());
    info->setAccessibleName(info->toolTip());
  });
  column->addLayout(head);
  column->addWidget(content);
  return band;
}

QFrame* advDlgDivider(QFrame::Shape shape) {
  auto* line = new QFrame;
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: palette(mid);"));
  return line;
}

}  // namespace

struct B1AdvancedDownloadDefaultsDialog::Controls {
  std::optional<settings::PreferenceJson> openingStored;
  QScrollArea* formScroll = nullptr;
  QWidget* form = nullptr;
  QVBoxLayout* formColumn = nullptr;
  QFrame* bodyDivider = nullptr;
  QWidget* summary = nullptr;
  QHBoxLayout* body = nullptr;
  QList<AdvDlgGrid*> grids;

  controls::SegmentedButton* contentType = nullptr;
  QComboBox* format = nullptr;
  QComboBox* quality = nullptr;
  QComboBox* location = nullptr;
  QLabel* conversionAlert = nullptr;
  QLabel* audioAlert = nullptr;
  QLabel* locationAlert = nullptr;

  QWidget* videoCodecCell = nullptr;
  QWidget* audioCodecCell = nullptr;
  QWidget* outputCodecCell = nullptr;
  QWidget* fpsCell = nullptr;
  QComboBox* videoCodec = nullptr;
  QComboBox* audioCodec = nullptr;
  QComboBox* outputCodec = nullptr;
  QComboBox* fps = nullptr;
  LanguagePreferenceField* audioLanguage = nullptr;

  QCheckBox* subtitles = nullptr;
  LanguagePreferenceField* subtitleLanguage = nullptr;
  QWidget* subtitleSourceCell = nullptr;
  QComboBox* subtitleSource = nullptr;
  QComboBox* subtitleFormat = nullptr;
  QCheckBox* autoSubtitles = nullptr;
  QCheckBox* embedThumbnail = nullptr;
  QCheckBox* embedMetadata = nullptr;
  QCheckBox* embedChapters = nullptr;
  QBoxLayout* subtitleColumns = nullptr;

  QWidget* missingBand = nullptr;
  QComboBox* qualityFallback = nullptr;
  QComboBox* audioFallback = nullptr;
  QComboBox* subtitleFallback = nullptr;
  QComboBox* conversionFallback = nullptr;

  QLabel* summaryOutput = nullptr;
  QLabel* summaryCodec = nullptr;
  QLabel* summarySubtitles = nullptr;
  QLabel* summaryAudio = nullptr;
  QLabel* summarySaveAt = nullptr;
  QLabel* summaryMethod = nullptr;
  QWidget* summaryGap = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* done = nullptr;
};

B1AdvancedDownloadDefaultsDialog::B1AdvancedDownloadDefaultsDialog(settings::ActivePresetController& controller,
                                                                   AdvancedDefaultsServices services,
                                                                   bool ffmpegAvailable, QWidget* parent)
    : QDialog(parent),
      controller_(controller),
      services_(std::move(services)),
      openingConfig_(controller.state().currentConfig),
      openingActiveId_(controller.state().activePresetId),
      ffmpeg_(ffmpegAvailable),
      c_(std::make_unique<Controls>()) {
  setObjectName(QStringLiteral("advanced-download-defaults-dialog"));
  setMaximumSize(1120, 820);
  if (controller_.persistsChanges() && services_.preferences) {
    c_->openingStored = services_.preferences->get(QString::fromLatin1(settings::presetkeys::currentConfig));
  }
  languages_.ensureFor(l10n::LocalizationLayer::instance().languageCode());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 14, 12, 14);
  headerRow->addWidget(new QLabel(QStringLiteral("⚙"), header));
  auto* title = new QLabel(header);
  title->setFont(advDlgScaled(title->font(), 1.2, true));
  headerRow->addWidget(title, 1);
  auto* close = new QToolButton(header);
  close->setObjectName(QStringLiteral("advanced-close"));
  close->setText(QStringLiteral("✕"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  headerRow->addWidget(close);
  l10n::retranslateOn(header, [this, title, close] {
    setWindowTitle(l10n::translate(QStringLiteral("home.downloadOptions.advancedTitle")));
    title->setText(windowTitle());
    close->setToolTip(l10n::AppLocalizations::commonClose());
    close->setAccessibleName(close->toolTip());
  });
  column->addWidget(header);
  column->addWidget(advDlgDivider(QFrame::HLine));

  auto* bodyWidget = new QWidget(this);
  c_->body = new QHBoxLayout(bodyWidget);
  c_->body->setContentsMargins(0, 0, 0, 0);
  c_->body->setSpacing(0);
  c_->formScroll = new QScrollArea(bodyWidget);
  c_->formScroll->setObjectName(QStringLiteral("advanced-form-scroll"));
  c_->formScroll->setWidgetResizable(true);
  c_->formScroll->setFrameShape(QFrame::NoFrame);
  if (core::brandTraits(services_.brand).header.settingsScrollBarAlwaysOn) c_->formScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  c_->form = new QWidget;
  c_->formColumn = new QVBoxLayout(c_->form);
  c_->formColumn->setContentsMargins(20, 20, 20, 20);
  c_->formColumn->setSpacing(24);
  c_->formScroll->setWidget(c_->form);
  c_->body->addWidget(c_->formScroll, 1);
  c_->bodyDivider = advDlgDivider(QFrame::VLine);
  c_->body->addWidget(c_->bodyDivider);
  column->addWidget(bodyWidget, 1);

  buildForm();
  buildSummary();
  c_->body->addWidget(c_->summary);
  c_->formColumn->addStretch(1);

  connect(&controller_, &settings::ActivePresetController::changed, this, [this] { refresh(); });
  followTools();
  refresh();
}

B1AdvancedDownloadDefaultsDialog::~B1AdvancedDownloadDefaultsDialog() = default;

settings::SettingsState B1AdvancedDownloadDefaultsDialog::currentSettings() const {
  return services_.settings ? services_.settings() : settings::SettingsState{};
}

std::optional<QString> B1AdvancedDownloadDefaultsDialog::desktop() const {
  return services_.desktopFolder ? services_.desktopFolder() : desktopFolder();
}

void B1AdvancedDownloadDefaultsDialog::followTools() {
  if (!services_.tools) return;
  QPointer<B1AdvancedDownloadDefaultsDialog> self(this);
  auto ask = [self]() {
    if (!self || !self->services_.tools || !self->services_.tools->isInitialized()) return;
    runDetached([](QPointer<B1AdvancedDownloadDefaultsDialog> dialog) -> QCoro::Task<> {
      const bool available = co_await dialog->services_.tools->isAvailable(core::BinaryType::ffmpeg);
      if (dialog) dialog->setFfmpegAvailable(available);
    }(self));
  };
  connect(services_.tools, &core::BinaryManager::availabilityChanged, this, ask);
  ask();
}

void B1AdvancedDownloadDefaultsDialog::setFfmpegAvailable(bool available) {
  if (ffmpeg_ == available) return;
  ffmpeg_ = available;
  refresh();
}

void B1AdvancedDownloadDefaultsDialog::update(const std::function<FormatPresetExtended(FormatPresetExtended)>& change) {
  // Built on what the controller holds now, so a quick second change keeps the first.
  FormatPresetExtended next = change(controller_.state().currentConfig);
  QPointer<settings::ActivePresetController> target(&controller_);
  runDetached([](QPointer<settings::ActivePresetController> controller, FormatPresetExtended preset) -> QCoro::Task<> {
    if (controller) (void)co_await controller->updateConfig(std::move(preset));
  }(target, std::move(next)));
}

void B1AdvancedDownloadDefaultsDialog::setFormat(const QString& choice) {
  QPointer<settings::ActivePresetController> target(&controller_);
  if (const auto platform = settings::playbackTargetFromFormatChoice(choice)) {
    runDetached([](QPointer<settings::ActivePresetController> controller, settings::PlaybackPlatformTarget t) -> QCoro::Task<> {
      if (controller) (void)co_await controller->setPlaybackTarget(t);
    }(target, *platform));
  } else {
    runDetached([](QPointer<settings::ActivePresetController> controller, QString format) -> QCoro::Task<> {
      if (controller) (void)co_await controller->setContainerFormat(std::move(format));
    }(target, choice));
  }
}

void B1AdvancedDownloadDefaultsDialog::buildForm() {
  Controls& c = *c_;
  // Output band.
  auto* output = new AdvDlgGrid(4);
  c.grids << output;
  c.contentType = new controls::SegmentedButton;
  c.contentType->setObjectName(QStringLiteral("advanced-content-type"));
  QPushButton* videoSegment = c.contentType->addSegment(QString());
  QPushButton* audioSegment = c.contentType->addSegment(QString());
  l10n::retranslateOn(c.contentType, [videoSegment, audioSegment] {
    videoSegment->setText(l10n::translate(QStringLiteral("configDialog.video")));
    audioSegment->setText(l10n::translate(QStringLiteral("configDialog.audio")));
  });
  c.contentType->setMinimumHeight(40);
  connect(c.contentType, &controls::SegmentedButton::selectedChanged, this, [this](int index) {
    const bool audio = index == 1;
    if (audio == controller_.state().currentConfig.audioOnly) return;
    QPointer<settings::ActivePresetController> target(&controller_);
    runDetached([](QPointer<settings::ActivePresetController> controller, bool audioOnly) -> QCoro::Task<> {
      if (controller) (void)co_await controller->setMediaType(audioOnly);
    }(target, audio));
  });
  output->addCell(advDlgLabelled(advDlgLive("contentType"), c.contentType));
  c.format = advDlgSelect("advanced-format");
  connect(c.format, &QComboBox::activated, this, [this](int index) {
    const QString choice = c_->format->itemData(index).toString();
    if (choice != advancedFormatChoice(controller_.state().currentConfig)) setFormat(choice);
  });
  output->addCell(advDlgLabelled(advDlgKey("home.preset.format"), c.format));
  c.quality = advDlgSelect("advanced-quality");
  connect(c.quality, &QComboBox::activated, this, [this](int index) {
    const QVariant value = c_->quality->itemData(index);
    const FormatPresetExtended& working = controller_.state().currentConfig;
    if (working.audioOnly) {
      const QList<settings::AudioQualityChoice> options =
          downloads::AudioQualityChoices::optionsIncluding(working.audioQualityChoice());
      const int at = value.toInt();
      if (at < 0 || at >= options.size() || options[at] == working.audioQualityChoice()) return;
      const settings::AudioQualityChoice choice = options[at];
      update([choice](FormatPresetExtended p) { return p.copyWithAudioQuality(choice); });
    } else {
      const qint64 height = value.toLongLong();
      if (height == working.maxResolution) return;
      update([height](FormatPresetExtended p) { return p.copyWith({.maxResolution = height}); });
    }
  });
  output->addCell(advDlgLabelled(advDlgKey("home.preset.quality"), c.quality));
  c.location = advDlgSelect("advanced-save-location");
  connect(c.location, &QComboBox::activated, this, [this](int index) {
    const QString choice = c_->location->itemData(index).toString();
    const QString shown = c_->location->property("shownChoice").toString();
    if (choice == shown) return;
    runDetached(chooseLocation(choice));
  });
  output->addCell(advDlgLabelled(
      [] { return QStringLiteral("📁 ") + l10n::translate(QStringLiteral("home.preset.saveLocation")); }, c.location));
  output->relayout();
  auto* outputContent = new QWidget;
  auto* outputColumn = new QVBoxLayout(outputContent);
  outputColumn->setContentsMargins(0, 0, 0, 0);
  outputColumn->setSpacing(12);
  outputColumn->addWidget(output);
  c.conversionAlert = advDlgAlert("advanced-warning-conversion");
  c.audioAlert = advDlgAlert("advanced-warning-audio");
  c.locationAlert = advDlgAlert("advanced-warning-location");
  outputColumn->addWidget(c.conversionAlert);
  outputColumn->addWidget(c.audioAlert);
  outputColumn->addWidget(c.locationAlert);
  c.formColumn->addWidget(advDlgBand(QStringLiteral("▣"), advDlgLive("output"), outputContent));

  // Codec and audio band.
  auto* codecs = new AdvDlgGrid(4);
  c.grids << codecs;
  c.videoCodec = advDlgSelect("advanced-video-codec");
  connect(c.videoCodec, &QComboBox::activated, this, [this](int index) {
    const QString codec = c_->videoCodec->itemData(index).toString();
    if (codec == advancedShownVideoCodec(controller_.state().currentConfig)) return;
    update([codec](FormatPresetExtended p) { return p.copyWith({.videoCodec = codec}); });
  });
  c.videoCodecCell = advDlgLabelled(advDlgLive("preferredVideoCodec"), c.videoCodec);
  codecs->addCell(c.videoCodecCell);
  c.audioCodec = advDlgSelect("advanced-audio-codec");
  connect(c.audioCodec, &QComboBox::activated, this, [this](int index) {
    const QString codec = c_->audioCodec->itemData(index).toString();
    if (codec == advancedShownAudioCodec(controller_.state().currentConfig)) return;
    update([codec](FormatPresetExtended p) { return p.copyWith({.audioCodec = codec}); });
  });
  c.audioCodecCell = advDlgLabelled(advDlgLive("preferredAudioCodec"), c.audioCodec);
  codecs->addCell(c.audioCodecCell);
  c.outputCodec = advDlgSelect("advanced-output-codec");
  c.outputCodec->setEnabled(false);
  c.outputCodecCell = advDlgLabelled(advDlgLive("outputCodec"), c.outputCodec);
  codecs->addCell(c.outputCodecCell);
  c.fps = advDlgSelect("advanced-frame-rate");
  connect(c.fps, &QComboBox::activated, this, [this](int index) {
    const QString fps = c_->fps->itemData(index).toString();
    if (fps == controller_.state().currentConfig.fpsPreference) return;
    update([fps](FormatPresetExtended p) { return p.copyWith({.fpsPreference = fps}); });
  });
  c.fpsCell = advDlgLabelled(advDlgLive("frameRate"), c.fps);
  codecs->addCell(c.fpsCell);
  // A chosen code makes it the preferred language; none goes back to the source's default and
  // keeps the code for next time.
  auto makeLanguageField = [this](const char* id, const char* label, bool audioTrack) {
    auto* field = new LanguagePreferenceField(
        advDlgLive(label), languages_, advDlgLive("useDefault"), advDlgLive("ifAvailable"),
        [this, audioTrack](std::optional<QString> code) {
          update([code, audioTrack](FormatPresetExtended p) {
            const LanguagePreferencePolicy policy =
                code ? LanguagePreferencePolicy::preferredIfAvailable : LanguagePreferencePolicy::sourceDefault;
            settings::FormatPresetChanges changes;
            if (audioTrack) {
              changes.audioLanguagePolicy = policy;
              if (code) changes.preferredAudioLanguage = *code;
            } else {
              changes.subtitleLanguagePolicy = policy;
              if (code) changes.preferredSubtitleLanguage = *code;
            }
            return p.copyWith(changes);
          });
        });
    field->setObjectName(QString::fromLatin1(id));
    return field;
  };
  c.audioLanguage = makeLanguageField("advanced-audio-language", "preferredAudioTrack", true);
  codecs->addCell(advDlgLabelled(advDlgLive("preferredAudioTrack"), c.audioLanguage));
  codecs->relayout();
  c.formColumn->addWidget(advDlgBand(QStringLiteral("♫"), advDlgLive("codecAndAudio"), codecs));

  // Subtitles and embedded data band.
  auto* subtitleBox = new QWidget;
  c.subtitleColumns = new QBoxLayout(QBoxLayout::LeftToRight, subtitleBox);
  c.subtitleColumns->setContentsMargins(0, 0, 0, 0);
  c.subtitleColumns->setSpacing(16);
  auto* left = new QVBoxLayout;
  left->setSpacing(8);
  auto* right = new QVBoxLayout;
  right->setSpacing(8);
  auto makeSwitch = [this](const char* id, const char* label,
                           std::function<FormatPresetExtended(FormatPresetExtended, bool)> apply) {
    auto* box = new QCheckBox;
    box->setObjectName(QString::fromLatin1(id));
    l10n::retranslateOn(box, [box, label] { box->setText(advDlgText(label)); });
    box->setMinimumHeight(32);
    connect(box, &QCheckBox::clicked, this, [this, apply](bool on) {
      update([apply, on](FormatPresetExtended p) { return apply(std::move(p), on); });
    });
    return box;
  };
  c.subtitles = makeSwitch("advanced-subtitles-switch", "downloadSubtitles",
                           [](FormatPresetExtended p, bool on) { return p.copyWith({.subtitlesEnabled = on}); });
  left->addWidget(c.subtitles);
  c.subtitleLanguage = makeLanguageField("advanced-subtitle-language", "languagePolicy", false);
  left->addWidget(advDlgLabelled(advDlgLive("languagePolicy"), c.subtitleLanguage));
  c.subtitleSource = advDlgSelect("advanced-subtitle-source");
  connect(c.subtitleSource, &QComboBox::activated, this, [this](int index) {
    const bool automatic = c_->subtitleSource->itemData(index).toBool();
    if (automatic == controller_.state().currentConfig.preferredSubtitleIsAutoGenerated) return;
    update([automatic](FormatPresetExtended p) { return p.copyWith({.preferredSubtitleIsAutoGenerated = automatic}); });
  });
  c.subtitleSourceCell = advDlgLabelled(advDlgKey("home.advancedDefaults.subtitles"), c.subtitleSource);
  left->addWidget(c.subtitleSourceCell);
  c.subtitleFormat = advDlgSelect("advanced-subtitle-format");
  connect(c.subtitleFormat, &QComboBox::activated, this, [this](int index) {
    const QString format = c_->subtitleFormat->itemData(index).toString();
    if (format == advancedSubtitleFormat(controller_.state().currentConfig, currentSettings())) return;
    update([format](FormatPresetExtended p) { return p.copyWith({.subtitlesFormat = format}); });
  });
  left->addWidget(advDlgLabelled(advDlgKey("configDialog.subtitleFormat"), c.subtitleFormat));
  c.autoSubtitles = makeSwitch("advanced-auto-subtitles", "includeAutomaticSubtitles",
                               [](FormatPresetExtended p, bool on) { return p.copyWith({.includeAutoSubtitles = on}); });
  left->addWidget(c.autoSubtitles);
  left->addStretch(1);
  c.embedThumbnail = makeSwitch("advanced-embed-thumbnail", "embedThumbnail",
                                [](FormatPresetExtended p, bool on) { return p.copyWith({.embedThumbnail = on}); });
  c.embedMetadata = makeSwitch("advanced-embed-metadata", "embedMetadata",
                               [](FormatPresetExtended p, bool on) { return p.copyWith({.embedMetadata = on}); });
  c.embedChapters = makeSwitch("advanced-embed-chapters", "embedChapters",
                               [](FormatPresetExtended p, bool on) { return p.copyWith({.embedChapters = on}); });
  right->addWidget(c.embedThumbnail);
  right->addWidget(c.embedMetadata);
  right->addWidget(c.embedChapters);
  right->addStretch(1);
  c.subtitleColumns->addLayout(left, 1);
  c.subtitleColumns->addLayout(right, 1);
  c.formColumn->addWidget(advDlgBand(QStringLiteral("⎘"), advDlgLive("subtitlesAndEmbedded"), subtitleBox));

  // Missing data band: only automatic downloads consult it.
  auto* fallbacks = new AdvDlgGrid(2);
  c.grids << fallbacks;
  auto makeFallback = [&](const char* id, const char* label, auto values, auto apply) {
    QComboBox* select = advDlgSelect(id);
    connect(select, &QComboBox::activated, this, [this, select, apply](int index) {
      const int value = select->itemData(index).toInt();
      update([apply, value](FormatPresetExtended p) { return apply(std::move(p), value); });
    });
    (void)values;
    fallbacks->addCell(advDlgLabelled(advDlgLive(label), select));
    return select;
  };
  c.qualityFallback = makeFallback("advanced-fallback-quality", "qualityMissing", 0, [](FormatPresetExtended p, int v) {
    return p.copyWith({.fallbackBehavior = settings::FormatPresetFallback(v)});
  });
  c.audioFallback = makeFallback("advanced-fallback-audio", "audioMissing", 0, [](FormatPresetExtended p, int v) {
    return p.copyWith({.audioTrackFallback = settings::AudioTrackFallback(v)});
  });
  c.subtitleFallback = makeFallback("advanced-fallback-subtitle", "subtitleMissing", 0, [](FormatPresetExtended p, int v) {
    return p.copyWith({.subtitleTrackFallback = settings::SubtitleTrackFallback(v)});
  });
  c.conversionFallback = makeFallback("advanced-fallback-conversion", "conversionMissing", 0, [](FormatPresetExtended p, int v) {
    return p.copyWith({.conversionFallback = settings::ConversionFallback(v)});
  });
  fallbacks->relayout();
  c.missingBand = advDlgBand(QStringLiteral("⚠"), advDlgLive("missingData"), fallbacks, advDlgLive("missingDataNote"));
  c.missingBand->setObjectName(QStringLiteral("advanced-missing-data"));
  c.formColumn->addWidget(c.missingBand);
}

void B1AdvancedDownloadDefaultsDialog::buildSummary() {
  Controls& c = *c_;
  c.summary = new QWidget;
  c.summary->setObjectName(QStringLiteral("advanced-summary"));
  c.summary->setFixedWidth(300);
  auto* column = new QVBoxLayout(c.summary);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  auto* title = new QLabel(c.summary);
  title->setFont(advDlgScaled(title->font(), 1.1, true));
  column->addWidget(title);
  auto* scope = new QLabel(c.summary);
  scope->setWordWrap(true);
  scope->setEnabled(false);
  column->addWidget(scope);
  column->addSpacing(16);
  auto row = [&](const char* id, const QString& icon, const char* name) {
    auto* line = new QHBoxLayout;
    auto* label = new QLabel(c.summary);
    label->setWordWrap(true);
    l10n::retranslateOn(label, [label, icon, name] { label->setText(icon + QStringLiteral("  ") + advDlgText(name)); });
    auto* value = new QLabel(c.summary);
    value->setObjectName(QString::fromLatin1(id));
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont strong = value->font();
    strong.setBold(true);
    value->setFont(strong);
    line->addWidget(label, 5);
    line->addWidget(value, 6);
    column->addLayout(line);
    column->addSpacing(12);
    return value;
  };
  c.summaryOutput = row("advanced-summary-output", QStringLiteral("▣"), "output");
  c.summaryCodec = row("advanced-summary-codec", QStringLiteral("◈"), "codec");
  c.summarySubtitles = row("advanced-summary-subtitles", QStringLiteral("⎘"), "subtitles");
  c.summaryAudio = row("advanced-summary-audio", QStringLiteral("♫"), "audio");
  c.summarySaveAt = row("advanced-summary-save-at", QStringLiteral("📁"), "saveAt");
  c.summaryMethod = row("advanced-summary-method", QStringLiteral("⚡"), "downloadMethod");
  column->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  c.cancel = new QPushButton(c.summary);
  c.cancel->setObjectName(QStringLiteral("advanced-cancel"));
  c.cancel->setMinimumHeight(46);
  c.cancel->setAutoDefault(false);
  connect(c.cancel, &QPushButton::clicked, this, &QDialog::reject);
  c.done = new QPushButton(c.summary);
  c.done->setObjectName(QStringLiteral("advanced-done"));
  c.done->setMinimumHeight(46);
  c.done->setAutoDefault(false);
  c.done->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                       " border-radius: 8px; font-weight: 600; }"));
  connect(c.done, &QPushButton::clicked, this, [this] {
    committed_ = true;
    accept();
  });
  buttons->addWidget(c.cancel, 1);
  buttons->addWidget(c.done, 2);
  column->addLayout(buttons);
  l10n::retranslateOn(c.summary, [&c, title, scope] {
    title->setText(advDlgText("summary"));
    scope->setText(advDlgText("defaultsScope"));
    c.cancel->setText(l10n::translate(QStringLiteral("common.cancel")));
    c.done->setText(QStringLiteral("✓ ") + advDlgText("done"));
  });
}

void B1AdvancedDownloadDefaultsDialog::refresh() {
  Controls& c = *c_;
  const settings::ActivePresetState& state = controller_.state();
  const FormatPresetExtended& p = state.currentConfig;
  const settings::SettingsState s = currentSettings();
  languages_.ensureFor(l10n::LocalizationLayer::instance().languageCode());
  const bool audio = p.audioOnly;
  const QString normalized = advancedNormalizedFormat(p);

  {
    const QSignalBlocker block(c.contentType);
    c.contentType->setSelected(audio ? 1 : 0);
  }
  QList<std::pair<QVariant, QString>> options;
  for (const QString& choice : advancedFormatChoices(audio)) options.append({choice, advancedFormatChoiceLabel(choice)});
  advDlgFill(c.format, options, advancedFormatChoice(p));

  options.clear();
  if (audio) {
    const QList<settings::AudioQualityChoice> choices =
        downloads::AudioQualityChoices::optionsIncluding(p.audioQualityChoice());
    for (int i = 0; i < choices.size(); ++i) options.append({i, advancedAudioQualityLabel(choices[i])});
    advDlgFill(c.quality, options, int(choices.indexOf(p.audioQualityChoice())));
  } else {
    for (qint64 height : advancedVideoQualityValues(p.maxResolution)) {
      options.append({height, advancedVideoQualityLabel(height)});
    }
    advDlgFill(c.quality, options, p.maxResolution);
  }

  const std::optional<QString> desktopPath = desktop();
  const SaveLocationChoice shown = advancedLocationChoice(p, s.downloadPath, desktopPath);
  const QString shownText = shown == SaveLocationChoice::downloads ? QStringLiteral("downloads")
                            : shown == SaveLocationChoice::desktop ? QStringLiteral("desktop")
                                                                   : QStringLiteral("previous");
  options = {{QStringLiteral("downloads"), advancedLocationChoiceLabel(SaveLocationChoice::downloads, p)},
             {QStringLiteral("desktop"), advancedLocationChoiceLabel(SaveLocationChoice::desktop, p)}};
  if (shown == SaveLocationChoice::previous) {
    options.append({QStringLiteral("previous"), advancedLocationChoiceLabel(SaveLocationChoice::previous, p)});
  }
  options.append({QStringLiteral("choose"), advancedLocationChoiceLabel(SaveLocationChoice::choose, p)});
  advDlgFill(c.location, options, shownText);
  c.location->setProperty("shownChoice", shownText);
  c.location->setProperty("version", locationVersion_);
  scheduleLocationCheck(p.saveLocation.value_or(s.downloadPath));

  const bool conversion = advancedRequiresConversion(p) && !p.playbackTarget;
  if (conversion) {
    c.conversionAlert->setText(ffmpeg_ ? l10n::translate(QStringLiteral("home.advancedDefaults.conversionRequired"),
                                                               {{QStringLiteral("format"), normalized.toUpper()}})
                                       : advDlgText("conversionUnavailable"));
  }
  c.conversionAlert->setVisible(conversion);
  c.audioAlert->setText(advDlgText("conversionUnavailable"));
  c.audioAlert->setVisible(audio && !ffmpeg_);
  c.locationAlert->setText(advDlgText("saveLocationMissing"));
  c.locationAlert->setVisible(locationMissing_);

  c.videoCodecCell->setVisible(!audio);
  c.audioCodecCell->setVisible(!audio);
  c.fpsCell->setVisible(!audio);
  c.outputCodecCell->setVisible(audio);
  if (!audio) {
    options.clear();
    for (const QString& codec : advancedVideoCodecsFor(p)) options.append({codec, advancedCodecLabel(codec)});
    advDlgFill(c.videoCodec, options, advancedShownVideoCodec(p));
    options.clear();
    for (const QString& codec : advancedAudioCodecsFor(p)) options.append({codec, advancedCodecLabel(codec)});
    advDlgFill(c.audioCodec, options, advancedShownAudioCodec(p));
    options.clear();
    for (const char* fps : {"auto", "prefer60", "prefer30"}) {
      options.append({QString::fromLatin1(fps), advancedFpsLabel(QString::fromLatin1(fps))});
    }
    advDlgFill(c.fps, options, p.fpsPreference);
  } else {
    advDlgFill(c.outputCodec, {{normalized, advancedFixedAudioCodecLabel(normalized)}}, normalized);
  }
  c.audioLanguage->setValue(p.audioLanguagePolicy, p.preferredAudioLanguage);

  const bool subtitlesOn = advancedSubtitlesOn(p, s);
  const bool preferredSubtitles = p.subtitleLanguagePolicy == LanguagePreferencePolicy::preferredIfAvailable;
  c.subtitles->setChecked(subtitlesOn);
  c.subtitles->setEnabled(!audio);
  c.subtitleLanguage->setValue(p.subtitleLanguagePolicy, p.preferredSubtitleLanguage);
  c.subtitleLanguage->setEnabled(subtitlesOn);
  c.subtitleSourceCell->setVisible(subtitlesOn && preferredSubtitles);
  advDlgFill(c.subtitleSource,
             {{false, l10n::translate(QStringLiteral("configDialog.subtitleOriginal"))},
              {true, l10n::translate(QStringLiteral("configDialog.autoGeneratedCaptions"))}},
             p.preferredSubtitleIsAutoGenerated);
  advDlgFill(c.subtitleFormat,
             {{QStringLiteral("srt"), QStringLiteral("SRT")},
              {QStringLiteral("vtt"), QStringLiteral("VTT")},
              {QStringLiteral("ass"), QStringLiteral("ASS")}},
             advancedSubtitleFormat(p, s));
  c.subtitleFormat->setEnabled(subtitlesOn);
  c.autoSubtitles->setChecked(p.includeAutoSubtitles.value_or(s.extras.includeAutoSubs));
  c.autoSubtitles->setEnabled(subtitlesOn);
  const bool thumbnail = p.embedThumbnail.value_or(s.extras.embedThumbnail);
  const bool metadata = p.embedMetadata.value_or(s.extras.embedMetadata);
  const bool chapters = p.embedChapters.value_or(s.extras.embedChapters);
  c.embedThumbnail->setChecked(thumbnail);
  c.embedThumbnail->setEnabled(advancedEmbedSwitchEnabled(thumbnail, ffmpeg_));
  c.embedMetadata->setChecked(metadata);
  c.embedMetadata->setEnabled(advancedEmbedSwitchEnabled(metadata, ffmpeg_));
  c.embedChapters->setChecked(chapters);
  c.embedChapters->setEnabled(advancedEmbedSwitchEnabled(chapters, ffmpeg_));

  c.missingBand->setVisible(!state.useManualMode);
  auto fill = [](QComboBox* select, auto current, std::initializer_list<decltype(current)> values) {
    QList<std::pair<QVariant, QString>> entries;
    for (auto v : values) entries.append({int(v), advancedFallbackLabel(v)});
    advDlgFill(select, entries, int(current));
  };
  using settings::AudioTrackFallback;
  using settings::ConversionFallback;
  using settings::FormatPresetFallback;
  using settings::SubtitleTrackFallback;
  fill(c.qualityFallback, p.fallbackBehavior,
       {FormatPresetFallback::nearest, FormatPresetFallback::higher, FormatPresetFallback::block});
  fill(c.audioFallback, p.audioTrackFallback, {AudioTrackFallback::original, AudioTrackFallback::any, AudioTrackFallback::block});
  fill(c.subtitleFallback, p.subtitleTrackFallback,
       {SubtitleTrackFallback::skip, SubtitleTrackFallback::automatic, SubtitleTrackFallback::block});
  fill(c.conversionFallback, p.conversionFallback, {ConversionFallback::compatible, ConversionFallback::block});

  const LanguageLabel label = [this](const QString& code) { return languages_.label(code); };
  c.summaryOutput->setText(advDlgSummaryValue(advancedOutputSummary(p)));
  c.summaryCodec->setText(advDlgSummaryValue(advancedCodecSummary(p)));
  c.summarySubtitles->setText(subtitlesOn ? advancedSubtitleSummary(p, label) : advDlgText("none"));
  c.summaryAudio->setText(advancedAudioSummary(p, label));
  c.summarySaveAt->setText(advancedLocationSummary(p, s.downloadPath, desktopPath));
  c.summaryMethod->setText(state.useManualMode ? advDlgText("askEachTime") : advDlgText("automaticDownload"));
  relayoutGrids();
}

void B1AdvancedDownloadDefaultsDialog::relayoutGrids() {
  for (AdvDlgGrid* grid : c_->grids) grid->relayout();
}

void B1AdvancedDownloadDefaultsDialog::applyLayout(bool wide) {
  Controls& c = *c_;
  if (wide == wide_ && c.summary->parentWidget()) return;
  wide_ = wide;
  if (wide) {
    c.formColumn->removeWidget(c.summary);
    c.body->addWidget(c.summary);
    c.summary->setFixedWidth(300);
    c.bodyDivider->show();
  } else {
    c.body->removeWidget(c.summary);
    c.formColumn->insertWidget(c.formColumn->count() - 1, c.summary);
    c.summary->setMinimumWidth(0);
    c.summary->setMaximumWidth(QWIDGETSIZE_MAX);
    c.bodyDivider->hide();
  }
  c.summary->show();
}

void B1AdvancedDownloadDefaultsDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  applyLayout(event->size().width() >= kAdvancedDefaultsWideFrom);
  // The form's own width (beside the 300-wide summary when wide), less its margins.
  const int formWidth = event->size().width() - (wide_ ? 301 : 0) - 40;
  c_->subtitleColumns->setDirection(formWidth >= 560 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void B1AdvancedDownloadDefaultsDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The interface language changed: names of languages follow it.
  if (event->type() == QEvent::LanguageChange) refresh();
}

void B1AdvancedDownloadDefaultsDialog::scheduleLocationCheck(const QString& location) {
  if (checkStarted_ && checkedLocation_ == location) return;
  checkStarted_ = true;
  checkedLocation_ = location;
  const quint64 generation = ++checkGeneration_;
  if (location.trimmed().isEmpty()) {
    if (locationMissing_) {
      locationMissing_ = false;
      c_->locationAlert->setVisible(false);
    }
    return;
  }
  QPointer<B1AdvancedDownloadDefaultsDialog> self(this);
  runDetached([](QPointer<B1AdvancedDownloadDefaultsDialog> dialog, QString path, quint64 gen) -> QCoro::Task<> {
    const bool exists = co_await QtConcurrent::run([path] { return QFileInfo(path).isDir(); });
    // A late answer for a location no longer shown is dropped.
    if (!dialog || dialog->checkGeneration_ != gen || dialog->checkedLocation_ != path) co_return;
    if (dialog->locationMissing_ == !exists) co_return;
    dialog->locationMissing_ = !exists;
    dialog->c_->locationAlert->setVisible(!exists);
  }(self, location, generation));
}

QCoro::Task<> B1AdvancedDownloadDefaultsDialog::chooseLocation(QString choice) {
  QPointer<B1AdvancedDownloadDefaultsDialog> self(this);
  const settings::SettingsState s = currentSettings();
  std::optional<QString> folder;
  if (choice == QLatin1String("downloads")) {
    folder = s.downloadPath;
  } else if (choice == QLatin1String("desktop")) {
    folder = desktop();
  } else if (choice == QLatin1String("choose")) {
    const QString start = controller_.state().currentConfig.saveLocation.value_or(s.downloadPath);
    folder = co_await pickLocation(start);
    if (!self) co_return;
    ++locationVersion_;
  }
  if (!folder || folder->trimmed().isEmpty()) {
    refresh();
    co_return;
  }
  const QString path = *folder;
  checkStarted_ = false;
  update([path](FormatPresetExtended p) { return p.copyWith({.saveLocation = path, .saveToVault = false}); });
}

QCoro::Task<std::optional<QString>> B1AdvancedDownloadDefaultsDialog::pickLocation(QString start) {
  std::shared_ptr<FolderChooser> chooser =
      services_.folderChooser ? services_.folderChooser : std::make_shared<SystemFolderChooser>();
  const QString title = l10n::translate(QStringLiteral("home.preset.saveLocationPickerTitle"));
  const bool useStart = !start.trimmed().isEmpty() && QFileInfo(start).isDir();
  QPointer<B1AdvancedDownloadDefaultsDialog> self(this);
  core::Result<QString> picked = co_await chooser->chooseFolder(this, title, useStart ? start : QString());
  if (!picked.isSuccess() && useStart && self) {
    core::appLogger.warning(QStringLiteral("Folder picker refused the starting folder; retrying without it"));
    picked = co_await chooser->chooseFolder(self, title, QString());
  }
  if (!picked.isSuccess()) co_return std::nullopt;
  const QString folder = picked.dataOrNull().value_or(QString());
  if (folder.isEmpty()) co_return std::nullopt;
  co_return folder;
}

QCoro::Task<> B1AdvancedDownloadDefaultsDialog::revertToOpening() {
  QPointer<settings::ActivePresetController> controller(&controller_);
  // Another preset made active meanwhile is the user's newer choice: nothing is put back.
  if (controller_.state().activePresetId != openingActiveId_) co_return;
  controller_.clearMediaTypeSnapshots();
  const std::optional<settings::PreferenceJson> stored = c_->openingStored;
  const bool persists = controller_.persistsChanges();
  const std::shared_ptr<settings::PreferenceStore> preferences = services_.preferences;
  if (controller_.state().currentConfig != openingConfig_) {
    (void)co_await controller_.updateConfig(openingConfig_);
  }
  // The stored text goes back as it was, also when there was none or it was written differently.
  if (persists && preferences) {
    const QString key = QString::fromLatin1(settings::presetkeys::currentConfig);
    if (preferences->get(key) != stored) (void)co_await preferences->put(key, stored);
  }
}

void B1AdvancedDownloadDefaultsDialog::keyPressEvent(QKeyEvent* event) {
  // Enter activates the focused button as Space does; the buttons are not dialog defaults, so
  // that Enter in a select never closes the dialog.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) {
      button->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

void B1AdvancedDownloadDefaultsDialog::done(int result) {
  if (!committed_ && !revert_) revert_.emplace(revertToOpening());
  QDialog::done(result);
}

QCoro::Task<> B1AdvancedDownloadDefaultsDialog::settled() {
  if (revert_) co_await *revert_;
}

QCoro::Task<std::optional<FormatPresetExtended>> showB1AdvancedDownloadDefaults(
    QWidget* context, AdvancedDefaultsServices services, std::optional<FormatPresetExtended> initialConfig) {
  if (!services.controller) co_return std::nullopt;
  const bool ffmpeg = services.ffmpegKnown.value_or(false);
  std::unique_ptr<settings::ActivePresetController> transient;
  settings::ActivePresetController* controller = services.controller.data();
  if (initialConfig) {
    transient = settings::ActivePresetController::transient(*initialConfig, services.preferences,
                                                            services.controller->state().useManualMode);
    controller = transient.get();
  }
  QWidget* window = context ? context->window() : nullptr;
  QPointer<B1AdvancedDownloadDefaultsDialog> dialog =
      new B1AdvancedDownloadDefaultsDialog(*controller, std::move(services), ffmpeg, window);
  // A transient controller lives exactly as long as the dialog that edits through it.
  if (transient) transient.release()->setParent(dialog);
  QPointer<settings::ActivePresetController> edited(controller);
  QSize size(1120, 820);
  if (window) size = size.boundedTo(window->size() - QSize(48, 48)).expandedTo(QSize(360, 420));
  dialog->resize(size);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  std::optional<FormatPresetExtended> result;
  if (dialog->committed() && edited) result = edited->state().currentConfig;
  co_await dialog->settled();
  if (dialog) dialog->deleteLater();
  co_return result;
}

std::function<QCoro::Task<>(QWidget* context)> advancedDefaultsOpener(AdvancedDefaultsServices services) {
  return [services = std::move(services)](QWidget* context) -> QCoro::Task<> {
    (void)co_await showB1AdvancedDownloadDefaults(context, services);
  };
}

}  // namespace app::home
