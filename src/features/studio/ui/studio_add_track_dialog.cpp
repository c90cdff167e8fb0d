/*
 * Builds a modal dialog that asks for the language and content source of a new subtitle track, and
 * a panel that shows the progress of a transcription. In the dialog, clicks change plain members
 * at once; the confirm button then packs language, source and copy index into choice_ and accepts.
 * Quality and the translate switch take another path, through callbacks in the inputs at the
 * moment they change. Both classes create their widgets without text and fill them in
 * retranslate(), which runs at the end of construction and again on a language change, so it needs
 * every widget it touches to exist.
 */
#include "features/studio/ui/studio_add_track_dialog.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/ui/studio_lang_pick_dialog.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>

#include <algorithm>
#include <cmath>

namespace app::studio {

using SttQuality = conversion::WhisperQuality;

namespace {

// Tables and callers hold keys, not finished text, so each call looks the text up in the language
// of that moment.
QString addTrackText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

constexpr SttQuality kSttQualities[] = {SttQuality::fast, SttQuality::balanced, SttQuality::best};
// The constructor adds the choices in this order, so it is also their order on screen and in the
// focus chain.
constexpr AddTrackSource kAddTrackSources[] = {AddTrackSource::transcribe, AddTrackSource::copyTimings, AddTrackSource::blank,
                                           AddTrackSource::importFile};

// label and hint are translation keys; size is shown as it stands, as a value inside the
// translated option text.
struct QualityTexts {
  const char* label;
  const char* hint;
  const char* size;
};

// The switch has no default, which lets compilers warn when a new quality has no texts here. The
// return after it serves a value outside the listed ones.
QualityTexts qualityTexts(SttQuality quality) {
  switch (quality) {
    case SttQuality::fast: return {"studio.subtitles.qualityFast", "studio.subtitles.qualityFastHint", "57 MB"};
    case SttQuality::balanced: return {"studio.subtitles.qualityBalanced", "studio.subtitles.qualityBalancedHint", "190 MB"};
    case SttQuality::best: return {"studio.subtitles.qualityBest", "studio.subtitles.qualityBestHint", "539 MB"};
  }
  return {"", "", ""};
}

struct SourceTexts {
  const char* title;
  const char* hint;
};

// A new source needs a case here and an entry in kAddTrackSources, or it gets no texts or no
// button.
SourceTexts sourceTexts(AddTrackSource source) {
  switch (source) {
    case AddTrackSource::transcribe: return {"studio.subtitles.sourceTranscribe", "studio.subtitles.sourceTranscribeHint"};
    case AddTrackSource::copyTimings: return {"studio.subtitles.sourceCopy", "studio.subtitles.sourceCopyHint"};
    case AddTrackSource::blank: return {"studio.subtitles.sourceBlank", "studio.subtitles.sourceBlankHint"};
    case AddTrackSource::importFile: return {"studio.subtitles.sourceImport", "studio.subtitles.sourceImportHint"};
  }
  return {"", ""};
}

// Plain text format keeps a "<" in a translation from being read as markup. The text itself is set
// later by retranslate(), so a new hint has to be stored where that method finds it.
QLabel* addTrackHint(QWidget* parent, const StudioLook& look) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFont(theme::AppTypography::font({400, 12, 1.35, true}));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, look.muted());
  label->setPalette(palette);
  return label;
}

// A row that sets `widget` in by the width of a radio mark, on the leading side in either direction.
QHBoxLayout* addTrackIndented(QWidget* widget) {
  // The row has no owner yet: the caller must add it to a layout, which then owns it and gives the
  // widget its place.
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addSpacing(26);
  row->addWidget(widget, 1);
  return row;
}

// Both roles are set so that one helper serves labels and buttons, whichever of the two the style
// draws their text with.
void addTrackColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

}  // namespace

// Clamps first, then rounds to the nearest whole number: 0.125 gives "13%", 1.2 gives "100%" and
// -0.1 gives "0%". From 0.995 on it can read "100%" before the work has ended.
QString transcribePercent(double progress) {
  return QString::number(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 100.0))) + QLatin1Char('%');
}

// ---- AddTrackDialog ----

