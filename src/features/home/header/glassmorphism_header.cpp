/*
 * Wires the home header's widgets to the inputs, callbacks and services it is given. setInputs
 * stores new inputs, starts or stops the glows that follow from the change and ends in refresh,
 * which derives the button, preview, tiles and colours from the stored state. Text flows through
 * HeaderLinkBinding, which keeps line edit and controller in step and has the header refresh when
 * a text shows. HeaderCardLooks turns glows, focus and errors into colours. The header owns both
 * helpers and they call back into it, which is why alive() is tested so often.
 */
#include "features/home/header/glassmorphism_header.h"

#include "features/downloads/records/video_preview.h"
#include "features/home/banners/banner_strip.h"
#include "features/home/domain/home_search_suggestions.h"
#include "features/home/domain/url_field_error.h"
#include "features/home/header/clipboard_video_preview.h"
#include "features/home/header/header_command_bar.h"
#include "features/home/header/header_download_button.h"
#include "features/home/header/header_error_line.h"
#include "features/home/header/header_glows.h"
#include "features/home/header/header_glyphs.h"
#include "features/home/header/header_label_row.h"
#include "features/home/header/header_link_field.h"
#include "features/home/header/header_suggestions.h"
#include "features/home/header/icon_column_button.h"
#include "features/home/header/link_field_controller.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <QtGui/QRgba64>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <array>
#include <functional>

namespace app::home {

using l10n::AppLocalizations;

namespace {

// The band along the rounded border that the glow recolours: the edges and the corner squares
// the arcs lie in.
QRegion glassHeaderBorderRegion(const QRect& bounds) {
  constexpr int kBand = 2;
  // Larger than the corner radius of 18 in HeaderCardLooks::paint, so each square holds its whole
  // arc. A radius beyond this value would leave parts of the arc in an old colour.
  constexpr int kCorner = 20;
  QRegion band = QRegion(bounds).subtracted(QRegion(bounds.adjusted(kBand, kBand, -kBand, -kBand)));
  // QRect::right() and bottom() name the last pixel inside, hence the + 1. For x from 0 and width
  // 100, right() is 99 and the square starts at 99 - 20 + 1 = 80, covering 80 to 99.
  for (const QPoint& corner : {bounds.topLeft(), QPoint(bounds.right() - kCorner + 1, bounds.top()),
                               QPoint(bounds.left(), bounds.bottom() - kCorner + 1),
                               QPoint(bounds.right() - kCorner + 1, bounds.bottom() - kCorner + 1)}) {
    band += QRect(corner, QSize(kCorner, kCorner));
  }
  return band;
}

QColor glassHeaderWithAlpha(QRgb rgb, double alpha) {
  QColor colour = QColor::fromRgba(rgb);
  colour.setAlphaF(std::clamp(alpha, 0.0, 1.0));
  return colour;
}

bool glassHeaderDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// An error outranks the busy glow, and busy outranks the plain border. The busy border's alpha
// runs from 0.4 at glow 0 to 0.6 at glow 1. The fill depends on the theme alone, so a glow tick
// does not change it.
GlassHeaderCardLook glassHeaderCardLook(bool errorShown, bool busy, double busyGlow) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  GlassHeaderCardLook look;
  look.border = QColor::fromRgba(roles.border);
  if (errorShown) {
    look.border = glassHeaderWithAlpha(roles.error, 0.75);
  } else if (busy) {
    look.border = glassHeaderWithAlpha(roles.accent, 0.4 + 0.2 * busyGlow);
  }
  look.fill = QColor::fromRgba(roles.surface1);
  look.fill.setAlphaF(glassHeaderDark() ? 0.86 : 0.92);
  return look;
}

}  // namespace

