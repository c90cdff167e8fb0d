/*
 * Turns a followed source's watch mode and stored auto-download options into an editable choice,
 * and shows it in a modal dialog. The form holds the state and the rules: a working preset, the
 * mode, the age limit, the destination and the validation. The dialog's handlers write one change
 * into the form and then call refresh(), which rebuilds the visible controls from the form, so no
 * widget is a source of truth. Saving copies the form's choice into the result and accepts, while
 * closing or cancelling rejects without setting it.
 */
#include "features/following/ui/watch_settings_dialog.h"

#include "core/l10n/language_change.h"
#include "features/following/ui/following_workspace_views.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <nlohmann/json.hpp>

#include <QtCore/QEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::following {

using L = l10n::AppLocalizations;

namespace {

// The preset stored with the source wins over the active one. Parsing runs with exceptions off, so
// broken JSON gives a discarded value that fails is_object(); that, JSON of another kind and a
// failed fromJson all fall through to the active preset.
settings::FormatPresetExtended startingPreset(const std::optional<SubscriptionAutoDownloadConfig>& stored,
                                              const settings::ActivePresetState& active) {
  if (stored) {
    const auto json = nlohmann::ordered_json::parse(stored->presetJson.toStdString(), nullptr, false);
    if (json.is_object()) {
      core::Result<settings::FormatPresetExtended> preset = settings::FormatPresetExtended::fromJson(json);
      if (preset.isSuccess()) return preset.dataOrThrow();
    }
  }
  return active.currentConfig;
}

// Absent, empty and whitespace-only text all count as blank. A false result also tells the caller
// that the optional may be dereferenced.
bool blank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

}  // namespace

// The preset is built from the members stored_ and active_, since the active parameter has been
// moved from by then. Members are initialised in the order of their declaration in the class, so
// those two must stay declared before preset_.
WatchSettingsForm::WatchSettingsForm(const SubscribedChannel& source, settings::ActivePresetState active,
                                     QString downloadPath, QDateTime now)
    : stored_(SubscriptionAutoDownloadConfig::tryParse(source.autoDownloadOptionsJson)),
      active_(std::move(active)),
      preset_(startingPreset(stored_, active_)),
      downloadPath_(std::move(downloadPath)),
      now_(std::move(now)),
      mode_(source.watchMode),
      lookbackHours_(source.autoDownloadLookbackHours) {}

// The first non-blank path wins: the stored destination, then the preset's save location, then the
// general download path. The last is returned even when it is empty, which leaves the judgement to
// the validation.
QString WatchSettingsForm::destination() const {
  if (stored_ && !stored_->destinationPath.trimmed().isEmpty()) return stored_->destinationPath.trimmed();
  if (!blank(preset_.saveLocation)) return preset_.saveLocation->trimmed();
  return downloadPath_.trimmed();
}

// Builds what would be saved from the current edits; errorCode() validates this same value, so
// what is checked and what choice() returns come from one place. The preset id and the collection
// id are carried over from the stored configuration, because the dialog offers no control for
// them. Without a stored configuration the active preset's id is used and the collection id keeps
// its default.
SubscriptionAutoDownloadConfig WatchSettingsForm::proposedConfiguration() const {
  SubscriptionAutoDownloadConfig config;
  config.presetId = stored_ ? stored_->presetId : active_.activePresetId;
  config.presetJson = QString::fromStdString(preset_.toJson().dump());
  config.destinationPath = destination();
  if (stored_) config.collectionId = stored_->collectionId;
  return config;
}

// Returns no value when the form may be saved. Notify-only needs no download settings, so it
// passes before anything else is looked at; manual mode is reported ahead of whatever the policy
// would find. The policy is given the stored now_, not a fresh clock reading.
std::optional<QString> WatchSettingsForm::errorCode() const {
  if (mode_ == SubscriptionWatchMode::notifyOnly) return std::nullopt;
  if (active_.useManualMode) return QStringLiteral("manual_mode_enabled");
  return SubscriptionAutoDownloadPolicy::validate(proposedConfiguration(), now_, lookbackHours_);
}

