#pragma once

// The card at the top of the home screen through which a link enters: the label row (Tarnu and
// Dorvick), the command bar with the link field, the download button and the clipboard radar and
// batch tiles, the automation row, and the field error line. The home screen owns the link, the
// focus and every action; it hands the header fresh inputs through setInputs whenever its state
// changes, and the header decides what its controls show and which callback a control calls.

#include "core/config/brand_config.h"
#include "features/home/header/automation_row.h"
#include "features/home/header/command_bar_layout.h"
#include "features/home/header/header_cta.h"
#include "features/home/header/header_command_bar.h"
#include "features/home/header/header_inputs.h"

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace app::home {

class BannerText;

class ClipboardVideoPreview;
class HeaderDownloadButton;
class HeaderCardLooks;
class HeaderLinkBinding;
class HeaderLinkField;
class HeaderCommandBar;
class HeaderErrorLine;
class HeaderLabelRow;
class IconColumnButton;
class HeaderFieldButton;
class UrlFieldErrorNotifier;
class HomeSearchSuggestionsNotifier;
class HeaderRecentSearches;
class HeaderSuggestionsPanel;
class HeaderGlows;

// What the header uses of the application besides its inputs.
struct GlassmorphismHeaderServices {
  core::Brand brand = core::BrandConfig::current().brand();
  // The text scaling factor (1 = normal); labels and widths follow it.
  double textScale = 1.0;
  // Where the clipboard preview finds a video's standard picture.
  QString standardThumbnailHost;
  // The automation row under the command bar; none leaves its place empty.
  std::optional<HeaderAutomationServices> automation;
  // The error line's source; the header clears it on every edit of the field.
  QPointer<UrlFieldErrorNotifier> fieldError;
  // Search suggestions under the field; without a notifier the field offers none.
  QPointer<HomeSearchSuggestionsNotifier> suggestions;
  // The recent searches the panel lists while no online suggestion has come; none: no rows.
  QPointer<HeaderRecentSearches> recentSearches;
};

// The card's own colours; the border lies wholly in the band along the card's edge.
struct GlassHeaderCardLook {
  QColor border;
  QColor fill;
};

// The download button's decision, kept with what it was decided from: classifying a long text is
// the costly part of a new input.
class HeaderCtaChoice final {
 public:
  const HeaderCta& current() const { return cta_; }
  // Decides again only when the inputs changed.
  const HeaderCta& decide(HeaderCtaInputs inputs);
  // Texts and fonts may have changed under the same inputs.
  void forget() { inputs_.reset(); }

 private:
  HeaderCta cta_;
  std::optional<HeaderCtaInputs> inputs_;
};

class GlassmorphismHeader final : public QWidget {
  Q_OBJECT

 public:
  explicit GlassmorphismHeader(GlassmorphismHeaderServices services, QWidget* parent = nullptr);
  ~GlassmorphismHeader() override;

  // New inputs from the home screen; compared with the previous ones to start the attention
  // shake, the auto-paste glow and the busy glow.
  void setInputs(const GlassmorphismHeaderInputs& inputs);
  const GlassmorphismHeaderInputs& inputs() const { return inputs_; }
  const GlassmorphismHeaderServices& services() const { return services_; }
  void setTextScale(double scale);

  // The download button's decision for the current inputs.
  const HeaderCta& cta() const { return cta_.current(); }

  // Empties the field, tells the home screen, closes the suggestions and focuses the field.
  void clearUrlInput();

  HeaderLinkField* linkField() const;
  QLineEdit* lineEdit() const;
  // The field (or the preview card in its place), the download button and the radar and batch
  // tiles, with their geometry.
  HeaderCommandBar& commandBar() const { return *bar_; }
  // The automation row, or the empty place held for it.
  QWidget* automationRow() const { return automation_; }
  // The suggestions panel's driver, when the header has a suggestions notifier.
  HeaderSuggestionsPanel* suggestionsPanel() const { return suggestionsPanel_; }
  // The error line while the notifier holds an error.
  QWidget* errorLine() const;
  QString errorText() const;
  QLabel* labelRow() const;
  BannerText* clipboardNote() const;

  // The shake, the auto-paste glow and the busy glow.
  const HeaderGlows& glows() const { return *glows_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class HeaderCardLooks;

  // Recomputes what the controls show from the inputs and the field text.
  void refresh();
  void refreshFieldError();
  void relayoutCommandBar();
  bool alive() const { return !disposed_; }

  GlassmorphismHeaderServices services_;
  GlassmorphismHeaderInputs inputs_;
  bool hasInputs_ = false;
  bool disposed_ = false;
  HeaderCtaChoice cta_;

  HeaderLabelRow* labelRow_ = nullptr;
  HeaderCommandBar* bar_ = nullptr;
  QWidget* automation_ = nullptr;
  HeaderSuggestionsPanel* suggestionsPanel_ = nullptr;
  HeaderErrorLine* errorLine_ = nullptr;
  std::unique_ptr<HeaderCardLooks> looks_;

  HeaderGlows* glows_;
  // The line edit and the home screen's link controller, kept in step.
  std::unique_ptr<HeaderLinkBinding> binding_;
};

}  // namespace app::home