// The header's line edit bound to the home screen's link field controller: the text and cursor
// mirrored both ways, focus requests carried out and the field's focus reported back. Without a
// controller the line edit holds the text itself.
class HeaderLinkBinding final {
 public:
  // The binding calls these without testing them for being empty, so all four must be set.
  struct Reactions {
    // False once the header is going.
    std::function<bool()> alive;
    // The field shows a new text: the header retracts its error and redraws.
    std::function<void()> textShown;
    // The field was emptied without a controller to tell.
    std::function<void()> refresh;
    std::function<void()> focusChanged;
  };

  // Connections live as long as `owner`.
  HeaderLinkBinding(QLineEdit* edit, QObject* owner, Reactions reactions);
  // The controller outlives the header: the field no longer has focus once the binding is gone.
  ~HeaderLinkBinding();
  Q_DISABLE_COPY_MOVE(HeaderLinkBinding)

  // A rebuilt header picks up the link as the controller has it.
  void bind(LinkFieldController* controller);
  LinkFieldController* controller() const { return controller_.data(); }

  QString text() const;
  bool focused() const { return focused_; }
  void setText(const QString& text);
  void clear();
  void focus();
  void unfocus();
  // The line edit's focus went in or out.
  void setFocused(bool focused);

 private:
  void showText(const QString& text);

  QLineEdit* edit_;
  QObject* owner_;
  Reactions reactions_;
  // Turns null by itself if the controller is destroyed first; the binding then works on the line
  // edit alone.
  QPointer<LinkFieldController> controller_;
  // The focus state last passed on by setFocused. The destructor uses it to tell whether the
  // controller still has to hear that focus is gone.
  bool focused_ = false;
  // The line edit's edits and cursor moves.
  std::array<QMetaObject::Connection, 2> viewConnections_;
};

// textEdited fires for the user's edits but not for setText, so a text shown on the controller's
// behalf does not come back here as a new edit.
HeaderLinkBinding::HeaderLinkBinding(QLineEdit* edit, QObject* owner, Reactions reactions)
    : edit_(edit), owner_(owner), reactions_(std::move(reactions)) {
  viewConnections_[0] = QObject::connect(edit, &QLineEdit::textEdited, owner, [this, edit](const QString& text) {
    if (controller_) {
      controller_->setTextFromView(text, edit->cursorPosition());
    } else {
      // No controller means no textChanged signal to lead to showText, so it is called directly.
      // The line edit already holds the text, which leaves just the textShown reaction to run.
      showText(text);
    }
  });
  viewConnections_[1] = QObject::connect(edit, &QLineEdit::cursorPositionChanged, owner, [this, edit](int, int now) {
    // A cursor position makes sense only for the text it was taken from. While the two texts
    // differ, as in the middle of an edit, the move is not passed on; setTextFromView carries the
    // position along with the text.
    if (controller_ && controller_->text() == edit->text()) controller_->setCursorPosition(now);
  });
}

// The connections capture this binding but are tied to the owner, which lives on after it. They
// must be cut here, or a later signal would call into a destroyed object.
HeaderLinkBinding::~HeaderLinkBinding() {
  for (const QMetaObject::Connection& connection : viewConnections_) QObject::disconnect(connection);
  if (controller_) controller_->disconnect(owner_);
  // Comes after the disconnect, so no signal the controller sends in answer can reach this
  // binding.
  if (controller_ && focused_) controller_->setHasFocus(false);
}

