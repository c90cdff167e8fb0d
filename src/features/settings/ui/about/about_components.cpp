/*
 * Finds the versions of the listed components and keeps them as rows in one vector, addressed by
 * the AboutRow positions. read() opens a new round, puts seven rows back to checking, starts a
 * detached coroutine for each tool and arms a timer for the libraries. Each coroutine fills a copy
 * of its row and hands it to set(), which signals the change and starts the libraries once the
 * last tool has answered. After a wait, a coroutine goes on only if the reader still exists and
 * its round is still the current one.
 */
#include "features/settings/ui/about/about_components.h"

#include "core/database/sqlite_calls.h"
#include "core/tools/binary_manager.h"
#include "core/tools/binary_type.h"
#include "core/tools/tool_async.h"
#include "core/tools/tool_versions.h"
#include "core/utils/detached_task.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>


#include <coroutine>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// An answer of exactly 65536 is still parsed; one of 65537 leaves the row unknown and is not
// remembered.
constexpr qsizetype kLargestProbeOutput = 64 * 1024;

// The values are positions in components_, so their order must match the list in the constructor
// and the row keys of the about screen. The enum is unscoped so that a row can be used directly as
// an index.
enum AboutRow : size_t { kYtDlpRow, kFfmpegRow, kFfprobeRow, kGalleryDlRow, kJsRuntimeRow, kQtRow, kSqliteRow, kLibmpvRow, kChromiumRow };

// State, version and origin keep their defaults, so a new row counts as unanswered until something
// sets its state.
AboutComponent aboutNamed(QString name, bool isTool) {
  AboutComponent component;
  component.name = std::move(name);
  component.isTool = isTool;
  return component;
}

QString ffprobeVersion(const QString& output) {
  // The first trim drops leading blank lines, which would otherwise be taken as the first line;
  // the second drops a carriage return left before the line break.
  const QString line = output.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
  static const QRegularExpression versionWord(QStringLiteral("^ffprobe version\\s+(\\S+)"));
  static const QRegularExpression webSuffix(QStringLiteral("-https?://.*$"));
  const QRegularExpressionMatch match = versionWord.match(line);
  if (match.hasMatch()) {
    const QString word = match.captured(1).remove(webSuffix);
    // The word is empty when it consisted of nothing but the web suffix; the whole line is used
    // then.
    if (!word.isEmpty()) return word;
  }
  return line.left(50);
}

// FFprobe's answers, kept while the program's size and modification time stay the same.
struct RememberedProbe {
  qint64 size = 0;
  QDateTime modified;
  QString version;
};
// Keyed by the program's path and kept for the life of the process, so a second reader profits
// from the first one's answer. There is no lock, so all use has to stay on one thread.
QHash<QString, RememberedProbe>& rememberedProbes() {
  static QHash<QString, RememberedProbe> remembered;
  return remembered;
}

// Resumes once the paints already asked for have been done. Qt posts a widget's paint request at
// low priority, so an event posted after it at that priority comes after the paint.
class AfterPendingPaints final {
 public:
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    // The object has no parent and deletes itself once it has been woken. The coroutine resumes on
    // the thread that created it, and only when that thread's event loop runs again.
    auto* wake = new Wake(handle);
    QCoreApplication::postEvent(wake, new QEvent(QEvent::User), Qt::LowEventPriority);
  }
  void await_resume() const noexcept {}

 private:
  class Wake final : public QObject {
   public:
    explicit Wake(std::coroutine_handle<> handle) : handle_(handle) {}
    bool event(QEvent* event) override {
      // The deferred delete asked for below arrives here as an event too; if it were not passed
      // on, the object would never be freed.
      if (event->type() != QEvent::User) return QObject::event(event);
      // This only schedules the deletion, so the handle is still valid for the resume, which runs
      // the coroutine up to its next wait or its end.
      deleteLater();
      handle_.resume();
      return true;
    }

   private:
    std::coroutine_handle<> handle_;
  };
};

}  // namespace

