/*
 * Shows a modal list of files, narrows it by a search text and hands back the chosen paths. Typing
 * leads through refilter() to the model, which holds just the matching files, while files_ keeps
 * the full list. A click or Enter ends in toggle(), which accepts the dialog at once in single
 * mode and changes selection_ in multiple mode. The selection is keyed by path, not by row, so it
 * survives a changed filter. The row painter reads the look and the selection through pointers to
 * the dialog's members. The result stays unset until a path is chosen and the dialog accepted.
 */
#include "features/studio/ui/studio_home_picker_dialog.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/ui/studio_file_zone.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QFileInfo>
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

constexpr int kPickerRowHeight = 46;
constexpr int kSelectedRole = Qt::UserRole + 1;

// Holds pointers to the dialog's look and selection instead of copies. A tick is therefore no
// model data: after the selection changes the viewport has to be repainted by hand, as
// refreshActions() does.
class HomeFileDelegate final : public QStyledItemDelegate {
 public:
  HomeFileDelegate(const StudioLook* look, bool multiple, const HomePickSelection* selection, QObject* parent)
      : QStyledItemDelegate(parent), look_(look), multiple_(multiple), selection_(selection) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kPickerRowHeight}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QString path = index.data(Qt::UserRole).toString();
    const bool selected = multiple_ && selection_->contains(path);
    const QRectF row = QRectF(option.rect).adjusted(2, 1, -2, -1);
    const QColor accent = look_->accent();
    if (selected) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(withAlpha(accent, 0.10));
      painter->drawRoundedRect(row, 8, 8);
    }
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(QColor::fromRgba(look_->roles.focus), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(row.adjusted(1, 1, -1, -1), 8, 8);
    }
    const bool rtl = option.direction == Qt::RightToLeft;
    qreal x = 10;
    // Hands out square boxes from the leading edge and moves x on by the width plus a gap of 10.
    // With the check box and the glyph, both 20 wide, the boxes start at 10 and 40 and the text at
    // 70; in single mode the glyph starts at 10 and the text at 40. For right to left the same
    // offsets count from the right edge.
    auto box = [&](qreal w) {
      const QRectF r(rtl ? row.right() - x - w : row.left() + x, row.center().y() - w / 2, w, w);
      x += w + 10;
      return r;
    };
    if (multiple_) paintCheckBoxShape(*painter, box(20), selected ? accent : look_->muted(), selected);
    controls::paintGlyph(*painter, fileKindGlyph(path), box(20), accent);
    const qreal textWidth = row.width() - x - 10;
    const QRectF nameBox(rtl ? row.left() + 10 : row.left() + x, row.top() + 4, textWidth, 20);
    download_views::paintOverflowText(*painter, nameBox, QFileInfo(path).fileName(),
                                 theme::AppTypography::font({500, 14, 1.3, true}), QColor::fromRgba(look_->roles.text),
                                 option.direction);
    const QString extension = QFileInfo(path).suffix().toUpper();
    const qint64 size = QFileInfo(path).size();
    // QFileInfo gives size 0 for a file that no longer exists, so such a row, like an empty file,
    // shows the extension alone without a separator.
    const QString meta = size >= 1 ? extension + QStringLiteral(" \u00B7 ") + fmtBytes(size) : extension;
    painter->setFont(theme::AppTypography::font({400, 12, 1.3, true}));
    painter->setPen(look_->muted());
    painter->drawText(QRectF(nameBox.left(), nameBox.bottom(), textWidth, 18),
                      Qt::AlignVCenter | Qt::AlignLeft, meta);
    painter->restore();
  }

 private:
  const StudioLook* look_;
  bool multiple_;
  const HomePickSelection* selection_;
};

}  // namespace

// A full model reset, so the view forgets its current row each time the filter runs. The ticks are
// not lost, as they live in the dialog's selection by path.
void HomeFilesModel::setFiles(QList<HomeFile> files) {
  beginResetModel();
  files_ = std::move(files);
  endResetModel();
}

int HomeFilesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

// The full path goes out under UserRole for the painter; the display and accessible texts hold the
// file name alone, reduced to one plain line.
QVariant HomeFilesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= files_.size()) return {};
  const HomeFile& file = files_[index.row()];
  if (role == Qt::UserRole) return file.path;
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return download_views::plainOneLineText(QFileInfo(file.path).fileName());
  return {};
}

