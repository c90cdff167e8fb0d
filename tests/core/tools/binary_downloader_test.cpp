/*
 * Runs the tool downloader end to end against an HTTP server on the loopback interface and looks
 * at the events it sends, the requests the server saw and the files left on disk. A test sets up
 * the server's answers, describes a tool by a pinned digest or resolves it from the source
 * settings, and calls install(), which blocks until the download ends and returns the events in
 * order. The cases follow the path of a download: request, redirect, retry or resume, digest
 * check, unpacking, validation and placement. Refused downloads must leave no installed program,
 * while an interrupted one may keep a partial file to resume from. The tests share a fixture with
 * short retry delays.
 */
#include "core/tools/binary_downloader.h"

#include "core/network/tool_http_client.h"
#include "core/tools/tool_layout.h"
#include "core/tools/tools_test_support.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <vector>

namespace app::core {
namespace {

using app::testing::HttpBehavior;
using app::testing::HttpHeader;
using app::testing::HttpStall;
using app::testing::LoopbackHttpServer;
using app::testing::RecordedRequest;
using app::testing::TempDir;
using std::chrono::milliseconds;

// One entry for dlZipOf; content is ignored when symlinkTarget is set.
struct DlArchiveEntry {
  QString name;
  QByteArray content;
  QString symlinkTarget;  // set: a link instead of a file
};

// Builds a zip in memory with libarchive. Names go in as given, without any check, so absolute and
// climbing paths can be produced as well.
QByteArray dlZipOf(const std::vector<DlArchiveEntry>& entries) {
  // libarchive writes into this fixed buffer and cannot grow it, so a test archive has to stay
  // below 4 MB.
  QByteArray out(4 * 1024 * 1024, '\0');
  size_t used = 0;
  struct archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  EXPECT_EQ(archive_write_open_memory(writer, out.data(), size_t(out.size()), &used), ARCHIVE_OK);
  for (const DlArchiveEntry& wanted : entries) {
    struct archive_entry* entry = archive_entry_new();
    const QByteArray name = wanted.name.toUtf8();
    const QByteArray target = wanted.symlinkTarget.toUtf8();
    archive_entry_set_pathname(entry, name.constData());
    if (wanted.symlinkTarget.isEmpty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      // The size has to be known before the header is written; data beyond it would not be stored.
      archive_entry_set_size(entry, wanted.content.size());
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, target.constData());
    }
    archive_entry_set_perm(entry, 0755);
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    // A link has no data of its own; its target is already part of the entry.
    if (wanted.symlinkTarget.isEmpty() && !wanted.content.isEmpty())
      archive_write_data(writer, wanted.content.constData(), size_t(wanted.content.size()));
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, so `used` is final only after this call and the
  // buffer must not be cut earlier.
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  out.resize(qsizetype(used));
  return out;
}

// Gives lower-case hex; tests turn it to upper case where the comparison has to ignore case.
QString dlSha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened gives empty bytes, so comparing with a real program fails instead
// of crashing.
QByteArray dlFileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A script followed by random bytes: large enough to arrive in many chunks.
QByteArray dlProgram(const QByteArray& firstLine = "#!/bin/sh") {
  // The start line stands alone up to the first newline, which lets a test replace it and compare
  // the rest. With the default line the text is 27 bytes long and the whole program 307227.
  QByteArray bytes = firstLine + "\necho tool\nexit 0\n";
  QByteArray padding(300 * 1024, Qt::Uninitialized);
  // The fixed seed makes every call return the same padding, so programs differ only in their
  // start line and digests are stable between runs.
  QRandomGenerator generator(42);
  // fillRange counts 32-bit words, not bytes: 307200 / 4 = 76800.
  generator.fillRange(reinterpret_cast<quint32*>(padding.data()), padding.size() / 4);
  return bytes + padding;
}

// Holds the server, the HTTP client and the settings for one test. Tests change options_ or
// sources_ first and then call install(), which builds its downloader from options_ at that
// moment.
class BinaryDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.isRunning());
    sources_.codeHostingRoot = server_.baseUrl();
    sources_.mirrorBases = {QStringLiteral("http://localhost:%1/m1/").arg(server_.port()),
                            QStringLiteral("http://localhost:%1/m2/").arg(server_.port())};
    sources_.deno.reset();
    // A copy: a release put into sources_ later reaches the download only through the BinaryInfo
    // resolved from it.
    options_.sources = sources_;
    // Two delays mean up to three attempts; an empty list means a single one.
    options_.retryDelays = {milliseconds(10), milliseconds(10)};
    options_.stallTimeout = milliseconds(5000);
    // The folder is not created here, so a first install starts without it.
    installDir_ = temp_.filePath(QStringLiteral("tools/bin"));
  }

  // A pinned single-file tool served at `path`.
  BinaryInfo pinnedPlain(const QString& path, const QByteArray& bytes) const {
    // The digest is computed from `bytes`, not from what the server sends, so passing other bytes
    // produces a mismatch.
    BinaryInfo info;
    info.type = BinaryType::galleryDl;
    info.version = QStringLiteral("1.0");
    info.url = server_.url(path);
    info.sha256 = dlSha256(bytes);
    return info;
  }

  // Rebuilds the name under which the downloader keeps unfinished bytes: program name, extension,
  // the first 12 digits of the digest and ".download". Bytes kept for one digest are therefore not
  // picked up for another. info.sha256 must be set, as it is read without a check.
  QString partialOf(const BinaryInfo& info, const QString& ext = {}) const {
    return QDir(installDir_).filePath(binaryExecutableName(info.type) + ext + u'.' + info.sha256->left(12) +
                                      QStringLiteral(".download"));
  }

  std::vector<BinaryDownloadProgress> install(const BinaryInfo& info, BinaryDownloader::Validator validator = {},
                                              CancellationSignal cancel = {},
                                              std::function<void(const BinaryDownloadProgress&)> watch = {}) {
    std::vector<BinaryDownloadProgress> events;
    // A new downloader for each call, so whatever a later call resumes from must have come from
    // the disk.
    BinaryDownloader downloader(options_, client_);
    app::testing::awaitTask(downloader.download(
        info, installDir_, std::move(validator),
        [&events, watch](const BinaryDownloadProgress& event) {
          // Recorded before `watch` runs, so an event that makes the watcher cancel is still in
          // the returned list.
          events.push_back(event);
          if (watch) watch(event);
        },
        cancel));
    return events;
  }

  // The GET requests only: redirect probes are HEAD requests to the same paths.
  QList<RecordedRequest> getsFor(const QString& path) const {
    // The order of the server's record is kept; tests read the first entry as the first attempt
    // and the last as the final one.
    QList<RecordedRequest> gets;
    for (const RecordedRequest& request : server_.requestsFor(path))
      if (request.method == "GET") gets.append(request);
    return gets;
  }

  // Queues `behavior` for the next GET of `path`, with a plain answer for the probe before it.
  void queueForGet(const QString& path, const HttpBehavior& behavior) {
    // Queued answers are used up one per request and the HEAD probe comes first. With a single
    // entry the probe would take it and the GET would get the normal answer.
    HttpBehavior probe = behavior;
    probe.stall.reset();
    server_.queueBehavior(path, probe);
    server_.queueBehavior(path, behavior);
  }

  // No error text means that success is expected. In both cases the first event is `starting`, and
  // exactly one final event exists and comes last.
  static void expectOutcome(const std::vector<BinaryDownloadProgress>& events, const std::optional<QString>& error) {
    // Returns early on an empty list, since front() and back() below need at least one event.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().status, BinaryDownloadStatus::starting);
    const auto finals = std::count_if(events.begin(), events.end(), [](const BinaryDownloadProgress& event) {
      return event.isCompleted() || event.isError();
    });
    EXPECT_EQ(finals, 1);
    if (error) {
      EXPECT_TRUE(events.back().isError());
      EXPECT_EQ(events.back().error.value_or(QString()), *error);
    } else {
      EXPECT_TRUE(events.back().isCompleted()) << events.back().error.value_or(QString()).toStdString();
    }
  }

  // Lists unfinished downloads and files waiting to be placed, hidden ones included. A folder that
  // was never created gives an empty list.
  QStringList leftovers() const {
    return QDir(installDir_).entryList(QDir::Files | QDir::Hidden, QDir::Name).filter(QStringLiteral(".download")) +
           QDir(installDir_).entryList(QDir::Files | QDir::Hidden, QDir::Name).filter(QStringLiteral(".pending"));
  }

  // Members are destroyed in reverse order: the client goes before the server it talks to, and the
  // folder goes last.
  TempDir temp_;
  LoopbackHttpServer server_;
  std::shared_ptr<ToolHttpClient> client_ = std::make_shared<ToolHttpClient>();
  ToolSourceSettings sources_;
  BinaryDownloader::Options options_;
  QString installDir_;
};

