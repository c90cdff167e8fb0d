#pragma once

// The batch import's link editor: a framed multi-line text area with a line-number gutter whose
// rows follow wrapped lines, a drag handle that resizes it, and the paste formatter that puts a
// pasted block of links on lines of its own.

#include "core/links/batch_import_service.h"
#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPlainTextEdit>

#include <optional>
#include <utility>

class QVariantAnimation;

namespace app::downloads {

// What the text area shows after an edit: its text and the collapsed cursor.
struct BatchUrlEditValue {
  QString text;
  int cursor = 0;
  // An input method is composing (its range is valid and not empty).
  bool composing = false;

  bool operator==(const BatchUrlEditValue&) const = default;
};

// BatchImportService::parseUrls with each line's parse kept: an edit parses only the lines it
// changed, and a pasted block's lines are parsed once for the formatter and the counts together.
// Lines parse independently; only repeats reach across lines, so joining the lines' results in
// order gives what parsing the whole text gives.
class BatchUrlLineParser final {
 public:
  struct Line {
    core::BatchImportResult result;
    // The repeat key of each valid link, as the service compares them.
    QStringList keys;
  };
  using ParsedLines = QList<std::pair<QString, Line>>;

  // At least this many lines not kept yet are parsed away from the window's thread.
  static constexpr int kBackgroundLines = 2000;

  // `prune`: keep only this text's lines afterwards (the editor's whole text), so that a long
  // session does not keep every line it ever saw.
  core::BatchImportResult parse(const QString& text, bool prune = false);
  void clear() { lines_.clear(); }
  // The distinct non-blank lines of `text` that are not kept yet.
  QStringList missingLines(const QString& text) const;
  // Pure and safe on any thread: the lines parsed, in chunks over the thread pool.
  static QCoro::Task<ParsedLines> parseInBackground(QStringList lines);
  void adopt(const ParsedLines& parsed);

 private:
  const Line& line(const QString& text);

  QHash<QString, Line> lines_;
};

// Stateless: decides how an edit from `oldValue` to `newValue` is shown. `parser` stands in for
// BatchImportService::parseUrls (same answers, kept lines); none: the service itself.
class BatchUrlPasteFormatter final {
 public:
  BatchUrlPasteFormatter() = delete;
  static BatchUrlEditValue formatEditUpdate(const BatchUrlEditValue& oldValue, const BatchUrlEditValue& newValue,
                                            BatchUrlLineParser* parser = nullptr);
};

// The text area: pastes and drops pass through the formatter; Ctrl+Enter asks to confirm.
class BatchUrlTextArea final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit BatchUrlTextArea(QWidget* parent = nullptr);

  // Replaces the text as one edit (the cursor at `cursor`), touching only the part that differs;
  // `joinPrevious`: undone together with the edit before it.
  void applyValue(const BatchUrlEditValue& value, bool joinPrevious = false);
  BatchUrlLineParser& parser() { return parser_; }
  // A large paste is shown as pasted at once and formatted once its lines are parsed: the
  // pasted block's lines, none when no paste waits.
  QString pendingFormatBlock() const;
  // Formats the waiting paste from the kept lines, when the text is still what the paste made;
  // true when that changed the text.
  bool finishPendingFormat();

 Q_SIGNALS:
  void confirmRequested();
  // After every edit the user made (typing, deleting, pasting, undo), not for programmatic text.
  void userEdited();

 protected:
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class ResizableBatchUrlEditor;
  friend class BatchUrlLineGutter;
  bool programmatic_ = false;
  BatchUrlLineParser parser_;
  struct PendingFormat {
    BatchUrlEditValue before;
    BatchUrlEditValue pasted;
    QString block;
  };
  std::optional<PendingFormat> pendingFormat_;
};

class BatchUrlLineGutter;

class ResizableBatchUrlEditor final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kMinHeight = 176;
  static constexpr int kMaxHeight = 360;
  static constexpr int kInitialHeight = 196;
  static constexpr int kGutterWidth = 42;
  static constexpr int kHandleHeight = 16;
  static constexpr int kContentInset = 12;

  ResizableBatchUrlEditor(const QString& initialText, const QString& hint, QWidget* parent = nullptr);
  ~ResizableBatchUrlEditor() override;

  BatchUrlTextArea* textArea() const { return text_; }
  QWidget* gutter() const;
  QWidget* resizeHandle() const { return handle_; }
  // The height the editor is heading to (the animation may still be on its way).
  int targetHeight() const { return target_; }
  // Adds `delta` to the target height, clamped to 176 … 360.
  void resizeBy(int delta);
  // How high row `line` (0-based) of the gutter is, as laid out now; -1 outside the text.
  int gutterRowHeight(int line) const;
  int lineCount() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void animateTo(int height);

  BatchUrlTextArea* text_ = nullptr;
  BatchUrlLineGutter* gutter_ = nullptr;
  QWidget* handle_ = nullptr;
  QVariantAnimation* heightAnimation_ = nullptr;
  int target_ = kInitialHeight;
  int dragStartY_ = 0;
  int dragStartHeight_ = 0;
  bool dragging_ = false;
};

}  // namespace app::downloads
