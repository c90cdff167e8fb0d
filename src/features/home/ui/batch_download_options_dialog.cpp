/*
 * Shows three drop-downs for content type, format and quality, and hands the edited preset back
 * only when Apply closes the dialog. A pick is not kept in the widgets: it starts a detached task
 * on the controller, whose changed signal makes refresh() rebuild the lists from the new preset.
 * Because the quality list depends on the content type, one combo box serves both audio and video.
 * showBatchDownloadOptions() runs the whole exchange: it gives a private controller to the dialog,
 * waits for the close, then reads the preset out.
 */
#include "features/home/ui/batch_download_options_dialog.h"

#include "core/utils/detached_task.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "features/download_views/public/options/audio_quality_choice.h"
#include "features/home/domain/advanced_defaults_rules.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::home {

namespace {

using settings::FormatPresetExtended;

// The label is set only as the accessible name. The constructor passes an empty one because
// retranslate() fills in the real text.
QComboBox* batchOptsSelect(const char* id, const QString& label) {
  auto* select = new QComboBox;
  select->setObjectName(QString::fromLatin1(id));
  select->setAccessibleName(label);
  select->setMinimumHeight(36);
  select->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  select->setMinimumContentsLength(12);
  return select;
}

}  // namespace

// Builds the widgets without texts, connects them, and ends with retranslate(), which supplies
// both captions and entries. The controller is held by reference, so it must outlive the dialog.
BatchDownloadOptionsDialog::BatchDownloadOptionsDialog(settings::ActivePresetController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
  setObjectName(QStringLiteral("batch-options-dialog"));
  auto* outer = new QVBoxLayout(this);
  auto* title = title_ = new QLabel(this);
  QFont bold = app::theme::AppTypography::scaled(title->font(), 1.15);
  bold.setBold(true);
  title->setFont(bold);
  outer->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setFixedWidth(400);
  auto* form = form_ = new QFormLayout(content);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setRowWrapPolicy(QFormLayout::WrapAllRows);
  type_ = batchOptsSelect("batch-options-type", QString());
  format_ = batchOptsSelect("batch-options-format", QString());
  quality_ = batchOptsSelect("batch-options-video-quality", QString());
  // The blank labels matter: retranslate() finds them again through labelForField() to set the
  // captions.
  for (QComboBox* field : {type_, format_, quality_}) form->addRow(new QLabel(content), field);
  scroll->setWidget(content);
  // The column keeps its 400 and only scrolls up and down.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Room for the vertical bar is added to the fixed 400, since with the horizontal bar off a
  // narrower view would cut the fields at the right edge.
  scroll->setMinimumWidth(400 + scroll->verticalScrollBar()->sizeHint().width());
  // Content with a height hint of 300 gets a minimum of 300; a hint of 700 is capped at 480 and
  // the rest scrolls.
  scroll->setMinimumHeight(std::min(content->sizeHint().height(), 480));
  outer->addWidget(scroll, 1);

  auto* buttons = new QDialogButtonBox(this);
  // Not the box's standard Cancel: the box would put the platform's English text back at every
  // language change.
  cancel_ = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
  cancel_->setObjectName(QStringLiteral("batch-options-cancel"));
  apply_ = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
  apply_->setObjectName(QStringLiteral("batch-options-apply"));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] {
    // Set before accept(), which emits finished: that signal wakes the waiting caller, and the
    // caller then reads applied().
    applied_ = true;
    accept();
  });
  outer->addWidget(buttons);

  // The detached tasks can outlive the dialog and its controller, so they carry a weak pointer and
  // test it when they run. They receive it as a parameter, not a capture, because a coroutine's
  // parameters live in its own frame while the temporary lambda is gone after the call.
  QPointer<settings::ActivePresetController> target(&controller_);
  connect(type_, &QComboBox::activated, this, [this, target](int index) {
    const bool audio = type_->itemData(index).toBool();
    core::runDetached(
        [](QPointer<settings::ActivePresetController> c, bool audioOnly) -> QCoro::Task<> {
          if (c) (void)co_await c->setMediaType(audioOnly);
        }(target, audio),
        QStringLiteral("[Home]"));
  });
  connect(format_, &QComboBox::activated, this, [this, target](int index) {
    const QString choice = format_->itemData(index).toString();
    const FormatPresetExtended& p = controller_.state().currentConfig;
    // A playback target takes precedence over the container. With a target set and container mp4,
    // picking plain mp4 still differs from the "platform:" entry and goes through, whereas picking
    // the same entry again stops here.
    const QString current =
        p.playbackTarget ? QStringLiteral("platform:") + settings::name(*p.playbackTarget) : p.containerFormat;
    if (choice == current) return;
    if (const auto platform = settings::playbackTargetFromFormatChoice(choice)) {
      core::runDetached(
          [](QPointer<settings::ActivePresetController> c, settings::PlaybackPlatformTarget t) -> QCoro::Task<> {
            if (c) (void)co_await c->setPlaybackTarget(t);
          }(target, *platform),
          QStringLiteral("[Home]"));
    } else {
      core::runDetached(
          [](QPointer<settings::ActivePresetController> c, QString format) -> QCoro::Task<> {
            if (c) (void)co_await c->setContainerFormat(std::move(format));
          }(target, choice),
          QStringLiteral("[Home]"));
    }
  });
  connect(quality_, &QComboBox::activated, this, [this, target](int index) {
    // A full copy, since the next preset is derived from this one and then moved into the task.
    const FormatPresetExtended p = controller_.state().currentConfig;
    FormatPresetExtended next;
    if (p.audioOnly) {
      const QList<settings::AudioQualityChoice> options =
          download_views::AudioQualityChoices::optionsIncluding(p.audioQualityChoice());
      // For audio the entry's data is a position in the option list, not a quality. The list is
      // rebuilt here with the same call refresh() uses, so positions agree as long as the preset
      // is the one last shown; a position outside it is ignored.
      const int at = quality_->itemData(index).toInt();
      if (at < 0 || at >= options.size()) return;
      next = p.copyWithAudioQuality(options[at]);
    } else {
      // Picking a height also turns off the automatic switch to MKV, so the two fields change
      // together in a single update.
      next = p.copyWith({.maxResolution = quality_->itemData(index).toLongLong(), .autoUseMkvForHighResolution = false});
    }
    core::runDetached(
        [](QPointer<settings::ActivePresetController> c, FormatPresetExtended preset) -> QCoro::Task<> {
          if (c) (void)co_await c->updateConfig(std::move(preset));
        }(target, std::move(next)),
        QStringLiteral("[Home]"));
  });
  // The handlers never touch the widgets themselves; this connection is how an accepted change
  // reaches the lists, including a new content type swapping the quality entries.
  connect(&controller_, &settings::ActivePresetController::changed, this, [this] { refresh(); });
  retranslate();
}

