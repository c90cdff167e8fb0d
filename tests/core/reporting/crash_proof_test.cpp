/*
 * Checks how a file left by the fatal-signal handler becomes proof that one particular session
 * crashed. The finder tests write pairs of .crash and .modules files into a temporary folder and
 * ask about a fixed session; a wrong pid, time, release or content must yield no proof. The label
 * tests exercise the steps beneath: classing paths, naming modules without their folders, choosing
 * the top images and building the signature. The coredump tests cover reading the JSON list and
 * running the program that prints it.
 */
#include "core/reporting/crash_proof.h"

#include "core/reporting/signal_crash_report.h"
#include "support/temp_dir.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace app::reporting {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kPid = 4242;
// The session under judgement is fixed, so the cases can place arming and crash times around it
// with plain offsets.
const CrashTime kSessionStart{std::chrono::seconds(1'800'000'000)};

QByteArray reportOf(qint64 pid, const QList<QByteArray>& frames = {"0x401000", "0x7f0000001234", "0x7f0000002000"}) {
  QByteArray text = "report 1\nsignal=11\ncode=1\naddress=0x10\npid=" + QByteArray::number(pid) + "\ntid=1\n";
  for (const QByteArray& frame : frames) text += "frame=" + frame + '\n';
  // The end of a mapping is exclusive: the default frame 0x7f0000002000 is the end of libapp.so's
  // range and the first byte of the next file, so it counts as the latter at offset 0.
  text += "maps\n"
          "00400000-00500000 r-xp 00000000 08:01 12 /opt/tarnu/bin/tarnu\n"
          "7f0000000000-7f0000001000 r-xp 00000000 08:01 13 /home/someone/build/lib/libapp.so\n"
          "7f0000001000-7f0000002000 r-xp 00001000 08:01 13 /home/someone/build/lib/libapp.so\n"
          "7f0000002000-7f0000003000 r-xp 00000000 08:01 14 /home/someone/Downloads/secret-plugin.bin\n"
          "end\n";
  return text;
}

class CrashProofFinderTest : public ::testing::Test {
 protected:
  QString folder() const { return dir_.path(); }

  // A report file armed `armedBefore` ahead of the session start, last written at `crashed`.
  void write(CrashTime armed, qint64 namePid, const QByteArray& bytes, CrashTime crashed,
             const QByteArray& moduleMap = "release 1.2.0 7\n0x0 - [main]\n") {
    // Both files share a stem made of the arming time and the pid, which ties a module map to its
    // report.
    const QString stem = QStringLiteral("%1-%2").arg(armed.time_since_epoch().count()).arg(namePid);
    const QString path = QDir(folder()).filePath(stem + QStringLiteral(".crash"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QFile modules(QDir(folder()).filePath(stem + QStringLiteral(".modules")));
    ASSERT_TRUE(modules.open(QIODevice::WriteOnly));
    modules.write(moduleMap);
    modules.close();
    const qint64 secs = std::chrono::duration_cast<std::chrono::seconds>(crashed.time_since_epoch()).count();
    const struct timeval times[2] = {{secs, 0}, {secs, 0}};
    // Set after the file is closed, because writing would move the modification time again. The
    // finder takes this time as the moment of the crash, here in whole seconds.
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
  }

  std::optional<NativeCrashProof> find(std::optional<CrashProofRelease> release = CrashProofRelease{"1.2.0", "7"}) const {
    // The first argument is the start of the next session, so a crash has to fall within the hour
    // after kSessionStart to belong to this one.
    return LinuxCrashProofFinder(folder(), QStringLiteral("tarnu")).find(kSessionStart + 1h, kPid, kSessionStart, release);
  }

  testing::TempDir dir_;
};

TEST_F(CrashProofFinderTest, TheSessionsReportBecomesAProofWithLabelsInPlaceOfPaths) {
  write(kSessionStart - 2s, kPid, reportOf(kPid), kSessionStart + 10min);
  const std::optional<NativeCrashProof> proof = find();
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->source, QStringLiteral("linux_signal"));
  EXPECT_EQ(proof->crashedAt, kSessionStart + 10min);
  EXPECT_EQ(proof->exceptionLabel, QStringLiteral("SIGSEGV(SEGV_MAPERR)"));
  EXPECT_EQ(proof->description, QStringLiteral("SIGSEGV(SEGV_MAPERR) at 0x10"));
  // 0x401000 lies 0x1000 above the program's base 0x400000, and 0x7f0000001234 lies 0x1234 above
  // the first mapping of libapp.so. The third file keeps its offset but loses its name, which is
  // no known kind of module.
  EXPECT_EQ(proof->frames, (QStringList{"tarnu+0x1000", "libapp.so+0x1234", "<other>+0x0"}));
  EXPECT_EQ(proof->topImages, (QStringList{"tarnu", "libapp.so", "<other>"}));
  EXPECT_EQ(proof->nativeSignature(), QStringLiteral("SIGSEGV(SEGV_MAPERR):tarnu/libapp.so/<other>"));
  EXPECT_FALSE(proof->stackTrace().contains(QStringLiteral("someone")));
  // Compared as an ordered list, so the order of the pairs counts as well as their values.
  const QList<QPair<QString, QString>> metadata{{"signal", "11"}, {"signal_code", "1"}, {"proc_path_class", "system"}};
  EXPECT_EQ(proof->metadata, metadata);
}

// Both times are offsets from the session start: armedBefore counts backwards, so a negative value
// means armed after it, and crashedAfter counts forwards. namePid goes into the file name,
// innerPid into the report text.
struct MismatchCase {
  const char* name;
  std::chrono::microseconds armedBefore;
  qint64 namePid;
  qint64 innerPid;
  std::chrono::seconds crashedAfter;
  QByteArray moduleMap;
};

TEST_F(CrashProofFinderTest, ReportsOfOtherSessionsPidsAndBuildsAreNeverItsProof) {
  // Each row departs from a report that would be accepted. Arming 61 seconds ahead is too early,
  // while other tests here accept 2 and 7 seconds; a crash at 2h is past the next session's start
  // at 1h.
  const MismatchCase cases[] = {
      {"another pid in the name", 2s, kPid + 1, kPid + 1, 10s, "release 1.2.0 7\n"},
      {"another pid inside", 2s, kPid, kPid + 1, 10s, "release 1.2.0 7\n"},
      {"armed long before the session", 61s, kPid, kPid, 10s, "release 1.2.0 7\n"},
      // The pid came back in a session after the one judged.
      {"a later session of the same pid", -std::chrono::microseconds(2h), kPid, kPid, 3h, "release 1.2.0 7\n"},
      {"written before the session began", 5s, kPid, kPid, -2s, "release 1.2.0 7\n"},
      {"written after the next session began", 2s, kPid, kPid, 2h, "release 1.2.0 7\n"},
      {"another build", 2s, kPid, kPid, 10s, "release 1.2.0 8\n"},
      {"another version", 2s, kPid, kPid, 10s, "release 1.3.0 7\n"},
  };
  for (const MismatchCase& one : cases) {
    SCOPED_TRACE(one.name);
    // A file left from the previous row could decide this one. The call removes the folder itself
    // too, so it has to be made again.
    QDir(folder()).removeRecursively();
    QDir().mkpath(folder());
    write(kSessionStart - one.armedBefore, one.namePid, reportOf(one.innerPid), kSessionStart + one.crashedAfter, one.moduleMap);
    EXPECT_FALSE(find().has_value());
  }
  // A map without its release line, as an older host wrote it, does not refuse the report.
  QDir(folder()).removeRecursively();
  QDir().mkpath(folder());
  write(kSessionStart - 2s, kPid, reportOf(kPid), kSessionStart + 10s, "0x0 - [main]\n");
  EXPECT_TRUE(find().has_value());
}

TEST_F(CrashProofFinderTest, EmptyGarbledAndLinkedFilesAreSkippedAndTheSearchGoesOn) {
  // The arming times step back a second or more per file, which gives each its own name under the
  // same pid and leaves all of them in the folder together.
  write(kSessionStart - 3s, kPid, QByteArray(), kSessionStart + 10s);
  write(kSessionStart - 4s, kPid, QByteArray(8192, '\xfe'), kSessionStart + 10s);
  write(kSessionStart - 5s, kPid, QByteArray(kMaxSignalReportBytes + 1, 'a'), kSessionStart + 10s);
  // A link to a real report elsewhere is not followed.
  testing::TempDir elsewhere;
  QFile target(elsewhere.filePath(QStringLiteral("report")));
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.write(reportOf(kPid));
  target.close();
  const qint64 linkMicros = (kSessionStart - 6s).time_since_epoch().count();
  // The name has the right form and the target holds a matching report, so being a link is what
  // rules it out.
  ASSERT_TRUE(QFile::link(target.fileName(), QDir(folder()).filePath(QStringLiteral("%1-%2.crash").arg(linkMicros).arg(kPid))));
  EXPECT_FALSE(find().has_value());

  // Ten thousand frames: 64 lines.
  QList<QByteArray> many;
  // The addresses climb one byte at a time from 0x7f0000001000, so after 4096 of them they leave
  // libapp.so for the next file. The first 64 end at 0x7f000000103f, which is why a single image
  // remains.
  for (int i = 0; i < 10000; ++i) many.append("0x" + QByteArray::number(0x7f0000001000 + i, 16));
  // The refused files are still there, so the finder has to pass them to reach this one.
  write(kSessionStart - 7s, kPid, reportOf(kPid, many), kSessionStart + 10s);
  const std::optional<NativeCrashProof> proof = find();
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->frames.size(), 64);
  EXPECT_EQ(proof->topImages, QStringList{QStringLiteral("libapp.so")});
}

TEST(CrashProofLabelsTest, PathsBecomeClassesAndModuleLabels) {
  // The AppImage path also contains /usr/bin and the local install contains /opt, so such a part
  // inside a path is not enough to make it "system".
  const std::pair<const char*, const char*> classes[] = {
      {"", "unknown"},
      {"  ", "unknown"},
      {"/usr/bin/tarnu", "system"},
      {"/opt/tarnu/bin/tarnu", "system"},
      {"/home/ann/.local/opt/tarnu/bin/tarnu", "user_local"},
      {"/tmp/.mount_tarnuX1/usr/bin/tarnu", "appimage"},
      {"/app/bin/tarnu", "flatpak"},
      {"/home/ann/src/tarnu/build/test/bin/tarnu", "build_tree"},
      {"/home/ann/tarnu", "other"},
  };
  for (const auto& [path, expected] : classes) EXPECT_EQ(procPathClass(QString::fromUtf8(path)), QString::fromUtf8(expected)) << path;

  // A library name, the program's own name or python3 is kept; other names could reveal what a
  // user has on disk and become <other>. A space is enough to refuse a name that ends in .so.
  const std::pair<const char*, const char*> labels[] = {
      {"/home/ann/build/lib/libapp.so", "libapp.so"},
      {"/usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2", "libQt6Core.so.6.4.2"},
      {"/home/ann/bin/tarnu", "tarnu"},
      {"/usr/bin/python3", "python3"},
      {"/home/ann/Downloads/ann-taxes.pdf", "<other>"},
      {"/home/ann/notes", "<other>"},
      {"/home/ann/My Lib.so", "<other>"},
      {"", "???"},
  };
  for (const auto& [path, expected] : labels) {
    EXPECT_EQ(crashModuleLabel(QString::fromUtf8(path), QStringLiteral("tarnu")), QString::fromUtf8(expected)) << path;
  }
  // The repeated A, the unknown mark and the empty name are passed over; C is the third distinct
  // image, so D is left out.
  EXPECT_EQ(firstDistinctImages({"A", "A", "???", "", "B", "C", "D"}), (QStringList{"A", "B", "C"}));
}

TEST(CrashProofLabelsTest, TheCRuntimeThatRaisedTheSignalIsNotItsOwner) {
  const QByteArray maps = "maps\n"
                          "7f0000000000-7f0000001000 r-xp 00000000 08:01 1 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                          "7f0000001000-7f0000002000 r-xp 00000000 08:01 2 /opt/tarnu/lib/libapp.so\n"
                          "end\n";
  const QByteArray head = "report 1\nsignal=6\ncode=-6\npid=1\n";
  // The first three frames lie in libc and the fourth in libapp.so. The libc frames are skipped
  // when the top images are chosen but stay in the list of frames.
  std::optional<SignalCrashReport> aborted = parseSignalCrashReport(
      head + "frame=0x7f0000000010\nframe=0x7f0000000020\nframe=0x7f0000000030\nframe=0x7f0000001040\n" + maps);
  ASSERT_TRUE(aborted.has_value());
  const NativeCrashProof proof = crashProofOf(*aborted, CrashTime{}, QStringLiteral("tarnu"));
  EXPECT_EQ(proof.topImages, QStringList{QStringLiteral("libapp.so")});
  EXPECT_EQ(proof.frames.front(), QStringLiteral("libc.so.6+0x10"));
  // With libc frames alone there is nothing to move on to, so libc itself is named and the list is
  // not left empty.
  std::optional<SignalCrashReport> inside =
      parseSignalCrashReport(head + "frame=0x7f0000000010\nframe=0x7f0000000020\n" + maps);
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(crashProofOf(*inside, CrashTime{}, QStringLiteral("tarnu")).topImages, QStringList{QStringLiteral("libc.so.6")});
}

TEST(CrashProofLabelsTest, TheSignatureIsCutAndAProcessSentSignalNamesNoAddress) {
  NativeCrashProof proof;
  proof.exceptionLabel = QString(600, QLatin1Char('x'));
  // A label of 600 characters is cut to 500, so a long label cannot make the signature grow
  // without limit.
  EXPECT_EQ(proof.nativeSignature().size(), 500);
  EXPECT_EQ(proof.stackTrace(), QStringLiteral("No frames"));
  // The code -6 marks a signal sent by a thread and not raised by a memory access, so the address
  // 0x0 means nothing and the description adds no "at" part.
  std::optional<SignalCrashReport> report =
      parseSignalCrashReport("report 1\nsignal=6\ncode=-6\naddress=0x0\npid=1\ntid=1\nend\n");
  ASSERT_TRUE(report.has_value());
  const NativeCrashProof sent = crashProofOf(*report, CrashTime{}, QStringLiteral("tarnu"));
  EXPECT_EQ(sent.exceptionLabel, QStringLiteral("SIGABRT(SI_TKILL)"));
  EXPECT_EQ(sent.description, sent.exceptionLabel);
  EXPECT_TRUE(sent.frames.isEmpty());
}

TEST(CoredumpVerdictTest, OnlyAnEntryOfThePidConfirms) {
  EXPECT_EQ(coredumpVerdict(R"([{"time":1,"pid":4242,"sig":11}])", 4242), QStringLiteral("confirmed"));
  EXPECT_EQ(coredumpVerdict(R"([{"pid":4243}])", 4242), QStringLiteral("absent"));
  EXPECT_EQ(coredumpVerdict(R"([])", 4242), QStringLiteral("absent"));
  // A pid given as text does not match, and an element that is not an object is passed over
  // without an error.
  EXPECT_EQ(coredumpVerdict(R"([{"pid":"4242"}, 7])", 4242), QStringLiteral("absent"));
  // Input that is not a JSON array gives no verdict at all, which differs from "absent", where a
  // list was read and the pid was not in it.
  EXPECT_FALSE(coredumpVerdict(R"({"pid":4242})", 4242).has_value());
  EXPECT_FALSE(coredumpVerdict("not json", 4242).has_value());
}

// The system's query runs the program it finds on PATH and gives up after its limit.
TEST(CoredumpVerdictTest, TheSystemQueryAsksTheProgramOnThePathAndStopsAtItsLimit) {
  testing::TempDir bin;
  const QString script = bin.filePath(QStringLiteral("coredumpctl"));
  // Rewrites the same script with a new body, so one query object meets a different program at
  // each step.
  const auto install = [&](const QByteArray& body) {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  const QByteArray path = qgetenv("PATH");
  // The script's folder comes first and hides an installed coredumpctl; the rest of PATH stays so
  // that the script can still find sleep.
  qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
  // Prints the entry only when the first, third and fourth arguments are as expected. Otherwise
  // the script fails without output, which would read as "absent".
  install("[ \"$1 $3 $4\" = \"--json=short list 77\" ] && echo '[{\"pid\":77}]'\n");
  LinuxCrashProofFinder::CoredumpQuery query = systemCoredumpQuery();
  ASSERT_TRUE(static_cast<bool>(query));
  EXPECT_EQ(coredumpVerdict(query(77).value_or(QByteArray()), 77), QStringLiteral("confirmed"));
  // No entry: coredumpctl ends with 1 and prints nothing.
  install("exit 1\n");
  // The failed exit becomes an empty list, so the verdict is "absent", whereas the timeout below
  // gives no value.
  EXPECT_EQ(query(77), std::optional<QByteArray>("[]"));
  // With exec the sleep replaces the shell, so ending the started process ends the sleep as well.
  install("exec sleep 30\n");
  EXPECT_FALSE(query(77).has_value());
  // PATH belongs to the whole process, so the old value is put back for later tests.
  qputenv("PATH", path);
}

}  // namespace
}  // namespace app::reporting