// Drops the old controller's connections before taking the new one, so two controllers never drive
// the same line edit. With null the line edit keeps its text and from then on holds it alone.
void HeaderLinkBinding::bind(LinkFieldController* controller) {
  if (controller_) controller_->disconnect(owner_);
  controller_ = controller;
  if (!controller) return;
  QLineEdit* edit = edit_;
  QObject::connect(controller, &LinkFieldController::textChanged, owner_,
                   [this](const QString& text) { showText(text); });
  QObject::connect(controller, &LinkFieldController::cursorPositionChanged, owner_, [edit](int position) {
    // The comparison ends the round trip: a move that began in the line edit comes back with the
    // position it already has.
    if (edit->cursorPosition() != position) edit->setCursorPosition(position);
  });
  QObject::connect(controller, &LinkFieldController::focusRequested, owner_, [this, edit] {
    if (!reactions_.alive()) return;
    edit->setFocus(Qt::OtherFocusReason);
  });
  QObject::connect(controller, &LinkFieldController::unfocusRequested, owner_, [this, edit] {
    if (!reactions_.alive()) return;
    edit->clearFocus();
  });
  // Set directly and not through showText, so textShown does not run and picking up an existing
  // link leaves a reported error standing. setInputs refreshes the header afterwards anyway.
  if (edit->text() != controller->text()) {
    edit->setText(controller->text());
    edit->setCursorPosition(controller->cursorPosition());
  }
  // When a header is rebuilt while the user is typing, the new line edit takes over the focus the
  // controller still records.
  if (controller->hasFocus() && !edit->hasFocus()) edit->setFocus(Qt::OtherFocusReason);
}

QString HeaderLinkBinding::text() const { return controller_ ? controller_->text() : edit_->text(); }

void HeaderLinkBinding::setText(const QString& text) {
  if (controller_)
    controller_->setText(text);
  else
    edit_->setText(text);
}

void HeaderLinkBinding::clear() {
  if (controller_) {
    controller_->clear();
  } else {
    edit_->clear();
    // QLineEdit::clear() does not emit textEdited, so nothing else would tell the header that the
    // text is gone.
    reactions_.refresh();
  }
}

void HeaderLinkBinding::focus() {
  if (controller_)
    controller_->requestFocus();
  else
    edit_->setFocus(Qt::OtherFocusReason);
}

void HeaderLinkBinding::unfocus() {
  if (controller_)
    controller_->unfocus();
  else
    edit_->clearFocus();
}

// Called from the header's event filter. The new state is stored before focusChanged runs, because
// that reaction reads focused() to choose the field's border.
void HeaderLinkBinding::setFocused(bool focused) {
  if (!reactions_.alive()) return;
  focused_ = focused;
  if (controller_) controller_->setHasFocus(focused);
  reactions_.focusChanged();
}

// Common end of both text paths, the controller's textChanged and an edit without a controller.
// The line edit is written only when its text differs, so typing is not disturbed, but textShown
// runs either way.
void HeaderLinkBinding::showText(const QString& text) {
  if (!reactions_.alive()) return;
  if (edit_->text() != text) {
    edit_->setText(text);
    if (controller_) edit_->setCursorPosition(controller_->cursorPosition());
  }
  reactions_.textShown();
}

// ---------------------------------------------------------------------------------------------

// The looks that follow the glows and the inputs: the link field's border and fill, and the card's
// colours as last painted (a full repaint of the header costs a few milliseconds per frame).
class HeaderCardLooks final {
 public:
  explicit HeaderCardLooks(GlassmorphismHeader& header) : header_(header) {}
  Q_DISABLE_COPY_MOVE(HeaderCardLooks)

  void refreshField();
  // Repaints the card as far as its look changed since it was last asked for.
  void refreshCard();
  // A tick of the busy glow.
  void busyMoved();
  void stopBusy();
  void paint();

 private:
  GlassHeaderCardLook card() const;

  GlassmorphismHeader& header_;
  // The look at the last check, used to decide how much to repaint. It is empty until the first
  // check, which therefore asks for a repaint.
  std::optional<GlassHeaderCardLook> shown_;
};

GlassHeaderCardLook HeaderCardLooks::card() const {
  const HeaderErrorLine* error = header_.errorLine_;
  // isHidden() reflects an explicit hide, while isVisible() would also be false whenever the
  // window is not on screen and would lose the error border then.
  return glassHeaderCardLook(error && !error->isHidden(), header_.inputs_.isBusy, header_.glows_->busyGlow());
}

