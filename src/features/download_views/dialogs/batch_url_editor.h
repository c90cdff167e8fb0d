#pragma once

// The batch import's link editor: a framed multi-line text area with a line-number gutter whose
// rows follow wrapped lines, a drag handle that resizes it, and the paste formatter that puts a
// pasted block of links on lines of its own.

#include "core/links/batch_import_service.h"
#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPlainTextEdit>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QVariantAnimation;

namespace app::download_views {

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
  using LinePtr = std::shared_ptr<const Line>;
  using ParsedLines = QList<std::pair<QString, Line>>;

  // At least this many lines not kept yet are parsed away from the window's thread.
  static constexpr int kBackgroundLines = 2000;

  // `prune`: keep only this text's lines afterwards, so that a long session does not keep every
  // line it ever saw.
  core::BatchImportResult parse(const QString& text, bool prune = false);
  void clear() { lines_.clear(); }
  qsizetype size() const { return lines_.size(); }
  // The distinct non-blank lines of `text` that are not kept yet.
  QStringList missingLines(const QString& text) const;
  // `text` holds at least one valid link and nothing that is not one (what the paste formatter
  // asks), its lines parsed and kept on the way; stops at the first line that is not links.
  bool onlyLinks(const QString& text);
  // The kept parse of `text`, or none.
  LinePtr find(const QString& text) const { return lines_.value(text); }
  // The parse of `text`, kept for the next time.
  LinePtr get(const QString& text);
  // Pure and safe on any thread: the lines parsed, in chunks over the thread pool.
  static QCoro::Task<ParsedLines> parseInBackground(QStringList lines);
  // Keeps `count` parsed lines from `from` (all when negative).
  void adopt(const ParsedLines& parsed, qsizetype from = 0, qsizetype count = -1);
  // Keeps only the lines in `texts`.
  void retain(const QSet<QString>& texts);

 private:
  QHash<QString, LinePtr> lines_;
};

// The editor's lines, followed edit by edit, each with its parse: an edit recounts only the lines
// it touched. The counts come from sums over the lines and one count per repeat key, so neither
// typing in a long text nor an answer from the thread pool walks the whole text.
class BatchUrlLineTally final {
 public:
  struct Counts {
    int valid = 0;
    int invalid = 0;
    int duplicates = 0;
    bool operator==(const Counts&) const = default;
  };

  BatchUrlLineTally();
  // Lines [first, first + removed) become `texts`. Lines the parser keeps are counted at once; new
  // ones are parsed now when fewer than `parseLimit` of them are new, and otherwise wait for fill().
  void replace(qsizetype first, qsizetype removed, const QStringList& texts, BatchUrlLineParser& parser,
               qsizetype parseLimit = BatchUrlLineParser::kBackgroundLines);
  qsizetype size() const { return static_cast<qsizetype>(slots_.size()); }
  // Every line is blank (or there is none).
  bool isBlank() const { return nonBlank_ == 0; }
  // Lines not parsed yet.
  qsizetype pendingCount() const { return pending_; }
  // The distinct texts of the waiting lines, leaving out those in `asked`.
  QStringList pendingTexts(const QSet<QString>& asked) const;
  // Counts the waiting lines the parser keeps now, looking up at most `budget` of them (all when
  // negative); false while some are left to look at, and the next call goes on from there.
  bool fill(const BatchUrlLineParser& parser, qsizetype budget = -1);
  // Valid while nothing waits.
  Counts counts() const;
  // What BatchImportService::parseUrls gives for the whole text (waiting lines left out).
  core::BatchImportResult result() const;
  QSet<QString> texts() const;

 private:
  struct Slot {
    QString text;
    BatchUrlLineParser::LinePtr line;
    bool blank = true;
  };
  void count(const BatchUrlLineParser::Line& line, int sign);

  std::vector<Slot> slots_;
  std::size_t fillFrom_ = 0;
  qsizetype nonBlank_ = 0;
  qsizetype pending_ = 0;
  qsizetype invalid_ = 0;
  qsizetype within_ = 0;
  qsizetype occurrences_ = 0;
  QHash<QString, int> keys_;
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
  // The lines as they are now, counted; follows every change of the document.
  BatchUrlLineTally& tally() { return tally_; }
  // Parses `lines` on the thread pool; linesParsed() follows once they are kept and counted.
  void parseInBackground(QStringList lines);
  // Parses on the pool are under way, and the texts they were given.
  bool isParsing() const { return requests_ > 0 || absorbing_; }
  const QSet<QString>& linesAsked() const { return asked_; }
  // Reads every line again (after the whole text was replaced).
  void recountAll();
  // A large paste is shown as pasted at once and formatted once its lines are parsed: formats the
  // waiting paste from the kept lines, when the text is still what the paste made; true when that
  // changed the text.
  bool finishPendingFormat();

 Q_SIGNALS:
  void confirmRequested();
  // After every edit the user made (typing, deleting, pasting, undo), not for programmatic text.
  void userEdited();
  // A parse on the thread pool has answered.
  void linesParsed();

 protected:
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class ResizableBatchUrlEditor;
  friend class BatchUrlLineGutter;
  void followChange(int position, int removed, int added);
  void absorbAnswers();

  bool programmatic_ = false;
  BatchUrlLineParser parser_;
  BatchUrlLineTally tally_;
  QSet<QString> asked_;
  int requests_ = 0;
  // Answers not yet kept and counted, and how far into the first one.
  QList<BatchUrlLineParser::ParsedLines> answers_;
  qsizetype absorbed_ = 0;
  bool absorbing_ = false;
  struct PendingFormat {
    BatchUrlEditValue before;
    BatchUrlEditValue pasted;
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

}  // namespace app::download_views
