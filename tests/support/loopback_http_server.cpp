#include "loopback_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace app::testing {

namespace {

// The most that one call of the body provider delivers when no throttle is set.
constexpr qint64 kChunkSize = 64 * 1024;
// Enough workers that clients keeping several connections open (players, HLS readers) are not
// queued behind each other.
constexpr size_t kWorkerThreads = 16;

QByteArray guessContentType(const QString& path) {
  static const QHash<QString, QByteArray> types = {
      {QStringLiteral("mp4"), "video/mp4"},
      {QStringLiteral("m4a"), "audio/mp4"},
      {QStringLiteral("m4s"), "video/iso.segment"},
      {QStringLiteral("webm"), "video/webm"},
      {QStringLiteral("mkv"), "video/x-matroska"},
      {QStringLiteral("mp3"), "audio/mpeg"},
      {QStringLiteral("ts"), "video/mp2t"},
      {QStringLiteral("m3u8"), "application/vnd.apple.mpegurl"},
      {QStringLiteral("mpd"), "application/dash+xml"},
      {QStringLiteral("html"), "text/html; charset=utf-8"},
      {QStringLiteral("txt"), "text/plain; charset=utf-8"},
      {QStringLiteral("json"), "application/json"},
      {QStringLiteral("xml"), "application/xml"},
      {QStringLiteral("vtt"), "text/vtt"},
      {QStringLiteral("jpg"), "image/jpeg"},
      {QStringLiteral("png"), "image/png"},
      {QStringLiteral("webp"), "image/webp"},
  };
  // Only the part after the last dot counts, in lower case: "clip.MP4" is video/mp4, "a.tar.gz"
  // falls back to the default.
  return types.value(QFileInfo(path).suffix().toLower(), "application/octet-stream");
}

// The bytes [first, last] of a body, or unsatisfiable.
struct ByteRange {
  qint64 first = 0;
  qint64 last = 0;
  // When false, sendBody() answers 416 and the two positions mean nothing.
  bool satisfiable = true;
};

// Single "bytes=" ranges only. A header we do not understand (several ranges, other units, bad
// syntax) is ignored, which HTTP allows: the whole body is sent.
std::optional<ByteRange> parseRange(const QByteArray& header, qint64 size) {
  // One number pair must fill the whole header, so "bytes=0-1,5-6" does not match.
  static const QRegularExpression pattern(QStringLiteral(R"(^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$)"));
  const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
  if (!match.hasMatch()) return std::nullopt;
  const QString firstText = match.captured(1);
  const QString lastText = match.captured(2);
  bool firstOk = true;
  bool lastOk = true;
  // -1 stands for a number left out. The pattern captures digits only, so no header can produce
  // it.
  const qint64 first = firstText.isEmpty() ? -1 : firstText.toLongLong(&firstOk);
  const qint64 last = lastText.isEmpty() ? -1 : lastText.toLongLong(&lastOk);
  // A number too large for 64 bits counts as not understood, and the whole body is sent.
  if (!firstOk || !lastOk) return std::nullopt;
  if (first < 0) {
    if (last < 0) return std::nullopt;
    // Suffix range: the final `last` bytes.
    if (last == 0 || size == 0) return ByteRange{0, 0, false};
    // "bytes=-500" gives 1500 to 1999 of 2000 bytes, and 0 to 199 of a 200-byte body.
    return ByteRange{std::max<qint64>(0, size - last), size - 1, true};
  }
  // A reversed pair such as "bytes=5-2" is bad syntax, not an unsatisfiable range.
  if (last >= 0 && last < first) return std::nullopt;
  // This also catches every start position in an empty body.
  if (first >= size) return ByteRange{0, 0, false};
  // The end is clipped: of 1000 bytes, both "bytes=900-" and "bytes=900-4999" give 900 to 999.
  return ByteRange{first, last < 0 ? size - 1 : std::min(last, size - 1), true};
}

// Shuts down every accepted connection of the server on `port` in this process. The HTTP library
// keeps idle keep-alive connections (and writes to slow readers) waiting for seconds and offers
// no handle on them, so stop() finds them among the process's descriptors.
void shutDownConnections(int port) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return;
  // Reading the folder needs a descriptor of its own, which shows up in the listing and is
  // skipped.
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Passes over "." and "..", which do not parse as numbers.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat info {};
    // Other threads may close a descriptor between the listing and this call, so a failure just
    // moves on.
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    // The local port picks out the server's end. A client in the same process has this port as its
    // peer port, so its socket is left alone.
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != port) continue;
    // Connections are shut down, not closed, because the library still owns the descriptors.
    // Closing one here could later hit an unrelated file that got the same number.
    sockaddr_in peer{};
    length = sizeof peer;
    // Only connected sockets: the listening one has no peer and is closed by the library.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(folder);
}