void HeaderCardLooks::busyMoved() {
  // A hidden window draws nothing: the looks catch up when it shows again.
  if (!header_.alive() || !header_.isVisible()) return;
  refreshField();
  // Only the header's border follows the glow (the field paints its own look): repainting
  // the whole header every tick made each frame of a busy start cost several milliseconds.
  // The border is drawn in 8-bit colour, and most ticks leave it at the same colour.
  const GlassHeaderCardLook look = card();
  if (!shown_ || headerDrawnColour(look.border) != headerDrawnColour(shown_->border) || look.fill != shown_->fill) {
    header_.update(glassHeaderBorderRegion(header_.rect()));
    shown_ = look;
  }
}

// Repaints the whole header without consulting shown_, so no tint from the last tick can remain.
void HeaderCardLooks::stopBusy() {
  header_.glows_->stopBusy();
  refreshField();
  header_.update();
}

// Picks one of four looks. The auto-paste glow comes first, then busy, then focus, then the plain
// border. It needs the bar, the glows and the binding to exist, so the constructor calls it,
// through refresh, after building them.
void HeaderCardLooks::refreshField() {
  if (!header_.alive()) return;
  const GlassmorphismHeaderInputs& inputs = header_.inputs_;
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool dark = glassHeaderDark();
  const double autoPasteGlow = header_.glows_->autoPasteGlow();
  const double busyGlow = header_.glows_->busyGlow();
  HeaderLinkFieldLook look;
  look.background = QColor::fromRgba(roles.surface1);
  look.markColour = QColor::fromRgba(roles.textMuted);
  if (autoPasteGlow > 0) {
    look.border = glassHeaderWithAlpha(roles.accent, autoPasteGlow);
    look.borderWidth = 1.5;
  } else if (inputs.isBusy) {
    // Glow 0 gives alpha 0.25 and width 1, glow 1 gives 0.7 and 1.5. Background and mark are
    // blended towards the accent by the same glow, so all four values pulse together.
    look.border = glassHeaderWithAlpha(roles.accent, 0.25 + 0.45 * busyGlow);
    look.borderWidth = 1 + 0.5 * busyGlow;
    look.background = blendHeaderColour(QColor::fromRgba(roles.surface1), QColor::fromRgba(roles.accent),
                                        (dark ? 0.12 : 0.06) * busyGlow);
    look.markColour =
        blendHeaderColour(QColor::fromRgba(roles.textMuted), QColor::fromRgba(roles.accent), 0.6 * busyGlow);
  } else {
    look.border = QColor::fromRgba(roles.border);
    look.borderWidth = 1;
  }
  // Overrides the plain look alone. The auto-paste glow has to end at exactly 0, since any
  // remainder would keep the focus border away.
  if (header_.binding_->focused() && !inputs.isBusy && autoPasteGlow == 0) {
    look.border = glassHeaderWithAlpha(roles.accent, 0.7);
    look.borderWidth = 1.25;
  }
  header_.bar_->field()->setLook(look);
}

// A changed fill needs the whole card, a changed border just its band. Borders are compared as
// drawn, so alpha steps too small to see cost no repaint.
void HeaderCardLooks::refreshCard() {
  const GlassHeaderCardLook look = card();
  if (!shown_ || look.fill != shown_->fill) {
    header_.update();
  } else if (headerDrawnColour(look.border) != headerDrawnColour(shown_->border)) {
    header_.update(glassHeaderBorderRegion(header_.rect()));
  }
  shown_ = look;
}

