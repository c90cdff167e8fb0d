/*
 * Shows the user's sorting rules as cards that can be reordered, switched on and off, edited and
 * deleted, together with the dialog that adds or edits one rule. The notifier holds the rules: the
 * screen passes it each change as a task, runs that task through persistRuleChange(), and draws
 * the cards again when the notifier reports a change. A drop or Alt+Up/Down moves a row in the
 * list's model first, and the model's signal then passes the move on to the notifier. The dialog
 * saves nothing itself. It leaves a checked rule in its result, which the screen reads once the
 * dialog has finished.
 */
#include "features/download_views/dialogs/sorting_rules_screen.h"

#include "core/l10n/bidi.h"
#include "core/l10n/language_change.h"

#include "core/logging/app_logger.h"
#include "features/downloads/public/queue/sorting_rules_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QAbstractItemModel>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::download_views {

namespace {

using l10n::AppLocalizations;

enum class SortingIcon { add, sort, drag, edit, remove };

// The screen's few icons, drawn on a 24 x 24 grid.
QPixmap sortingIconPixmap(SortingIcon icon, const QColor& colour, int size) {
  // The pixmap holds physical pixels but is laid out in logical ones: size 20 on a display with
  // ratio 2 gives a 40 x 40 bitmap that still takes up 20 x 20. Without an application object the
  // ratio is 1.
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates and the pen width are in grid units. At size 36 the factor is 1.5, so
  // the point (12, 5) lands on (18, 7.5) and the 2.2 pen draws 3.3 wide.
  painter.scale(size / 24.0, size / 24.0);
  QPen pen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  switch (icon) {
    case SortingIcon::add:
      painter.drawLine(QPointF(12, 5), QPointF(12, 19));
      painter.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case SortingIcon::sort:
      painter.drawLine(QPointF(4, 7), QPointF(20, 7));
      painter.drawLine(QPointF(4, 12), QPointF(15, 12));
      painter.drawLine(QPointF(4, 17), QPointF(10, 17));
      break;
    case SortingIcon::drag:
      // The grip is two columns of three filled dots. The pen is switched off because its outline
      // would make each dot thicker than its 1.7 radius.
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      for (const qreal x : {9.0, 15.0}) {
        for (const qreal y : {6.0, 12.0, 18.0}) painter.drawEllipse(QPointF(x, y), 1.7, 1.7);
      }
      break;
    // The braces give the path a scope of its own; without them the jump to the next case label
    // would cross its initialisation, which does not compile.
    case SortingIcon::edit: {
      QPainterPath pencil;
      pencil.moveTo(5, 19);
      pencil.lineTo(6, 15);
      pencil.lineTo(16, 5);
      pencil.lineTo(19, 8);
      pencil.lineTo(9, 18);
      pencil.closeSubpath();
      painter.drawPath(pencil);
      break;
    }
    case SortingIcon::remove:
      painter.drawLine(QPointF(5, 7), QPointF(19, 7));
      painter.drawLine(QPointF(10, 4), QPointF(14, 4));
      painter.drawRoundedRect(QRectF(7, 7, 10, 13), 1.5, 1.5);
      painter.drawLine(QPointF(10.5, 11), QPointF(10.5, 16));
      painter.drawLine(QPointF(13.5, 11), QPointF(13.5, 16));
      break;
  }
  return pixmap;
}

QIcon sortingIcon(SortingIcon icon, const QColor& colour, int size = 18) {
  return QIcon(sortingIconPixmap(icon, colour, size));
}

bool sortingScreenDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// One line that ends in an ellipsis when it does not fit. The folder marker is drawn as the
// app's folder glyph: not every desktop has a font with the emoji.
class SortingElidedLabel final : public QLabel {
public:
  explicit SortingElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setToolTip(full_);
    setMinimumWidth(0);
    // With an ignored width the row may make the label narrower than its text. Otherwise a long
    // path would ask for its full width and push the card wider, instead of being cut in
    // paintEvent().
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }
  const QString& fullText() const { return full_; }

protected:
  void paintEvent(QPaintEvent*) override {
    static const QString marker = QStringLiteral("📁");
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(foregroundRole());
    painter.setPen(ink);
    const QFontMetrics metrics = fontMetrics();
    const int glyph = metrics.ascent();
    // One glyph's width is held back, because the drawn folder may be wider than the emoji the
    // metrics measured. With a width of 200 and an ascent of 14 the text is cut to fit 186.
    const QString shown = metrics.elidedText(full_, Qt::ElideRight, width() - glyph);
    const qsizetype at = shown.indexOf(marker);
    // Centres the line by its ascent and descent: a height of 20 with ascent 12 and descent 4
    // gives baseline 14, so the text runs from 2 to 18.
    const int baseline = (height() + metrics.ascent() - metrics.descent()) / 2;
    // There is no marker when the rule has no folder, or when the cut fell before it. The line is
    // then drawn as plain text.
    if (at < 0) {
      painter.drawText(0, baseline, shown);
      return;
    }
    const QString before = shown.left(at);
    painter.drawText(0, baseline, before);
    const int x = metrics.horizontalAdvance(before);
    controls::paintGlyph(painter, controls::AppGlyph::folder, QRectF(x, baseline - glyph, glyph, glyph), ink);
    // The marker is two UTF-16 units long, so the text goes on after marker.size() units; skipping
    // just one would leave half a surrogate pair to be drawn.
    painter.drawText(x + glyph, baseline, shown.mid(at + marker.size()));
  }

private:
  QString full_;
};