QString aboutComponentValue(const AboutComponent& component) {
  QString value;
  switch (component.state) {
    case AboutComponent::State::checking: value = AppLocalizations::settingsBinaryComponentsChecking(); break;
    case AboutComponent::State::known: value = component.version; break;
    case AboutComponent::State::unknown: value = AppLocalizations::settingsBinaryComponentsUnknown(); break;
    case AboutComponent::State::notInstalled: value = AppLocalizations::settingsBinaryComponentsNotInstalled(); break;
  }
  return value;
}

// Rows without an origin, as the libraries are, end after the value with no parentheses.
QString aboutComponentLine(const AboutComponent& component) {
  QString line = component.name + QStringLiteral(": ") + aboutComponentValue(component);
  if (component.origin == AboutComponent::Origin::app) {
    line += QStringLiteral(" (") + AppLocalizations::settingsBinaryComponentsAppInstalled() + u')';
  } else if (component.origin == AboutComponent::Origin::system) {
    line += QStringLiteral(" (") + AppLocalizations::settingsBinaryComponentsSystem() + u')';
  }
  return line;
}

// Starts no lookup itself; that waits for read(). The vector keeps this length from here on, since
// later code only replaces rows, so an index stays valid for the reader's life.
AboutComponentsReader::AboutComponentsReader(AboutComponentSources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {
  components_ = {aboutNamed(core::binaryDisplayName(core::BinaryType::ytDlp), true),
                 aboutNamed(core::binaryDisplayName(core::BinaryType::ffmpeg), true),
                 aboutNamed(QStringLiteral("FFprobe"), true),
                 aboutNamed(core::binaryDisplayName(core::BinaryType::galleryDl), true),
                 aboutNamed(core::binaryDisplayName(core::BinaryType::deno), true),
                 aboutNamed(QStringLiteral("Qt"), false),
                 aboutNamed(QStringLiteral("SQLite"), false),
                 aboutNamed(QStringLiteral("libmpv"), false),
                 aboutNamed(QStringLiteral("Chromium"), false)};
  // What the app itself is built with is known at once.
  components_[kQtRow].state = AboutComponent::State::known;
  // qVersion() names the Qt library loaded at run time, which can be newer than the headers
  // compiled against.
  components_[kQtRow].version = QString::fromLatin1(qVersion());
  components_[kSqliteRow].state = AboutComponent::State::known;
  components_[kSqliteRow].version = QString::fromLatin1(database::sqlite3_libversion());
}

// A tool that timed out is unknown and does not count, nor does one still being checked, so this
// turns true only after a lookup has found nothing.
bool AboutComponentsReader::anyToolMissing() const {
  return std::any_of(components_.begin(), components_.end(), [](const AboutComponent& component) {
    return component.isTool && component.state == AboutComponent::State::notInstalled;
  });
}

bool AboutComponentsReader::finished() const {
  return std::none_of(components_.begin(), components_.end(),
                      [](const AboutComponent& component) { return component.state == AboutComponent::State::checking; });
}

void AboutComponentsReader::read() {
  // Older coroutines are not cancelled; they see the changed number after their next wait and drop
  // their answer.
  const quint64 round = ++round_;
  // All rows are reset before any tool is asked. A task can answer without waiting, and set()
  // would then take the other rows' answers from the last round for new ones and start the
  // libraries early.
  for (const size_t index : {kYtDlpRow, kFfmpegRow, kFfprobeRow, kGalleryDlRow, kJsRuntimeRow, kLibmpvRow, kChromiumRow}) {
    AboutComponent checking = components_[index];
    checking.state = AboutComponent::State::checking;
    checking.version.clear();
    components_[index] = checking;
  }
  Q_EMIT changed();
  librariesStarted_ = false;
  // With the default values, a tool that hangs for its full 10000 ms holds the libraries up for
  // 1000 ms only. A timer left from an earlier read() carries an old round and does nothing.
  QTimer::singleShot(sources_.librariesAfter, this, [this, round] { readLibraries(round); });
  const auto detached = [](QCoro::Task<void> task) { core::runDetached(std::move(task), QStringLiteral("[About]")); };
  detached(readTool(kYtDlpRow, static_cast<int>(core::BinaryType::ytDlp), round));
  detached(readTool(kFfmpegRow, static_cast<int>(core::BinaryType::ffmpeg), round));
  detached(readFfprobe(kFfprobeRow, round));
  detached(readTool(kGalleryDlRow, static_cast<int>(core::BinaryType::galleryDl), round));
  detached(readTool(kJsRuntimeRow, static_cast<int>(core::BinaryType::deno), round));
}

// Libraries are left out because they start only after this turns true; counting them would leave
// the start to the timer.
bool AboutComponentsReader::toolsAnswered() const {
  return std::none_of(components_.begin(), components_.end(), [](const AboutComponent& component) {
    return component.isTool && component.state == AboutComponent::State::checking;
  });
}

void AboutComponentsReader::readLibraries(quint64 round) {
  // Both the timer and set() call this in one round; the first call wins.
  if (librariesStarted_ || round != round_) return;
  librariesStarted_ = true;
  // Loading a library holds the dynamic loader, and the UI thread waits for it whenever it starts a
  // thread, as painting a large area does. So each library is loaded only once the screen has drawn
  // the last answer, and one after the other: the engine's last step runs on the UI thread too.
  core::runDetached(
      [](QPointer<AboutComponentsReader> self, quint64 round) -> QCoro::Task<void> {
        // Reader and round come in as parameters, which live in the coroutine's frame. Captures
        // would belong to the temporary lambda, which is gone after the first wait.
        co_await AfterPendingPaints();
        if (!self || self->round_ != round) co_return;
        co_await self->readLibrary(kLibmpvRow, self->sources_.libmpvVersion, round);
        // readLibrary() returns in the same way when it was overtaken, so the round has to be
        // tested again here.
        if (!self || self->round_ != round) co_return;
        co_await AfterPendingPaints();
        if (!self || self->round_ != round) co_return;
        co_await self->readLibrary(kChromiumRow, self->sources_.chromiumVersion, round);
      }(this, round),
      QStringLiteral("[About]"));
}

// Every answer passes through here. One equal to its row is dropped without a signal, which cannot
// lose a first answer: the row says checking, and answers carry another state.
void AboutComponentsReader::set(size_t index, AboutComponent component) {
  if (index >= components_.size() || components_[index] == component) return;
  components_[index] = std::move(component);
  Q_EMIT changed();
  if (!librariesStarted_ && toolsAnswered()) readLibraries(round_);
}

// Asks for the path, then for the version, each with its own time limit, so with the default of 10
// seconds the row can stay on checking for up to 20.
QCoro::Task<void> AboutComponentsReader::readTool(size_t index, int typeValue, quint64 round) {
  const QPointer<AboutComponentsReader> self(this);
  const auto type = static_cast<core::BinaryType>(typeValue);
  const QPointer<core::BinaryManager> tools = sources_.tools;
  AboutComponent shown = components_[index];
  // Cleared so that a lookup that fails now does not show where the tool was found last time.
  shown.origin = AboutComponent::Origin::none;
  if (!tools) {
    shown.state = AboutComponent::State::unknown;
    set(index, shown);
    co_return;
  }
  // The outer optional is empty when no answer came in time, the inner one when the tool has no
  // path; they lead to unknown and to not installed.
  const std::optional<std::optional<QString>> path =
      co_await core::tools_detail::withTimeLimit(tools->getBinaryPath(type), sources_.limit);
  // self is tested first, because reading round_ through a destroyed reader would be invalid.
  if (!self || round_ != round) co_return;
  if (!path) {
    shown.state = AboutComponent::State::unknown;
    set(index, shown);
    co_return;
  }
  if (!*path || !tools) {
    shown.state = AboutComponent::State::notInstalled;
    set(index, shown);
    co_return;
  }
  if (index == kJsRuntimeRow && QFileInfo(**path).fileName().startsWith(QLatin1String("node"))) shown.name = QStringLiteral("Node.js");
  const std::optional<core::BinaryLocationKind> location = tools->cachedLocation(type);
  // Any location other than system, an empty one included, is shown as the app's own.
  shown.origin = location == core::BinaryLocationKind::system ? AboutComponent::Origin::system : AboutComponent::Origin::app;
  const std::optional<std::optional<QString>> version =
      co_await core::tools_detail::withTimeLimit(tools->getVersion(type), sources_.limit);
  if (!self || round_ != round) co_return;
  if (version && *version && !(*version)->isEmpty()) {
    shown.state = AboutComponent::State::known;
    shown.version = **version;
  } else {
    // The origin stays, since the program was found and only its version is not known.
    shown.state = AboutComponent::State::unknown;
  }
  set(index, shown);
}

// The state starts as unknown, so each early way out only has to call set().
QCoro::Task<void> AboutComponentsReader::readFfprobe(size_t index, quint64 round) {
  const QPointer<AboutComponentsReader> self(this);
  const QPointer<core::BinaryManager> tools = sources_.tools;
  AboutComponent shown = components_[index];
  shown.state = AboutComponent::State::unknown;
  shown.origin = AboutComponent::Origin::none;
  if (!tools) {
    set(index, shown);
    co_return;
  }
  const std::optional<std::optional<QString>> ffmpegPath =
      co_await core::tools_detail::withTimeLimit(tools->getBinaryPath(core::BinaryType::ffmpeg), sources_.limit);
  if (!self || round_ != round) co_return;
  if (!ffmpegPath) {
    set(index, shown);
    co_return;
  }
  // FFprobe is looked for in FFmpeg's folder: for /usr/bin/ffmpeg that is /usr/bin. Without an
  // FFmpeg path the name stays empty and FFprobe reads as not installed.
  const QString program = *ffmpegPath ? QFileInfo(**ffmpegPath).dir().filePath(QString::fromLatin1(core::kFfprobeExecutableName))
                                      : QString();
  const QFileInfo file(program);
  if (program.isEmpty() || !file.isFile() || !file.isExecutable()) {
    shown.state = AboutComponent::State::notInstalled;
    set(index, shown);
    co_return;
  }
  const std::optional<core::BinaryLocationKind> location = tools->cachedLocation(core::BinaryType::ffmpeg);
  shown.origin = location == core::BinaryLocationKind::system ? AboutComponent::Origin::system : AboutComponent::Origin::app;
  // A match saves starting the program. The iterator must not be kept across a wait, as an insert
  // may invalidate it.
  const auto remembered = rememberedProbes().constFind(program);
  if (remembered != rememberedProbes().constEnd() && remembered->size == file.size() &&
      remembered->modified == file.lastModified()) {
    shown.state = AboutComponent::State::known;
    shown.version = remembered->version;
    set(index, shown);
    co_return;
  }
  // Copied into the frame so that the callable outlives a reader destroyed during the wait.
  const core::ToolRunner runner = sources_.runner;
  const std::optional<core::ToolRun> run =
      co_await core::tools_detail::withTimeLimit(runner(program, {QStringLiteral("-version")}, sources_.limit), sources_.limit);
  if (!self || round_ != round) co_return;
  if (run && run->exitedWith(0) && run->standardOutput.size() <= kLargestProbeOutput) {
    const QString version = ffprobeVersion(run->standardOutput);
    if (!version.isEmpty()) {
      shown.state = AboutComponent::State::known;
      shown.version = version;
      // Only a good answer is remembered; after a failure the next read() runs the program again.
      rememberedProbes().insert(program, RememberedProbe{file.size(), file.lastModified(), version});
    }
  }
  set(index, shown);
}

// The source is taken by value, so it lives as long as the task it creates. An empty one gives
// unknown at once.
QCoro::Task<void> AboutComponentsReader::readLibrary(size_t index, std::function<QCoro::Task<QString>()> source,
                                                     quint64 round) {
  const QPointer<AboutComponentsReader> self(this);
  AboutComponent shown = components_[index];
  shown.state = AboutComponent::State::unknown;
  if (source) {
    const std::optional<QString> version = co_await core::tools_detail::withTimeLimit(source(), sources_.limit);
    if (!self || round_ != round) co_return;
    if (version && !version->isEmpty()) {
      shown.state = AboutComponent::State::known;
      shown.version = *version;
    }
  }
  set(index, shown);
}

}  // namespace app::settings