void BatchDownloadOptionsDialog::retranslate() {
  setWindowTitle(l10n::translate(QStringLiteral("downloadOptions.title")));
  title_->setText(windowTitle());
  const std::pair<QComboBox*, QString> fields[] = {
      {type_, l10n::translate(QStringLiteral("home.advancedDefaults.contentType"))},
      {format_, l10n::translate(QStringLiteral("home.preset.format"))},
      {quality_, l10n::translate(QStringLiteral("home.preset.quality"))}};
  for (const auto& [field, label] : fields) {
    field->setAccessibleName(label);
    if (auto* caption = qobject_cast<QLabel*>(form_->labelForField(field))) caption->setText(label);
  }
  cancel_->setText(l10n::translate(QStringLiteral("common.cancel")));
  apply_->setText(l10n::translate(QStringLiteral("mixedBatch.applyOptions")));
  // The entries are texts too.
  refresh();
}

void BatchDownloadOptionsDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Rebuilds the three lists from the controller's current preset and selects the matching entries.
// Signals are blocked meanwhile, so clearing and refilling is not announced as a change of
// selection.
void BatchDownloadOptionsDialog::refresh() {
  const FormatPresetExtended& p = controller_.state().currentConfig;
  {
    const QSignalBlocker block(type_);
    type_->clear();
    type_->addItem(l10n::translate(QStringLiteral("navigation.video")), false);
    type_->addItem(l10n::translate(QStringLiteral("navigation.audio")), true);
    type_->setCurrentIndex(p.audioOnly ? 1 : 0);
  }
  {
    const QSignalBlocker block(format_);
    format_->clear();
    for (const QString& choice : batchFormatChoices(p)) format_->addItem(batchFormatChoiceLabel(choice), choice);
    const QString current =
        p.playbackTarget ? QStringLiteral("platform:") + settings::name(*p.playbackTarget) : p.containerFormat;
    // findData() gives -1 for a value not in the list; the first entry is then shown instead of an
    // empty box.
    format_->setCurrentIndex(std::max(0, format_->findData(current)));
  }
  {
    const QSignalBlocker block(quality_);
    quality_->clear();
    if (p.audioOnly) {
      // The object name follows the mode, so a lookup by name finds this combo box only under the
      // name of the kind it currently lists.
      quality_->setObjectName(QStringLiteral("batch-options-audio-quality"));
      const QList<settings::AudioQualityChoice> options =
          download_views::AudioQualityChoices::optionsIncluding(p.audioQualityChoice());
      for (int i = 0; i < options.size(); ++i) quality_->addItem(batchAudioQualityLabel(options[i]), i);
      // indexOf() returns Qt's wider size type, and std::max needs both arguments to have the same
      // type, hence the cast.
      quality_->setCurrentIndex(std::max(0, int(options.indexOf(p.audioQualityChoice()))));
    } else {
      quality_->setObjectName(QStringLiteral("batch-options-video-quality"));
      for (qint64 height : batchVideoQualityValues(p.maxResolution)) quality_->addItem(batchVideoQualityLabel(height), height);
      quality_->setCurrentIndex(std::max(0, quality_->findData(p.maxResolution)));
    }
  }
}