QLabel* sortingBadge(bool enabled, QWidget* parent) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QColor tone = enabled ? QColor::fromRgba(roles.accent) : QColor::fromRgba(roles.textMuted);
  auto* badge = new QLabel(parent);
  badge->setObjectName(QStringLiteral("sortingRules_badge"));
  badge->setFixedSize(36, 36);
  badge->setAlignment(Qt::AlignCenter);
  QColor fill = tone;
  fill.setAlphaF(0.14);
  // The colour is written with its alpha (HexArgb); the default form of name() drops it and the
  // badge would be filled with the solid tone.
  badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; }").arg(fill.name(QColor::HexArgb)));
  badge->setPixmap(sortingIconPixmap(SortingIcon::sort, tone, 20));
  badge->setProperty("ruleEnabled", enabled);
  return badge;
}

// The screen passes an empty text here and sets the real one in its retranslation callback, so a
// language change reaches these buttons as well.
QPushButton* sortingFilledButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setProperty("kind", QStringLiteral("filled"));
  button->setIcon(sortingIcon(SortingIcon::add, QColor::fromRgba(theme::AppColors::roles().onAccent)));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QString sortingErrorStyle() {
  return QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::AppColors::roles().error).name());
}

}  // namespace

// ---- rule dialog ----

