/*
 * Shows a sheet over the player page that searches OpenSubtitles, saves a chosen subtitle under a
 * path derived from the video's and hands that path to a callback. The constructor builds a
 * loading page and a content page, then loadStored() fills in the key and language and switches to
 * the content. search() and download() check the input, record the work in status_ and start a
 * detached coroutine, which brings its outcome back to results_ and the widgets. The sheet can
 * close while a coroutine waits, so coroutines test for that before they touch widgets again.
 * Results are painted rows of a model.
 */
#include "features/player/ui/subtitle_search_sheet.h"

#include "core/desktop/secure_credential_store.h"
#include "core/logging/app_logger.h"
#include "core/network/http_client.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_errors.h"
#include "core/utils/detached_task.h"
#include "features/player/ui/video_icons.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QAbstractListModel>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace app::player {

using l10n::AppLocalizations;

namespace {

// Limits of the panel's share of the page height while dragging: on a page 1000 pixels high, from
// 400 to 920.
constexpr double kMinShare = 0.4;
constexpr double kMaxShare = 0.92;

// Looks the colour up at each call, so painting after a theme change uses the new theme without
// anything to invalidate.
QColor sheetRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }
// The form #AARRGGBB keeps the alpha, which a plain #RRGGBB would drop from translucent roles.
QString sheetHex(const QColor& c) { return c.name(QColor::HexArgb); }

// Errors are held as keys and turned into text here, so a shown error can be translated again when
// the language changes. Unknown keys, "error" included, give the general message.
QString sheetText(const QString& key) {
  if (key == QLatin1String("apiKeyRequired")) return AppLocalizations::subtitleSearchApiKeyRequired();
  if (key == QLatin1String("noResults")) return AppLocalizations::subtitleSearchNoResults();
  if (key == QLatin1String("timeout")) return AppLocalizations::errorTimeout();
  return AppLocalizations::subtitleSearchError();
}

// The name as plain text on one line: line breaks and bidirectional controls of a file name must
// not reorder or break what surrounds it.
QString plainName(QString name) {
  name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  // Other_Format is Unicode's category Cf: it holds direction overrides such as U+202E, and also
  // zero-width joiners, which are removed with them.
  name.removeIf([](QChar c) { return c.category() == QChar::Other_Format; });
  return name;
}

constexpr int kResultPadding = 10;
constexpr int kResultGap = 4;
constexpr int kResultIcon = 20;
constexpr int kResultButton = 32;

// At most two lines of `text` within `width`, the second cut with an ellipsis.
QStringList twoLines(const QString& text, const QFont& font, int width) {
  QStringList lines;
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The line has no length until its width is set, so this must come before textLength() is
    // read.
    line.setLineWidth(width);
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    // The second line is cut anew from its start to the end of the whole text, so the ellipsis
    // stands for everything that did not fit. Text that ends within the second line is left as it
    // is.
    if (i == 1 && line.textStart() + line.textLength() < text.size()) {
      lines.last() = QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
    }
  }
  layout.endLayout();
  return lines;
}

// The error line's text key for a failed search or download.
QString shownErrorFor(const core::ExceptionPtr& error) {
  // A null error fails the cast too and is logged with an empty description. Timeouts get their
  // own message and no log entry.
  if (dynamic_cast<const core::TimeoutException*>(error.get())) return QStringLiteral("timeout");
  core::appLogger.warning(QStringLiteral("Subtitle search failed: ") + (error ? error->toString() : QString()));
  return QStringLiteral("error");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The results as one painted list: fifty answers are fifty rows of a model, not fifty cards of
// widgets (building and styling those took longer than a frame several times over).

class SubtitleResultsModel final : public QAbstractListModel {
 public:
  enum Role { factsRole = Qt::UserRole + 1, downloadingRole, blockedRole };
  explicit SubtitleResultsModel(QObject* parent) : QAbstractListModel(parent) {}

  // Rows and the download mark change within one reset, so a view never reads new rows with the
  // old mark.
  void reset(QList<SubtitleResult> results, std::optional<qint64> downloading) {
    beginResetModel();
    results_ = std::move(results);
    downloading_ = downloading;
    endResetModel();
  }
  // The download under way changed: the rows' buttons change, not the rows.
  void setDownloading(std::optional<qint64> downloading) {
    downloading_ = downloading;
    // One signal spans the whole list because the blocked state changes for all rows, not just the
    // one downloading. An empty list has no last index to name, hence the check.
    if (!results_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(results_.size()) - 1));
  }
  // A flat list must report no children for a valid parent.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(results_.size()); }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= results_.size()) return {};
    const SubtitleResult& result = results_.at(index.row());
    switch (role) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole: return plainName(result.fileName);
      case factsRole: return facts(result);
      case Qt::AccessibleTextRole: return plainName(result.fileName) + QStringLiteral(", ") + facts(result);
      case Qt::AccessibleDescriptionRole: return AppLocalizations::commonDownload();
      // Downloading marks a row by its file id, so it survives a change of row order; blocked
      // holds for all rows as long as some download runs.
      case downloadingRole: return downloading_ && *downloading_ == result.fileId;
      case blockedRole: return downloading_.has_value();
      default: return {};
    }
  }

 private:
  // The language in capitals, followed by the download count if there is one: "en" without a count
  // gives just "EN".
  static QString facts(const SubtitleResult& result) {
    QString out = plainName(result.language).toUpper();
    if (result.downloadCount)
      out += QStringLiteral(" \u00B7 ") + AppLocalizations::subtitleSearchDownloadCount(*result.downloadCount);
    return out;
  }

  QList<SubtitleResult> results_;
  std::optional<qint64> downloading_;
};

