/*
 * Lets the user pick one language key from a searchable list and returns it, or nothing when
 * dismissed. Each change of the search text runs refilter(), which asks for the matching keys and
 * passes them to the model; the painter turns a key into its label and native name. Clicks and
 * Enter both end in pick(), which stores the result before accepting. An event filter on the
 * search field and the list adds the keyboard path between the two. The key given at construction
 * is marked and scrolled into view, but it is not the result unless picked again.
 */
#include "features/studio/ui/studio_lang_pick_dialog.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_subtitles.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

namespace app::studio {

namespace {

constexpr int kLangRowHeight = 46;

// Reads the look and the current key through pointers to the dialog's members, which therefore
// have to stay in place as long as rows are painted.
class LangRowDelegate final : public QStyledItemDelegate {
 public:
  LangRowDelegate(const StudioLook* look, const QString* current, QObject* parent)
      : QStyledItemDelegate(parent), look_(look), current_(current) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kLangRowHeight}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QString key = index.data(Qt::UserRole).toString();
    const QString label = index.data(Qt::DisplayRole).toString();
    // May be null for a key the table does not know; the row then has no second line and shows the
    // label and the key alone.
    const SubLang* lang = findSubLang(key);
    const bool isCurrent = key == *current_;
    const QRectF row = QRectF(option.rect).adjusted(2, 1, -2, -1);
    if (isCurrent) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(withAlpha(look_->accent(), 0.10));
      painter->drawRoundedRect(row, 8, 8);
    }
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(QColor::fromRgba(look_->roles.focus), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(row.adjusted(1, 1, -1, -1), 8, 8);
    }
    const bool rtl = option.direction == Qt::RightToLeft;
    // The rects are laid out for left to right and flipped here about the middle of the row. In a
    // row from 2 to 418 the check box spans 10 to 32; mirrored it starts at 2 + 418 - 32 = 388 and
    // ends at 410, again 8 from the edge.
    const auto mirrored = [&](const QRectF& r) {
      return rtl ? QRectF(row.left() + row.right() - r.right(), r.top(), r.width(), r.height()) : r;
    };
    const QRectF check(row.left() + 8, row.center().y() - 9, 22, 18);
    if (isCurrent)
      controls::paintGlyph(*painter, controls::AppGlyph::check, mirrored(check).adjusted(2, 0, -3, -1),
                           QColor::fromRgba(look_->roles.accent));
    // The key at the end.
    const QFont keyFont = theme::AppTypography::font({400, 12, 1.3, true});
    const qreal keyWidth = QFontMetricsF(keyFont).horizontalAdvance(key) + 2;
    const QRectF keyBox(row.right() - 10 - keyWidth, row.top(), keyWidth, row.height());
    painter->setFont(keyFont);
    painter->setPen(look_->muted());
    painter->drawText(mirrored(keyBox), Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), key);
    const qreal textLeft = check.right() + 6;
    // The label gets what lies between the check mark and the key. In a row from 2 to 418 with a
    // key 30 wide, the key starts at 378 and the text at 38, which leaves 378 - 8 - 38 = 332.
    const qreal textWidth = keyBox.left() - 8 - textLeft;
    // The native name is drawn only when it adds something to the label. Two lines fill 4 + 22 +
    // 17 = 43 of the row's 44 pixels; a single label is centred instead.
    const bool secondLine = lang && !lang->nativeName.isEmpty() && lang->nativeName != label;
    const QRectF labelBox(textLeft, secondLine ? row.top() + 4 : row.center().y() - 11, textWidth, 22);
    download_views::paintOverflowText(*painter, mirrored(labelBox), label, theme::AppTypography::font({500, 16, 1.3, true}),
                                 QColor::fromRgba(look_->roles.text), option.direction);
    if (secondLine)
      download_views::paintOverflowText(*painter, mirrored(QRectF(textLeft, labelBox.bottom(), textWidth, 17)), lang->nativeName,
                                   theme::AppTypography::font({400, 12, 1.3, true}), look_->muted(), option.direction);
    painter->restore();
  }

 private:
  const StudioLook* look_;
  const QString* current_;
};

}  // namespace

// Equal keys cause no reset, so a keystroke that does not change the matches leaves the view's
// current row alone. It also means that a change of labels alone sends no signal from here.
void LangPickModel::setKeys(QStringList keys) {
  if (keys == keys_) return;
  beginResetModel();
  keys_ = std::move(keys);
  endResetModel();
}

int LangPickModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(keys_.size());
}

QVariant LangPickModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= keys_.size()) return {};
  const QString& key = keys_[index.row()];
  if (role == Qt::UserRole) return key;
  if (role == Qt::DisplayRole) return subLangLabel(key);
  // Screen readers get both names, joined by a comma, under the same condition the painter uses
  // for its second line.
  if (role == Qt::AccessibleTextRole) {
    const SubLang* lang = findSubLang(key);
    const QString label = subLangLabel(key);
    return lang && !lang->nativeName.isEmpty() && lang->nativeName != label ? label + QStringLiteral(", ") + lang->nativeName
                                                                            : label;
  }
  return {};
}