AddEditSortingRuleDialog::AddEditSortingRuleDialog(std::optional<downloads::SortingRule> rule, QWidget* parent)
    : QDialog(parent), rule_(std::move(rule)) {
  setObjectName(QStringLiteral("sortingRules_dialog"));
  setModal(true);
  setMaximumWidth(480);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);
  title_ = new QLabel(this);
  auto* title = title_;
  title->setObjectName(QStringLiteral("sortingRules_dialogTitle"));
  title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600; padding-bottom: 6px;"));
  // The padding gives the label a frame width, and with it an automatic indent: keep the title in
  // line with the fields below it.
  title->setIndent(0);
  outer->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* form = new QWidget(scroll);
  auto* fields = new QVBoxLayout(form);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(6);

  // Without a rule to edit the fields start from a default-constructed one. rule_ itself stays
  // empty, and that is how retranslate() and submit() tell adding from editing.
  const downloads::SortingRule initial = rule_.value_or(downloads::SortingRule{});
  // Makes an error line that starts hidden and has no text yet. retranslate() gives it its text
  // and submit() decides when it shows; the caller has to place it in the layout.
  auto errorLabel = [form](const QString& name) {
    auto* label = new QLabel(form);
    label->setObjectName(name);
    label->setStyleSheet(sortingErrorStyle());
    label->setWordWrap(true);
    label->hide();
    return label;
  };

  nameCtrl_ = field(QStringLiteral("sortingRules_name"), &AppLocalizations::sortingRulesRuleName, {}, initial.name,
                    form, fields);
  nameError_ = errorLabel(QStringLiteral("sortingRules_nameError"));
  fields->addWidget(nameError_);

  conditions_ = new QLabel(form);
  auto* conditions = conditions_;
  QFont sectionFont = conditions->font();
  sectionFont.setWeight(QFont::DemiBold);
  conditions->setFont(sectionFont);
  fields->addSpacing(6);
  fields->addWidget(conditions);

  // Platform and extension share one row: field() stacks a caption over its edit in whichever
  // layout it is given, so each half needs a column of its own.
  auto* sideBySide = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  platformCtrl_ = field(QStringLiteral("sortingRules_platform"), &AppLocalizations::sortingRulesPlatform,
                        QStringLiteral("youtube, tiktok…"), initial.condition.platform, form, left);
  extCtrl_ = field(QStringLiteral("sortingRules_ext"), &AppLocalizations::sortingRulesFileExt,
                   QStringLiteral("mp4, mp3…"), initial.condition.fileExtension, form, right);
  sideBySide->addLayout(left);
  sideBySide->addLayout(right);
  fields->addLayout(sideBySide);
  urlCtrl_ = field(QStringLiteral("sortingRules_url"), &AppLocalizations::sortingRulesUrlContains,
                   QStringLiteral("playlist, shorts…"), initial.condition.urlContains, form, fields);
  destCtrl_ = field(QStringLiteral("sortingRules_dest"), &AppLocalizations::sortingRulesDestFolder,
                    QStringLiteral("/Users/me/Videos/YouTube"), initial.destFolder, form, fields);
  destError_ = errorLabel(QStringLiteral("sortingRules_destError"));
  fields->addWidget(destError_);
  templateCtrl_ = field(QStringLiteral("sortingRules_template"), &AppLocalizations::sortingRulesRenameTemplate,
                        QStringLiteral("{title} - {uploader} ({date}).{ext}"), initial.renameTemplate, form, fields);
  actionError_ = errorLabel(QStringLiteral("sortingRules_actionError"));
  fields->addWidget(actionError_);

  preview_ = new QLabel(form);
  preview_->setObjectName(QStringLiteral("sortingRules_preview"));
  preview_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::AppColors::roles().accent).name()));
  preview_->setWordWrap(true);
  preview_->setTextFormat(Qt::PlainText);
  fields->addWidget(preview_);
  fields->addStretch(1);
  // The field's first text was set before this connection existed, so the preview is also built
  // once by hand. Both need preview_ and templateCtrl_ to be there already.
  connect(templateCtrl_, &QLineEdit::textChanged, this, [this] { rebuildPreview(); });
  rebuildPreview();

  scroll->setWidget(form);
  // The form sits on the dialog's own surface.
  scroll->viewport()->setAutoFillBackground(false);
  // QScrollArea::setWidget() turns this property on for the widget it takes, so it can only be
  // switched off after that call.
  form->setAutoFillBackground(false);
  // The height limit comes from the parent's window, else from the primary screen, else from a
  // fixed 800.
  const QWidget* window = parent ? parent->window() : nullptr;
  const int windowHeight = window ? window->height() : (QGuiApplication::primaryScreen()
                                                            ? QGuiApplication::primaryScreen()->availableGeometry().height()
                                                            : 800);
  // Seven tenths of that height, but at least 200: 800 gives 560, while 240 would give 168 and is
  // raised to 200. The minimum set below never exceeds this limit, so the two cannot conflict.
  const int limit = std::max(200, windowHeight * 7 / 10);
  scroll->setMaximumHeight(limit);
  // As tall as the form (with room for its error lines), up to the limit, so nothing scrolls needlessly.
  scroll->setMinimumHeight(std::min(limit, form->sizeHint().height() + 80));
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  auto* cancel = cancel_;
  cancel->setObjectName(QStringLiteral("sortingRules_cancel"));
  cancel->setProperty("kind", QStringLiteral("text"));
  // Push buttons in a dialog are auto-default, so Cancel would take over the Enter key while it
  // has the focus. Switched off here, Enter stays with Save.
  cancel->setAutoDefault(false);
  save_ = new QPushButton(this);
  auto* save = save_;
  save->setObjectName(QStringLiteral("sortingRules_submit"));
  save->setProperty("kind", QStringLiteral("filled"));
  save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  outer->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save, &QPushButton::clicked, this, &AddEditSortingRuleDialog::submit);
  // Fills in every caption, error line and button text, so it has to come after all the widgets it
  // touches have been made. The resize follows it because the size hint depends on those texts.
  retranslate();
  resize(480, sizeHint().height());
}

void AddEditSortingRuleDialog::retranslate() {
  // Whether a rule was passed in picks the wording here and on the save button: "edit" and "save"
  // for an existing rule, "add" for a new one.
  setWindowTitle(rule_ ? AppLocalizations::sortingRulesEditRule() : AppLocalizations::sortingRulesAddRule());
  title_->setText(windowTitle());
  conditions_->setText(AppLocalizations::sortingRulesConditions());
  for (const Caption& caption : captions_) {
    caption.label->setText(caption.text());
    caption.edit->setAccessibleName(caption.text());
  }
  // The error lines keep their texts while hidden, so one shown after a switch is already current.
  nameError_->setText(AppLocalizations::sortingRulesNameRequired());
  actionError_->setText(AppLocalizations::sortingRulesActionRequired());
  destError_->setText(AppLocalizations::sortingRulesDestFolderAbsolute());
  cancel_->setText(AppLocalizations::sortingRulesCancel());
  save_->setText(rule_ ? AppLocalizations::sortingRulesSave() : AppLocalizations::sortingRulesAdd());
}

void AddEditSortingRuleDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Puts a caption and its edit into the given layout and records both with the function that yields
// the caption. Keeping the function and not its text lets retranslate() ask again in the new
// language; until its first run the caption is empty.
QLineEdit* AddEditSortingRuleDialog::field(const QString& objectName, QString (*label)(), const QString& hint,
                                           const QString& value, QWidget* parent, QVBoxLayout* into) {
  auto* caption = new QLabel(parent);
  auto* edit = new QLineEdit(value, parent);
  edit->setObjectName(objectName);
  edit->setPlaceholderText(hint);
  captions_.append({caption, edit, label});
  edit->setMinimumHeight(32);
  // The buddy link lets a mnemonic in the caption move the focus to its edit.
  caption->setBuddy(edit);
  into->addWidget(caption);
  into->addWidget(edit);
  return edit;
}

// A made-up finished download for the rename preview. Its dates are fixed and not taken from the
// clock, so the sample is the same on each call.
downloads::DownloadEntity AddEditSortingRuleDialog::previewEntity() {
  downloads::DownloadEntity sample;
  sample.id = 0;
  sample.url = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  sample.filename = QStringLiteral("Sample Video.mp4");
  sample.savePath = QStringLiteral("/Downloads/Sample Video.mp4");
  sample.status = downloads::DownloadStatus::completed;
  sample.platform = QStringLiteral("youtube");
  sample.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0));
  sample.updatedAt = sample.createdAt;
  sample.title = QStringLiteral("Sample Video");
  sample.uploader = QStringLiteral("Channel Name");
  sample.uploadDate = QStringLiteral("20260101");
  sample.engine = downloads::DownloadEngine::unknown;
  sample.qualityLabel = QStringLiteral("1080p");
  return sample;
}

// The template is trimmed just as submit() trims it, so the preview is built from the text that
// would be stored. A blank template gives an empty string, and rebuildPreview() then hides the
// line.
QString AddEditSortingRuleDialog::previewText() const {
  const QString templ = templateCtrl_->text().trimmed();
  if (templ.isEmpty()) return {};
  return QStringLiteral("preview: ") + previewService_.applyRename(templ, previewEntity());
}

void AddEditSortingRuleDialog::rebuildPreview() {
  const QString text = previewText();
  preview_->setText(text);
  preview_->setVisible(!text.isEmpty());
}

// Checks the input and, if it holds, leaves the rule in result_ and accepts. A rule needs a name
// and at least one action, a folder or a rename template; the conditions may all stay blank.
void AddEditSortingRuleDialog::submit() {
  const QString name = nameCtrl_->text().trimmed();
  const QString dest = destCtrl_->text().trimmed();
  const QString templ = templateCtrl_->text().trimmed();
  const bool nameMissing = name.isEmpty();
  const bool actionMissing = dest.isEmpty() && templ.isEmpty();
  // A relative folder would be resolved against wherever the application runs.
  const bool destRelative = !dest.isEmpty() && QDir::isRelativePath(dest);
  // All three lines are updated before the early return, so the user sees every problem at once
  // and a problem already solved loses its message on the next try.
  nameError_->setVisible(nameMissing);
  actionError_->setVisible(actionMissing);
  destError_->setVisible(destRelative);
  // The focus goes to the first problem in the order name, folder, template. With a name and the
  // folder "Videos" it is the folder field; with a name and neither action it is the template
  // field.
  if (nameMissing || actionMissing || destRelative) {
    (nameMissing ? nameCtrl_ : destRelative ? destCtrl_ : templateCtrl_)->setFocus();
    return;
  }
  downloads::SortingRule rule;
  // An edited rule keeps its id, order and enabled state, none of which the form shows. The id
  // matters most: the cards toggle and delete by it. A new rule takes the current time in
  // milliseconds as its id and starts enabled.
  rule.id = rule_ ? rule_->id : QString::number(QDateTime::currentMSecsSinceEpoch());
  rule.order = rule_ ? rule_->order : 999;
  rule.name = name;
  rule.condition.platform = platformCtrl_->text().trimmed();
  QString extension = extCtrl_->text().trimmed();
  // The extension is kept without its leading dot, so ".mp4" and "mp4" give the same rule.
  // buildSubtitle() puts the dot back for display.
  if (const qsizetype dot = extension.indexOf(QLatin1Char('.')); dot >= 0) extension.remove(dot, 1);
  rule.condition.fileExtension = extension;
  rule.condition.urlContains = urlCtrl_->text().trimmed();
  rule.destFolder = dest;
  rule.renameTemplate = templ;
  rule.isEnabled = rule_ ? rule_->isEnabled : true;
  // Set only once the checks have passed and just before accept(). The screen looks at this value,
  // not at the dialog's result code, to learn whether there is something to save.
  result_ = rule;
  accept();
}