// Paints a result as a card with icon, name, facts and button. The button is no widget, so the
// view's hit tests and the painting must both take its place from buttonRect(); a change to one
// alone would make clicks miss what is seen.
class SubtitleResultsDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static QFont factsFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(12);
    return font;
  }

  // Where a row's download button lies, in the view's coordinates.
  static QRect buttonRect(const QStyleOptionViewItem& option) {
    // QRect's right() is the last pixel inside, hence the + 1 below. In a row 400 wide from x = 0,
    // right() is 399 and the button covers 358 to 389, leaving 10 pixels beyond it. In a
    // right-to-left layout visualRect mirrors that to 10 to 41.
    const QRect row = option.rect.adjusted(0, kResultGap / 2, 0, -kResultGap / 2);
    const QRect box(row.right() - kResultPadding - kResultButton + 1, row.center().y() - kResultButton / 2, kResultButton, kResultButton);
    return QStyle::visualRect(option.direction, option.rect, box);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // Room for two name lines is reserved even if the name needs one, because the view asks for
    // uniform heights and the result must not depend on the index. With line spacings of 16 and 14
    // the height is 4 + 16 + max(32, 32 + 2 + 14) = 68.
    const int name = QFontMetrics(option.font).lineSpacing() * 2;
    const int facts = QFontMetrics(factsFont(option.font)).lineSpacing();
    return QSize(200, kResultGap + 2 * 8 + std::max(kResultButton, name + 2 + facts));
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect.adjusted(0, kResultGap / 2, 0, -kResultGap / 2);
    const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
    QColor card = sheetRole(&theme::AppSemanticColors::text);
    // The stronger tint needs both focus and selection; with either one missing the card keeps the
    // fainter tint.
    card.setAlphaF(option.state & QStyle::State_HasFocus && option.state & QStyle::State_Selected ? 0.10 : 0.05);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(row), 10, 10);
    p->fillPath(rounded, card);
    if (option.state & QStyle::State_HasFocus) {
      p->setPen(QPen(sheetRole(&theme::AppSemanticColors::brandAccent), 1.5));
      p->drawPath(rounded);
    }
    // Positions below are computed left to right and mirrored here. The row has the same left and
    // right edges as option.rect, so this agrees with buttonRect().
    const auto visual = [&](const QRect& r) { return QStyle::visualRect(option.direction, row, r); };
    const int top = row.top() + 8;
    const qreal dpr = p->device()->devicePixelRatioF();
    p->drawPixmap(visual(QRect(row.left() + kResultPadding, top, kResultIcon, kResultIcon)),
                  videoIconPixmap(VideoIcon::document, sheetRole(&theme::AppSemanticColors::brandAccent), kResultIcon, dpr));
    const int textLeft = row.left() + kResultPadding + kResultIcon + 10;
    // In a row 400 wide the text starts at 40 and gets 399 - 10 - 32 - 10 - 40 = 307 pixels. The
    // floor of 20 keeps the width positive in a very narrow view.
    const int textWidth = std::max(20, row.right() - kResultPadding - kResultButton - 10 - textLeft);
    const QFont nameFont = option.font;
    const QFontMetrics nameMetrics(nameFont);
    const Qt::Alignment align = Qt::AlignLeading | Qt::AlignVCenter;
    int y = top;
    p->setFont(nameFont);
    p->setPen(sheetRole(&theme::AppSemanticColors::text));
    for (const QString& line : twoLines(index.data(Qt::DisplayRole).toString(), nameFont, textWidth)) {
      p->drawText(visual(QRect(textLeft, y, textWidth, nameMetrics.lineSpacing())), int(align), line);
      // y moves on by the lines really drawn, so the facts sit right under a name of one line
      // instead of leaving a gap.
      y += nameMetrics.lineSpacing();
    }
    const QFont facts = factsFont(option.font);
    p->setFont(facts);
    p->setPen(sheetRole(&theme::AppSemanticColors::textSecondary));
    p->drawText(visual(QRect(textLeft, y + 2, textWidth, QFontMetrics(facts).lineSpacing())), int(align),
                index.data(SubtitleResultsModel::factsRole).toString());
    // The download button; the row being downloaded shows a ring over it instead.
    if (!index.data(SubtitleResultsModel::downloadingRole).toBool()) {
      const QRect button = buttonRect(option);
      const bool blocked = index.data(SubtitleResultsModel::blockedRole).toBool();
      // The hover circle needs the pointer on the button itself, not just on the row, and is left
      // out while a download blocks the buttons.
      if (!blocked && option.state & QStyle::State_MouseOver && button.contains(hover_)) {
        QColor hover = sheetRole(&theme::AppSemanticColors::text);
        hover.setAlphaF(dark ? 0.14 : 0.08);
        p->setPen(Qt::NoPen);
        p->setBrush(hover);
        p->drawEllipse(button);
      }
      p->setOpacity(blocked ? 0.4 : 1.0);
      p->drawPixmap(button.adjusted(6, 6, -6, -6),
                    videoIconPixmap(VideoIcon::output, sheetRole(&theme::AppSemanticColors::textSecondary), 20, dpr));
    }
    p->restore();
  }

  // The pointer's place in the viewport's coordinates, written by the view. The style option says
  // only that the mouse is over the row, not where in it.
  QPoint hover_;
};