HomePickerDialog::HomePickerDialog(QList<HomeFile> files, bool multiple, QWidget* parent)
    : QDialog(parent), files_(std::move(files)), multiple_(multiple) {
  setObjectName(QStringLiteral("studio_home_picker"));
  setModal(true);
  setFixedSize(460, 400);
  look_ = StudioLook::current(core::BrandConfig::current().brand());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 16, 18, 14);
  column->setSpacing(10);
  auto* titleRow = new QHBoxLayout();
  title_ = new QLabel(this);
  title_->setFont(theme::AppTypography::font({700, 17, 1.3, true}));
  // Counts the full list and is set just here, so the number does not shrink while a search
  // narrows the rows.
  total_ = new QLabel(QString::number(files_.size()), this);
  total_->setObjectName(QStringLiteral("studio_home_picker_total"));
  titleRow->addWidget(title_, 1);
  titleRow->addWidget(total_);
  column->addLayout(titleRow);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("studio_home_picker_search"));
  search_->setFixedHeight(38);
  search_->setClearButtonEnabled(true);
  search_->addAction(new QAction(QIcon(controls::glyphPixmap(controls::AppGlyph::search, look_.muted(), 18, devicePixelRatioF())),
                                 QString(), search_),
                     QLineEdit::LeadingPosition);
  column->addWidget(search_);
  model_ = new HomeFilesModel(this);
  view_ = new QListView(this);
  view_->setObjectName(QStringLiteral("studio_home_picker_rows"));
  view_->setModel(model_);
  // The view does not take ownership of a delegate, so the view is passed as its parent to have it
  // deleted along with the view.
  view_->setItemDelegate(new HomeFileDelegate(&look_, multiple_, &selection_, view_));
  // Lets the view measure one row and reuse the size, which holds because the delegate returns the
  // same height for each row.
  view_->setUniformItemSizes(true);
  // The view's own selection is switched off; the chosen files are kept in selection_ and painted
  // from there.
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setFrameShape(QFrame::NoFrame);
  noMatch_ = new QLabel(this);
  noMatch_->setAlignment(Qt::AlignCenter);
  // The message contains the typed query, so it is shown as plain text; otherwise a query such as
  // <b>x</b> could be rendered as markup.
  noMatch_->setTextFormat(Qt::PlainText);
  noMatch_->setWordWrap(true);
  column->addWidget(view_, 1);
  column->addWidget(noMatch_, 1);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  clear_ = new StudioButton(StudioButton::Kind::text, this);
  clear_->setObjectName(QStringLiteral("studio_home_picker_clear"));
  cancel_ = new StudioButton(StudioButton::Kind::text, this);
  cancel_->setObjectName(QStringLiteral("studio_home_picker_cancel"));
  add_ = new StudioButton(StudioButton::Kind::filled, this);
  add_->setObjectName(QStringLiteral("studio_home_picker_add"));
  actions->addWidget(clear_);
  actions->addWidget(cancel_);
  actions->addWidget(add_);
  column->addLayout(actions);
  for (StudioButton* button : {clear_, cancel_, add_}) button->setLook(look_);
  add_->setVisible(multiple_);

  connect(search_, &QLineEdit::textChanged, this, [this] { refilter(); });
  connect(view_, &QListView::clicked, this, [this](const QModelIndex& index) { toggle(index.row()); });
  connect(view_, &QListView::activated, this, [this](const QModelIndex& index) {
    // A click already toggled; Enter arrives here alone.
    if (!view_->underMouse()) toggle(index.row());
  });
  connect(clear_, &QAbstractButton::clicked, this, [this] {
    selection_.clear();
    refreshActions();
  });
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(add_, &QAbstractButton::clicked, this, [this] {
    // An empty selection must not accept the dialog, since the caller would get an empty list
    // instead of no result.
    if (selection_.size() == 0) return;
    result_ = selection_.paths();
    accept();
  });
  retranslate();
  refilter();
  search_->setFocus();
}

// The row counts in the filtered list, so it is checked against the model, whose file() does no
// range check. In single mode the first chosen row is the answer and closes the dialog.
void HomePickerDialog::toggle(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  const QString path = model_->file(row).path;
  if (!multiple_) {
    result_ = QStringList{path};
    accept();
    return;
  }
  selection_.toggle(path);
  refreshActions();
}

QString HomePickerDialog::noMatchText() const { return noMatch_->text(); }

// Filters from the full list each time, so deleting characters brings files back. The list and the
// message share one place in the layout, and exactly one of them is visible.
void HomePickerDialog::refilter() {
  model_->setFiles(filterHomeFiles(files_, search_->text()));
  const bool none = model_->rowCount() == 0;
  view_->setVisible(!none);
  noMatch_->setVisible(none);
  noMatch_->setText(l10n::translate(QStringLiteral("studio.homePicker.noMatch"), {{QStringLiteral("query"), search_->text()}}));
}

// Brings what depends on the selection up to date: Clear shows just in multiple mode with
// something chosen, and Add carries the count. The new label can be wider or narrower, hence
// updateGeometry().
void HomePickerDialog::refreshActions() {
  clear_->setVisible(multiple_ && selection_.size() > 0);
  add_->setEnabled(selection_.size() > 0);
  add_->setText(selection_.size() > 0
                    ? l10n::translate(QStringLiteral("studio.homePicker.addCount"),
                                      {{QStringLiteral("count"), QString::number(selection_.size())}})
                    : l10n::translate(QStringLiteral("studio.add")));
  add_->setAccessibleName(add_->text());
  add_->updateGeometry();
  view_->viewport()->update();
}

// Sets the texts in the current language, at construction and on a language change. It ends with
// refreshActions() and refilter() because the Add label and the no-match message are translated
// there with their values filled in.
void HomePickerDialog::retranslate() {
  setWindowTitle(l10n::translate(QStringLiteral("studio.homePicker.title")));
  title_->setText(windowTitle());
  search_->setPlaceholderText(l10n::translate(QStringLiteral("studio.homePicker.searchHint")));
  search_->setAccessibleName(search_->placeholderText());
  view_->setAccessibleName(windowTitle());
  clear_->setText(l10n::translate(QStringLiteral("common.clear")));
  clear_->setAccessibleName(clear_->text());
  cancel_->setText(l10n::translate(QStringLiteral("common.cancel")));
  cancel_->setAccessibleName(cancel_->text());
  refreshActions();
  refilter();
}

void HomePickerDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

}  // namespace app::studio