TEST_F(BinaryDownloaderTest, ZipappVerifiedByManifestIsPlacedExecutableWithItsStartLine) {
  const QByteArray program = dlProgram("#!/usr/bin/env python3");
  // With these two flags the resolver picks the asset named plain "yt-dlp"; the other tests use
  // other flags to get the Linux zip or the single Linux binary.
  const BinaryInfo info = *resolveBinaryInfo(BinaryType::ytDlp, sources_, {true, false}).info;
  const QString base = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/");
  server_.addBody(base + QStringLiteral("yt-dlp"), program);
  // The manifest has a comment, a line for another file, and the wanted line with an upper-case
  // digest and the "*" of binary mode. The reader has to pass over the first two and accept both
  // variations in the third.
  server_.addBody(base + QStringLiteral("SHA2-256SUMS"),
                  ("# release\n" + dlSha256("other").toUtf8() + "  yt-dlp.exe\n" + dlSha256(program).toUpper().toUtf8() +
                   " *yt-dlp\n"));
  options_.zipappInterpreter = QStringLiteral("/usr/bin/python3");

  const auto events = install(info);

  expectOutcome(events, std::nullopt);
  const QString target = QDir(installDir_).filePath(QStringLiteral("yt-dlp"));
  // Only the start line differs from the served bytes. The manifest holds the digest of the
  // unchanged program, so the check has to come before the line is rewritten.
  EXPECT_EQ(dlFileBytes(target), "#!/usr/bin/python3" + program.mid(program.indexOf('\n')));
  EXPECT_TRUE(QFileInfo(target).permissions().testFlag(QFileDevice::ExeOwner));
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
  const QList<RecordedRequest> gets = getsFor(base + QStringLiteral("yt-dlp"));
  ASSERT_EQ(gets.size(), 1);
  EXPECT_FALSE(gets[0].hasHeader("Range"));
  EXPECT_TRUE(gets[0].header("User-Agent").contains('/'));
  // Searches from the end to get the last progress event, which must report the full size.
  const auto downloading = std::find_if(events.rbegin(), events.rend(), [](const BinaryDownloadProgress& event) {
    return event.status == BinaryDownloadStatus::downloading;
  });
  ASSERT_NE(downloading, events.rend());
  EXPECT_EQ(downloading->received, program.size());
  EXPECT_EQ(downloading->total, program.size());
}