// Adds to the list what a painted button cannot do itself: follow the pointer, take clicks and
// keys, and show tooltips. Clicks and keys end in onDownload with a row number.
class SubtitleResultsView final : public QListView {
 public:
  explicit SubtitleResultsView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("subtitle_search_results"));
    setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row for all; this holds as long as the delegate's sizeHint ignores
    // the index.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a mouse button is held, and the hover circle
    // would not follow the pointer.
    setMouseTracking(true);
    delegate_ = new SubtitleResultsDelegate(this);
    setItemDelegate(delegate_);
  }

  std::function<void(int row)> onDownload;

  // Empty for a row that does not exist or is downloading. An empty rectangle contains no point,
  // so clicks on the progress ring start nothing. Otherwise the option is set up as the view does
  // for painting, which gives the same direction and therefore the same side.
  QRect buttonRectOf(int row) const {
    const QModelIndex at = model() ? model()->index(row, 0) : QModelIndex();
    if (!at.isValid() || at.data(SubtitleResultsModel::downloadingRole).toBool()) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(at);
    return SubtitleResultsDelegate::buttonRect(option);
  }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    delegate_->hover_ = event->position().toPoint();
    // The whole viewport is repainted, so the circle also disappears from the button the pointer
    // has just left.
    viewport()->update();
    QListView::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex at = indexAt(event->position().toPoint());
    // A release elsewhere on the row starts no download.
    if (at.isValid() && buttonRectOf(at.row()).contains(event->position().toPoint()) && onDownload) onDownload(at.row());
  }
  void keyPressEvent(QKeyEvent* event) override {
    const bool activate = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // Handled before the base class, which has its own uses for these keys. The callback runs even
    // while another download blocks the rows; download() itself turns that call down.
    if (activate && currentIndex().isValid() && onDownload) {
      onDownload(currentIndex().row());
      return;
    }
    QListView::keyPressEvent(event);
  }
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      const auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex at = indexAt(help->pos());
      if (at.isValid()) {
        // A row that is downloading has no button rectangle, so its file name is shown all over
        // it.
        const bool onButton = buttonRectOf(at.row()).contains(help->pos());
        QToolTip::showText(help->globalPos(), onButton ? AppLocalizations::commonDownload() : at.data(Qt::ToolTipRole).toString(),
                           viewport());
        return true;
      }
    }
    if (event->type() == QEvent::Leave) {
      // A point outside the viewport, so no button counts as hovered after the pointer has left.
      delegate_->hover_ = QPoint(-1, -1);
      viewport()->update();
    }
    return QListView::viewportEvent(event);
  }

 private:
  SubtitleResultsDelegate* delegate_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

SubtitleKeyRow::SubtitleKeyRow(QWidget* parent, QObject* context, std::function<void()> save,
                               std::function<void()> change) {
  // Page 0 takes the key and page 1 says that one is saved. showSaved() selects by these numbers,
  // so the order in which the pages are added matters.
  row_ = new QStackedWidget(parent);
  auto* entering = new QWidget(row_);
  auto* enterLine = new QHBoxLayout(entering);
  enterLine->setContentsMargins(0, 0, 0, 0);
  field_ = new QLineEdit(entering);
  field_->setObjectName(QStringLiteral("subtitle_search_key"));
  field_->setEchoMode(QLineEdit::Password);
  // The callback is copied here because it serves two signals; the second connection below may
  // then move it. Using `context` as receiver ends the connections when that object is destroyed.
  QObject::connect(field_, &QLineEdit::returnPressed, context, save);
  enterLine->addWidget(field_, 1);
  save_ = new QPushButton(entering);
  save_->setObjectName(QStringLiteral("subtitle_search_save_key"));
  QObject::connect(save_, &QPushButton::clicked, context, std::move(save));
  enterLine->addWidget(save_);
  row_->addWidget(entering);
  auto* saved = new QWidget(row_);
  auto* savedLine = new QHBoxLayout(saved);
  savedLine->setContentsMargins(0, 0, 0, 0);
  auto* check = new QLabel(saved);
  check->setPixmap(videoIconPixmap(VideoIcon::check, QColor::fromRgba(theme::AppColors::roles().success), 20,
                                   parent->devicePixelRatioF()));
  savedLine->addWidget(check);
  savedLabel_ = new QLabel(saved);
  savedLabel_->setObjectName(QStringLiteral("subtitle_search_saved_label"));
  savedLine->addWidget(savedLabel_, 1);
  change_ = new QPushButton(saved);
  change_->setObjectName(QStringLiteral("subtitle_search_change_key"));
  QObject::connect(change_, &QPushButton::clicked, context, std::move(change));
  savedLine->addWidget(change_);
  row_->addWidget(saved);
}