// Always draws the full rounded rectangle. Qt clips painting to the region passed to update(), and
// that is what makes the band-only repaints cheap. The look is computed afresh, so it matches the
// glow at the moment of painting.
void HeaderCardLooks::paint() {
  const GlassHeaderCardLook look = card();
  QPainter painter(&header_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(look.border, 1));
  painter.setBrush(look.fill);
  painter.drawRoundedRect(QRectF(header_.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

// Keeps the last decision and repeats the work only for different inputs. The returned reference
// points into this object and changes with a later call; forget() is needed when texts change
// under equal inputs, as after a language switch.
const HeaderCta& HeaderCtaChoice::decide(HeaderCtaInputs inputs) {
  if (inputs_ != inputs) {
    cta_ = decideHeaderCta(inputs);
    inputs_ = std::move(inputs);
  }
  return cta_;
}

// ---------------------------------------------------------------------------------------------

GlassmorphismHeader::GlassmorphismHeader(GlassmorphismHeaderServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      looks_(std::make_unique<HeaderCardLooks>(*this)),
      glows_(nullptr) {
  setObjectName(QStringLiteral("glassmorphism_header"));
  HeaderGlows::Reactions reactions;
  reactions.shakeMoved = [this] {
    if (alive()) relayoutCommandBar();
  };
  reactions.autoPasteMoved = [this] {
    if (alive()) looks_->refreshField();
  };
  reactions.autoPasteDone = [this] {
    if (!alive()) return;
    // Copied before the call because the callback may lead to setInputs, which replaces inputs_
    // and would destroy the function while it runs. The other callbacks taken from inputs_ are
    // copied for the same reason.
    const std::function<void()> done = inputs_.attention.onAutoPasteAnimationDone;
    if (done) done();
  };
  reactions.busyMoved = [this] {
    if (alive()) looks_->busyMoved();
  };
  // Read from inputs_ at the time of asking, so setInputs must store the new inputs before it
  // starts the busy glow.
  reactions.stillBusy = [this] { return alive() && inputs_.isBusy; };
  // Created in the body because the reactions are assembled first. looks_ reads this pointer when
  // it computes a colour, so no look may be asked for earlier.
  glows_ = new HeaderGlows(std::move(reactions), this);

  const core::Brand brand = services_.brand;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);

  if (core::brandTraits(brand).header.labelRow) {
    labelRow_ = new HeaderLabelRow(this);
    column->addWidget(labelRow_);
  }

  bar_ = new HeaderCommandBar(brand, services_.textScale, this);
  bar_->installEventFilter(this);
  HeaderLinkField* const field = bar_->field();
  HeaderDownloadButton* const download = bar_->download();
  column->addWidget(bar_);

  if (services_.automation) {
    auto* row = new HeaderAutomationRow(*services_.automation, this);
    row->setTextScale(services_.textScale);
    automation_ = row;
  } else {
    // Held open for the automation row.
    automation_ = new QWidget(this);
    automation_->setObjectName(QStringLiteral("home_automation_slot"));
    automation_->setFixedHeight(0);
  }
  column->addWidget(automation_);

  errorLine_ = new HeaderErrorLine(this);
  column->addWidget(errorLine_);

  QLineEdit* edit = field->lineEdit();
  // Focus and key events of the line edit pass through eventFilter below, which feeds the binding
  // and handles Enter.
  edit->installEventFilter(this);
  HeaderLinkBinding::Reactions linkReactions;
  linkReactions.alive = [this] { return alive(); };
  linkReactions.textShown = [this] {
    // Any edit retracts the problem reported for the previous text.
    if (services_.fieldError) services_.fieldError->clear();
    refresh();
  };
  linkReactions.refresh = [this] { refresh(); };
  linkReactions.focusChanged = [this] { looks_->refreshField(); };
  binding_ = std::make_unique<HeaderLinkBinding>(edit, this, std::move(linkReactions));
  connect(field->clearButton(), &QAbstractButton::clicked, this, [this] { clearUrlInput(); });
  connect(field->pastePill(), &QAbstractButton::clicked, this, [this] {
    const std::function<void()> paste = inputs_.actions.onPaste;
    if (paste) paste();
  });
  download->setAction([this] {
    // Looked up at the click, not when the action is set, so the button follows the latest
    // decision. In browser mode it opens the page instead of downloading.
    const HeaderCta& cta = cta_.current();
    if (cta.busy) return;
    const std::function<void()> action = cta.browserMode ? inputs_.actions.onOpenInBrowser : inputs_.actions.onDownload;
    if (action) action();
  });

  // Each call puts its second widget right after its first, so the pairs must be chained in this
  // order: field, paste, clear, download, radar, batch.
  setTabOrder(edit, field->pastePill());
  setTabOrder(field->pastePill(), field->clearButton());
  setTabOrder(field->clearButton(), download);
  setTabOrder(download, bar_->radar());
  setTabOrder(bar_->radar(), bar_->batch());

  if (services_.suggestions) {
    HeaderSuggestionsPanel::Actions actions;
    actions.setFieldText = [this](const QString& text) { binding_->setText(text); };
    actions.unfocusField = [this] { binding_->unfocus(); };
    // Also while busy: the screen takes another link as the next one.
    actions.onDownload = [this] {
      const std::function<void()> download = inputs_.actions.onDownload;
      if (download) download();
    };
    suggestionsPanel_ = new HeaderSuggestionsPanel(edit, field, services_.suggestions.data(),
                                                   services_.recentSearches.data(), std::move(actions), this);
    suggestionsPanel_->setCommandHeight(headerCommandHeight(brand));
  }
  if (services_.fieldError) {
    connect(services_.fieldError.data(), &UrlFieldErrorNotifier::changed, this, [this] { refreshFieldError(); });
  }
  // The error line is settled before refresh, because the card's border colour depends on whether
  // that line is hidden.
  refreshFieldError();
  refresh();
}

GlassmorphismHeader::~GlassmorphismHeader() {
  disposed_ = true;
  // The panel's overlay lives in the window: it goes now, not with the children.
  delete suggestionsPanel_;
  suggestionsPanel_ = nullptr;
  // The glows stop and the binding goes while the bar and the line edit still exist. These are
  // children and are deleted later, by the QWidget destructor, when the binding could no longer
  // use them.
  glows_->stopAll();
  binding_.reset();
}

HeaderLinkField* GlassmorphismHeader::linkField() const { return bar_->field(); }
QLineEdit* GlassmorphismHeader::lineEdit() const { return bar_->field()->lineEdit(); }
QWidget* GlassmorphismHeader::errorLine() const { return errorLine_; }
// Null for brands without a label row; clipboardNote() behaves the same way.
QLabel* GlassmorphismHeader::labelRow() const { return labelRow_ ? labelRow_->label() : nullptr; }
BannerText* GlassmorphismHeader::clipboardNote() const { return labelRow_ ? labelRow_->note() : nullptr; }

// The scale is stored in services_ as well as passed on, because refresh reads it from there for
// both tiles.
void GlassmorphismHeader::setTextScale(double scale) {
  services_.textScale = scale;
  bar_->setTextScale(scale);
  // The cast yields null when the slot holds the empty placeholder, which has no text to scale.
  if (auto* row = qobject_cast<HeaderAutomationRow*>(automation_)) row->setTextScale(scale);
  refresh();
}

// Compares the new inputs with the previous ones, so effects start on a change and not on each
// call. Passing the same inputs again just refreshes.
void GlassmorphismHeader::setInputs(const GlassmorphismHeaderInputs& next) {
  if (!alive()) return;
  const GlassmorphismHeaderInputs previous = inputs_;
  const bool first = !hasInputs_;
  hasInputs_ = true;
  // Stored before anything below runs: binding can move the focus, which redraws the field from
  // inputs_, and the glows ask for inputs_.isBusy.
  inputs_ = next;
  if (next.urlController.data() != binding_->controller()) {
    binding_->bind(next.urlController.data());
    if (auto* row = qobject_cast<HeaderAutomationRow*>(automation_)) row->setLinkController(next.urlController);
  }
  // The tick is a counter, so a change counts and not its value. A rebuilt header that first sees
  // tick 3 stays still; a later 4 focuses the field and shakes the bar.
  if (!first && next.attention.inputAttentionTick != previous.attention.inputAttentionTick) {
    binding_->focus();
    glows_->shake();
  }
  // Unlike the tick, highlight and busy are states, so a header that first receives them already
  // set starts their glow at once.
  if (next.attention.autoPasteHighlight && (first || !previous.attention.autoPasteHighlight)) glows_->startAutoPaste();
  if (next.isBusy && (first || !previous.isBusy)) glows_->startBusy();
  // Becoming busy closes the suggestions and keeps them closed.
  if (suggestionsPanel_) suggestionsPanel_->setBusy(next.isBusy);
  if (!next.isBusy && previous.isBusy) looks_->stopBusy();
  refresh();
}

QString GlassmorphismHeader::errorText() const {
  return services_.fieldError && services_.fieldError->state() ? services_.fieldError->state()->message : QString();
}

// Shows or hides the error line from the notifier's state. Without a notifier there is never an
// error to show.
void GlassmorphismHeader::refreshFieldError() {
  if (!alive()) return;
  const bool shown = services_.fieldError && services_.fieldError->state().has_value();
  errorLine_->showError(shown ? std::optional<QString>(services_.fieldError->state()->message) : std::nullopt);
  // The card's border turns to the error colour, or back, together with the line, so the header is
  // repainted too.
  update();
}

// Shared by the field's clear button and the preview card. The text goes first, then the screen is
// told, then the suggestions for the old text are dropped, and the field gets the focus last.
void GlassmorphismHeader::clearUrlInput() {
  if (!alive()) return;
  binding_->clear();
  const std::function<void()> cleared = inputs_.actions.onClearInput;
  if (cleared) cleared();
  if (!alive()) return;
  if (services_.suggestions) services_.suggestions->clear();
  if (suggestionsPanel_) suggestionsPanel_->removeSuggestionsOverlay();
  binding_->focus();
}

// Derives what the children show from inputs_, services_ and the current text. It can be called at
// any time after construction and as often as needed, since it sets complete values and does not
// build on what was shown before.
void GlassmorphismHeader::refresh() {
  if (!alive()) return;
  const QString text = binding_->text();
  const HeaderCta& cta = cta_.decide({text, inputs_.clipboard.clipboardText, inputs_.browserFallbackUrl, inputs_.isBusy,
                                      inputs_.busyLabel, services_.brand});
  bar_->download()->setContent({cta.label, cta.identity, cta.icon, cta.busy});

  // The preview card takes the field's place while the field holds the radar's link.
  const bool previewShown =
      inputs_.clipboard.clipboardPreview && inputs_.clipboard.clipboardPreview->rawUrl.trimmed() == text.trimmed();
  bar_->showPreview(previewShown ? &*inputs_.clipboard.clipboardPreview : nullptr, services_.standardThumbnailHost,
                    [this] { clearUrlInput(); });
  if (labelRow_) labelRow_->refresh(previewShown);

  const QString trimmed = text.trimmed();
  HeaderLinkField* const field = bar_->field();
  field->setPlatform(detectHeaderPlatform(text));
  // The spinner shows while the lookup concerns the very text in the field. The test for an empty
  // text is needed because a missing clipboard text counts as "" and would otherwise match an
  // empty field.
  field->setSpinnerShown(inputs_.clipboard.clipboardPreviewLoading && !trimmed.isEmpty() &&
                         trimmed == inputs_.clipboard.clipboardText.value_or(QString()).trimmed());
  // Uses the untrimmed text, so a field holding nothing but spaces can still be cleared.
  field->setShowsClear(!text.isEmpty());

  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QColor iconColour = QColor::fromRgba(roles.text);
  const QColor hover = glassHeaderWithAlpha(roles.accent, 0.08);
  IconColumnButtonSpec radar;
  radar.icon = HeaderGlyph::clipboard;
  radar.label = AppLocalizations::homeClipboard();
  radar.tooltip = radar.label;
  radar.iconColour = iconColour;
  radar.hoverColour = hover;
  radar.badgeCount = inputs_.clipboard.pendingHistoryCount;
  radar.identifier = QStringLiteral("home_clipboard_radar");
  radar.textScale = services_.textScale;
  // The radar stays usable while busy: the history drawer is no download.
  if (inputs_.actions.onToggleHistory)
    radar.action = [this] {
      const std::function<void()> toggle = inputs_.actions.onToggleHistory;
      if (toggle) toggle();
    };
  bar_->radar()->setSpec(radar);

  IconColumnButtonSpec batch;
  batch.icon = HeaderGlyph::layers;
  batch.label = AppLocalizations::homeBatchButton();
  batch.tooltip = AppLocalizations::homeBatchButtonTooltip();
  batch.iconColour = iconColour;
  batch.hoverColour = hover;
  batch.identifier = QStringLiteral("home_batch_button");
  batch.outlined = core::brandTraits(services_.brand).header.outlinedBatchButton;
  batch.textScale = services_.textScale;
  // The action is left unset while busy. The lambda tests busy once more on the current inputs_,
  // which may be newer than the spec it was set with.
  if (!inputs_.isBusy && inputs_.actions.onBatchDownload)
    batch.action = [this] {
      const std::function<void()> open = inputs_.actions.onBatchDownload;
      if (open && !inputs_.isBusy) open();
    };
  bar_->batch()->setSpec(batch);

  // Follows the decision above, since the bar is laid out for the label of the current button.
  relayoutCommandBar();
  looks_->refreshField();
  // The children repaint themselves as they change; a new input leaves the card alone unless
  // its colours change.
  looks_->refreshCard();
}

// Also runs for each step of the shake, so it takes the label from the stored decision and does
// not decide again.
void GlassmorphismHeader::relayoutCommandBar() {
  if (!alive()) return;
  bar_->relayout(cta_.current().label, glows_->shakeOffset());
}

void GlassmorphismHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (labelRow_) labelRow_->fitTo(width());
}

// busyMoved skips its work while the header is not visible, so both looks may be out of date by
// now.
void GlassmorphismHeader::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  looks_->refreshField();
  looks_->refreshCard();
}

void GlassmorphismHeader::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LanguageChange) {
    // Texts and fonts may have changed under the same inputs.
    bar_->forgetMeasures();
    // A new language changes the label while the inputs compare equal, so without this decide()
    // would return the old text.
    cta_.forget();
    refresh();
  }
}