TEST_F(BinaryDownloaderTest, OneFolderBuildIsInstalledWithItsPointer) {
  const BinaryInfo info = *resolveBinaryInfo(BinaryType::ytDlp, sources_, {false, false}).info;
  const QString base = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/");
  // The program lies at the top of the zip beside its _internal folder, with no enclosing folder.
  const QByteArray flat = dlZipOf({{QStringLiteral("yt-dlp_linux"), dlProgram(), {}},
                                   {QStringLiteral("_internal/base_library.zip"), "PK", {}}});
  server_.addBody(base + QStringLiteral("yt-dlp_linux.zip"), flat);
  server_.addBody(base + QStringLiteral("SHA2-256SUMS"), dlSha256(flat).toUtf8() + "  yt-dlp_linux.zip\n");

  const auto events = install(info);

  expectOutcome(events, std::nullopt);
  // Unpacking is announced by its own status between the download and the end.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const BinaryDownloadProgress& event) {
    return event.status == BinaryDownloadStatus::extracting;
  }));
  // Finds the program through the pointer, as a one-folder build is not placed directly under the
  // tool's name.
  const std::optional<QString> program = bundleProgram(installDir_, BinaryType::ytDlp);
  ASSERT_TRUE(program.has_value());
  EXPECT_TRUE(QFileInfo(*program).isExecutable());
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(BinaryDownloaderTest, AOneFolderBuildTheValidatorRefusesReportsItsTextUnchanged) {
  const QByteArray flat = dlZipOf({{QStringLiteral("yt-dlp_linux"), dlProgram(), {}},
                                   {QStringLiteral("_internal/base_library.zip"), "PK", {}}});
  const BinaryInfo info = *resolveBinaryInfo(BinaryType::ytDlp, sources_, {false, false}).info;
  const QString base = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/");
  server_.addBody(base + QStringLiteral("yt-dlp_linux.zip"), flat);
  server_.addBody(base + QStringLiteral("SHA2-256SUMS"), dlSha256(flat).toUtf8() + "  yt-dlp_linux.zip\n");
  // Words like "timed out" must not turn a refusal into a network complaint.
  const auto validator = [](QString) -> QCoro::Task<std::optional<QString>> {
    co_return QStringLiteral("The yt-dlp check timed out.");
  };

  const auto events = install(info, validator);

  expectOutcome(events, QStringLiteral("The yt-dlp check timed out."));
  // The pointer must not exist, and the unpacked build must be gone too; isEmpty() also holds for
  // a folder that was never made.
  EXPECT_FALSE(QFileInfo::exists(bundlePointerPath(installDir_, BinaryType::ytDlp)));
  EXPECT_TRUE(QDir(bundlesPath(installDir_, BinaryType::ytDlp)).isEmpty());
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(BinaryDownloaderTest, ResumeAfterACutAppendsTheRestWithRange) {
  const QByteArray program = dlProgram();
  const BinaryInfo info = pinnedPlain(QStringLiteral("/gdl"), program);
  server_.addBody(QStringLiteral("/gdl"), program);
  HttpBehavior cut;
  cut.body = program;
  // The server sends 100000 bytes and then drops the connection without waiting.
  cut.stall = HttpStall{100000, milliseconds(0)};
  queueForGet(QStringLiteral("/gdl"), cut);

  const auto events = install(info);

  expectOutcome(events, std::nullopt);
  // Qt may resend a request unseen when the loopback server's drop resets the connection, so
  // the server can see one more request than there were attempts.
  const QList<RecordedRequest> gets = getsFor(QStringLiteral("/gdl"));
  // One cut attempt and one resumed attempt make two; a third request can only be the unseen
  // resend.
  ASSERT_GE(gets.size(), 2);
  ASSERT_LE(gets.size(), 3);
  EXPECT_FALSE(gets[0].hasHeader("Range"));
  // The offset equals the number of bytes kept, so the next byte asked for is the first one
  // missing.
  EXPECT_EQ(gets.last().header("Range"), "bytes=100000-");
  const QString target = QDir(installDir_).filePath(QStringLiteral("gallery-dl"));
  // The digest of the whole file shows that the two parts were joined without a gap or an overlap.
  EXPECT_EQ(dlSha256(dlFileBytes(target)), *info.sha256);
  EXPECT_FALSE(QFileInfo::exists(partialOf(info)));
}

TEST_F(BinaryDownloaderTest, AnAnswerThatDoesNotContinueTheKeptBytesStartsOver) {
  const QByteArray program = dlProgram();
  struct Case {
    const char* name;
    int status;
    QByteArray contentRange;
    int gets;  // the restart costs one more attempt unless the server resends everything at once
  };
  // All three answer a request for bytes from 1000 on. The 200 carries the whole body and can be
  // used at once; the 206 starts at byte 5 and the 416 has no usable part, so both need a second
  // request without a range.
  const std::vector<Case> cases = {
      {"server ignores Range", 200, {}, 1},
      {"206 elsewhere", 206, "bytes 5-99/" + QByteArray::number(program.size()), 2},
      {"416", 416, "bytes */" + QByteArray::number(program.size()), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    const BinaryInfo info = pinnedPlain(QStringLiteral("/gdl"), program);
    // Takes back the behaviour set for the previous case before the body is registered again.
    server_.setBehavior(QStringLiteral("/gdl"), HttpBehavior{});
    server_.addBody(QStringLiteral("/gdl"), program);
    HttpBehavior odd;
    odd.status = c.status;
    if (c.status == 200) odd.body = program;
    if (!c.contentRange.isEmpty()) odd.headers = {HttpHeader{"Content-Range", c.contentRange}};
    queueForGet(QStringLiteral("/gdl"), odd);
    QDir().mkpath(installDir_);
    // Plants the first 1000 bytes under the exact name the downloader looks for; any other name
    // would make it start from zero and send no Range.
    temp_.writeFile(QStringLiteral("tools/bin/") + QFileInfo(partialOf(info)).fileName(), program.left(1000));

    std::vector<qint64> received;
    const auto events = install(info, {}, {}, [&received, &program](const BinaryDownloadProgress& event) {
      if (event.status != BinaryDownloadStatus::downloading) return;
      received.push_back(event.received);
      // The total is the size of the whole program in each progress event, also while resuming,
      // and not just the part still to come.
      EXPECT_EQ(event.total, program.size());
    });

    expectOutcome(events, std::nullopt);
    const QList<RecordedRequest> gets = getsFor(QStringLiteral("/gdl"));
    ASSERT_EQ(gets.size(), c.gets);
    EXPECT_EQ(gets[0].header("Range"), "bytes=1000-");
    if (c.gets == 2) EXPECT_FALSE(gets[1].hasHeader("Range"));
    ASSERT_FALSE(received.empty());
    // Had the 1000 discarded bytes stayed in the count, the last value would exceed the program's
    // size.
    EXPECT_EQ(received.back(), program.size());
    EXPECT_EQ(dlFileBytes(QDir(installDir_).filePath(QStringLiteral("gallery-dl"))), program);
  }
}

TEST_F(BinaryDownloaderTest, NotFoundOnASingleSourceIsNotRetriedAndDropsThePartial) {
  // The digest belongs to other content, which does not matter here: the request fails before
  // anything could be checked.
  BinaryInfo info = pinnedPlain(QStringLiteral("/ffmpeg.zip"), "whatever");
  info.type = BinaryType::ffmpeg;
  info.isArchive = true;
  server_.setStatus(QStringLiteral("/ffmpeg.zip"), 404);
  // An archive's partial file carries ".zip" before the digest part, so the extension has to be
  // passed.
  temp_.writeFile(QStringLiteral("tools/bin/") + QFileInfo(partialOf(info, QStringLiteral(".zip"))).fileName(), "kept");

  const auto events = install(info);

  expectOutcome(events, QStringLiteral("Request failed for FFmpeg: HTTP 404."));
  // Two retry delays are configured, yet a 404 ends the download after one GET.
  EXPECT_EQ(getsFor(QStringLiteral("/ffmpeg.zip")).size(), 1);
  // The kept bytes go as well, unlike after a 503, where they stay for a later try.
  EXPECT_FALSE(QFileInfo::exists(partialOf(info, QStringLiteral(".zip"))));
}

TEST_F(BinaryDownloaderTest, ServiceUnavailableIsTriedThreeTimesAndKeepsWhatArrived) {
  const QByteArray archive = dlZipOf({{QStringLiteral("ffmpeg"), dlProgram(), {}}});
  BinaryInfo info = pinnedPlain(QStringLiteral("/ffmpeg.zip"), archive);
  info.type = BinaryType::ffmpeg;
  info.isArchive = true;
  // The lasting answer is 503; the queued cut below comes before it and serves the first probe and
  // the first GET only.
  server_.setStatus(QStringLiteral("/ffmpeg.zip"), 503);
  HttpBehavior cut;
  cut.body = archive;
  cut.stall = HttpStall{50000, milliseconds(0)};
  queueForGet(QStringLiteral("/ffmpeg.zip"), cut);

  const auto events = install(info);

  expectOutcome(events, QStringLiteral("Request failed for FFmpeg: HTTP 503."));
  // Three attempts; the server may see one unseen resend more (see the resume test).
  const QList<RecordedRequest> gets = getsFor(QStringLiteral("/ffmpeg.zip"));
  ASSERT_GE(gets.size(), 3);
  ASSERT_LE(gets.size(), 4);
  EXPECT_FALSE(gets[0].hasHeader("Range"));
  // Counted from the end, because an unseen resend would shift the positions from the front. The
  // second and third attempts both ask for byte 50000 onwards, as the second one added nothing.
  EXPECT_EQ(gets[gets.size() - 2].header("Range"), "bytes=50000-");
  EXPECT_EQ(gets.last().header("Range"), "bytes=50000-");
  // Still exactly 50000 bytes, so no error body was appended to the archive.
  EXPECT_EQ(QFileInfo(partialOf(info, QStringLiteral(".zip"))).size(), 50000);
  EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(QStringLiteral("ffmpeg"))));
}