QWidget* SubtitleKeyRow::widget() const { return row_; }

void SubtitleKeyRow::showSaved(bool saved) { row_->setCurrentIndex(saved ? 1 : 0); }

void SubtitleKeyRow::retranslate() {
  field_->setPlaceholderText(AppLocalizations::subtitleSearchApiKeyHint());
  field_->setAccessibleName(AppLocalizations::subtitleSearchApiKeyLabel());
  save_->setText(AppLocalizations::subtitleSearchApiKeySave());
  savedLabel_->setText(AppLocalizations::subtitleSearchApiKeyLabel());
  change_->setText(AppLocalizations::playerSubtitlesChange());
}

SubtitleQueryRow::SubtitleQueryRow(QWidget* parent, QObject* context, std::function<void()> search) {
  // Created without a parent: it belongs to the layout that the caller adds it to.
  line_ = new QHBoxLayout;
  query_ = new QLineEdit(parent);
  query_->setObjectName(QStringLiteral("subtitle_search_query"));
  query_->setMaxLength(kMaxSubtitleQueryLength);
  QObject::connect(query_, &QLineEdit::returnPressed, context, search);
  line_->addWidget(query_, 1);
  language_ = new QLineEdit(parent);
  language_->setObjectName(QStringLiteral("subtitle_search_language"));
  language_->setMaxLength(5);
  language_->setFixedWidth(64);
  language_->setAlignment(Qt::AlignCenter);
  language_->setPlaceholderText(QStringLiteral("en"));
  QObject::connect(language_, &QLineEdit::returnPressed, context, search);
  line_->addWidget(language_);
  button_ = new QPushButton(parent);
  button_->setObjectName(QStringLiteral("subtitle_search_button"));
  QObject::connect(button_, &QPushButton::clicked, context, std::move(search));
  // The ring sits in a layout inside the button, so it stays centred whatever size the button
  // takes.
  auto* buttonLine = new QHBoxLayout(button_);
  buttonLine->setContentsMargins(0, 0, 0, 0);
  busy_ = new controls::ProgressRing({.extent = 16, .stroke = 2.0}, button_);
  busy_->hide();
  buttonLine->addWidget(busy_, 0, Qt::AlignCenter);
  line_->addWidget(button_);
}

// The label is emptied so the ring does not lie over it. The two fields stay enabled, so Return
// can start a further search while one is running; the generation number settles which answer
// counts.
void SubtitleQueryRow::setBusy(bool busy) {
  button_->setEnabled(!busy);
  busy_->setVisible(busy);
  button_->setText(busy ? QString() : AppLocalizations::subtitleSearchButton());
}

void SubtitleQueryRow::retranslate(bool busy) {
  query_->setPlaceholderText(AppLocalizations::subtitleSearchHint());
  // A busy button keeps its empty label; setBusy(false) later sets the text in the new language.
  if (!busy) button_->setText(AppLocalizations::subtitleSearchButton());
  button_->setAccessibleName(AppLocalizations::subtitleSearchButton());
}

SubtitleResultsList::SubtitleResultsList(QObject* owner, QWidget* parent, std::function<void(int row)> onDownload) {
  // The model belongs to `owner` and the view to `parent` through Qt's object tree, so nothing is
  // deleted here.
  model_ = new SubtitleResultsModel(owner);
  view_ = new SubtitleResultsView(parent);
  view_->setModel(model_);
  view_->onDownload = std::move(onDownload);
}

QWidget* SubtitleResultsList::view() const { return view_; }
QWidget* SubtitleResultsList::viewport() const { return view_->viewport(); }
QRect SubtitleResultsList::buttonRect(int row) const { return view_->buttonRectOf(row); }