// Watches the line edit for focus and keys, and the bar for size changes. Focus events are noted
// and still passed on, so the line edit handles them as usual.
bool GlassmorphismHeader::eventFilter(QObject* watched, QEvent* event) {
  // The bar's events may come while the constructor still builds the header.
  if (!bar_) return QWidget::eventFilter(watched, event);
  QLineEdit* edit = lineEdit();
  if (watched == edit && alive()) {
    switch (event->type()) {
      case QEvent::FocusIn: binding_->setFocused(true); break;
      case QEvent::FocusOut: binding_->setFocused(false); break;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // The suggestions see the keys first: arrows, Escape and Enter on a highlighted row.
        if (suggestionsPanel_ && suggestionsPanel_->handleSuggestionKeyEvent(key)) return true;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
          // Also while busy: the screen takes another link as the next one.
          const std::function<void()> download = inputs_.actions.onDownload;
          if (download) download();
          // Returning true consumes Enter, even when no download callback is set; the line edit
          // does not see the key.
          return true;
        }
        break;
      }
      default:
        break;
    }
  }
  // Taken from the bar's own resize and not the header's, because the header's column layout
  // decides how wide the bar really is.
  if (watched == bar_ && event->type() == QEvent::Resize) relayoutCommandBar();
  return QWidget::eventFilter(watched, event);
}

void GlassmorphismHeader::paintEvent(QPaintEvent*) { looks_->paint(); }

}  // namespace app::home