AddTrackDialog::AddTrackDialog(AddTrackDialogInputs inputs, const StudioLook& look, QWidget* parent)
    : QDialog(parent), inputs_(std::move(inputs)), look_(look),
      source_(inputs_.tracks.isEmpty() ? AddTrackSource::transcribe : AddTrackSource::copyTimings),
      quality_(inputs_.quality), translateOn_(inputs_.translate) {
  // The initialisers above read inputs_, not the parameter that was moved from, so inputs_ must
  // stay declared before source_, quality_ and translateOn_. With no tracks the first source is
  // transcribe, in step with the loop below that leaves copyTimings out; the chosen source thus
  // has a button from the start.
  setObjectName(QStringLiteral("studio_add_track"));
  setModal(true);
  setFixedWidth(460);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 16, 0, 14);
  outer->setSpacing(10);
  auto* scroll = new QScrollArea(this);
  // The content takes the width of the viewport, so long hints wrap instead of running out of
  // sight with the horizontal bar off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 4, 20, 0);
  // The dialog's own background runs through the scrolled part.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  column->setSpacing(8);

  languageLabel_ = new QLabel(content);
  languageLabel_->setFont(theme::AppTypography::font({600, 13, 1.3, true}));
  column->addWidget(languageLabel_);
  languageField_ = new StudioButton(StudioButton::Kind::outlined, content);
  languageField_->setObjectName(QStringLiteral("studio_add_track_language"));
  languageField_->setLook(look_);
  column->addWidget(languageField_, 0, Qt::AlignLeading);
  connect(languageField_, &QAbstractButton::clicked, this, [this] {
    auto* picker = new LangPickDialog(language_, this, look_.brand);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // The picker deletes itself on close, so the handler holds it by a guarded pointer and checks
    // it before reading the result.
    const QPointer<LangPickDialog> held(picker);
    connect(picker, &QDialog::finished, this, [this, held] {
      if (held && held->result()) {
        // An empty result leaves the language as it was. A new one needs retranslate(), since that
        // is where the field gets its label.
        language_ = *held->result();
        retranslate();
      }
      languageField_->setFocus(Qt::OtherFocusReason);
    });
    // open() returns at once, without waiting for a choice, which is why the result is read in the
    // finished handler.
    picker->open();
  });
  column->addSpacing(6);
  contentLabel_ = new QLabel(content);
  contentLabel_->setFont(theme::AppTypography::font({600, 13, 1.3, true}));
  column->addWidget(contentLabel_);

  // The ids are the enum values, so a clicked id can be cast straight back to a source. idClicked
  // answers clicks and not setChecked(), so setting up the buttons does not run the handler.
  auto* group = new QButtonGroup(this);
  for (AddTrackSource source : kAddTrackSources) {
    if (source == AddTrackSource::copyTimings && inputs_.tracks.isEmpty()) continue;
    // makeOption() must run first: it puts the radio button into sources_, where the next line
    // looks it up.
    QWidget* extra = makeOption(source, column);
    group->addButton(sources_.value(int(source)), int(source));
    extras_.insert(int(source), extra);
  }
  connect(group, &QButtonGroup::idClicked, this, [this](int id) {
    source_ = static_cast<AddTrackSource>(id);
    showSource();
  });
  column->addStretch(1);
  scroll->setWidget(content);
  // Tall enough for the longest choice without scrolling on a usual screen.
  scroll->setMinimumHeight(std::min(560, content->sizeHint().height() + 12));
  outer->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout();
  actions->setContentsMargins(20, 0, 20, 0);
  actions->addStretch(1);
  cancel_ = new StudioButton(StudioButton::Kind::text, this);
  cancel_->setObjectName(QStringLiteral("studio_add_track_cancel"));
  cancel_->setLook(look_);
  confirm_ = new StudioButton(StudioButton::Kind::filled, this);
  confirm_->setObjectName(QStringLiteral("studio_add_track_confirm"));
  confirm_->setLook(look_);
  actions->addWidget(cancel_);
  actions->addWidget(confirm_);
  outer->addLayout(actions);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QAbstractButton::clicked, this, [this] {
    // The choice is stored before accept(), so it is ready for code that reacts to the dialog's
    // end. The copy index goes along only for copyTimings; for another source it is nullopt, even
    // if a track was picked earlier. Cancelling leaves choice_ untouched.
    choice_ = AddTrackChoice{language_, source_,
                             source_ == AddTrackSource::copyTimings ? std::optional<int>(copyFrom_) : std::nullopt};
    accept();
  });
  // Texts come before the resize because the size hint depends on them. The height is the hint
  // plus 40, capped at 640: a hint of 500 gives 540, one of 620 gives 640.
  retranslate();
  showSource();
  resize(460, std::min(640, sizeHint().height() + 40));
  if (QRadioButton* first = sourceButton(source_)) first->setFocus(Qt::OtherFocusReason);
}