void SubtitleResultsList::show(const QList<SubtitleResult>& results, std::optional<qint64> downloading,
                               quint64 generation) {
  // When both the row count and the generation match, these rows are already shown and only their
  // buttons are renewed, which keeps selection and scroll position. The count alone would not do:
  // two searches can each find 50 results. The generation alone would not do either, because
  // search() clears the rows before it raises the number.
  if (model_->rowCount() == results.size() && shown_ == generation) {
    // The view deletes a row's widget it is told to drop; a reset drops them all itself.
    if (ringRow_ >= 0) view_->setIndexWidget(model_->index(ringRow_), nullptr);
    model_->setDownloading(downloading);
  } else {
    model_->reset(results, downloading);
    shown_ = generation;
  }
  // Either branch has removed the old ring. Its row is looked up again by file id, since a new
  // search may have moved the result or dropped it, in which case no ring is shown.
  ringRow_ = -1;
  // The row being downloaded shows a ring where its button was.
  for (int i = 0; downloading && i < results.size(); ++i) {
    if (results.at(i).fileId != *downloading) continue;
    auto* holder = new QWidget(view_->viewport());
    // The holder covers the whole row; without this it would keep hover and clicks from the view.
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* line = new QHBoxLayout(holder);
    // Puts the 18 pixel ring in the middle of the 32 pixel button's place: 10 + (32 - 18) / 2 = 17
    // from the trailing edge.
    line->setContentsMargins(kResultPadding, 0, kResultPadding + (kResultButton - 18) / 2, 0);
    line->addStretch(1);
    line->addWidget(new controls::ProgressRing({.extent = 18, .stroke = 2.0}, holder), 0, Qt::AlignVCenter);
    // The view takes ownership of the holder.
    view_->setIndexWidget(model_->index(i), holder);
    ringRow_ = i;
  }
}