// Codes without a text of their own, including ones the policy may add later, end in the general
// "incomplete" message.
QString WatchSettingsForm::errorText(const QString& code) {
  if (code == QLatin1String("invalid_destination")) return L::followingWorkspaceErrorInvalidDestination();
  if (code == QLatin1String("interactive_preset_fallback")) return L::followingWorkspaceErrorInteractivePreset();
  if (code == QLatin1String("manual_mode_enabled")) return L::followingWorkspaceErrorManualMode();
  return L::followingWorkspaceErrorIncomplete();
}

std::vector<std::pair<qint64, QString>> WatchSettingsForm::lookbackChoices() const {
  std::vector<std::pair<qint64, QString>> choices = {{24, L::followingWorkspaceWithin24Hours()},
                                                     {72, L::followingWorkspaceWithin3Days()},
                                                     {168, L::followingWorkspaceWithin7Days()}};
  // An age limit outside the three presets gets its own entry, so that the combo box can select
  // it. With 48 hours stored the list is 24, 72, 168, 48; with 72 it stays at three.
  if (lookbackHours_ != 24 && lookbackHours_ != 72 && lookbackHours_ != 168) {
    choices.emplace_back(lookbackHours_, L::followingWorkspaceWithinHours(lookbackHours_));
  }
  return choices;
}

// The order matters: shownFormat() falls back to the first entry, and setAudio() switches to the
// same one, mp3 or mp4.
std::vector<QString> WatchSettingsForm::formats() const {
  if (preset_.audioOnly) return {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("opus")};
  return {QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("webm")};
}

// Zero stands for best quality. The other values are kbps for audio and picture heights for video,
// as qualityLabel() writes them.
std::vector<qint64> WatchSettingsForm::qualities() const {
  if (preset_.audioOnly) return {0, 320, 256, 192, 128};
  return {0, 2160, 1440, 1080, 720, 480};
}

QString WatchSettingsForm::qualityLabel(bool audio, qint64 value) {
  if (value == 0) return L::homePresetBestQualityShort();
  return audio ? QStringLiteral("%1 kbps").arg(value) : QStringLiteral("%1p").arg(value);
}

// Gives a value that is sure to be in formats(), so the combo box finds it. "MKV" is shown as mkv,
// while a video container outside the list is shown as mp4. The preset itself is not changed here.
QString WatchSettingsForm::shownFormat() const {
  const QString container = preset_.containerFormat.toLower();
  const std::vector<QString> list = formats();
  return std::find(list.begin(), list.end(), container) != list.end() ? container : list.front();
}

// A missing bitrate and a value outside the list are both shown as 0, best quality. For example, a
// maximum resolution of 1440 is shown as such, but 1000 is shown as best.
qint64 WatchSettingsForm::shownQuality() const {
  const qint64 value = preset_.audioOnly ? preset_.audioBitrate.value_or(0) : preset_.maxResolution;
  const std::vector<qint64> list = qualities();
  return std::find(list.begin(), list.end(), value) != list.end() ? value : 0;
}

// The container changes together with the type, since the audio and video lists share no format
// and the old one would not fit.
void WatchSettingsForm::setAudio(bool audio) {
  settings::FormatPresetChanges changes;
  changes.audioOnly = audio;
  changes.containerFormat = audio ? QStringLiteral("mp3") : QStringLiteral("mp4");
  preset_ = preset_.copyWith(changes);
}

void WatchSettingsForm::setFormat(const QString& container) {
  settings::FormatPresetChanges changes;
  changes.containerFormat = container;
  preset_ = preset_.copyWith(changes);
}

void WatchSettingsForm::setQuality(qint64 value) {
  settings::FormatPresetChanges changes;
  if (preset_.audioOnly) {
    // Best quality for audio is stored as a cleared bitrate, which shownQuality() reads back as 0.
    // The wrapper lets the change say "set to nothing", as distinct from leaving the field alone.
    // Video stores the 0 itself.
    changes.audioBitrate = value == 0 ? settings::Clearable<qint64>(std::nullopt) : settings::Clearable<qint64>(value);
  } else {
    changes.maxResolution = value;
  }
  preset_ = preset_.copyWith(changes);
}

