/*
 * Loads a JSON object from disk into an in-memory view, answers reads from that view and sends
 * changes back as whole-file writes. Opening takes over a read started ahead for the same path, or
 * starts one on a worker thread, and builds the store from the outcome. Changes go through apply()
 * first, then reach the file by an immediate write, a gathered one, or whichever write comes next.
 * Writes and reloads queue on a single-threaded pool whose jobs hold copies rather than the store,
 * so their order is the order of the calls. The view and the bookkeeping lists have no lock and
 * belong to the calling thread; only Gathering is shared with the writer.
 */
#include "core/preferences/preference_store.h"
#include "core/preferences/preference_read_ahead.h"
#include "core/utils/outside_json.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::preferences {

namespace {

using core::appLogger;

// atomicWrite() builds its temporary names with this marker and removeLeftovers() searches for it,
// so both must use the same text.
constexpr char kTempMarker[] = ".tmp-";

// What a read of the file found.
struct FileRead {
  // open() treats these differently: missing gives an empty store, corrupt moves the file aside
  // first, unreadable fails and leaves the file where it is.
  enum class Kind { missing, unreadable, corrupt, ok };
  Kind kind = Kind::missing;
  PreferenceJson object;
  QString problem;
};

FileRead readFile(const QString& filePath) {
  FileRead read;
  QFile file(filePath);
  if (!file.exists()) return read;
  if (!file.open(QIODevice::ReadOnly)) {
    read.kind = FileRead::Kind::unreadable;
    read.problem = file.errorString();
    return read;
  }
  const QByteArray bytes = file.readAll();
  // readAll() reports no failure of its own and may return only part of the file. Without this
  // check, a read error halfway would look like corrupt JSON and open() would move a good file
  // aside.
  if (file.error() != QFileDevice::NoError) {
    read.kind = FileRead::Kind::unreadable;
    read.problem = file.errorString();
    return read;
  }
  PreferenceJson parsed = core::readOutsideOrderedJson(core::outsideJsonText(bytes));
  // Valid JSON of another shape, such as a bare list, counts as corrupt too, because the view has
  // to be an object for apply() and get().
  if (parsed.is_discarded() || !parsed.is_object()) {
    read.kind = FileRead::Kind::corrupt;
    read.problem = QStringLiteral("not a JSON object");
    return read;
  }
  read.kind = FileRead::Kind::ok;
  read.object = std::move(parsed);
  return read;
}

// A write's temporary file is "<file>.tmp-<pid>-<n>"; older ones carry the pid alone.
bool writerStillRunning(const QString& suffix) {
  bool ok = false;
  // Both name forms give the pid as their first section: "4321-7" and "4321" each yield 4321.
  const qint64 pid = suffix.section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
  // A suffix without a usable pid counts as a leftover. Zero and negative numbers must not reach
  // kill(), where they address process groups instead of one process.
  if (!ok || pid <= 0) return false;
  // Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
  // exists but belongs to another user, so it still counts as running.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Temporary files of writes that a crash interrupted. A file of a process that still runs (this
// one included: another store may be writing it right now) is a write in flight, not a leftover.
void removeLeftovers(const QString& filePath) {
  const QFileInfo info(filePath);
  const QDir folder = info.absoluteDir();
  const QString prefix = info.fileName() + QLatin1String(kTempMarker);
  const QStringList leftovers = folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
  for (const QString& name : leftovers) {
    if (writerStillRunning(name.mid(prefix.size()))) continue;
    QFile::remove(folder.filePath(name));
  }
}

// Flushes the directory entry itself, which an fsync of the file does not cover.
bool syncFolder(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

core::ExceptionPtr storageError(const QString& message, const QString& path) {
  return core::AppException::storage(message, path).clone();
}

// Names the kind found for the text of typeMismatch(). The integer test is also true for unsigned
// values, so a parsed 5 is called an integer.
const char* typeName(const PreferenceJson& value) {
  if (value.is_boolean()) return "a bool";
  if (value.is_number_integer()) return "an integer";
  if (value.is_number_float()) return "a double";
  if (value.is_string()) return "a text";
  if (value.is_array()) return "a list";
  return "another kind of value";
}

// T appears only in the return type, so callers have to name it. A number read as text gives:
// Preference "x" holds an integer, not a text.
template <typename T>
core::Result<std::optional<T>> typeMismatch(const QString& key, const PreferenceJson& value, const char* wanted) {
  return core::Result<std::optional<T>>::failure(core::AppException::validation(
      QStringLiteral("Preference \"%1\" holds %2, not %3").arg(key, QLatin1String(typeName(value)), QLatin1String(wanted))));
}

// An empty list passes, since it holds no element of another kind.
bool isPreferenceTextList(const PreferenceJson& value) {
  if (!value.is_array()) return false;
  for (const PreferenceJson& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

// Used for opening only; reload() calls readFile() directly and leaves temporary files alone.
FileRead readLeavingNoLeftovers(const QString& filePath) {
  removeLeftovers(filePath);
  return readFile(filePath);
}

// The read started by readAhead(), until an open() of its file takes it.
struct ReadAhead {
  QString filePath;
  QFuture<FileRead> read;
};

// The slot is shared without a lock by readPreferencesAhead(), dropPreferencesReadAhead() and
// open(), so these have to be called from one thread.
std::optional<ReadAhead>& readAheadSlot() {
  static std::optional<ReadAhead> slot;
  return slot;
}

}  // namespace

// A second call replaces the pending entry; the earlier read still runs to its end, but nobody
// takes its result.
void readPreferencesAhead(const QString& filePath) {
  readAheadSlot() = ReadAhead{filePath, QtConcurrent::run([filePath] { return readLeavingNoLeftovers(filePath); })};
}

void dropPreferencesReadAhead() { readAheadSlot().reset(); }

QString PreferenceStore::defaultFilePath() {
  return QDir(core::applicationSupportDirectory()).filePath(QStringLiteral("preferences.json"));
}

bool PreferenceStore::atomicWrite(const QString& filePath, const QByteArray& contents) {
  const QFileInfo info(filePath);
  if (!QDir().mkpath(info.absolutePath())) return false;
  // One name per write: two stores of one process writing the same file never share a temporary.
  static std::atomic<quint64> writes{0};
  // With pid 4321, the seventh write of this process to preferences.json goes to
  // "preferences.json.tmp-4321-7". It lies in the target's own folder because rename() cannot
  // cross file systems.
  const QString temp = filePath + QLatin1String(kTempMarker) + QString::number(QCoreApplication::applicationPid()) +
                       QLatin1Char('-') + QString::number(++writes);
  const QByteArray tempName = QFile::encodeName(temp);
  const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  qsizetype written = 0;
  bool ok = true;
  // write() may take fewer bytes than offered. If 6 of 10 bytes are taken, the next round starts
  // at offset 6 with 4 left. Empty contents skip the loop and give an empty file.
  while (ok && written < contents.size()) {
    const ssize_t n = ::write(fd, contents.constData() + written, static_cast<size_t>(contents.size() - written));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure as well, since a write that makes no progress would otherwise loop
    // for ever.
    if (n <= 0) ok = false;
    else written += n;
  }
  // The data has to be on disk before the rename; otherwise a power loss could leave the final
  // name pointing at incomplete contents.
  ok = ok && ::fsync(fd) == 0;
  // close() stands first so that it runs even after an earlier failure; with the operands swapped,
  // a failed write would leak the descriptor.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tempName.constData(), QFile::encodeName(filePath).constData()) == 0;
  if (!ok) {
    ::unlink(tempName.constData());
    return false;
  }
  // The rename itself is durable only once the folder is.
  syncFolder(info.absolutePath());
  // The new contents are already in place under the final name, so the outcome of the folder sync
  // does not change the result.
  return true;
}

QCoro::Task<core::Result<std::shared_ptr<PreferenceStore>>> PreferenceStore::open(Options options) {
  using R = core::Result<std::shared_ptr<PreferenceStore>>;
  // Copied out because options is moved into the store further down, while the path is needed
  // across the await and in the error texts.
  const QString path = options.filePath;
  std::optional<ReadAhead>& ahead = readAheadSlot();
  QFuture<FileRead> work;
  // Only a read of exactly this path is taken; one for another file stays in the slot. It is
  // emptied before the await, so a second open() of the same file does its own read.
  if (ahead && ahead->filePath == path) {
    work = std::move(ahead->read);
    ahead.reset();
  } else {
    work = QtConcurrent::run([path] { return readLeavingNoLeftovers(path); });
  }
  FileRead read = co_await work;
  switch (read.kind) {
    case FileRead::Kind::unreadable:
      co_return R::failure(storageError(QStringLiteral("Could not read the preferences: ") + read.problem, path));
    case FileRead::Kind::corrupt: {
      const QString aside =
          path + QStringLiteral(".corrupt-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
      // QFile::rename() does not overwrite, so an existing file of that name makes the move fail
      // and is itself preserved.
      const bool moved = QFile::rename(path, aside);
      appLogger.warning(QStringLiteral("[Preferences] Unreadable preference file (%1); %2")
                            .arg(read.problem, moved ? QStringLiteral("kept as ") + QFileInfo(aside).fileName()
                                                     : QStringLiteral("it could not be moved aside")));
      // Opening an empty store here would let its first write replace the file that could not be
      // saved.
      if (!moved) co_return R::failure(storageError(QStringLiteral("Could not move the unreadable preferences aside"), path));
      read.object = PreferenceJson::object();
      break;
    }
    case FileRead::Kind::missing:
      read.object = PreferenceJson::object();
      break;
    case FileRead::Kind::ok:
      break;
  }
  // The constructor is private, which rules out make_shared. The store must be owned by a
  // shared_ptr because its writing coroutines call shared_from_this().
  std::shared_ptr<PreferenceStore> store(new PreferenceStore(std::move(options), std::move(read.object)));
  store->openedWithoutFile_ = read.kind == FileRead::Kind::missing;
  co_return R::success(std::move(store));
}

QCoro::Task<core::Result<std::shared_ptr<PreferenceStore>>> PreferenceStore::open() { return open(Options{}); }

PreferenceStore::PreferenceStore(Options options, PreferenceJson view)
    : options_(std::move(options)), view_(std::move(view)) {
  // An empty function would throw when called on the writer thread, so the default write takes its
  // place.
  if (!options_.persist) options_.persist = &PreferenceStore::atomicWrite;
  writer_.setMaxThreadCount(1);
}

// A gathered write waiting on the writer thread for more values; the view it stores is taken when
// the window ends (or the store goes).
struct PreferenceStore::Gathering {
  // Guards hurry, taken and view, which the store's thread and the writer thread both touch. The
  // future in stored is used by putSoon() alone, on the store's thread.
  std::mutex mutex;
  std::condition_variable wake;
  bool hurry = false;
  bool taken = false;
  PreferenceJson view;
  QFuture<bool> stored;

  // The view to store, once the window has passed; later values no longer join.
  PreferenceJson take() {
    std::unique_lock lock(mutex);
    // The window starts when the writer thread gets here, not when putSoon() was called. Behind a
    // write that takes 200 ms, values can join for those 200 ms plus up to 40 more. If hurry was
    // set beforehand, the wait returns at once.
    wake.wait_for(lock, std::chrono::milliseconds(kGatherWindowMs), [this] { return hurry; });
    // Set under the same lock that join() takes, so a value either gets into this view or is told
    // to find another write.
    taken = true;
    return std::move(view);
  }
  // Puts the newer view in, unless the write has already taken its own.
  bool join(const PreferenceJson& newer) {
    const std::lock_guard lock(mutex);
    if (taken) return false;
    view = newer;
    return true;
  }
  void finishNow() {
    const std::lock_guard lock(mutex);
    hurry = true;
    wake.notify_all();
  }
};

PreferenceStore::~PreferenceStore() {
  // Ends the window early so that closing does not sit out the rest of it.
  if (gathering_) gathering_->finishNow();
  // Values parked by putWithNextWrite() have no write of their own yet. This last one queues
  // behind the gathered write, so the newer view lands last.
  if (!unwritten_.empty()) {
    (void)QtConcurrent::run(&writer_, [persist = options_.persist, path = options_.filePath, view = view_]() {
      return persist(path, serialize(view));
    });
  }
  // Blocks the destroying thread until the queued writes are done.
  writer_.waitForDone();
}

core::Result<std::optional<bool>> PreferenceStore::getBool(const QString& key) const {
  const auto value = get(key);
  if (!value) return core::Result<std::optional<bool>>::success(std::nullopt);
  if (!value->is_boolean()) return typeMismatch<bool>(key, *value, "a bool");
  return core::Result<std::optional<bool>>::success(value->get<bool>());
}

core::Result<std::optional<qint64>> PreferenceStore::getInt(const QString& key) const {
  const auto value = get(key);
  if (!value) return core::Result<std::optional<qint64>>::success(std::nullopt);
  // The JSON library keeps parsed non-negative numbers as unsigned, so a plain 5 arrives here as
  // unsigned and passes. 9223372036854775808, one above the largest qint64, is refused rather than
  // wrapped to a negative number.
  if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<quint64>() > quint64(INT64_MAX))) {
    return typeMismatch<qint64>(key, *value, "an integer");
  }
  return core::Result<std::optional<qint64>>::success(value->get<qint64>());
}

core::Result<std::optional<double>> PreferenceStore::getDouble(const QString& key) const {
  const auto value = get(key);
  if (!value) return core::Result<std::optional<double>>::success(std::nullopt);
  if (!value->is_number_float()) return typeMismatch<double>(key, *value, "a double");
  return core::Result<std::optional<double>>::success(value->get<double>());
}

core::Result<std::optional<QString>> PreferenceStore::getString(const QString& key) const {
  const auto value = get(key);
  if (!value) return core::Result<std::optional<QString>>::success(std::nullopt);
  if (!value->is_string()) return typeMismatch<QString>(key, *value, "a text");
  return core::Result<std::optional<QString>>::success(QString::fromStdString(value->get<std::string>()));
}

core::Result<std::optional<QStringList>> PreferenceStore::getStringList(const QString& key) const {
  const auto value = get(key);
  if (!value) return core::Result<std::optional<QStringList>>::success(std::nullopt);
  if (!isPreferenceTextList(*value)) return typeMismatch<QStringList>(key, *value, "a list of texts");
  QStringList list;
  for (const PreferenceJson& element : *value) list.append(QString::fromStdString(element.get<std::string>()));
  return core::Result<std::optional<QStringList>>::success(list);
}

// Returns a copy, which stays valid when a later write or reload changes the view.
std::optional<PreferenceJson> PreferenceStore::get(const QString& key) const {
  const auto found = view_.find(key.toStdString());
  if (found == view_.end()) return std::nullopt;
  return *found;
}

bool PreferenceStore::containsKey(const QString& key) const { return view_.contains(key.toStdString()); }

QStringList PreferenceStore::keys() const {
  QStringList keys;
  for (const auto& item : view_.items()) keys.append(QString::fromStdString(item.key()));
  return keys;
}

QCoro::Task<bool> PreferenceStore::setBool(QString key, bool value) { return put(std::move(key), PreferenceJson(value)); }

QCoro::Task<bool> PreferenceStore::setInt(QString key, qint64 value) {
  return put(std::move(key), PreferenceJson(static_cast<std::int64_t>(value)));
}

QCoro::Task<bool> PreferenceStore::setDouble(QString key, double value) {
  return put(std::move(key), PreferenceJson(value));
}

QCoro::Task<bool> PreferenceStore::setString(QString key, QString value) {
  return put(std::move(key), PreferenceJson(value.toStdString()));
}

QCoro::Task<bool> PreferenceStore::setStringList(QString key, QStringList value) {
  // Starting from an explicit array stores an empty list as [], not as null.
  PreferenceJson list = PreferenceJson::array();
  for (const QString& element : value) list.push_back(element.toStdString());
  return put(std::move(key), std::move(list));
}

// Removing an absent key leaves the view as it was but still writes the file.
QCoro::Task<bool> PreferenceStore::remove(QString key) { return put(std::move(key), std::nullopt); }

// The task starts running when called, so the view has changed by the time put() returns, even if
// the caller never awaits it. A failed write returns false and does not roll the view back.
QCoro::Task<bool> PreferenceStore::put(QString key, std::optional<PreferenceJson> value) {
  // The frame keeps the store alive until its write has been persisted.
  const std::shared_ptr<PreferenceStore> self = shared_from_this();
  apply(key, value);
  if (reloadsInFlight_ > 0) writesDuringReload_.emplace_back(key, value);
  // A copy of the view is cheap; its text is made on the writer thread, off the UI thread.
  // Queued behind a gathered write, this one writes a view the gathered one must not outdate: the
  // gathered one writes at once, and nothing joins it any more.
  if (gathering_) gathering_->finishNow();
  gathering_.reset();
  // The view captured below already contains the parked values, so this write carries them.
  unwritten_.clear();
  const Persist persist = options_.persist;
  const QString path = options_.filePath;
  QFuture<bool> work =
      QtConcurrent::run(&writer_, [persist, path, view = view_]() { return persist(path, serialize(view)); });
  const bool stored = co_await work;
  co_return stored;
}

QCoro::Task<bool> PreferenceStore::putSoon(QString key, std::optional<PreferenceJson> value) {
  const std::shared_ptr<PreferenceStore> self = shared_from_this();
  apply(key, value);
  if (reloadsInFlight_ > 0) writesDuringReload_.emplace_back(key, value);
  unwritten_.clear();
  QFuture<bool> work;
  // Three calls within one window share a write: the first queues it, the other two swap in their
  // newer view, and all three await the same future. Once the writer has taken its view, join()
  // refuses and a new gathering begins.
  if (gathering_ && gathering_->join(view_)) {
    work = gathering_->stored;
  } else {
    auto gathering = std::make_shared<Gathering>();
    gathering->view = view_;
    const Persist persist = options_.persist;
    const QString path = options_.filePath;
    // The job shares ownership of the gathering, so a put() that resets gathering_ does not
    // destroy it under the writer.
    gathering->stored = QtConcurrent::run(&writer_, [persist, path, gathering]() {
      const PreferenceJson view = gathering->take();
      return persist(path, serialize(view));
    });
    gathering_ = gathering;
    work = gathering->stored;
  }
  const bool stored = co_await work;
  co_return stored;
}

void PreferenceStore::putWithNextWrite(QString key, std::optional<PreferenceJson> value) {
  apply(key, value);
  if (reloadsInFlight_ > 0) writesDuringReload_.emplace_back(key, value);
  // A gathered write still open takes it; otherwise the next write or the close does.
  if (!gathering_ || !gathering_->join(view_)) unwritten_.emplace_back(std::move(key), std::move(value));
}

QCoro::Task<core::Result<void>> PreferenceStore::reload() {
  const std::shared_ptr<PreferenceStore> self = shared_from_this();
  // Overlapping reloads each replay only what came after their own start. If A is put after the
  // first reload starts and before the second, the first replays from 0 and includes A; the second
  // replays from 1, as its read is queued behind A's write.
  const std::size_t replayFrom = writesDuringReload_.size();
  ++reloadsInFlight_;
  const QString path = options_.filePath;
  // Runs on the writer's queue, so earlier writes, a gathered one included, reach the file before
  // it is read.
  QFuture<FileRead> work = QtConcurrent::run(&writer_, [path]() { return readFile(path); });
  FileRead read = co_await work;
  core::Result<void> result = core::Result<void>::success();
  switch (read.kind) {
    case FileRead::Kind::unreadable:
    case FileRead::Kind::corrupt:
      result = core::Result<void>::failure(storageError(QStringLiteral("Could not reload the preferences: ") + read.problem, path));
      break;
    case FileRead::Kind::missing:
      view_ = PreferenceJson::object();
      break;
    case FileRead::Kind::ok:
      view_ = std::move(read.object);
      break;
  }
  if (result.isSuccess()) {
    for (std::size_t i = replayFrom; i < writesDuringReload_.size(); ++i) {
      apply(writesDuringReload_[i].first, writesDuringReload_[i].second);
    }
    // These values are not in the file yet, whether they were set before or during the reload, so
    // the fresh view would lose them.
    for (const auto& [key, value] : unwritten_) apply(key, value);
  }
  // Other reloads still hold start positions into this list, so it is emptied only when the last
  // one ends.
  if (--reloadsInFlight_ == 0) writesDuringReload_.clear();
  co_return result;
}

// Expects the view to be an object, which open() and reload() ensure. Erasing a key that is absent
// does nothing.
void PreferenceStore::apply(const QString& key, const std::optional<PreferenceJson>& value) {
  const std::string name = key.toStdString();
  if (value) {
    view_[name] = *value;
  } else {
    view_.erase(name);
  }
}

QByteArray PreferenceStore::serialize(const PreferenceJson& view) {
  // Non-ASCII text is written as UTF-8. Invalid UTF-8 is replaced with a substitute character; the
  // library's default would throw, here on the writer thread.
  const std::string text = view.dump(2, ' ', false, PreferenceJson::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size())) + '\n';
}

}  // namespace app::preferences