// Adds the radio button, its hint and a container for further controls to the column, and returns
// the container for the caller to keep in extras_. Sources without controls get an empty container
// too, so each source that was built has an entry there.
QWidget* AddTrackDialog::makeOption(AddTrackSource source, QVBoxLayout* column) {
  QWidget* parent = column->parentWidget();
  auto* radio = new QRadioButton(parent);
  radio->setObjectName(QStringLiteral("studio_add_track_source_%1").arg(int(source)));
  radio->setFont(theme::AppTypography::font({500, 14, 1.3, true}));
  radio->setChecked(source == source_);
  sources_.insert(int(source), radio);
  QLabel* hint = addTrackHint(parent, look_);
  sourceHints_.insert(int(source), hint);
  column->addWidget(radio);
  column->addLayout(addTrackIndented(hint));
  auto* extra = new QWidget(parent);
  auto* inner = new QVBoxLayout(extra);
  inner->setContentsMargins(0, 4, 0, 6);
  inner->setSpacing(4);
  if (source == AddTrackSource::transcribe) {
    // These buttons have their own group and their own parent, so picking a quality does not
    // uncheck the source above.
    auto* qualities = new QButtonGroup(extra);
    for (SttQuality quality : kSttQualities) {
      auto* choice = new QRadioButton(extra);
      choice->setObjectName(QStringLiteral("studio_add_track_quality_%1").arg(int(quality)));
      choice->setChecked(quality == quality_);
      qualities->addButton(choice, int(quality));
      qualities_.insert(int(quality), choice);
      QLabel* description = addTrackHint(extra, look_);
      qualityHints_.insert(int(quality), description);
      inner->addWidget(choice);
      inner->addLayout(addTrackIndented(description));
    }
    connect(qualities, &QButtonGroup::idClicked, this, [this](int id) {
      quality_ = static_cast<SttQuality>(id);
      // Reported on the click, not on confirm: choice_ carries no quality, and cancelling the
      // dialog does not take the report back.
      if (inputs_.onQuality) inputs_.onQuality(quality_);
    });
    translate_ = new QCheckBox(extra);
    translate_->setObjectName(QStringLiteral("studio_add_track_translate"));
    translate_->setChecked(translateOn_);
    translateHint_ = addTrackHint(extra, look_);
    // Connected after setChecked(), so the starting state is not reported as a change. toggled
    // also fires when code changes the box, unlike the idClicked used for the radio buttons.
    connect(translate_, &QCheckBox::toggled, this, [this](bool on) {
      translateOn_ = on;
      if (inputs_.onTranslate) inputs_.onTranslate(on);
    });
    inner->addSpacing(4);
    inner->addWidget(translate_);
    inner->addLayout(addTrackIndented(translateHint_));
    // The row and eta_ are made only when there is an estimate, so retranslate() has to test eta_
    // before using it.
    if (!inputs_.eta.isEmpty()) {
      auto* line = new QHBoxLayout();
      auto* clock = new QLabel(extra);
      clock->setPixmap(controls::glyphPixmap(controls::AppGlyph::timer, look_.muted(), 16, devicePixelRatioF()));
      eta_ = addTrackHint(extra, look_);
      eta_->setObjectName(QStringLiteral("studio_add_track_eta"));
      line->addWidget(clock);
      line->addWidget(eta_, 1);
      inner->addSpacing(4);
      inner->addLayout(line);
    }
  } else if (source == AddTrackSource::copyTimings) {
    auto* tracks = new QButtonGroup(extra);
    // The index i is at once the button id, the place in copyButtons_ and the place in
    // inputs_.tracks. retranslate() and the final choice rely on the three staying equal.
    for (int i = 0; i < inputs_.tracks.size(); ++i) {
      auto* choice = new QRadioButton(extra);
      choice->setObjectName(QStringLiteral("studio_add_track_copy_%1").arg(i));
      choice->setChecked(i == copyFrom_);
      tracks->addButton(choice, i);
      copyButtons_.append(choice);
      inner->addWidget(choice);
    }
    // Qt uses -1 for a button without an id; the floor of 0 keeps the stored index from going
    // negative.
    connect(tracks, &QButtonGroup::idClicked, this, [this](int id) { copyFrom_ = std::max(0, id); });
  }
  column->addLayout(addTrackIndented(extra));
  return extra;
}