// ---- screen ----

SortingRulesScreen::SortingRulesScreen(std::shared_ptr<downloads::SortingRulesNotifier> rules, QWidget* parent)
    : QWidget(parent), rules_(std::move(rules)) {
  setObjectName(QStringLiteral("sortingRules_screen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 16, 24, 16);
  outer->setSpacing(12);

  auto* bar = new QHBoxLayout;
  auto* title = new QLabel(this);
  title->setObjectName(QStringLiteral("sortingRules_title"));
  title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 600;"));
  bar->addWidget(title);
  bar->addStretch(1);
  // This button and the one on the empty page open the same dialog; the bar stays visible
  // whichever page is showing.
  QPushButton* add = sortingFilledButton(QString(), this);
  add->setObjectName(QStringLiteral("sortingRules_add"));
  connect(add, &QPushButton::clicked, this, &SortingRulesScreen::showAddDialog);
  bar->addWidget(add);
  outer->addLayout(bar);

  body_ = new QStackedWidget(this);
  outer->addWidget(body_, 1);

  // Empty state.
  auto* empty = new QWidget(body_);
  empty->setObjectName(QStringLiteral("sortingRules_empty"));
  auto* emptyLayout = new QVBoxLayout(empty);
  emptyLayout->addStretch(1);
  auto* roundBadge = new QLabel(empty);
  roundBadge->setFixedSize(72, 72);
  roundBadge->setAlignment(Qt::AlignCenter);
  const QColor brand = QColor::fromRgba(theme::AppColors::roles().accent);
  QColor badgeFill = brand;
  badgeFill.setAlphaF(0.14);
  roundBadge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 36px; }").arg(badgeFill.name(QColor::HexArgb)));
  roundBadge->setPixmap(sortingIconPixmap(SortingIcon::sort, brand, 36));
  emptyLayout->addWidget(roundBadge, 0, Qt::AlignHCenter);
  auto* emptyTitle = new QLabel(empty);
  emptyTitle->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
  emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
  auto* emptySubtitle = new QLabel(empty);
  emptySubtitle->setAlignment(Qt::AlignCenter);
  emptySubtitle->setWordWrap(true);
  emptyLayout->addWidget(emptySubtitle, 0, Qt::AlignHCenter);
  QPushButton* emptyAdd = sortingFilledButton(QString(), empty);
  emptyAdd->setObjectName(QStringLiteral("sortingRules_emptyAdd"));
  connect(emptyAdd, &QPushButton::clicked, this, &SortingRulesScreen::showAddDialog);
  emptyLayout->addSpacing(8);
  emptyLayout->addWidget(emptyAdd, 0, Qt::AlignHCenter);
  emptyLayout->addStretch(2);
  // The order of the pages counts: rebuild() picks them by index, 0 for this empty page and 1 for
  // the list added below.
  body_->addWidget(empty);

  // The list.
  auto* listPage = new QWidget(body_);
  auto* listLayout = new QVBoxLayout(listPage);
  listLayout->setContentsMargins(0, 0, 0, 0);
  auto* hint = new QLabel(listPage);
  hint->setObjectName(QStringLiteral("sortingRules_hint"));
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::AppColors::roles().textSecondary).name()));
  listLayout->addWidget(hint);
  list_ = new QListWidget(listPage);
  list_->setObjectName(QStringLiteral("sortingRules_list"));
  // Cards can only be dragged within this list, and a drop moves a card instead of copying it.
  // Each drop therefore reaches the model as a row move, which the handler below passes on.
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setDefaultDropAction(Qt::MoveAction);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSpacing(4);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; } "
                                      "QListWidget::item { background: transparent; border: none; }"));
  listLayout->addWidget(list_, 1);
  // Lets eventFilter() see the list's key presses before the list handles them itself.
  list_->installEventFilter(this);
  body_->addWidget(listPage);

  // A drop reports the list-view indices the notifier's reorder takes.
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int, const QModelIndex&, int destination) {
            // Only a move made by the user may reach the notifier; while rebuild() refills the
            // list its rows stand for rules already stored.
            if (rebuilding_) return;
            // The destination is the row the card goes before, counted before the move: dragging
            // the first card below the second reports 0 and 2, not 0 and 1. The rebuild is put off
            // to the event loop because it clears the very model that is sending this signal, and
            // it also puts the cards back if the new order was not taken.
            persistRuleChange(rules_->reorder(start, destination));
            // The cards follow the saved list; until then they show the last saved order.
            QTimer::singleShot(0, this, [this] { rebuild(); });
          });
  connect(rules_.get(), &downloads::SortingRulesNotifier::changed, this, &SortingRulesScreen::rebuild);
  // The cards carry texts of their own: they are built again in the new language.
  bool built = false;
  // The flag is captured by value, so the callback keeps its own copy between runs, which is why
  // it is mutable. Its first run only sets texts, as the constructor ends with a rebuild; later
  // runs also build the cards again.
  l10n::retranslateOn(this, [this, title, add, emptyTitle, emptySubtitle, emptyAdd, hint, built]() mutable {
    title->setText(AppLocalizations::sortingRulesTitle());
    add->setText(AppLocalizations::sortingRulesAddRule());
    emptyTitle->setText(AppLocalizations::sortingRulesEmptyTitle());
    emptySubtitle->setText(AppLocalizations::sortingRulesEmptySubtitle());
    emptyAdd->setText(AppLocalizations::sortingRulesAddRule());
    hint->setText(AppLocalizations::sortingRulesHint());
    if (built) rebuild();
    built = true;
  });
  rebuild();
}