WatchSettingsChoice WatchSettingsForm::choice() const {
  WatchSettingsChoice out;
  out.mode = mode_;
  out.lookbackHours = lookbackHours_;
  // Notify-only leaves the configuration unset, so the caller must check for it before reading it.
  if (mode_ == SubscriptionWatchMode::notifyAndAutoDownload) out.configuration = proposedConfiguration();
  return out;
}

// ---- dialog ----

namespace {

QLabel* wrapped(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

WatchSettingsDialog::WatchSettingsDialog(const SubscribedChannel& source, WatchSettingsForm form,
                                         bool autoStartDownloads, core::Brand brand, QWidget* parent)
    : QDialog(parent), source_(source), form_(std::move(form)), autoStart_(autoStartDownloads), brand_(brand) {
  setObjectName(QStringLiteral("watch-settings-dialog"));
  setModal(true);
  setMaximumSize(620, 720);
  auto* outer = new QVBoxLayout(this);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  title_ = new QLabel(this);
  QFont bold = title_->font();
  bold.setBold(true);
  // This enlarged bold font is reused below for the two section headings, not just the title.
  scaleFont(bold, 1.2);
  title_->setFont(bold);
  subtitle_ = new QLabel(this);
  QString sub = source_.channelName;
  if (!blank(source_.channelHandle)) sub += QStringLiteral("  ") + *source_.channelHandle;
  subtitle_->setText(sub);
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  close_ = new QPushButton(this);
  close_->setObjectName(QStringLiteral("watch-settings-close"));
  close_->setFlat(true);
  close_->setIcon(followingIcon(FollowingGlyph::close));
  close_->setIconSize(QSize(20, 20));
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  header->addWidget(close_, 0, Qt::AlignTop);
  outer->addLayout(header);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  modeTitle_ = new QLabel(body);
  modeTitle_->setFont(bold);
  column->addWidget(modeTitle_);
  notifyOnly_ = new QRadioButton(body);
  notifyOnly_->setObjectName(QStringLiteral("watch-mode-notify-only"));
  notifyOnlyText_ = wrapped(body);
  autoDownload_ = new QRadioButton(body);
  autoDownload_->setObjectName(QStringLiteral("watch-mode-auto-download"));
  autoDownloadText_ = wrapped(body);
  notifyOnly_->setIcon(followingIcon(FollowingGlyph::notification, GlyphTone::onSurface));
  autoDownload_->setIcon(followingIcon(FollowingGlyph::autoDownload, GlyphTone::onSurface));
  for (QRadioButton* card : {notifyOnly_, autoDownload_}) card->setIconSize(QSize(20, 20));
  // Each description is a separate label because a radio button does not wrap its own text.
  for (auto [button, text] : {std::pair{notifyOnly_, notifyOnlyText_}, std::pair{autoDownload_, autoDownloadText_}}) {
    column->addWidget(button);
    // Under the title, past the mark and the icon, on the reading side.
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(0, 0, 0, 6);
    indented->addSpacing(50);
    indented->addWidget(text, 1);
    column->addLayout(indented);
  }
  // The signal also fires for the button being switched off, which the first test drops, so one
  // click is handled once. The second test ignores the changes that refresh() makes itself.
  connect(notifyOnly_, &QRadioButton::toggled, this, [this](bool on) {
    if (!on || refreshing_) return;
    form_.setMode(SubscriptionWatchMode::notifyOnly);
    refresh();
  });
  connect(autoDownload_, &QRadioButton::toggled, this, [this](bool on) {
    if (!on || refreshing_) return;
    form_.setMode(SubscriptionWatchMode::notifyAndAutoDownload);
    refresh();
  });

  // Everything that concerns automatic downloads sits in this one widget, so refresh() hides or
  // shows it in a single call.
  autoSection_ = new QWidget(body);
  auto* section = new QVBoxLayout(autoSection_);
  section->setContentsMargins(0, 8, 0, 0);
  auto* settingsRow = new QHBoxLayout;
  settingsTitle_ = new QLabel(autoSection_);
  settingsTitle_->setFont(bold);
  presetName_ = new QLabel(autoSection_);
  settingsRow->addWidget(settingsTitle_, 1);
  settingsRow->addWidget(presetName_);
  section->addLayout(settingsRow);
  auto* grid = new QGridLayout;
  // Takes the label pointer by reference because it assigns the member that retranslate() later
  // fills. The control must exist before the call.
  auto field = [&](QLabel*& label, QWidget* control, int row, int col, const char* key) {
    label = new QLabel(autoSection_);
    label->setBuddy(control);
    control->setObjectName(QString::fromLatin1(key));
    auto* box = new QVBoxLayout;
    box->addWidget(label);
    box->addWidget(control);
    grid->addLayout(box, row, col);
  };
  type_ = new QComboBox(autoSection_);
  format_ = new QComboBox(autoSection_);
  quality_ = new QComboBox(autoSection_);
  destination_ = new QLineEdit(autoSection_);
  destination_->setReadOnly(true);
  destination_->addAction(followingIcon(FollowingGlyph::folder), QLineEdit::LeadingPosition);
  field(typeLabel_, type_, 0, 0, "watch-settings-type");
  field(formatLabel_, format_, 0, 1, "watch-settings-format");
  field(qualityLabel_, quality_, 1, 0, "watch-settings-quality");
  field(destinationLabel_, destination_, 1, 1, "watch-settings-destination");
  section->addLayout(grid);
  lookback_ = new QComboBox(autoSection_);
  lookbackLabel_ = new QLabel(autoSection_);
  lookbackLabel_->setBuddy(lookback_);
  lookback_->setObjectName(QStringLiteral("watch-settings-lookback"));
  section->addWidget(lookbackLabel_);
  section->addWidget(lookback_);
  auto* summary = new QFrame(autoSection_);
  summary->setObjectName(QStringLiteral("watch-settings-summary"));
  summary->setFrameShape(QFrame::StyledPanel);
  auto* summaryRow = new QHBoxLayout(summary);
  autoStartText_ = new QLabel(summary);
  maxItems_ = new QLabel(summary);
  summaryRow->addWidget(autoStartText_, 1);
  summaryRow->addWidget(maxItems_);
  section->addWidget(summary);
  // The message lives inside the automatic section and is hidden with it in notify-only mode,
  // where errorCode() reports nothing.
  error_ = wrapped(autoSection_);
  error_->setObjectName(QStringLiteral("watch-settings-validation-error"));
  section->addWidget(error_);
  futureOnly_ = wrapped(autoSection_);
  section->addWidget(futureOnly_);
  column->addWidget(autoSection_);
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("watch-settings-cancel"));
  save_ = new QPushButton(this);
  save_->setObjectName(QStringLiteral("watch-settings-save"));
  save_->setDefault(true);
  save_->setProperty("kind", QStringLiteral("filled"));
  footer->addWidget(cancel_);
  footer->addWidget(save_);
  outer->addLayout(footer);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] {
    // Checks again at the moment of saving instead of relying on the button having been disabled
    // by the last refresh().
    if (form_.errorCode()) return;
    result_ = form_.choice();
    accept();
  });

  // The activated signal comes from a choice by the user, not from setCurrentIndex(), so refilling
  // the lists does not come back here. The new type changes the format and quality lists as well,
  // hence the full refresh.
  connect(type_, &QComboBox::activated, this, [this](int index) {
    if (refreshing_) return;
    form_.setAudio(type_->itemData(index).toBool());
    refresh();
  });
  connect(format_, &QComboBox::activated, this, [this](int index) {
    if (refreshing_) return;
    form_.setFormat(format_->itemData(index).toString());
    refresh();
  });
  connect(quality_, &QComboBox::activated, this, [this](int index) {
    if (refreshing_) return;
    form_.setQuality(quality_->itemData(index).toLongLong());
    refresh();
  });
  connect(lookback_, &QComboBox::activated, this, [this](int index) {
    if (refreshing_) return;
    form_.setLookbackHours(lookback_->itemData(index).toLongLong());
    refresh();
  });
  // Must follow the creation of all widgets: it writes their texts and ends in the first
  // refresh(), which fills the lists and sets the state.
  retranslate();
  resize(560, 600);
}

void WatchSettingsDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

void WatchSettingsDialog::retranslate() {
  setWindowTitle(L::followingWorkspaceWatchSettings());
  title_->setText(L::followingWorkspaceWatchSettings());
  close_->setToolTip(L::commonClose());
  close_->setAccessibleName(L::commonClose());
  modeTitle_->setText(L::followingWorkspaceWatchMode());
  notifyOnly_->setText(L::followingWorkspaceNotifyOnly());
  notifyOnlyText_->setText(L::followingWorkspaceNotifyOnlyDescription());
  autoDownload_->setText(L::followingWorkspaceNotifyAndAutoDownload());
  autoDownloadText_->setText(L::followingWorkspaceAutoDownloadDescription());
  settingsTitle_->setText(L::followingWorkspaceDownloadSettings());
  typeLabel_->setText(L::homeOptionTypeLabel());
  formatLabel_->setText(L::homeFormat());
  qualityLabel_->setText(L::homeQuality());
  destinationLabel_->setText(L::tiktokSaveTo());
  lookbackLabel_->setText(L::followingWorkspaceUploadAgeLimit());
  maxItems_->setText(L::followingWorkspaceMaxItemsPerCheck(QStringLiteral("20")));
  futureOnly_->setText(L::followingWorkspaceAutoDownloadFutureOnly());
  cancel_->setText(L::commonCancel());
  save_->setText(L::commonSave());
  // The combo box entries, the preset fallback name, the auto-start line and the error are
  // translated too, but they are set in refresh().
  refresh();
}