TEST_F(BinaryDownloaderTest, EveryMirrorFailingIsReportedPerHostAfterOneAttemptEach) {
  PinnedToolRelease release;
  release.version = QStringLiteral("2.9.1");
  // Only a path, so the host comes from the source settings: one URL for the main source and one
  // for each mirror base.
  release.url = QStringLiteral("/denoland/deno/releases/download/v2.9.1/deno.zip");
  release.sha256 = dlSha256("deno");
  release.isArchive = true;
  release.archiveEntryName = QStringLiteral("deno");
  sources_.deno = release;
  const BinaryInfo info = *resolveBinaryInfo(BinaryType::deno, sources_, {}).info;
  ASSERT_EQ(info.mirrors.size(), 2);
  // Each source is told to fail by its path, since all three are the same server.
  for (const QString& url : info.allUrls()) server_.setStatus(QUrl(url).path(), 503);

  const auto events = install(info);

  const QString reason = QStringLiteral("Request failed for Deno: HTTP 503.");
  // The same reason fills every %1, as arg() replaces all places with the lowest number. The list
  // follows the order in which the sources were tried.
  expectOutcome(events, QStringLiteral("All 3 mirror(s) failed for Deno: 1) 127.0.0.1: %1; 2) localhost: %1; "
                                       "3) localhost: %1. Check your connection or retry when the providers are "
                                       "reachable.")
                            .arg(reason));
  // With mirrors a failure moves on to the next host, so the two retry delays do not add attempts
  // on the same one.
  for (const QString& url : info.allUrls()) EXPECT_EQ(getsFor(QUrl(url).path()).size(), 1) << url.toStdString();
}