bool isPseudoHeader(const std::string& name) {
  // Added by the library to carry the socket addresses; not sent by the client.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

// Shared ownership of the bytes matters because the library fetches the body after handle() has
// returned.
struct LoopbackHttpServer::Body {
  std::shared_ptr<const QByteArray> bytes;  // an in-memory body, or
  QString filePath;                         // a file under the root folder
  qint64 size = 0;
  QByteArray contentType;
};

// Returns the first match. An absent header and an empty one look the same here; hasHeader() tells
// them apart.
QByteArray RecordedRequest::header(QByteArrayView name) const {
  for (const HttpHeader& header : headers) {
    if (QByteArrayView(header.name).compare(name, Qt::CaseInsensitive) == 0) return header.value;
  }
  return {};
}

bool RecordedRequest::hasHeader(QByteArrayView name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& header) {
    return QByteArrayView(header.name).compare(name, Qt::CaseInsensitive) == 0;
  });
}

LoopbackHttpServer::LoopbackHttpServer(const QString& rootFolder)
    : server_(std::make_unique<httplib::Server>()), rootFolder_(rootFolder) {
  start();
}

LoopbackHttpServer::LoopbackHttpServer(const LoopbackTls& tls, const QString& rootFolder)
    : server_(std::make_unique<httplib::SSLServer>(QFile::encodeName(tls.certificateFile).constData(),
                                                   QFile::encodeName(tls.keyFile).constData())),
      tls_(true),
      rootFolder_(rootFolder) {
  if (!server_->is_valid()) {
    ADD_FAILURE() << "the loopback https server could not load its certificate";
    // No thread exists in this case, which stop() notices through joinable().
    return;
  }
  start();
}

void LoopbackHttpServer::start() {
  // The library takes ownership of the pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  // HEAD is answered by the GET handler; the library leaves the body out.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  // Binding happens before the thread starts, so the port is known when the constructor returns
  // and does not change afterwards.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "the loopback HTTP server could not bind a port on 127.0.0.1";
    port_ = -1;
    return;
  }
  // Becomes ready when the accept loop ends; both the wait below and stop() rely on it.
  std::promise<void> finished;
  finished_ = finished.get_future();
  thread_ = std::thread([this, finished = std::move(finished)]() mutable {
    server_->listen_after_bind();
    finished.set_value();
  });
  // stop() only takes effect once the accept loop runs, so wait for it here.
  while (!server_->is_running()) {
    // If listening fails at once, is_running() stays false, and the future is what ends this loop.
    if (finished_.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
  }
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

bool LoopbackHttpServer::isRunning() const {
  std::lock_guard lock(mutex_);
  // Turns false as soon as a stop begins, before the thread has ended.
  return port_ > 0 && !stopping_ && server_->is_running();
}

QString LoopbackHttpServer::baseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_);
}

// `path` must start with a slash, since it is simply appended to the port.
QString LoopbackHttpServer::url(const QString& path) const { return baseUrl() + path; }

void LoopbackHttpServer::setRootFolder(const QString& folder) {
  std::lock_guard lock(mutex_);
  rootFolder_ = folder;
}

void LoopbackHttpServer::setRequiredHeaders(const QList<HttpHeader>& headers) {
  std::lock_guard lock(mutex_);
  requiredHeaders_ = headers;
}

void LoopbackHttpServer::setResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  // Called on worker threads, possibly several at a time.
  responder_ = std::move(responder);
}

void LoopbackHttpServer::setBehavior(const QString& path, const HttpBehavior& behavior) {
  std::lock_guard lock(mutex_);
  // Replaces everything stored for the path, including what the single setters below have built
  // up.
  behaviors_.insert(path, behavior);
}

void LoopbackHttpServer::queueBehavior(const QString& path, const HttpBehavior& behavior) {
  std::lock_guard lock(mutex_);
  // A queued behavior is used once and whole; it is not merged with the lasting one.
  oneShots_[path].push_back(behavior);
}

void LoopbackHttpServer::modifyBehavior(const QString& path,
                                        const std::function<void(HttpBehavior&)>& change) {
  std::lock_guard lock(mutex_);
  // The callback runs under the mutex, so it must not call back into methods that lock it. A path
  // without a behavior gets a default one first, which lets the setters be combined in any order.
  change(behaviors_[path]);
}

void LoopbackHttpServer::addBody(const QString& path, const QByteArray& body, const QByteArray& contentType) {
  modifyBehavior(path, [&](HttpBehavior& behavior) {
    behavior.body = body;
    behavior.contentType = contentType;
  });
}