SortingRulesScreen::~SortingRulesScreen() = default;

// Joins the parts that are filled in, conditions first and actions after. Platform "youtube",
// extension "mp4" and folder "/Videos" give "youtube  •  .mp4  •  📁 /Videos". The folder comes
// last, so a narrow card cuts it first. A rule with nothing filled in gives an empty string, and
// its card gets no second line.
QString SortingRulesScreen::buildSubtitle(const downloads::SortingRule& rule) {
  QStringList parts;
  if (!rule.condition.platform.isEmpty()) parts.append(rule.condition.platform);
  if (!rule.condition.fileExtension.isEmpty()) parts.append(QLatin1Char('.') + rule.condition.fileExtension);
  if (!rule.condition.urlContains.isEmpty()) parts.append(QLatin1Char('"') + rule.condition.urlContains + QLatin1Char('"'));
  if (!rule.renameTemplate.isEmpty()) parts.append(QStringLiteral("→ ") + rule.renameTemplate);
  // A path keeps its left-to-right order inside a right-to-left line.
  if (!rule.destFolder.isEmpty()) parts.append(QStringLiteral("📁 ") + l10n::ltrIsolate(rule.destFolder));
  return parts.join(QStringLiteral("  •  "));
}

QWidget* SortingRulesScreen::buildCard(const downloads::SortingRule& rule, bool dark) {
  // Colours are read for each card as it is made, so a rebuild picks up the theme in force at that
  // time.
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // Made without a parent: rebuild() hands the card to the list with setItemWidget(), which takes
  // ownership.
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("sortingRules_card"));
  card->setProperty("ruleId", rule.id);
  // The selector names the card itself; a bare declaration would pass the border and background on
  // to the labels inside it.
  card->setStyleSheet(QStringLiteral("#sortingRules_card { background: %1; border: 1px solid %2; border-radius: 12px; }")
                          .arg(QColor::fromRgba(theme::AppColors::surface2(dark ? theme::Brightness::dark : theme::Brightness::light,
                                                                             theme::AppColors::runningBrand()))
                                   .name(),
                               QColor::fromRgba(roles.border).name()));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);

  auto* handle = new QLabel(card);
  handle->setObjectName(QStringLiteral("sortingRules_handle"));
  handle->setPixmap(sortingIconPixmap(SortingIcon::drag, QColor::fromRgba(roles.textMuted), 20));
  handle->setToolTip(AppLocalizations::sortingRulesDragHandle());
  handle->setCursor(Qt::OpenHandCursor);
  row->addWidget(handle);
  row->addWidget(sortingBadge(rule.isEnabled, card));

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = new QLabel(rule.name, card);
  name->setObjectName(QStringLiteral("sortingRules_name"));
  // A name is whatever the user typed, so it is shown literally: "<b>x</b>" must not turn into
  // bold text.
  name->setTextFormat(Qt::PlainText);
  QFont nameFont = name->font();
  nameFont.setWeight(QFont::DemiBold);
  name->setFont(nameFont);
  QColor nameColour = QColor::fromRgba(roles.text);
  if (!rule.isEnabled) nameColour.setAlphaF(0.5);
  name->setStyleSheet(QStringLiteral("color: %1;").arg(nameColour.name(QColor::HexArgb)));
  name->setProperty("dimmed", !rule.isEnabled);
  texts->addWidget(name);
  const QString subtitleText = buildSubtitle(rule);
  if (!subtitleText.isEmpty()) {
    auto* subtitle = new SortingElidedLabel(subtitleText, card);
    subtitle->setObjectName(QStringLiteral("sortingRules_subtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.textSecondary).name()));
    texts->addWidget(subtitle);
  }
  row->addLayout(texts, 1);

  // The handlers below keep copies of the id or the rule, because they run long after this call
  // and the reference may no longer be valid by then.
  const QString id = rule.id;
  // The switch's new value is ignored: the notifier is asked to flip the rule with this id.
  auto* toggle = new controls::BrandSwitch(rule.isEnabled, [this, id](bool) { persistRuleChange(rules_->toggleEnabled(id)); },
                                           card);
  toggle->setObjectName(QStringLiteral("sortingRules_toggle"));
  toggle->setAccessibleName(AppLocalizations::sortingRulesEnabled());
  row->addWidget(toggle);

  auto* edit = new QToolButton(card);
  edit->setObjectName(QStringLiteral("sortingRules_edit"));
  edit->setIcon(sortingIcon(SortingIcon::edit, QColor::fromRgba(roles.textSecondary)));
  edit->setToolTip(AppLocalizations::commonEdit());
  edit->setAccessibleName(AppLocalizations::commonEdit());
  edit->setAutoRaise(true);
  // The copy holds the rule as it was when the card was built. It stays current because each
  // reported change replaces the cards.
  connect(edit, &QToolButton::clicked, this, [this, rule] { showEditDialog(rule); });
  row->addWidget(edit);

  auto* remove = new QToolButton(card);
  remove->setObjectName(QStringLiteral("sortingRules_delete"));
  remove->setIcon(sortingIcon(SortingIcon::remove, QColor::fromRgba(roles.error)));
  remove->setToolTip(AppLocalizations::commonDelete());
  remove->setAccessibleName(AppLocalizations::commonDelete());
  remove->setAutoRaise(true);
  connect(remove, &QToolButton::clicked, this, [this, rule] { confirmDelete(rule); });
  row->addWidget(remove);
  return card;
}

// Gives keyboard users the same reordering that dragging offers. The modifiers must be exactly
// Alt, so Alt+Shift+Up or a plain arrow key goes on to the list as usual.
bool SortingRulesScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() != Qt::AltModifier || (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)) {
    return QWidget::eventFilter(watched, event);
  }
  const int row = list_->currentRow();
  const bool up = key->key() == Qt::Key_Up;
  // With no current row, or at the end it would move past, nothing moves, but the key still counts
  // as handled so the list does not act on it. Otherwise, moving row 1 down uses destination 3,
  // which puts it at row 2; destination 2 would mean its present place and the model would refuse
  // it.
  if (row < 0 || (up && row == 0) || (!up && row + 1 >= list_->count())) return true;
  // The same move a drop makes; the model's destination is the row the item goes before.
  list_->model()->moveRow(QModelIndex(), row, QModelIndex(), up ? row - 1 : row + 2);
  return true;
}