TEST_F(BinaryDownloaderTest, ABodyThatEndsShortIsRetriedOrReported) {
  const QByteArray program = dlProgram();
  for (const bool retries : {true, false}) {
    SCOPED_TRACE(retries ? "with retries" : "without retries");
    server_.clearRequests();
    // Both rounds use the same digest and so the same partial name; without this the second round
    // could start from files of the first.
    QDir(installDir_).removeRecursively();
    // One delay allows a second attempt; an empty list leaves the cut download as the final
    // result.
    options_.retryDelays = retries ? QList<milliseconds>{milliseconds(10)} : QList<milliseconds>{};
    const BinaryInfo info = pinnedPlain(QStringLiteral("/short"), program);
    server_.addBody(QStringLiteral("/short"), program);
    HttpBehavior cut;
    cut.body = program;
    // Drops the connection 10 bytes before the end, after 307217 of 307227 bytes.
    cut.stall = HttpStall{program.size() - 10, milliseconds(0)};
    queueForGet(QStringLiteral("/short"), cut);

    const auto events = install(info);

    if (retries) {
      expectOutcome(events, std::nullopt);
      // One resumed attempt. (Qt may resend a request transparently when the server closes a
      // kept-alive connection just as it is reused, so the plain requests are not counted.)
      const auto gets = getsFor(QStringLiteral("/short"));
      ASSERT_GE(gets.size(), 2);
      EXPECT_EQ(gets.last().header("Range"), "bytes=" + QByteArray::number(program.size() - 10) + "-");
      EXPECT_EQ(std::count_if(gets.begin(), gets.end(), [](const auto& get) { return get.hasHeader("Range"); }), 1);
    } else {
      // The text names both counts, so a short body is reported as such and not as a digest
      // mismatch.
      expectOutcome(events, QStringLiteral("Connection closed after %1 of %2 bytes")
                                .arg(program.size() - 10)
                                .arg(program.size()));
    }
  }
}

TEST_F(BinaryDownloaderTest, ASilentBodyTimesOut) {
  const QByteArray program = dlProgram();
  server_.addBody(QStringLiteral("/quiet"), program);
  // The server falls silent after 1000 bytes for 30 seconds, far beyond the 200 ms limit set
  // below, so the client has to give up first.
  server_.setStall(QStringLiteral("/quiet"), 1000, milliseconds(30000));
  options_.stallTimeout = milliseconds(200);
  // Without retries the timeout of the first attempt is the reported error.
  options_.retryDelays = {};

  const auto events = install(pinnedPlain(QStringLiteral("/quiet"), program));

  expectOutcome(events, QStringLiteral("Download timed out for gallery-dl. Server may be slow — try again."));
  EXPECT_EQ(getsFor(QStringLiteral("/quiet")).size(), 1);
}

TEST_F(BinaryDownloaderTest, RedirectsAreFollowedForTenHopsAtMost) {
  const QByteArray program = dlProgram();
  // Makes eleven redirects, from /r0 to /r10. Ten of them may be followed, which leads to /r10;
  // its own redirect is the eleventh.
  for (int hop = 0; hop <= 10; ++hop)
    server_.setRedirect(QStringLiteral("/r%1").arg(hop), QStringLiteral("/r%1").arg(hop + 1));
  server_.addBody(QStringLiteral("/r11"), program);
  options_.retryDelays = {};

  const auto events = install(pinnedPlain(QStringLiteral("/r0"), program));

  // The status of the last answer is reported like any other failed request.
  expectOutcome(events, QStringLiteral("Request failed for gallery-dl: HTTP 302."));
  // /r10 is still fetched while /r11 is never asked for, which pins the limit from both sides.
  EXPECT_EQ(getsFor(QStringLiteral("/r10")).size(), 1);
  EXPECT_EQ(server_.requestCount(QStringLiteral("/r11")), 0);
}