LangPickDialog::LangPickDialog(QString current, QWidget* parent, std::optional<core::Brand> brand)
    : QDialog(parent), current_(std::move(current)) {
  setObjectName(QStringLiteral("studio_lang_pick"));
  setModal(true);
  look_ = StudioLook::current(brand.value_or(core::BrandConfig::current().brand()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 16, 18, 14);
  column->setSpacing(10);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("studio_lang_pick_search"));
  search_->setFixedHeight(38);
  search_->setFont(theme::AppTypography::font({400, 14, 1.3, true}));
  search_->setClearButtonEnabled(true);
  // The action is a child of the field and is drawn in the muted colour of the look taken at
  // construction.
  search_->addAction(new QAction(QIcon(controls::glyphPixmap(controls::AppGlyph::search, look_.muted(), 18, devicePixelRatioF())),
                                 QString(), search_),
                     QLineEdit::LeadingPosition);
  search_->installEventFilter(this);
  column->addWidget(search_);
  model_ = new LangPickModel(this);
  view_ = new QListView(this);
  view_->setObjectName(QStringLiteral("studio_lang_pick_rows"));
  view_->setModel(model_);
  view_->setItemDelegate(new LangRowDelegate(&look_, &current_, view_));
  view_->setUniformItemSizes(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setFrameShape(QFrame::NoFrame);
  // The height is what remains of 420 after the search field (38) and the layout's gap (10), so
  // 372. The no-match label gets the same size, which keeps the dialog from changing size when one
  // replaces the other.
  view_->setFixedSize(420, 420 - 38 - 10);
  noMatch_ = new QLabel(this);
  noMatch_->setObjectName(QStringLiteral("studio_lang_pick_no_match"));
  noMatch_->setAlignment(Qt::AlignCenter);
  // The message repeats the typed query, so plain text keeps markup in it from being rendered.
  noMatch_->setTextFormat(Qt::PlainText);
  noMatch_->setWordWrap(true);
  noMatch_->setFixedSize(420, 420 - 38 - 10);
  QPalette muted = noMatch_->palette();
  muted.setColor(QPalette::WindowText, look_.muted());
  noMatch_->setPalette(muted);
  column->addWidget(view_, 1);
  column->addWidget(noMatch_, 1);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  cancel_ = new StudioButton(StudioButton::Kind::text, this);
  cancel_->setObjectName(QStringLiteral("studio_lang_pick_cancel"));
  cancel_->setLook(look_);
  actions->addWidget(cancel_);
  column->addLayout(actions);

  connect(search_, &QLineEdit::textChanged, this, [this] { refilter(); });
  connect(view_, &QListView::clicked, this, [this](const QModelIndex& index) { pick(index.row()); });
  view_->installEventFilter(this);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  // Also fills the list for the first time, through refilter(), so the widgets and the connections
  // above must exist by now.
  retranslate();
  search_->setFocus();
}

const QStringList& LangPickDialog::shownKeys() const { return model_->keys(); }

QString LangPickDialog::noMatchText() const { return noMatch_->text(); }

// The row counts in the filtered keys. An out-of-range row is ignored and leaves the dialog open.
void LangPickDialog::pick(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  result_ = model_->keys()[row];
  accept();
}

void LangPickDialog::refilter() {
  model_->setKeys(langPickKeys(search_->text(), [](const QString& key) { return subLangLabel(key); },
                               l10n::activeLocaleTag()));
  const bool none = model_->rowCount() == 0;
  view_->setVisible(!none);
  noMatch_->setVisible(none);
  noMatch_->setText(l10n::translate(QStringLiteral("studio.subtitles.noLanguageMatch"), {{QStringLiteral("query"), search_->text()}}));
  // The current key may have been filtered out; then indexOf() gives -1 and the scroll position is
  // left alone.
  const int at = static_cast<int>(model_->keys().indexOf(current_));
  if (at >= 0) view_->scrollTo(model_->index(at), QAbstractItemView::PositionAtCenter);
}

// Returning true consumes the key. Enter in the search field with no match or with several is not
// consumed and goes on to the field; with exactly one match it picks row 0.
bool LangPickDialog::eventFilter(QObject* watched, QEvent* event) {
  // Down from the search field goes to the first row; Enter there picks it when it is the only one,
  // and Enter on a row picks that row.
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Down && model_->rowCount() > 0) {
      view_->setFocus();
      view_->setCurrentIndex(model_->index(0));
      return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && model_->rowCount() == 1) {
      pick(0);
      return true;
    }
  }
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Without a current row there is nothing to pick, and the key goes on to the view.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && view_->currentIndex().isValid()) {
      pick(view_->currentIndex().row());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void LangPickDialog::retranslate() {
  setWindowTitle(l10n::translate(QStringLiteral("studio.subtitles.pickLanguage")));
  search_->setPlaceholderText(l10n::translate(QStringLiteral("studio.subtitles.searchLanguages")));
  search_->setAccessibleName(search_->placeholderText());
  view_->setAccessibleName(windowTitle());
  cancel_->setText(l10n::translate(QStringLiteral("common.cancel")));
  cancel_->setAccessibleName(cancel_->text());
  refilter();
  // When the new language leaves the keys in the same order, setKeys() sends no signal although
  // the labels have changed, so the rows are repainted explicitly.
  view_->viewport()->update();
}

void LangPickDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

}  // namespace app::studio