// Throws away all cards and builds them again from the notifier's state. It is cheap to reason
// about because nothing is patched in place, but no pointer to an item or card outlives it.
void SortingRulesScreen::rebuild() {
  rebuilding_ = true;
  // The current rule stays current across rebuilds, so a keyboard user keeps their place.
  const QString currentId = list_->currentItem() ? list_->currentItem()->data(Qt::UserRole).toString() : QString();
  const QList<downloads::SortingRule>& rules = rules_->state();
  const bool dark = sortingScreenDark();
  list_->clear();
  for (const downloads::SortingRule& rule : rules) {
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, rule.id);
    // Items are not drop targets themselves, so a card can be dropped between two others but not
    // onto one.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    QWidget* card = buildCard(rule, dark);
    // Applies the style sheet before the size is asked for; an unpolished card would report a size
    // without its styled fonts and borders.
    card->ensurePolished();
    item->setSizeHint(card->sizeHint() + QSize(0, 4));
    list_->setItemWidget(item, card);
    // A rule deleted in the meantime matches nothing here, and then no row is made current.
    if (!currentId.isEmpty() && rule.id == currentId) list_->setCurrentItem(item);
  }
  body_->setCurrentIndex(rules.isEmpty() ? 0 : 1);
  rebuilding_ = false;
}