TEST_F(BinaryDownloaderTest, ARelativeRedirectKeepsTheServersPort) {
  const QByteArray program = dlProgram();
  // Resolved against /a/b/start, "../files/program" gives /a/files/program. The server listens on
  // its own port, so a target built from the host name alone would not reach it.
  server_.setRedirect(QStringLiteral("/a/b/start"), QStringLiteral("../files/program"));
  server_.addBody(QStringLiteral("/a/files/program"), program);

  const auto events = install(pinnedPlain(QStringLiteral("/a/b/start"), program));

  expectOutcome(events, std::nullopt);
  EXPECT_EQ(getsFor(QStringLiteral("/a/files/program")).size(), 1);
  EXPECT_EQ(dlFileBytes(QDir(installDir_).filePath(QStringLiteral("gallery-dl"))), program);
}

TEST_F(BinaryDownloaderTest, PlainHttpOutsideLoopbackIsRefused) {
  const QByteArray program = dlProgram();
  server_.setRedirect(QStringLiteral("/down"), QStringLiteral("http://example.com/program"));
  struct Case {
    QString url;
    QString error;
  };
  // The rule applies to a redirect target and to the first URL alike, with a different text for
  // each. Plain HTTP to the loopback server itself is allowed, as the other tests depend on it.
  const std::vector<Case> cases = {
      {server_.url(QStringLiteral("/down")),
       QStringLiteral("Request failed for gallery-dl: the redirect to an insecure URL was refused "
                      "(http://example.com/program).")},
      {QStringLiteral("http://example.com/program"),
       QStringLiteral("Request failed for gallery-dl: an insecure URL was refused (http://example.com/program).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    BinaryInfo info = pinnedPlain(QStringLiteral("/unused"), program);
    // Replaces the URL made by the helper; the digest stays and is never reached.
    info.url = c.url;

    const auto events = install(info);

    expectOutcome(events, c.error);
    EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(QStringLiteral("gallery-dl"))));
    EXPECT_TRUE(leftovers().isEmpty());
  }
}

TEST_F(BinaryDownloaderTest, AWrongPinnedDigestDiscardsTheDownload) {
  const QByteArray program = dlProgram();
  // Pins the digest of other bytes than the ones served, so the transfer succeeds and only the
  // check fails.
  BinaryInfo info = pinnedPlain(QStringLiteral("/gdl"), "something else");
  server_.addBody(QStringLiteral("/gdl"), program);

  const auto events = install(info);

  // The expected digest comes first and the computed one second. Passing both to one arg() call
  // fills them in a single pass.
  expectOutcome(events, QStringLiteral("Integrity verification failed for gallery-dl. Pinned SHA-256 expected %1, "
                                       "downloaded file hashed to %2. This indicates either CDN compromise or that the "
                                       "pinned hash is out of date — refuse the binary and report.")
                            .arg(*info.sha256, dlSha256(program)));
  EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(QStringLiteral("gallery-dl"))));
  // The partial file goes too; keeping it would let the next try resume from bytes that already
  // failed.
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(BinaryDownloaderTest, WithoutAManifestLineNothingIsInstalled) {
  const QByteArray program = dlProgram();
  const BinaryInfo info = *resolveBinaryInfo(BinaryType::ytDlp, sources_, {false, true}).info;
  const QString base = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/");
  server_.addBody(base + QStringLiteral("yt-dlp_linux"), program);
  const QString manifest = base + QStringLiteral("SHA2-256SUMS");
  // Two different failures: a manifest that names another digest, and no usable manifest line at
  // all.
  const QString mismatch = QStringLiteral(
      "Integrity verification failed for yt-dlp. Upstream SHA-256 manifest expected %1, downloaded file hashed to %2. "
      "This can indicate CDN compromise or a corrupted download — retry, and if the mismatch persists, report the URL "
      "+ hash.");
  const QString unverified = QStringLiteral(
      "Could not verify yt-dlp: its checksum manifest is unavailable or does not contain the expected artifact. The "
      "unverified download was discarded; retry when the provider is reachable.");
  struct Case {
    const char* name;
    std::optional<QByteArray> manifestBody;  // none: the manifest host answers 503
    QString error;
  };
  // In the first case the digest is right but stands beside "yt-dlp_linux.zip", so a name that
  // merely begins with the wanted one must not match. The last case has the right name with
  // another digest.
  const std::vector<Case> cases = {
      {"line missing", dlSha256(program).toUtf8() + "  yt-dlp_linux.zip\n", unverified},
      {"unreachable", std::nullopt, unverified},
      {"other digest", dlSha256("x").toUtf8() + "  yt-dlp_linux\n", mismatch.arg(dlSha256("x"), dlSha256(program))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    // Removes the 503 of an earlier case, so each case starts from the default answer.
    server_.setBehavior(manifest, HttpBehavior{});
    if (c.manifestBody) {
      server_.addBody(manifest, *c.manifestBody);
    } else {
      server_.setStatus(manifest, 503);
    }

    const auto events = install(info);

    expectOutcome(events, c.error);
    EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(QStringLiteral("yt-dlp"))));
    EXPECT_TRUE(leftovers().isEmpty());
    // A missing manifest is looked for at the mirrors before the download is given up.
    if (!c.manifestBody) {
      // The manifest's own host, then both mirrors.
      int mirrorGets = 0;
      // Goes through all requests, because the mirrors' paths carry a prefix that a lookup by the
      // exact manifest path would miss.
      for (const RecordedRequest& request : server_.requests())
        if (request.method == "GET" && request.path.contains(QStringLiteral("SHA2-256SUMS"))) ++mirrorGets;
      EXPECT_EQ(mirrorGets, 3);
    }
  }
}