// Gives null for a source that was not built, such as copyTimings when there are no tracks, so
// callers must check.
QRadioButton* AddTrackDialog::sourceButton(AddTrackSource source) const { return sources_.value(int(source)); }
QRadioButton* AddTrackDialog::qualityButton(SttQuality quality) const { return qualities_.value(int(quality)); }
// With two tracks, 0 and 1 give a button, while -1 and 2 give null.
QRadioButton* AddTrackDialog::copyFromButton(int track) const {
  return track >= 0 && track < copyButtons_.size() ? copyButtons_[track] : nullptr;
}

LangPickDialog* AddTrackDialog::openPicker() const {
  // A closed picker can remain a child until its deferred deletion runs, so visibility decides,
  // not mere existence.
  for (LangPickDialog* picker : findChildren<LangPickDialog*>())
    if (picker->isVisible()) return picker;
  return nullptr;
}

// Brings the dialog in line with source_: shows that source's own controls, hides the others and
// renames the confirm button. The confirm text depends on the source, so retranslate() leaves it
// to this method.
void AddTrackDialog::showSource() {
  for (auto it = extras_.begin(); it != extras_.end(); ++it) {
    const bool selected = it.key() == int(source_);
    // Only the transcription and the copy have controls of their own.
    it.value()->setVisible(selected && (it.key() == int(AddTrackSource::transcribe) || it.key() == int(AddTrackSource::copyTimings)));
  }
  confirm_->setText(addTrackText(source_ == AddTrackSource::transcribe ? "studio.subtitles.transcribeAction" : "studio.add"));
  confirm_->setAccessibleName(confirm_->text());
}

// Sets the texts again from the stored state, so it can run any number of times. Each radio map
// and its hint map must have the same keys, because the hint is looked up by the button's key and
// used without a null check.
void AddTrackDialog::retranslate() {
  setWindowTitle(addTrackText("studio.subtitles.addTrack"));
  languageLabel_->setText(addTrackText("studio.subtitles.language"));
  const QString label = subLangLabel(language_);
  languageField_->setText(label);
  languageField_->setAccessibleName(languageLabel_->text() + QStringLiteral(": ") + label);
  contentLabel_->setText(addTrackText("studio.subtitles.content"));
  for (auto it = sources_.begin(); it != sources_.end(); ++it) {
    const SourceTexts texts = sourceTexts(static_cast<AddTrackSource>(it.key()));
    it.value()->setText(addTrackText(texts.title));
    sourceHints_.value(it.key())->setText(addTrackText(texts.hint));
    it.value()->setAccessibleDescription(sourceHints_.value(it.key())->text());
  }
  for (auto it = qualities_.begin(); it != qualities_.end(); ++it) {
    const QualityTexts texts = qualityTexts(static_cast<SttQuality>(it.key()));
    it.value()->setText(l10n::translate(QStringLiteral("studio.subtitles.qualityOption"),
                                        {{QStringLiteral("label"), addTrackText(texts.label)},
                                         {QStringLiteral("size"), QString::fromLatin1(texts.size)}}));
    qualityHints_.value(it.key())->setText(addTrackText(texts.hint));
  }
  for (int i = 0; i < copyButtons_.size(); ++i) copyButtons_[i]->setText(subLangLabel(inputs_.tracks[i].language));
  if (translate_) {
    translate_->setText(addTrackText("studio.subtitles.translateToEnglish"));
    translateHint_->setText(addTrackText("studio.subtitles.translateToEnglishHint"));
  }
  if (eta_) eta_->setText(l10n::translate(QStringLiteral("studio.subtitles.transcribeEta"), {{QStringLiteral("eta"), inputs_.eta}}));
  cancel_->setText(addTrackText("common.cancel"));
  cancel_->setAccessibleName(cancel_->text());
  // The search covers the whole tree, so source, quality and copy buttons get the colour alike.
  for (QWidget* text : findChildren<QRadioButton*>()) addTrackColour(text, QColor::fromRgba(look_.roles.text));
  if (translate_) addTrackColour(translate_, QColor::fromRgba(look_.roles.text));
  showSource();
}

void AddTrackDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

// ---- TranscribeProgress ----