namespace {

// The key typed or saved; none when there is none.
std::optional<QString> usableKey(const SubtitleSearchStatus& status, const SubtitleKeyRow& row) {
  // A saved key wins over the field. Without one the typed text counts, so a search works with a
  // key that has not been saved.
  const QString key = status.savedKey.value_or(row.field()->text().trimmed());
  if (key.isEmpty()) return std::nullopt;
  return key;
}

// The panel's colours, from the theme now in use.
void restylePanel(QFrame* panel, const SubtitleResultsList& list) {
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  const QColor surface = sheetRole(dark ? &theme::AppSemanticColors::surface2 : &theme::AppSemanticColors::surface1);
  const QColor border = sheetRole(&theme::AppSemanticColors::border);
  const QColor text = sheetRole(&theme::AppSemanticColors::text);
  const QColor error = sheetRole(&theme::AppSemanticColors::error);
  panel->setStyleSheet(
      QStringLiteral("#subtitle_search_panel { background: %1; border: 1px solid %2; border-top-left-radius: 18px;"
                     " border-top-right-radius: 18px; }"
                     "#subtitle_search_handle { background: %2; border-radius: 2px; }"
                     "#subtitle_search_title { color: %3; font-size: 17px; font-weight: 800; }"
                     "#subtitle_search_saved_label { color: %3; }"
                     "#subtitle_search_error { color: %4; }"
                     "#subtitle_search_divider { background: %2; }"
                     "#subtitle_search_results { background: transparent; }")
          .arg(sheetHex(surface), sheetHex(border), sheetHex(text), sheetHex(error)));
  // The rows take their colours when painted, not from the style sheet, so they have to be
  // repainted for the new theme.
  list.viewport()->update();
}

// The sheet covers the page; the panel takes its share of the height at the bottom.
void placeSheet(QWidget* sheet, QWidget* page, QFrame* panel, double share) {
  if (!page) return;
  sheet->setGeometry(page->rect());
  // On a page of 1280 by 800 with a share of 0.6 the panel is 480 high and 720 wide, placed at x =
  // 280 and y = 320.
  const int height = std::clamp(int(page->height() * share), 120, page->height());
  const int width = std::min(page->width(), 720);
  panel->setGeometry((page->width() - width) / 2, page->height() - height, width, height);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

SubtitleSearchSheet::SubtitleSearchSheet(SubtitleSearchSheetDependencies dependencies, QString videoPath,
                                         std::function<void(const QString&)> onSubtitleSaved, QWidget* page)
    : QWidget(page), deps_(std::move(dependencies)), videoPath_(std::move(videoPath)), onSaved_(std::move(onSubtitleSaved)), page_(page) {
  setObjectName(QStringLiteral("subtitle_search_sheet"));
  setFocusPolicy(Qt::StrongFocus);
  ui_.panel = new QFrame(this);
  ui_.panel->setObjectName(QStringLiteral("subtitle_search_panel"));
  auto* column = new QVBoxLayout(ui_.panel);
  column->setContentsMargins(20, 8, 20, 16);
  column->setSpacing(10);
  ui_.handle = new QWidget(ui_.panel);
  ui_.handle->setObjectName(QStringLiteral("subtitle_search_handle"));
  ui_.handle->setFixedSize(44, 5);
  ui_.handle->setCursor(Qt::SizeVerCursor);
  // The handle is a plain widget; its mouse events are turned into dragging in eventFilter().
  ui_.handle->installEventFilter(this);
  column->addWidget(ui_.handle, 0, Qt::AlignHCenter);

  // Page 0 is the loading ring and page 1 the content; loadStored() switches by number, so the
  // ring's page must be added first.
  ui_.stack = new QStackedWidget(ui_.panel);
  auto* loadingPage = new QWidget(ui_.stack);
  auto* loadingLine = new QHBoxLayout(loadingPage);
  loadingLine->addWidget(new controls::ProgressRing({}, loadingPage), 0, Qt::AlignCenter);
  ui_.stack->addWidget(loadingPage);

  auto* content = new QWidget(ui_.stack);
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(10);
  auto* heading = new QHBoxLayout;
  auto* mark = new QLabel(content);
  mark->setObjectName(QStringLiteral("subtitle_search_mark"));
  mark->setPixmap(videoIconPixmap(VideoIcon::document, sheetRole(&theme::AppSemanticColors::brandAccent), 22, devicePixelRatioF()));
  heading->addWidget(mark);
  ui_.title = new QLabel(content);
  ui_.title->setObjectName(QStringLiteral("subtitle_search_title"));
  heading->addWidget(ui_.title, 1);
  rows->addLayout(heading);

  ui_.keyRow = std::make_unique<SubtitleKeyRow>(
      content, this, [this] { saveApiKey(); }, [this] { changeApiKey(); });
  rows->addWidget(ui_.keyRow->widget());

  ui_.queryRow = std::make_unique<SubtitleQueryRow>(content, this, [this] { search(); });
  rows->addLayout(ui_.queryRow->line());

  ui_.error = new QLabel(content);
  ui_.error->setObjectName(QStringLiteral("subtitle_search_error"));
  ui_.error->setWordWrap(true);
  ui_.error->hide();
  rows->addWidget(ui_.error);
  auto* divider = new QFrame(content);
  divider->setObjectName(QStringLiteral("subtitle_search_divider"));
  divider->setFixedHeight(1);
  rows->addWidget(divider);

  // Created after the other parts that retranslate() and restylePanel() use, because changeEvent()
  // takes the existence of the list as the sign that the sheet is built.
  ui_.list = std::make_unique<SubtitleResultsList>(this, content, [this](int row) { download(row); });
  rows->addWidget(ui_.list->view(), 1);
  ui_.stack->addWidget(content);
  column->addWidget(ui_.stack, 1);

  // Only the last suffix is dropped: "Film.2020.mkv" gives the query "Film.2020". The field's
  // maximum length cuts a longer name.
  ui_.queryRow->query()->setText(QFileInfo(videoPath_).completeBaseName());
  // The sheet is not in a layout of the page, so it has to watch the page's size and follow it.
  if (page_) page_->installEventFilter(this);
  retranslate();
  restylePanel(ui_.panel, *ui_.list);
  placeSheet(this, page_, ui_.panel, drag_.share);
  show();
  raise();
  setFocus();
  // Must stay last. Without a credential store the coroutine has nothing to wait for and goes on
  // to fill the widgets at once, so all of them must exist by now.
  core::runDetached(loadStored(), QStringLiteral("[Subtitles]"));
}

SubtitleSearchSheet::~SubtitleSearchSheet() { status_.closed = true; }

void SubtitleSearchSheet::close() {
  if (status_.closed) return;
  // Set before anything else, so that a second call does nothing and coroutines still waiting
  // leave the widgets alone. Deletion is deferred because close() is called from the sheet's own
  // key and mouse handlers.
  status_.closed = true;
  hide();
  Q_EMIT closed();
  deleteLater();
}

QString SubtitleSearchSheet::errorText() const {
  // isVisible() is false while the sheet or its content page is hidden, even with an error set, so
  // the key is asked as well.
  return ui_.error->isVisible() || status_.errorKey ? ui_.error->text() : QString();
}

bool SubtitleSearchSheet::downloadOffered(int row) const {
  return row >= 0 && row < results_.size() && !status_.downloading;
}

QCoro::Task<void> SubtitleSearchSheet::loadStored() {
  QPointer<SubtitleSearchSheet> self(this);
  std::optional<QString> key;
  if (deps_.credentials) key = co_await readOpenSubtitlesApiKey(deps_.preferences, deps_.credentials);
  // The pointer must be tested first: status_ is a member and cannot be read once the sheet is
  // gone. The flag covers the time between close() and the deferred deletion.
  if (!self || status_.closed) co_return;
  QString language = QStringLiteral("en");
  if (deps_.preferences) {
    const core::Result<std::optional<QString>> stored = deps_.preferences->getString(QString::fromLatin1(kOpenSubtitlesLastLanguageKey));
    // "en" stays if there is no store, the read fails, nothing is stored or the stored value is
    // empty.
    if (stored.isSuccess() && stored.dataOrThrow() && !stored.dataOrThrow()->isEmpty()) language = *stored.dataOrThrow();
  }
  ui_.keyRow->field()->setText(key.value_or(QString()));
  // An empty stored key counts as none, so the row then offers the field for typing.
  status_.savedKey = key && !key->isEmpty() ? key : std::nullopt;
  ui_.queryRow->language()->setText(language.left(5));
  // From here on saveApiKey() and search() accept input; before this they return without doing
  // anything.
  status_.loading = false;
  ui_.stack->setCurrentIndex(1);
  ui_.keyRow->showSaved(status_.savedKey.has_value());
  ui_.queryRow->query()->setFocus();
}

// The one place that sets the error key, so key, text and visibility change together. No key
// clears the line and hides it.
void SubtitleSearchSheet::setError(std::optional<QString> key) {
  status_.errorKey = std::move(key);
  ui_.error->setText(status_.errorKey ? sheetText(*status_.errorKey) : QString());
  ui_.error->setVisible(status_.errorKey.has_value());
}

void SubtitleSearchSheet::saveApiKey() {
  const QString key = ui_.keyRow->field()->text().trimmed();
  // An empty field is passed over silently, while text that cannot be a key gets an error below.
  if (key.isEmpty() || status_.loading) return;
  if (!OpenSubtitlesService::isUsableApiKey(key)) {
    setError(QStringLiteral("apiKeyRequired"));
    return;
  }
  core::runDetached(runSaveKey(key), QStringLiteral("[Subtitles]"));
}

// Tries the verified write first; its outcome decides which of the two messages is shown at the
// end.
QCoro::Task<void> SubtitleSearchSheet::runSaveKey(QString key) {
  QPointer<SubtitleSearchSheet> self(this);
  const QString name = QString::fromLatin1(kOpenSubtitlesApiKeyName);
  bool kept = false;
  if (deps_.credentials) {
    const core::Result<void> written = co_await deps_.credentials->writeVerified(name, key);
    kept = written.isSuccess();
    // Without a keychain the key stays in memory for this session; it never goes to the preferences.
    if (!kept) co_await deps_.credentials->write(name, key);
  }
  if (!self || status_.closed) co_return;
  // Set even if storing failed or there is no credential store: searches in this sheet read the
  // key from here.
  status_.savedKey = key;
  setError(std::nullopt);
  ui_.keyRow->showSaved(true);
  if (kept) controls::AppSnackBar::success(this, AppLocalizations::subtitleSearchApiKeySaved());
  else controls::AppSnackBar::warning(this, AppLocalizations::subtitleSearchApiKeySessionOnly());
}

void SubtitleSearchSheet::changeApiKey() {
  // Forgets the key in this sheet only; what is stored stays until another key is saved. The field
  // keeps its text, so usableKey() falls back to that.
  status_.savedKey.reset();
  ui_.keyRow->showSaved(false);
  ui_.keyRow->field()->setFocus();
}

void SubtitleSearchSheet::search() {
  if (status_.loading) return;
  const std::optional<QString> key = usableKey(status_, *ui_.keyRow);
  if (!key) {
    setError(QStringLiteral("apiKeyRequired"));
    return;
  }
  const QString query = ui_.queryRow->query()->text().trimmed();
  if (query.isEmpty()) return;
  QString language = ui_.queryRow->language()->text().trimmed();
  if (language.isEmpty()) language = QStringLiteral("en");
  if (deps_.preferences) {
    // The search does not wait for the language to be stored. The store is passed as a shared
    // pointer held by the coroutine, so it outlives the sheet if need be.
    core::runDetached(
        [](std::shared_ptr<preferences::PreferenceStore> store, QString value) -> QCoro::Task<void> {
          if (!co_await store->setString(QString::fromLatin1(kOpenSubtitlesLastLanguageKey), value)) {
            core::appLogger.warning(QStringLiteral("Subtitle search language not stored"));
          }
        }(deps_.preferences, language),
        QStringLiteral("[Subtitles]"));
  }
  status_.searching = true;
  ui_.queryRow->setBusy(true);
  setError(std::nullopt);
  // Cleared before the request, so rows of the previous search cannot be downloaded while the new
  // one runs.
  results_.clear();
  showResults();
  // Raising the number makes earlier searches stale. If search 4 is still waiting when Return
  // starts search 5, the answer to 4 is dropped and the button stays busy until 5 is answered.
  core::runDetached(runSearch(*key, query, language, ++status_.generation), QStringLiteral("[Subtitles]"));
}

// The texts are taken by value because the coroutine outlives the caller's local variables.
QCoro::Task<void> SubtitleSearchSheet::runSearch(QString key, QString query, QString language, quint64 generation) {
  QPointer<SubtitleSearchSheet> self(this);
  OpenSubtitlesService service(std::move(key), deps_.client, openSubtitlesOptionsFrom(deps_.preferences.get()));
  const core::Result<QList<SubtitleResult>> found = co_await service.searchSubtitles(query, language);
  // Only the newest search's answer is shown.
  if (!self || status_.closed || generation != status_.generation) co_return;
  status_.searching = false;
  ui_.queryRow->setBusy(false);
  if (found.isFailure()) {
    // The list was emptied when the search started, so a failure leaves just the error line.
    setError(shownErrorFor(found.exceptionOrNull()));
    co_return;
  }
  results_ = found.dataOrThrow();
  showResults();
  if (results_.isEmpty()) setError(QStringLiteral("noResults"));
}

void SubtitleSearchSheet::download(int row) {
  // One download at a time; the mark set below blocks the others until runDownload() clears it.
  if (row < 0 || row >= results_.size() || status_.downloading) return;
  const std::optional<QString> key = usableKey(status_, *ui_.keyRow);
  if (!key) return;
  status_.downloading = results_.at(row).fileId;
  setError(std::nullopt);
  showResults();
  // The result is passed as a copy, since a new search may clear results_ during the download.
  core::runDetached(runDownload(*key, results_.at(row)), QStringLiteral("[Subtitles]"));
}

QCoro::Task<void> SubtitleSearchSheet::runDownload(QString key, SubtitleResult result) {
  QPointer<SubtitleSearchSheet> self(this);
  OpenSubtitlesService service(std::move(key), deps_.client, openSubtitlesOptionsFrom(deps_.preferences.get()));
  // Copied before the first wait. From there to the check on `self` the coroutine uses its own
  // variables only, because the sheet may be gone.
  const QString videoPath = videoPath_;
  // Stays null as long as every step succeeds; the first failing step fills it and the later ones
  // are skipped.
  core::ExceptionPtr failure;
  QString path;
  const core::Result<QString> link = co_await service.getDownloadLink(result.fileId);
  if (link.isFailure()) {
    failure = link.exceptionOrNull();
  } else {
    const core::Result<QString> text = co_await service.downloadSubtitleContent(link.dataOrThrow());
    if (text.isFailure()) {
      failure = text.exceptionOrNull();
    } else {
      // A free name, so that no file beside the video is ever replaced.
      path = downloadedSubtitlePath(videoPath, result.language);
      // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed or
      // short write leaves no half subtitle at the path.
      QSaveFile file(path);
      const QByteArray bytes = text.dataOrThrow().toUtf8();
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        failure = core::PlainException(QStringLiteral("Subtitle file not written: ") + file.errorString()).clone();
      }
    }
  }
  // If the sheet was closed in the meantime, a file already written stays on disk, but neither the
  // callback nor a message follows.
  if (!self || status_.closed) co_return;
  // Cleared before showResults() in both outcomes, so that the ring goes and the buttons work
  // again.
  status_.downloading.reset();
  if (failure) {
    setError(shownErrorFor(failure));
    showResults();
    co_return;
  }
  showResults();
  if (onSaved_) onSaved_(path);
  // Tested again because the callback is foreign code and may have closed or destroyed the sheet.
  if (!self || status_.closed) co_return;
  // Shown on the page, not on the sheet, which closes right after.
  if (page_) controls::AppSnackBar::success(page_, AppLocalizations::subtitleSearchSaved());
  close();
}

void SubtitleSearchSheet::showResults() { ui_.list->show(results_, status_.downloading, status_.generation); }

void SubtitleSearchSheet::retranslate() {
  ui_.title->setText(AppLocalizations::subtitleSearchTitle());
  ui_.keyRow->retranslate();
  ui_.queryRow->retranslate(status_.searching);
  if (status_.errorKey) ui_.error->setText(sheetText(*status_.errorKey));
  // Results and generation are unchanged, so this only signals changed data, which makes the rows
  // redraw their texts in the new language.
  showResults();
}

bool SubtitleSearchSheet::eventFilter(QObject* watched, QEvent* event) {
  // Does not return here, so the page still receives its own resize event.
  if (watched == page_ && event->type() == QEvent::Resize) placeSheet(this, page_, ui_.panel, drag_.share);
  const bool mouseEvent = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                          event->type() == QEvent::MouseButtonRelease;
  // The page's height divides the distance moved below, hence the check against zero.
  if (watched == ui_.handle && mouseEvent && page_ && page_->height() > 0) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress) {
      // Global coordinates, because the handle moves along with the panel while it is dragged and
      // local ones would shift under the pointer.
      drag_.startY = int(mouse->globalPosition().y());
      drag_.startShare = drag_.share;
      return true;
    }
    if (event->type() == QEvent::MouseMove && drag_.startY >= 0) {
      // Measured from where the drag began, not from the last move, so rounding does not add up.
      // Upward is positive: from y = 500 to 400 on a page 1000 high adds 0.1, and a share of 0.6
      // becomes 0.7.
      const double moved = (drag_.startY - mouse->globalPosition().y()) / double(page_->height());
      drag_.share = std::clamp(drag_.startShare + moved, kMinShare, kMaxShare);
      placeSheet(this, page_, ui_.panel, drag_.share);
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      // A negative start means no drag, so later moves are ignored until the next press.
      drag_.startY = -1;
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SubtitleSearchSheet::paintEvent(QPaintEvent*) {
  // The player shows dimmed above the panel.
  QPainter painter(this);
  // An alpha of 110 out of 255 is about 43 per cent black.
  painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

// Keys that the focused child leaves unhandled arrive here as well, so Escape can close the sheet
// from within a field.
void SubtitleSearchSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Presses that the panel's children do not accept also come up to this point, so the position has
// to be tested and not just the arrival of the event.
void SubtitleSearchSheet::mousePressEvent(QMouseEvent* event) {
  // A click on the dimmed player above the panel closes it.
  if (!ui_.panel->geometry().contains(event->position().toPoint())) {
    close();
    return;
  }
  QWidget::mousePressEvent(event);
}

void SubtitleSearchSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!ui_.list) return;  // still being built
  if (event->type() == QEvent::LanguageChange) retranslate();
  // The style sheet is set on the panel, a child, so restyling does not send a StyleChange back to
  // the sheet and start this again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
    restylePanel(ui_.panel, *ui_.list);
}

}  // namespace app::player