TEST_F(BinaryDownloaderTest, AHostileArchivePlacesNothing) {
  struct Case {
    const char* name;
    std::vector<DlArchiveEntry> entries;
    QString error;
  };
  // The cases are an absolute path, a path that leaves the folder, and an entry with the right
  // name that is a link instead of a file.
  const std::vector<Case> cases = {
      {"absolute", {{QStringLiteral("/tmp/deno"), "x", {}}}, QStringLiteral("Unsafe archive entry: /tmp/deno")},
      {"climbing", {{QStringLiteral("../deno"), "x", {}}}, QStringLiteral("Unsafe archive entry: ../deno")},
      {"link", {{QStringLiteral("deno"), {}, QStringLiteral("/bin/sh")}}, QStringLiteral("Unsafe archive entry: deno")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray archive = dlZipOf(c.entries);
    // The digest matches the archive, so the refusal has to come from reading its entries and not
    // from the integrity check.
    BinaryInfo info = pinnedPlain(QStringLiteral("/deno.zip"), archive);
    info.type = BinaryType::deno;
    info.isArchive = true;
    info.archiveEntryName = QStringLiteral("deno");
    server_.addBody(QStringLiteral("/deno.zip"), archive);

    const auto events = install(info);

    expectOutcome(events, c.error);
    EXPECT_FALSE(QFileInfo(QDir(installDir_).filePath(QStringLiteral("deno"))).exists());
    // exists() follows links and is false for one whose target is missing, so a link left in place
    // needs this second question.
    EXPECT_FALSE(QFileInfo(QDir(installDir_).filePath(QStringLiteral("deno"))).isSymLink());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
  }
}

TEST_F(BinaryDownloaderTest, AHostileOneFolderBuildLeavesNoBuildAndNoPointer) {
  // The first two entries form a valid build, so the refusal has to undo whatever was already
  // unpacked. The third goes into _internal and then up two levels, which ends one above the build
  // folder.
  const QByteArray archive = dlZipOf({{QStringLiteral("yt-dlp_linux"), dlProgram(), {}},
                                      {QStringLiteral("_internal/base_library.zip"), "PK", {}},
                                      {QStringLiteral("_internal/../../escape"), "x", {}}});
  const BinaryInfo info = *resolveBinaryInfo(BinaryType::ytDlp, sources_, {false, false}).info;
  const QString base = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/");
  server_.addBody(base + QStringLiteral("yt-dlp_linux.zip"), archive);
  server_.addBody(base + QStringLiteral("SHA2-256SUMS"), dlSha256(archive).toUtf8() + "  yt-dlp_linux.zip\n");

  const auto events = install(info);

  // Unlike for a single program taken from an archive, the refusal is reported with a text about
  // unpacking in front.
  expectOutcome(events, QStringLiteral("Could not unpack the archive: Unsafe archive entry: _internal/../../escape"));
  EXPECT_FALSE(QFileInfo::exists(bundlePointerPath(installDir_, BinaryType::ytDlp)));
  EXPECT_TRUE(QDir(bundlesPath(installDir_, BinaryType::ytDlp)).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(QStringLiteral("../escape"))));
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(BinaryDownloaderTest, AValidatorRefusalIsTheErrorAndPlacesNothing) {
  const QByteArray program = dlProgram();
  const QByteArray archive = dlZipOf({{QStringLiteral("deno"), program, {}}});
  BinaryInfo archived = pinnedPlain(QStringLiteral("/deno.zip"), archive);
  archived.type = BinaryType::deno;
  archived.isArchive = true;
  server_.addBody(QStringLiteral("/deno.zip"), archive);
  server_.addBody(QStringLiteral("/gdl"), program);
  // A plain file and a program taken from an archive must treat a refusal the same way.
  for (const BinaryInfo& info : {pinnedPlain(QStringLiteral("/gdl"), program), archived}) {
    SCOPED_TRACE(info.url.toStdString());
    QStringList seen;
    // The path is taken by value, so the coroutine holds its own copy. `seen` is captured by
    // reference and outlives the call, because install() waits for the end.
    const auto validator = [&seen](QString path) -> QCoro::Task<std::optional<QString>> {
      seen.append(path);
      co_return QStringLiteral("the program does not run here");
    };

    const auto events = install(info, validator);

    expectOutcome(events, QStringLiteral("the program does not run here"));
    // The validator is asked once, about a candidate file that must be gone afterwards.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(seen[0]));
    // Uses the executable name of each type, since the loop installs two different tools.
    EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(binaryExecutableName(info.type))));
    EXPECT_TRUE(leftovers().isEmpty());
  }
}