TranscribeProgress::TranscribeProgress(const StudioLook& look, QWidget* parent) : QFrame(parent), look_(look) {
  setObjectName(QStringLiteral("studio_transcribe_progress"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 12, 12);
  column->setSpacing(8);
  auto* first = new QHBoxLayout();
  first->setSpacing(8);
  // Room for the glyph that paintEvent() draws by hand: 18 px plus a 3 px gap takes 21 of these
  // 22. Change them together.
  first->addSpacing(22);
  statusLabel_ = new QLabel(this);
  statusLabel_->setTextFormat(Qt::PlainText);
  statusLabel_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  percent_ = new QLabel(this);
  percent_->setFont(theme::AppTypography::font({600, 13, 1.3, true}));
  first->addWidget(statusLabel_, 1);
  first->addWidget(percent_);
  column->addLayout(first);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("studio_transcribe_bar"));
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  column->addWidget(bar_);
  auto* last = new QHBoxLayout();
  note_ = new QLabel(this);
  note_->setWordWrap(true);
  note_->setTextFormat(Qt::PlainText);
  note_->setFont(theme::AppTypography::font({400, 12, 1.35, true}));
  stop_ = new StudioButton(StudioButton::Kind::text, this);
  stop_->setObjectName(QStringLiteral("sttStop"));
  stop_->setIconPainter(paintCloseShape);
  connect(stop_, &QAbstractButton::clicked, this, &TranscribeProgress::stopRequested);
  last->addWidget(note_, 1);
  last->addWidget(stop_, 0, Qt::AlignTrailing | Qt::AlignVCenter);
  column->addLayout(last);
  // Both calls use the widgets made above, so they must stay last.
  setLook(look_);
  retranslate();
}

// Keeps the raw values, not just the finished texts, so a language change can build the labels
// again without a new report. An empty status or eta selects a standard text.
void TranscribeProgress::set(double progress, const QString& status, const QString& eta) {
  progress_ = progress;
  status_ = status;
  etaText_ = eta;
  retranslate();
}

void TranscribeProgress::setLook(const StudioLook& look) {
  look_ = look;
  stop_->setLook(look_);
  addTrackColour(statusLabel_, QColor::fromRgba(look_.roles.text));
  addTrackColour(percent_, look_.accent());
  addTrackColour(note_, look_.muted());
  QPalette palette = bar_->palette();
  palette.setColor(QPalette::Highlight, look_.accent());
  palette.setColor(QPalette::Base, withAlpha(look_.accent(), 0.15));
  bar_->setPalette(palette);
  // The box and the glyph are painted from look_, not from a palette, so the panel needs its own
  // repaint.
  update();
}

QString TranscribeProgress::statusText() const { return statusLabel_->text(); }
QString TranscribeProgress::percentText() const { return percent_->text(); }
QString TranscribeProgress::noteText() const { return note_->text(); }

void TranscribeProgress::retranslate() {
  // A status from the caller is shown as given and does not follow a language change; only the
  // fallback is translated here.
  statusLabel_->setText(status_.isEmpty() ? addTrackText("studio.transcribe.working") : status_);
  percent_->setText(transcribePercent(progress_));
  // Before the first figure the bar moves on its own.
  if (progress_ > 0) {
    // A thousand steps move the bar more smoothly than whole percents would: 0.125 sets 125 while
    // the label reads "13%". Setting the range each time also ends the busy state.
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::clamp(progress_, 0.0, 1.0) * 1000));
  } else {
    // An equal minimum and maximum of 0 is how Qt's progress bar shows a busy state. The label
    // reads "0%" meanwhile.
    bar_->setRange(0, 0);
  }
  note_->setText(etaText_.isEmpty() ? addTrackText("studio.transcribe.localNote")
                                    : l10n::translate(QStringLiteral("studio.transcribe.localNoteEta"), {{QStringLiteral("eta"), etaText_}}));
  stop_->setText(addTrackText("studio.transcribe.stop"));
  stop_->setAccessibleName(stop_->text());
}

void TranscribeProgress::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void TranscribeProgress::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half pixel inset puts the middle of the 1 px outline on pixel centres, so it stays sharp
  // and inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = look_.layout().radius;
  painter.setPen(QPen(withAlpha(look_.accent(), 0.30), 1));
  painter.setBrush(withAlpha(look_.accent(), 0.08));
  // Child widgets are painted after their parent, so this tinted box lies behind the labels and
  // the bar.
  painter.drawRoundedRect(box, radius, radius);
  // In the gap on the label's leading side.
  const QRect status = statusLabel_->geometry();
  // With left-to-right text and a label starting at 50, x is 29: the glyph spans 29 to 47 and
  // leaves 3 px. In right-to-left layouts it starts 3 px past the label's right edge. Reading the
  // geometry on each paint keeps it beside the label after a resize.
  const qreal x = layoutDirection() == Qt::RightToLeft ? status.right() + 3 : status.left() - 3 - 18;
  controls::paintGlyph(painter, controls::AppGlyph::graphicEq, QRectF(x, status.center().y() - 9, 18, 18), look_.accent());
}

}  // namespace app::studio
