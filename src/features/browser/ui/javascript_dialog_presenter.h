#pragma once

// A page's alert, confirm and prompt, shown in the app's own style over the window. A page gets at
// most three dialogs in ten seconds, then none until it navigates, and none while its view is off
// screen. The engine asks synchronously (the page's script waits), so a shown dialog runs a local
// event loop: the app and other pages keep running meanwhile.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app::browser {

class JavaScriptDialogHost;

enum class PageDialogKind { alert, confirm, prompt };

// What a page dialog shows. Long texts from the page are cut before they reach a widget.
struct PageDialogContent {
  std::optional<QString> title;
  QString message;
  PageDialogKind kind = PageDialogKind::alert;
  std::optional<QString> defaultText;
};

struct PageDialogAnswer {
  bool accepted = false;
  QString text;
};

class JavaScriptDialogPresenter final {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Shows a dialog over `over` and returns how it was closed; the page dialog by default.
  using Shower = std::function<PageDialogAnswer(QWidget* over, const PageDialogContent& content)>;

  static constexpr int kLimit = 3;
  static constexpr std::chrono::seconds kWindow{10};
  // Beyond these a page's text is cut: a label of a megabyte takes seconds to lay out.
  static constexpr qsizetype kMaxMessageChars = 10000;
  static constexpr qsizetype kMaxDefaultChars = 4096;

  explicit JavaScriptDialogPresenter(Clock clock = {});
  ~JavaScriptDialogPresenter();
  Q_DISABLE_COPY_MOVE(JavaScriptDialogPresenter)

  void alert(const QString& message, const QUrl& pageUrl);
  bool confirm(const QString& message, const QUrl& pageUrl);
  QString prompt(const QString& message, const QString& defaultText, const QUrl& pageUrl);
  // Every page start lifts the silence; the recent times stay, so a page that navigates in a loop
  // still meets the limit.
  void pageStarted() { suppressed_ = false; }

  bool suppressed() const { return suppressed_; }
  JavaScriptDialogHost* host() const { return host_; }
  void setShower(Shower shower) { shower_ = std::move(shower); }

  // The host of the page, else the address trimmed; none when that is empty.
  static std::optional<QString> title(const QUrl& pageUrl);
  static QString elided(const QString& text, qsizetype maxChars);

 private:
  friend class JavaScriptDialogHost;
  QWidget* admit();
  std::optional<PageDialogAnswer> show(PageDialogKind kind, const QString& message,
                                       std::optional<QString> defaultText, const QUrl& pageUrl);

  Clock clock_;
  Shower shower_;
  std::deque<std::chrono::steady_clock::time_point> timestamps_;
  bool suppressed_ = false;
  QPointer<JavaScriptDialogHost> host_;
};

// The page's view on screen: shows its child unchanged and gives the presenter a place to show
// dialogs while it is on screen. The newest host of a presenter wins.
class JavaScriptDialogHost final : public QWidget {
  Q_OBJECT

 public:
  JavaScriptDialogHost(JavaScriptDialogPresenter* presenter, QWidget* child, const QString& key,
                       QWidget* parent = nullptr);
  ~JavaScriptDialogHost() override;
  Q_DISABLE_COPY_MOVE(JavaScriptDialogHost)

  void setPresenter(JavaScriptDialogPresenter* presenter);
  JavaScriptDialogPresenter* presenter() const { return presenter_; }
  QWidget* child() const { return child_; }
  const QString& key() const { return key_; }

 private:
  friend class JavaScriptDialogPresenter;
  JavaScriptDialogPresenter* presenter_ = nullptr;
  QPointer<QWidget> child_;
  QString key_;
};

// The dialog itself: a title line, the message, for a prompt its field, Cancel and OK.
class PageDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr QStringView kPromptFieldName = u"javascript-prompt-field";

  PageDialog(const PageDialogContent& content, QWidget* parent = nullptr);
  ~PageDialog() override;
  Q_DISABLE_COPY_MOVE(PageDialog)

  QString text() const;
  QLineEdit* field() const { return field_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* messageLabel() const { return message_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void retranslate();

  PageDialogContent content_;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace app::browser