void LoopbackHttpServer::setStatus(const QString& path, int status) {
  modifyBehavior(path, [&](HttpBehavior& behavior) { behavior.status = status; });
}

void LoopbackHttpServer::setDelay(const QString& path, std::chrono::milliseconds delay) {
  // The wait comes before the headers, whereas a stall interrupts the body.
  modifyBehavior(path, [&](HttpBehavior& behavior) { behavior.delay = delay; });
}

void LoopbackHttpServer::setStall(const QString& path, qint64 bytesBeforeStall,
                                  std::chrono::milliseconds timeout) {
  modifyBehavior(path, [&](HttpBehavior& behavior) { behavior.stall = HttpStall{bytesBeforeStall, timeout}; });
}

void LoopbackHttpServer::setRedirect(const QString& path, const QString& location, int status) {
  modifyBehavior(path, [&](HttpBehavior& behavior) { behavior.redirect = HttpRedirect{location, status}; });
}

void LoopbackHttpServer::addSetCookie(const QString& path, const QByteArray& setCookie) {
  modifyBehavior(path, [&](HttpBehavior& behavior) { behavior.setCookies.append(setCookie); });
}

void LoopbackHttpServer::addHeader(const QString& path, const QByteArray& name, const QByteArray& value) {
  modifyBehavior(path, [&](HttpBehavior& behavior) { behavior.headers.append(HttpHeader{name, value}); });
}

QList<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

QList<RecordedRequest> LoopbackHttpServer::requestsFor(const QString& path) const {
  std::lock_guard lock(mutex_);
  QList<RecordedRequest> found;
  for (const RecordedRequest& request : requests_) {
    // Recorded paths are decoded and have no query, so "/a?x=1" is found as "/a".
    if (request.path == path) found.append(request);
  }
  return found;
}

int LoopbackHttpServer::requestCount(const QString& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const RecordedRequest& request) { return request.path == path; }));
}

QList<QByteArray> LoopbackHttpServer::receivedCookies(const QString& path) const {
  QList<QByteArray> cookies;
  for (const RecordedRequest& request : requestsFor(path)) {
    // Requests without the header are left out, so the list can be shorter than requestCount().
    if (request.hasHeader("Cookie")) cookies.append(request.header("Cookie"));
  }
  return cookies;
}

void LoopbackHttpServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void LoopbackHttpServer::stop() {
  // A second caller waits here until the first has finished, then finds stopped_ set.
  std::lock_guard stopGuard(stopMutex_);
  {
    // The lock is held only for the flags: workers need the same mutex to finish, so keeping it
    // while joining would deadlock.
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopping_ = true;
  }
  // Wakes the workers that sit in a delay, a stall or a throttle pause.
  stopCondition_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    // Connections accepted just before the port closed may still be queued for a worker, so sweep
    // until the server thread has finished.
    do {
      shutDownConnections(port_);
    } while (finished_.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
    // The future is ready by now, so this join is short.
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

bool LoopbackHttpServer::waitUnlessStopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // True when the full time has passed, false when the server is stopping, at once if it already
  // was. The mutex is free during the wait.
  return !stopCondition_.wait_for(lock, duration, [this] { return stopping_; });
}

HttpBehavior LoopbackHttpServer::takeBehavior(const QString& path) {
  std::lock_guard lock(mutex_);
  auto queued = oneShots_.find(path);
  if (queued != oneShots_.end() && !queued->empty()) {
    HttpBehavior behavior = std::move(queued->front());
    // Taken before the behavior's own required headers are checked, so a request refused by those
    // still uses it up.
    queued->pop_front();
    return behavior;
  }
  // An unknown path yields a default behavior, which leads to a file in the root folder or a 404.
  return behaviors_.value(path);
}

std::optional<LoopbackHttpServer::Body> LoopbackHttpServer::resolveBody(const QString& path,
                                                                         const HttpBehavior& behavior) const {
  // A body that is set but empty still counts and keeps the root folder out of play.
  if (behavior.body) {
    auto bytes = std::make_shared<const QByteArray>(*behavior.body);
    const QByteArray type = behavior.contentType.isEmpty() ? guessContentType(path) : behavior.contentType;
    return Body{bytes, {}, bytes->size(), type};
  }
  QString root;
  {
    std::lock_guard lock(mutex_);
    root = rootFolder_;
  }
  if (root.isEmpty() || path.contains(QChar(0))) return std::nullopt;
  // Only files inside the root folder, whatever "..", links or encoded separators the path holds.
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
  // The leading slash has to go, because QDir::filePath() returns an absolute path unchanged. With
  // the root "/srv/media", "/a/b.mp4" becomes "/srv/media/a/b.mp4".
  const QFileInfo file(QDir(canonicalRoot).filePath(path.mid(1)));
  const QString canonicalFile = file.canonicalFilePath();
  // A canonical path is empty when nothing exists there. Folders are not served.
  if (canonicalRoot.isEmpty() || canonicalFile.isEmpty() || !file.isFile()) return std::nullopt;
  // The added slash keeps a sibling such as "/srv/media2" from passing as part of "/srv/media".
  if (!canonicalFile.startsWith(canonicalRoot + QLatin1Char('/'))) return std::nullopt;
  const QByteArray type = behavior.contentType.isEmpty() ? guessContentType(path) : behavior.contentType;
  return Body{nullptr, canonicalFile, file.size(), type};
}

// The order of the steps decides what wins: server-wide headers, then the responder or the path's
// behavior, then its own headers, the delay, a redirect, a forced status, and last the ordinary
// body.
void LoopbackHttpServer::handle(const httplib::Request& request, httplib::Response& response) {
  // The library would apply Range itself to every answer, error pages included, and gets several
  // edge cases wrong; the Request it hands us is its own non-const object, so clearing the parsed
  // ranges here is safe and leaves all range handling to sendBody().
  const_cast<httplib::Request&>(request).ranges.clear();

  const QString path = QString::fromStdString(request.path);
  RecordedRequest record;
  record.method = QByteArray::fromStdString(request.method);
  record.path = path;
  record.target = QByteArray::fromStdString(request.target);
  record.body = QByteArray::fromStdString(request.body);
  record.receivedAt = std::chrono::steady_clock::now();
  for (const auto& [name, value] : request.headers) {
    if (!isPseudoHeader(name)) record.headers.append(HttpHeader{QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
  }
  bool granted = true;
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // Logged before any check, so refused requests can be inspected as well.
    requests_.append(record);
    // Copied so that it runs without the mutex: it may block for long or ask this server about its
    // requests.
    responder = responder_;
    for (const HttpHeader& required : requiredHeaders_) {
      if (!record.hasHeader(required.name) || record.header(required.name) != required.value) granted = false;
    }
  }
  if (!granted) {
    response.status = 403;
    return;
  }

  // A responder that returns nothing passes the request on to the behaviors of its path.
  std::optional<HttpBehavior> answered = responder ? responder(record) : std::nullopt;
  const HttpBehavior behavior = answered ? std::move(*answered) : takeBehavior(path);
  for (const HttpHeader& required : behavior.requiredHeaders) {
    if (!record.hasHeader(required.name) || record.header(required.name) != required.value) {
      response.status = 403;
      return;
    }
  }
  // The result is ignored: when the server stops, the answer simply goes ahead early. A delay
  // occupies one of the worker threads for its whole length.
  if (behavior.delay.count() > 0) waitUnlessStopping(behavior.delay);

  // set_header() adds an entry instead of replacing one, so several cookies become several header
  // lines.
  for (const QByteArray& cookie : behavior.setCookies) response.set_header("Set-Cookie", cookie.toStdString());
  for (const HttpHeader& header : behavior.headers) response.set_header(header.name.toStdString(), header.value.toStdString());
  if (!behavior.contentDisposition.isEmpty()) {
    response.set_header("Content-Disposition", behavior.contentDisposition.toStdString());
  }

  if (behavior.redirect) {
    // A location that starts with a slash gets this server's scheme and port; others are sent as
    // they stand.
    const QString location = behavior.redirect->location.startsWith(QLatin1Char('/'))
                                 ? url(behavior.redirect->location)
                                 : behavior.redirect->location;
    response.status = behavior.redirect->status;
    response.set_header("Location", location.toStdString());
    return;
  }

  const std::optional<Body> body = resolveBody(path, behavior);
  if (behavior.status) {
    response.status = *behavior.status;
    // With a forced status the Range header is ignored, so an error page arrives whole and keeps
    // its status. Without a body, the status goes out alone.
    if (body) sendBody(request, response, *body, behavior, false);
    return;
  }
  if (!body) {
    response.status = 404;
    response.set_content("Not Found", "text/plain");
    return;
  }
  sendBody(request, response, *body, behavior, true);
}

// Sets the status and headers at once but only registers a provider for the bytes; the library
// calls it after handle() has returned.
void LoopbackHttpServer::sendBody(const httplib::Request& request, httplib::Response& response, const Body& body,
                                  const HttpBehavior& behavior, bool honourRange) {
  qint64 start = 0;
  qint64 length = body.size;
  if (honourRange) {
    response.set_header("Accept-Ranges", "bytes");
    const auto range = request.has_header("Range")
                           ? parseRange(QByteArray::fromStdString(request.get_header_value("Range")), body.size)
                           : std::nullopt;
    if (range && !range->satisfiable) {
      response.status = 416;
      response.set_header("Content-Range", QStringLiteral("bytes */%1").arg(body.size).toStdString());
      return;
    }
    if (range) {
      response.status = 206;
      response.set_header("Content-Range",
                          QStringLiteral("bytes %1-%2/%3").arg(range->first).arg(range->last).arg(body.size).toStdString());
      // For "bytes=100-199" of 1000 bytes, start is 100 and length is 100, since both ends count.
      start = range->first;
      length = range->last - range->first + 1;
    } else {
      response.status = 200;
    }
  }
  // An empty body needs its own path, because the provider treats an empty read as a failure.
  if (length == 0) {
    response.set_content("", body.contentType.toStdString());
    return;
  }

  // Copied out because `behavior` belongs to handle() and is gone when the provider runs.
  const std::optional<HttpStall> stall = behavior.stall;
  const std::optional<qint64> throttle = behavior.throttleBytes;
  const std::chrono::milliseconds pause = behavior.throttlePause;
  // Held by shared pointer since the provider must be copyable and a QFile is not.
  auto file = body.bytes ? nullptr : std::make_shared<QFile>(body.filePath);
  // Each call sends one piece. `offset` counts from the start of this answer, not of the file, and
  // returning false breaks off the connection.
  auto provide = [this, body, file, start, length, stall, throttle, pause](size_t offset, httplib::DataSink& sink) {
        const auto sent = static_cast<qint64>(offset);
        qint64 limit = length;
        if (stall) {
          // With a stall at 64, the first call sends up to 64 bytes and the call at offset 64
          // waits, then gives up. A stall at or beyond the length is never reached.
          if (sent >= stall->bytesBeforeStall) {
            waitUnlessStopping(stall->timeout);
            return false;  // drops the connection with the body incomplete
          }
          limit = std::min(limit, stall->bytesBeforeStall);
        }
        // The first piece goes out without a pause. 1000 bytes throttled to 400 leave as 400, 400
        // and 200 with two pauses between them.
        if (throttle && sent > 0 && !waitUnlessStopping(pause)) return false;  // stopping
        // At least one byte, so that a throttle of 0 still makes progress.
        const qint64 chunk = std::min(throttle ? std::max<qint64>(1, *throttle) : kChunkSize, limit - sent);
        QByteArray bytes;
        if (body.bytes) {
          // The range start is added back: with start 100 and 64 bytes sent, reading goes on at
          // byte 164.
          bytes = body.bytes->mid(start + sent, chunk);
        } else {
          // Opened on the first call and kept open for the later ones.
          if (!file->isOpen() && !file->open(QIODevice::ReadOnly)) return false;
          if (!file->seek(start + sent)) return false;
          bytes = file->read(chunk);
        }
        if (bytes.isEmpty()) return false;  // the file shrank under us
        // The library reports a failed write here, and passing it on ends the transfer.
        return sink.write(bytes.constData(), static_cast<size_t>(bytes.size()));
  };
  if (behavior.chunked) {
    // The offset is counted here: a chunked provider is told only where the body stands.
    auto sentSoFar = std::make_shared<size_t>(0);
    response.set_chunked_content_provider(body.contentType.toStdString(),
                                          [provide, sentSoFar, length](size_t, httplib::DataSink& sink) {
                                            // No length is announced in this mode, so done() has
                                            // to mark the end. Returning false instead would look
                                            // like a broken transfer.
                                            if (static_cast<qint64>(*sentSoFar) >= length) {
                                              sink.done();
                                              return true;
                                            }
                                            // Taken before the call, since the wrapped sink raises
                                            // the counter while provide() runs.
                                            const size_t before = *sentSoFar;
                                            httplib::DataSink counted;
                                            // Only write() is wrapped, as provide() uses nothing
                                            // else of the sink. The captured references hold
                                            // because provide() finishes within this call.
                                            counted.write = [&sink, sentSoFar](const char* data, size_t size) {
                                              *sentSoFar += size;
                                              return sink.write(data, size);
                                            };
                                            return provide(before, counted);
                                          });
    return;
  }
  // Announces the full length even when a stall is set, which is how the client can tell that the
  // body was cut short.
  response.set_content_provider(static_cast<size_t>(length), body.contentType.toStdString(),
                                [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
}

}  // namespace app::testing