void WatchSettingsDialog::refresh() {
  // Marks the changes below as the dialog's own, so the toggled handlers do not write to the form
  // or call refresh() again.
  refreshing_ = true;
  const bool automatic = form_.mode() == SubscriptionWatchMode::notifyAndAutoDownload;
  // The two buttons share a parent and exclude each other. Qt ignores unchecking the checked one
  // of such a group, so when the mode changes it is the setChecked(true) on the other button that
  // switches them.
  notifyOnly_->setChecked(!automatic);
  autoDownload_->setChecked(automatic);
  autoSection_->setVisible(automatic);
  const QString name = form_.preset().name.trimmed();
  presetName_->setText(name.isEmpty() ? L::followingWorkspaceDownloadPreset() : name);
  const bool audio = form_.preset().audioOnly;
  // The lists are emptied and refilled on each pass, since their labels follow the language and
  // the formats and qualities follow the type. The entry's data, not its label, is what the
  // handlers read back.
  type_->clear();
  type_->addItem(L::configDialogVideo(), false);
  type_->addItem(L::configDialogAudio(), true);
  type_->setCurrentIndex(audio ? 1 : 0);
  format_->clear();
  for (const QString& f : form_.formats()) format_->addItem(f.toUpper(), f);
  format_->setCurrentIndex(format_->findData(form_.shownFormat()));
  quality_->clear();
  for (qint64 q : form_.qualities()) quality_->addItem(WatchSettingsForm::qualityLabel(audio, q), q);
  quality_->setCurrentIndex(quality_->findData(form_.shownQuality()));
  // Brands that file into the library show its name in place of a path. This affects the display
  // alone; the configuration still takes its path from destination().
  destination_->setText(core::brandTraits(brand_).libraryFiling ? L::navigationLibrary() : form_.destination());
  lookback_->clear();
  for (const auto& [hours, label] : form_.lookbackChoices()) lookback_->addItem(label, hours);
  lookback_->setCurrentIndex(lookback_->findData(form_.lookbackHours()));
  const theme::StatusColors status = theme::AppColors::status(theme::Appearance::current().brightness);
  // The label is read as rich text, so the translated text is escaped. Both values go into one
  // arg() call, which keeps a percent sign in the text from being taken as a placeholder.
  autoStartText_->setText(QStringLiteral("<span style=\"color:%1\">●</span> %2")
                              .arg(QColor::fromRgba(autoStart_ ? status.success : status.warning).name(),
                                   (autoStart_ ? L::followingWorkspaceAutoStartOn() : L::followingWorkspaceAutoStartOff())
                                       .toHtmlEscaped()));
  // Runs after each edit, so the message and the save button follow the form at once.
  const std::optional<QString> error = form_.errorCode();
  error_->setVisible(error.has_value());
  error_->setText(error ? WatchSettingsForm::errorText(*error) : QString());
  error_->setStyleSheet(QStringLiteral("color: %1;").arg(errorColour().name()));
  save_->setEnabled(!error);
  refreshing_ = false;
}

}  // namespace app::following