// Returns the edited preset after Apply, and nothing after Cancel, any other close, or the
// dialog's destruction. The parameters are taken by value because the coroutine suspends while the
// dialog is open.
QCoro::Task<std::optional<FormatPresetExtended>> showBatchDownloadOptions(
    QWidget* context, std::shared_ptr<preferences::PreferenceStore> preferences, FormatPresetExtended preset) {
  // The dialog's own controller over a copy: nothing it does reaches the store.
  std::unique_ptr<settings::ActivePresetController> controller =
      settings::ActivePresetController::transient(preset, std::move(preferences));
  QPointer<BatchDownloadOptionsDialog> dialog =
      new BatchDownloadOptionsDialog(*controller, context ? context->window() : nullptr);
  // The controller lives exactly as long as the dialog that edits through it.
  QPointer<settings::ActivePresetController> owned = controller.release();
  // As a QObject child the controller is destroyed after the dialog's own members, so the dialog's
  // reference stays valid to the end. Left in the unique_ptr, it would die with this coroutine,
  // before the deferred deletion of the dialog.
  owned->setParent(dialog);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The parent window may have taken the dialog with it during the wait.
  if (!dialog) co_return std::nullopt;
  std::optional<FormatPresetExtended> result;
  if (dialog->applied() && owned) result = owned->state().currentConfig;
  // Deferred because this code may be resumed from inside the dialog's own finished signal, where
  // deleting it directly would pull it from under its caller. The preset has already been copied
  // out, as the controller goes too.
  dialog->deleteLater();
  co_return result;
}

}  // namespace app::home