TEST_F(BinaryDownloaderTest, FfmpegComesWithItsProbeCompanion) {
  // The padding is the same in both, so only the start line shows which program ended up under
  // which name.
  const QByteArray ffmpeg = dlProgram("#!/bin/sh # ffmpeg");
  const QByteArray ffprobe = dlProgram("#!/bin/sh # ffprobe");
  // The program lies in a folder inside the zip, while the release names its entry just "ffmpeg";
  // it has to be found all the same.
  const QByteArray ffmpegZip = dlZipOf({{QStringLiteral("build/ffmpeg"), ffmpeg, {}}});
  const QByteArray ffprobeZip = dlZipOf({{QStringLiteral("ffprobe"), ffprobe, {}}});
  PinnedToolRelease release;
  release.version = QStringLiteral("7.1");
  release.url = server_.url(QStringLiteral("/ffmpeg.zip"));
  release.sha256 = dlSha256(ffmpegZip);
  release.isArchive = true;
  release.archiveEntryName = QStringLiteral("ffmpeg");
  release.ffprobeUrl = server_.url(QStringLiteral("/ffprobe.zip"));
  // Upper case on purpose: a pinned digest is compared without regard to case.
  release.ffprobeSha256 = dlSha256(ffprobeZip).toUpper();
  sources_.ffmpeg = release;
  server_.addBody(QStringLiteral("/ffmpeg.zip"), ffmpegZip);
  server_.addBody(QStringLiteral("/ffprobe.zip"), ffprobeZip);
  // An older probe is already installed, so placing the new one has to replace an existing file.
  temp_.writeFile(QStringLiteral("tools/bin/ffprobe"), "old probe");

  const auto events = install(*resolveBinaryInfo(BinaryType::ffmpeg, sources_, {}).info);

  expectOutcome(events, std::nullopt);
  EXPECT_EQ(dlFileBytes(QDir(installDir_).filePath(QStringLiteral("ffmpeg"))), ffmpeg);
  EXPECT_EQ(dlFileBytes(QDir(installDir_).filePath(QStringLiteral("ffprobe"))), ffprobe);
  EXPECT_TRUE(QFileInfo(QDir(installDir_).filePath(QStringLiteral("ffprobe"))).isExecutable());
  // No backup of the replaced probe may remain once the install has succeeded.
  EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(QStringLiteral("ffprobe.bak"))));
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

TEST_F(BinaryDownloaderTest, AFfmpegReleaseWithoutProbeProvenanceFails) {
  const QByteArray ffmpegZip = dlZipOf({{QStringLiteral("ffmpeg"), dlProgram(), {}}});
  // Only the ffmpeg archive is described here, with no URL or digest for the probe, so the install
  // must end in an error although the archive itself is valid.
  BinaryInfo info = pinnedPlain(QStringLiteral("/ffmpeg.zip"), ffmpegZip);
  info.type = BinaryType::ffmpeg;
  info.isArchive = true;
  server_.addBody(QStringLiteral("/ffmpeg.zip"), ffmpegZip);

  const auto events = install(info);

  expectOutcome(events, QStringLiteral("FFprobe companion provenance is missing for the selected FFmpeg release."));
  EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(QStringLiteral("ffprobe"))));
}

TEST_F(BinaryDownloaderTest, CancellingStopsTheEventsAndKeepsThePartialFile) {
  const QByteArray program = dlProgram();
  const BinaryInfo info = pinnedPlain(QStringLiteral("/slow"), program);
  server_.addBody(QStringLiteral("/slow"), program);
  HttpBehavior stalling;
  stalling.body = program;
  // Sends 100000 bytes and then waits 30 seconds, so the download cannot complete before the
  // watcher cancels it.
  stalling.stall = HttpStall{100000, milliseconds(30000)};
  queueForGet(QStringLiteral("/slow"), stalling);
  CancellationSignal cancel;
  std::optional<size_t> cancelledAt;
  std::vector<BinaryDownloadProgress> seen;

  // The signal is passed on by value, so its copies have to share one state for cancel() here to
  // reach the running download.
  const auto events = install(info, {}, cancel, [&](const BinaryDownloadProgress& event) {
    seen.push_back(event);
    // Waits for the first event with bytes received, so that there is something to keep, and
    // cancels only once.
    if (!cancelledAt && event.status == BinaryDownloadStatus::downloading && event.received > 0) {
      cancelledAt = seen.size();
      cancel.cancel();
    }
  });

  ASSERT_TRUE(cancelledAt.has_value());
  // The event that triggered the cancel is the last one; neither an error nor a completion
  // follows, which is why expectOutcome is not used here.
  EXPECT_EQ(events.size(), *cancelledAt);
  // Only some bytes are required, as the amount written by then depends on how the chunks arrive.
  EXPECT_GT(QFileInfo(partialOf(info)).size(), 0);
  EXPECT_FALSE(QFileInfo::exists(QDir(installDir_).filePath(QStringLiteral("gallery-dl"))));
}

TEST(BinaryDownloaderReasonTest, AFailureBecomesOneBoundedLine) {
  QString longText;
  for (int i = 0; i < 30; ++i) longText += QStringLiteral("line %1 .\r\n").arg(i % 10);
  longText = longText.left(300);
  ASSERT_EQ(longText.size(), 300);
  const QString bounded = BinaryDownloader::boundedReason(longText);
  // With every line break turned into one space the text still has 269 characters, so it is cut to
  // 220, the three dots included.
  EXPECT_EQ(bounded.size(), 220);
  EXPECT_TRUE(bounded.endsWith(QStringLiteral("...")));
  EXPECT_FALSE(bounded.contains(u'\n') || bounded.contains(u'\r'));
  EXPECT_TRUE(bounded.startsWith(QStringLiteral("line 0 . line 1 .")));

  // Text made only of white space leaves nothing to show and gets a fixed replacement.
  EXPECT_EQ(BinaryDownloader::boundedReason(QStringLiteral("  \r\n ")), QStringLiteral("unknown error"));
  // A run of line breaks becomes one space, and the ends are trimmed.
  EXPECT_EQ(BinaryDownloader::boundedReason(QStringLiteral(" a\r\n\r\nb ")), QStringLiteral("a b"));
  // Exactly 220 characters is still within the limit, so nothing is cut and no dots are added.
  EXPECT_EQ(BinaryDownloader::boundedReason(QString(220, u'x')), QString(220, u'x'));
}

}  // namespace
}  // namespace app::core