void SortingRulesScreen::showAddDialog() {
  auto* dialog = new AddEditSortingRuleDialog(std::nullopt, this);
  // The deletion is deferred to the event loop, so the dialog and its result can still be read in
  // the finished handler.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  // The signal comes on cancel too; the result is then empty and nothing is passed on.
  connect(dialog, &QDialog::finished, this, [this, dialog] {
    if (const std::optional<downloads::SortingRule>& rule = dialog->result()) persistRuleChange(rules_->addRule(*rule));
  });
  // Unlike exec(), open() returns at once, so everything after the user's choice has to happen in
  // the handler connected above.
  dialog->open();
}

// Follows the same path as adding, but the dialog starts from the given rule and its result
// carries the same id, so it goes to updateRule().
void SortingRulesScreen::showEditDialog(const downloads::SortingRule& rule) {
  auto* dialog = new AddEditSortingRuleDialog(rule, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  connect(dialog, &QDialog::finished, this, [this, dialog] {
    if (const std::optional<downloads::SortingRule>& edited = dialog->result()) persistRuleChange(rules_->updateRule(*edited));
  });
  dialog->open();
}

void SortingRulesScreen::confirmDelete(const downloads::SortingRule& rule) {
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("sortingRules_confirm"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  QPushButton* cancel = box->addButton(QString(), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("sortingRules_confirmCancel"));
  QPushButton* yes = box->addButton(QString(), QMessageBox::AcceptRole);
  yes->setObjectName(QStringLiteral("sortingRules_confirmDelete"));
  yes->setProperty("kind", QStringLiteral("filled"));
  yes->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; padding: 6px 16px; }")
                         .arg(QColor::fromRgba(theme::AppColors::roles().error).name()));
  // Cancel answers both Enter and Escape, so deleting takes a deliberate choice of the other
  // button.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // The name is copied because the box stays open after this function returns, while the reference
  // belongs to a card that a rebuild may remove.
  l10n::retranslateOn(box, [box, cancel, yes, name = rule.name] {
    box->setWindowTitle(AppLocalizations::sortingRulesDeleteTitle());
    box->setText(AppLocalizations::sortingRulesDeleteConfirm(name));
    cancel->setText(AppLocalizations::sortingRulesCancel());
    yes->setText(AppLocalizations::sortingRulesDelete());
  });
  confirmation_ = box;
  const QString id = rule.id;
  // Compares the button and not its role or text. The rule goes by its id, so a list reordered
  // while the box was open still loses the right one.
  connect(box, &QMessageBox::buttonClicked, this, [this, yes, id](QAbstractButton* clicked) {
    if (clicked == yes) persistRuleChange(rules_->deleteRule(id));
  });
  box->open();
}

// Runs a notifier change to its end without making the caller wait. Success needs no step here, as
// the cards follow the notifier's own signal; a failure is logged and shown to the user.
void SortingRulesScreen::persistRuleChange(QCoro::Task<core::Result<void>> change) {
  QPointer<SortingRulesScreen> self(this);
  // The lambda captures nothing on purpose. A coroutine copies its parameters into its frame, but
  // captures stay in the lambda object, which is gone when this function returns while the change
  // may still be waiting.
  auto run = [](QPointer<SortingRulesScreen> screen, QCoro::Task<core::Result<void>> pending) -> QCoro::Task<> {
    core::Result<void> outcome = core::Result<void>::success();
    // A thrown exception is turned into a failed result, so both kinds of failure go through the
    // same log entry and message.
    try {
      outcome = co_await std::move(pending);
    } catch (...) {
      outcome = core::Result<void>::failure(core::exceptionFromCurrent());
    }
    if (outcome.isSuccess()) co_return;
    // Logged even when the screen was closed in the meantime; the message below needs a living
    // screen, which the QPointer tells.
    core::appLogger.error(QStringLiteral("Failed to save sorting rules"), outcome.exceptionOrNull());
    if (screen) controls::AppSnackBar::error(screen, AppLocalizations::sortingRulesSaveFailed());
  };
  // The returned task is dropped. A QCoro coroutine starts at once and runs on without its task
  // object, so the change is not cancelled by this.
  run(self, std::move(change));
}

}  // namespace app::download_views
