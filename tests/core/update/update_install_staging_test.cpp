/*
 * Runs update staging, install location and failure classification against real folders and links
 * in a temporary directory. The base fixture builds a prefix that holds one installed tree and a
 * "current" link to it; a test then writes an archive, passes it to the staging function and
 * compares the result, the failure text and the folder listings with what stood there before. The
 * AppImage fixture adds a folder with one AppImage and points the process environment at such
 * files, so it also has to put that environment back. Failures of tree staging go through
 * classifyInstallFailure(), which gives a code or nothing.
 */
#include "core/update/update_install_staging.h"

#include "core/files/file_system_exception.h"
#include "core/update/install_tree.h"
#include "core/update/update_install_failure.h"
#include "support/await_task.h"
#include "support/update_trees.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace app::core {
namespace {

using testing::InstallTree;
using testing::TreeEntry;

// The installed tree and the staging requests share this identifier, so a tree that carries
// another one is refused for its bundle alone.
constexpr char kStagedBundle[] = "com.tarnu.app";

// Hidden and System are needed to see what staging could leave behind: names that start with a
// dot, such as ".staging-", and fifos or broken links. Sorting by name lets the result be compared
// with a literal list.
QStringList listing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A new object, and so a new pair of temporary folders, is made for each test; no test sees what
// another one staged.
class UpdateInstallStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    prefix_ = QDir(dir_.path()).filePath(QStringLiteral("opt"));
    ASSERT_TRUE(QDir().mkpath(prefix_));
    // The path is resolved only once the folder exists, because canonicalFilePath() gives an empty
    // string for a missing one. Unresolved, a temporary directory that lies behind a link would
    // make this a linked prefix, which staging refuses.
    prefix_ = QFileInfo(prefix_).canonicalFilePath();
    ASSERT_TRUE(testing::writeTreeFolder(QDir(prefix_).filePath(QStringLiteral("tarnu-1.0.0")),
                                         InstallTree::sample(kStagedBundle, QStringLiteral("1.0.0"), "old").withManifest()));
    // The target is relative, so it resolves inside the prefix, next to the link itself.
    ASSERT_EQ(::symlink("tarnu-1.0.0", QFile::encodeName(QDir(prefix_).filePath(QStringLiteral("current")))), 0);
  }

  // The folder name is derived from the version: "2.0.0" asks for "tarnu-2.0.0". A test that needs
  // another prefix or tighter limits changes the returned request.
  UpdateStagingRequest request(const QString& archive, const QString& version = QStringLiteral("2.0.0")) const {
    return {archive, prefix_, QStringLiteral("tarnu-") + version, QString::fromLatin1(kStagedBundle), version, {}};
  }
  // Each call replaces the file of the call before, so a request is good only until the next
  // archive is written. A write error is reported with EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  QString archive(const QList<TreeEntry>& entries) {
    const QString path = archives_.filePath(QStringLiteral("update.tar.zst"));
    QFile::remove(path);
    EXPECT_TRUE(testing::writeTreeArchive(path, entries));
    return path;
  }

  QTemporaryDir dir_;
  // Kept apart from dir_, because tests compare listings of the prefix and its parent, and the
  // archive must not appear there.
  QTemporaryDir archives_;
  QString prefix_;
};

TEST_F(UpdateInstallStagingTest, AnIntactTreeIsStagedBesideTheRunningCopyUnderItsFinalName) {
  const InstallTree tree = InstallTree::sample(kStagedBundle, QStringLiteral("2.0.0"), "#!/bin/sh\nexit 0\n");
  // What an earlier attempt left under the final name gives way; the running copy never does.
  ASSERT_TRUE(testing::writeTreeFolder(QDir(prefix_).filePath(QStringLiteral("tarnu-2.0.0")),
                                       {{QStringLiteral("stale"), TreeEntry::Kind::file, "x"}}));
  const Result<QString> staged = stageUpdateTreeNow(request(archive(tree.withManifest())));
  ASSERT_TRUE(staged.isSuccess()) << staged.toString().toStdString();
  EXPECT_EQ(staged.dataOrThrow(), QDir(prefix_).filePath(QStringLiteral("tarnu-2.0.0")));
  // The exact list also proves that no temporary folder stays behind in the prefix.
  EXPECT_EQ(listing(prefix_), (QStringList{QStringLiteral("current"), QStringLiteral("tarnu-1.0.0"), QStringLiteral("tarnu-2.0.0")}));
  std::string error;
  const auto manifest = install_tree::readManifest(staged.dataOrThrow().toStdString(), &error);
  ASSERT_TRUE(manifest) << error;
  // An empty text means that the tree on disk agrees with its manifest.
  EXPECT_EQ(install_tree::checkTree(staged.dataOrThrow().toStdString(), *manifest), "");
  EXPECT_TRUE(QFileInfo(staged.dataOrThrow() + QStringLiteral("/bin/app")).isExecutable());
  // Staging does not switch versions: the link must still lead to the old tree afterwards.
  EXPECT_EQ(QFileInfo(QDir(prefix_).filePath(QStringLiteral("current"))).canonicalFilePath(),
            QDir(prefix_).filePath(QStringLiteral("tarnu-1.0.0")));

  // Version 1.0.0 maps to "tarnu-1.0.0", the folder that "current" names. This name clash has to
  // end in a refusal, unlike the leftover "tarnu-2.0.0" above, which was replaced.
  const Result<QString> again = stageUpdateTreeNow(request(archive(
      InstallTree::sample(kStagedBundle, QStringLiteral("1.0.0"), "old").withManifest()), QStringLiteral("1.0.0")));
  ASSERT_TRUE(again.isFailure());
  EXPECT_EQ(classifyInstallFailure(*again.exceptionOrNull()), QStringLiteral("Update version is already installed"));
  // Counts the top-level entries; a running copy that was removed or emptied before the refusal
  // would show here.
  EXPECT_EQ(listing(QDir(prefix_).filePath(QStringLiteral("tarnu-1.0.0"))).size(), 3);
}

// Each case starts from a good tree and spoils the tree, its archive or its limits in one way. It
// must then fail for its own reason and leave the disk as it was.
TEST_F(UpdateInstallStagingTest, NothingOfAHostileOrWrongArchiveIsPublished) {
  const InstallTree good = InstallTree::sample(kStagedBundle, QStringLiteral("2.0.0"), "app");
  // Edits the entries after the manifest was made, so the manifest still describes the good tree.
  // Index 1 is bin/app and index 3 is lib/libapp.so.1, as the reasons for the changed and the
  // missing file show; another order in the sample tree would shift these cases.
  const auto with = [&good](std::function<void(QList<TreeEntry>&)> change) {
    QList<TreeEntry> entries = good.withManifest();
    change(entries);
    return entries;
  };
  // Edits the tree before the manifest is made, so the manifest agrees with the change. The
  // refusal then has to come from another check: the mode, the place a link leads to, the bundle
  // or the version.
  const auto treeOf = [](std::function<void(InstallTree&)> change) {
    InstallTree tree = InstallTree::sample(kStagedBundle, QStringLiteral("2.0.0"), "app");
    change(tree);
    return tree.withManifest();
  };
  // An empty code means that classifyInstallFailure() gives nothing for the refusal; only the text
  // in the reasons list then tells one case from another.
  struct Case {
    const char* name;
    QList<TreeEntry> entries;
    // The last two cases tighten one limit and keep the other at its normal value, so the good
    // tree can fail only on the tightened one.
    UpdateTreeLimits limits;
    std::optional<QString> code;  // the install failure code, when not "exception"
  };
  const UpdateTreeLimits normal;
  const QList<Case> cases = {
      {"dot-dot", with([](auto& e) { e.append({QStringLiteral("bin/../../escaped"), TreeEntry::Kind::file, "x"}); }), normal, {}},
      {"absolute", with([](auto& e) { e.append({QStringLiteral("/tmp/escaped"), TreeEntry::Kind::file, "x"}); }), normal, {}},
      {"link out", with([](auto& e) { e.prepend({QStringLiteral("out"), TreeEntry::Kind::link, {}, QStringLiteral("../..")}); }), normal, {}},
      {"absolute link", with([](auto& e) { e.prepend({QStringLiteral("etc"), TreeEntry::Kind::link, {}, QStringLiteral("/etc")}); }), normal, {}},
      {"write through link", with([](auto& e) {
         // The second prepend puts the link in front of the file, so "up" already exists when
         // "up/x" is reached. Its target "lib" lies inside the tree, which leaves writing through
         // the link as the only fault.
         e.prepend({QStringLiteral("up/x"), TreeEntry::Kind::file, "x"});
         e.prepend({QStringLiteral("up"), TreeEntry::Kind::link, {}, QStringLiteral("lib")});
       }), normal, {}},
      {"fifo", with([](auto& e) { e.append({QStringLiteral("pipe"), TreeEntry::Kind::fifo}); }), normal, {}},
      {"set-id", treeOf([](InstallTree& t) { t.entries[1].mode = 04755; }), normal, {}},
      {"hard link", with([](auto& e) { e.append({QStringLiteral("bin/again"), TreeEntry::Kind::hardLink, {}, QStringLiteral("bin/app")}); }), normal, {}},
      {"unlisted file", with([](auto& e) { e.append({QStringLiteral("bin/extra"), TreeEntry::Kind::file, "x"}); }), normal, {}},
      {"missing file", with([](auto& e) { e.removeAt(3); }), normal, {}},
      {"changed file", with([](auto& e) { e[1].content = "other"; }), normal, {}},
      {"chained link out", treeOf([](InstallTree& t) {
         // Read as plain text, "../here/.." seen from "lib" ends at the root of the tree and looks
         // harmless. Followed on disk, ".." is the root, "here" leads to the root again, and the
         // last ".." steps out of it. Only a check that resolves links one after another finds
         // this.
         t.entries.append({QStringLiteral("here"), TreeEntry::Kind::link, {}, QStringLiteral(".")});
         t.entries.append({QStringLiteral("lib/up"), TreeEntry::Kind::link, {}, QStringLiteral("../here/..")});
       }), normal, {}},
      {"no manifest", good.entries, normal, {}},
      {"another brand", treeOf([](InstallTree& t) { t.bundle = QStringLiteral("com.dorvick.app"); }), normal,
       QStringLiteral("Update bundle identifier does not match")},
      {"another version", treeOf([](InstallTree& t) { t.version = QStringLiteral("2.0.1"); }), normal,
       QStringLiteral("Update version does not match the offered release")},
      {"too many entries", good.withManifest(), {5, normal.maxExpandedBytes}, {}},
      {"too large", good.withManifest(), {normal.maxEntries, 12}, {}},
  };
  // Why each is refused, in the order of the cases.
  const QList<const char*> reasons = {
      "Unsafe archive entry: bin/../../escaped", "Unsafe archive entry: /tmp/escaped", "Unsafe archive entry: out",
      "Unsafe archive entry: etc", "Cannot extract through symlink", "Unsafe archive entry: pipe",
      "Unsafe archive entry: bin/app", "Unsafe archive entry: bin/again", "does not list: bin/extra",
      "missing: lib/libapp.so.1", "differs from the manifest: bin/app", "link out of the folder: lib/up",
      "install-manifest.json", "bundle identifier", "version does not match", "too many entries", "beyond its limit"};
  // The two lists are matched by position, so a case without its reason must stop the test before
  // an index runs past the end.
  ASSERT_EQ(reasons.size(), cases.size());
  // An entry such as "bin/../../escaped" would land one level above the unpacked tree, so both the
  // prefix and the folder around it are recorded.
  const QStringList before = listing(prefix_);
  const QStringList outside = listing(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateStagingRequest r = request(archive(c.entries));
    r.limits = c.limits;
    const Result<QString> staged = stageUpdateTreeNow(r);
    ASSERT_TRUE(staged.isFailure());
    EXPECT_EQ(classifyInstallFailure(*staged.exceptionOrNull()), c.code) << staged.toString().toStdString();
    // The index comes from the address of the element, which works because QList stores its
    // elements in one block and the loop variable is a reference; a copy would give a meaningless
    // offset.
    EXPECT_TRUE(staged.toString().contains(QString::fromUtf8(reasons.at(&c - cases.data()))))
        << staged.toString().toStdString();
    // Compared after every case, so a leftover is reported under the case that caused it.
    EXPECT_EQ(listing(prefix_), before);
    EXPECT_EQ(listing(dir_.path()), outside);
    // An absolute entry would land outside both recorded folders, so it is looked for by its own
    // path.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/escaped")));
  }
}

TEST_F(UpdateInstallStagingTest, APrefixReachedThroughALinkIsRefused) {
  const QString linked = QDir(dir_.path()).filePath(QStringLiteral("linked"));
  ASSERT_EQ(::symlink(QFile::encodeName(prefix_).constData(), QFile::encodeName(linked).constData()), 0);
  // The archive is a good one and the link leads to the real prefix, so only the way the prefix is
  // named can cause the refusal.
  UpdateStagingRequest r = request(archive(InstallTree::sample(kStagedBundle, QStringLiteral("2.0.0"), "app").withManifest()));
  r.prefix = linked;
  const Result<QString> staged = stageUpdateTreeNow(r);
  ASSERT_TRUE(staged.isFailure());
  EXPECT_EQ(classifyInstallFailure(*staged.exceptionOrNull()),
            QStringLiteral("Update prefix is not a writable folder of its own"));
  // The two entries are "current" and "tarnu-1.0.0": nothing was staged through the link.
  EXPECT_EQ(listing(prefix_).size(), 2);
}

TEST_F(UpdateInstallStagingTest, OnlyACopyInItsOwnLayoutCanReplaceItself) {
  const QString executable = QDir(prefix_).filePath(QStringLiteral("current/bin/app"));
  const RunningInstall own = locateRunningInstall(executable, prefix_);
  EXPECT_TRUE(own.updatable);
  EXPECT_EQ(own.where, QStringLiteral("user_prefix"));
  EXPECT_EQ(own.prefix, prefix_);
  // The path went in through "current", but the folder reported is the tree behind the link.
  EXPECT_EQ(own.folder, QDir(prefix_).filePath(QStringLiteral("tarnu-1.0.0")));
  // The executable is the same; with the parent folder as the prefix it no longer fits the layout.
  EXPECT_EQ(locateRunningInstall(executable, dir_.path()).where, QStringLiteral("other"));

  // "current" names another folder: this copy is not the one the desktop starts.
  ASSERT_TRUE(testing::writeTreeFolder(QDir(prefix_).filePath(QStringLiteral("tarnu-0.9.0")),
                                       InstallTree::sample(kStagedBundle, QStringLiteral("0.9.0"), "older").withManifest()));
  // This tree has a manifest and a fitting name; what it lacks is the link, which still names
  // 1.0.0.
  const RunningInstall stray = locateRunningInstall(QDir(prefix_).filePath(QStringLiteral("tarnu-0.9.0/bin/app")), prefix_);
  EXPECT_FALSE(stray.updatable);

  const RunningInstall system = locateRunningInstall(QStringLiteral("/usr/bin/env"), prefix_);
  EXPECT_FALSE(system.updatable);
  EXPECT_EQ(system.where, QStringLiteral("system_package"));
}

// A copy run as an AppImage: "APPIMAGE" names its file, here beside the prefix's tree whose
// executable stands for the mounted image's.
class UpdateAppImageStagingTest : public UpdateInstallStagingTest {
 protected:
  // The base set-up has to run first, since it builds the tree whose executable locate() passes
  // on.
  void SetUp() override {
    UpdateInstallStagingTest::SetUp();
    apps_ = QDir(dir_.path()).filePath(QStringLiteral("apps"));
    ASSERT_TRUE(QDir().mkpath(apps_));
    // Resolved for the same reason as the prefix: an AppImage named by a path that is not
    // canonical counts as not updatable.
    apps_ = QFileInfo(apps_).canonicalFilePath();
    appImage_ = QDir(apps_).filePath(QStringLiteral("Tarnu.AppImage"));
    write(appImage_, "#!/bin/sh\necho old\n", 0755);
    // Whether the variable was set is kept apart from its value, because an unset and an empty
    // variable both read as empty bytes.
    hadAppImage_ = qEnvironmentVariableIsSet("APPIMAGE");
    previous_ = qgetenv("APPIMAGE");
  }
  // The environment belongs to the whole process. Left set, the variable would turn the
  // "user_prefix" that another test expects for the same executable into "appimage".
  void TearDown() override {
    if (hadAppImage_)
      qputenv("APPIMAGE", previous_);
    else
      qunsetenv("APPIMAGE");
  }
  // The mode is set after the write, because the umask can narrow the mode of a new file and
  // writing can clear set-id bits. A failed ASSERT leaves only this helper, not the test that
  // called it.
  static void write(const QString& path, const QByteArray& bytes, int mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
  }
  static QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  }
  // Although const, this changes the environment of the process; the value stays until the next
  // call or TearDown().
  RunningInstall locate(const QString& appImage) const {
    qputenv("APPIMAGE", QFile::encodeName(appImage));
    return locateRunningInstall(QDir(prefix_).filePath(QStringLiteral("current/bin/app")), prefix_);
  }

  QString apps_, appImage_;
  bool hadAppImage_ = false;
  QByteArray previous_;
};

TEST_F(UpdateAppImageStagingTest, TheVerifiedFileIsStagedAsAProgramBesideTheAppImageAndNothingElseIs) {
  const QByteArray program = "#!/bin/sh\necho new\n";
  // In its case these 68 bytes come with the right checksum and stay under the cap, so the refusal
  // can rest only on what they contain.
  const QByteArray archiveBytes = QByteArray::fromHex("28b52ffd") + QByteArray(64, 'x');
  struct Case {
    const char* name;
    QByteArray bytes;
    QString sha256;
    // The trusted comment of the file's signature.
    QString comment;
    qint64 maxBytes;
    // Empty: staged.
    QString refusal;
  };
  // The first case gives the checksum in upper case and a comment without bundle or version, and
  // both are accepted; a bundle or version that is named has to match. The program is 19 bytes
  // long, so the cap of the fourth case, 18, is exceeded by one byte.
  const QList<Case> cases = {
      {"the offered file", program, sha(program).toUpper(), QStringLiteral("timestamp:1"), 1 << 20, {}},
      {"signed for this bundle and version", program, sha(program),
       QStringLiteral("timestamp:1\tbundle:") + QLatin1String(kStagedBundle) + QStringLiteral(" version:2.0.0"), 1 << 20, {}},
      {"other bytes than the offer's", program, sha("other"), {}, 1 << 20, QStringLiteral("Update file does not match its checksum")},
      {"over the cap", program, sha(program), {}, program.size() - 1, QStringLiteral("Update file expands beyond its limit")},
      {"an archive, not a program", archiveBytes, sha(archiveBytes), {}, 1 << 20, QStringLiteral("Update file is not a program")},
      {"signed for another bundle", program, sha(program), QStringLiteral("bundle:com.other.app"), 1 << 20,
       QStringLiteral("Update bundle identifier does not match")},
      {"signed for another version", program, sha(program), QStringLiteral("version:2.0.1"), 1 << 20,
       QStringLiteral("Update version does not match the offered release")},
  };
  const QString artifact = archives_.filePath(QStringLiteral("update.AppImage"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is not executable, so the 0755 expected below has to be set by staging itself.
    write(artifact, c.bytes, 0600);
    const QByteArray signature = "untrusted comment: x\nRW\ntrusted comment: " + c.comment.toUtf8() + "\nsig\n";
    const Result<QString> staged = stageUpdateAppImageNow(
        {artifact, appImage_, c.sha256, signature, QString::fromLatin1(kStagedBundle), QStringLiteral("2.0.0"), c.maxBytes});
    if (c.refusal.isEmpty()) {
      ASSERT_TRUE(staged.isSuccess()) << staged.toString().toStdString();
      const QFileInfo info(staged.dataOrThrow());
      EXPECT_EQ(info.absolutePath(), apps_);
      // The name differs from run to run, so it is checked in two parts: ".staging-" is nine
      // characters long, and what follows must be a valid nonce.
      EXPECT_TRUE(isValidUpdateNonce(info.fileName().mid(9)) && info.fileName().startsWith(QStringLiteral(".staging-")));
      QFile file(staged.dataOrThrow());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), c.bytes);
      struct stat status {};
      ASSERT_EQ(::stat(QFile::encodeName(staged.dataOrThrow()).constData(), &status), 0);
      // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0755.
      EXPECT_EQ(status.st_mode & 07777, 0755u);
      // Removed here because the listing below is shared with the refused cases and allows nothing
      // but the AppImage.
      QFile::remove(staged.dataOrThrow());
    } else {
      ASSERT_TRUE(staged.isFailure());
      EXPECT_TRUE(staged.exceptionOrNull()->toString().contains(c.refusal)) << staged.exceptionOrNull()->toString().toStdString();
    }
    // Nothing of a refused file stays; the running AppImage is untouched.
    EXPECT_EQ(listing(apps_), QStringList{QStringLiteral("Tarnu.AppImage")});
  }
}

TEST_F(UpdateAppImageStagingTest, OnlyAnAppImageNamedCanonicallyAsAPlainFileOfItsOwnCanReplaceItself) {
  const RunningInstall own = locate(appImage_);
  EXPECT_TRUE(own.updatable);
  EXPECT_EQ(own.where, QStringLiteral("appimage"));
  EXPECT_EQ(own.appImage, appImage_);
  // For an AppImage the prefix is the folder that holds the file, while the folder is still the
  // tree the executable runs from.
  EXPECT_EQ(own.prefix, apps_);
  EXPECT_EQ(own.folder, QDir(prefix_).filePath(QStringLiteral("tarnu-1.0.0")));

  const QString link = QDir(dir_.path()).filePath(QStringLiteral("Linked.AppImage"));
  ASSERT_EQ(::symlink(QFile::encodeName(appImage_).constData(), QFile::encodeName(link).constData()), 0);
  const QString setId = QDir(apps_).filePath(QStringLiteral("SetId.AppImage"));
  write(setId, "#!/bin/sh\n", 04755);
  struct Case {
    const char* name;
    QString appImage;
  };
  // The link and the dot-dot path both lead to the good AppImage, so they are refused for how they
  // name it. The set-id file is refused for its mode.
  const QList<Case> cases = {
      {"through a link", link},
      {"with a dot-dot component", apps_ + QStringLiteral("/../apps/Tarnu.AppImage")},
      {"relative", QStringLiteral("Tarnu.AppImage")},
      {"a folder", apps_},
      {"missing", apps_ + QStringLiteral("/Gone.AppImage")},
      {"with a set-id bit", setId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunningInstall refused = locate(c.appImage);
    EXPECT_FALSE(refused.updatable);
    // A refused AppImage is still reported as one; it does not fall back to "user_prefix",
    // although the executable lies in a layout that would qualify.
    EXPECT_EQ(refused.where, QStringLiteral("appimage"));
  }
}

TEST(UpdateInstallFailureTest, TheFileIsCheckedAgainAndOnlyAnUnusableOneIsDropped) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tarnu_update_2.0.0.tar.zst"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("update bytes");
  file.close();
  const QString sha = QString::fromLatin1(QCryptographicHash::hash("update bytes", QCryptographicHash::Sha256).toHex());
  struct Case {
    QString expected;
    QString path;
    std::optional<QString> code;
  };
  // Spaces, a line end and upper case around a good hash are tolerated. A hash of 63 digits or
  // none counts as not configured, which is told apart from a well-formed hash that does not match
  // and from a file that is gone.
  const QList<Case> cases = {
      {QStringLiteral(" ") + sha.toUpper() + QStringLiteral("\n"), path, std::nullopt},
      {sha.left(63), path, QStringLiteral("update_artifact_hash_not_configured")},
      {QString(), path, QStringLiteral("update_artifact_hash_not_configured")},
      {QString(64, QLatin1Char('0')), path, QStringLiteral("update_artifact_changed_after_verification")},
      {sha, path + QStringLiteral(".gone"), QStringLiteral("update_artifact_unavailable")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::awaitTask(validateUpdateArtifactIntegrity(c.expected, c.path)), c.code) << c.expected.toStdString();
  }
  EXPECT_TRUE(installFailureDropsArtifact(QStringLiteral("update_artifact_unavailable")));
  EXPECT_TRUE(installFailureDropsArtifact(QStringLiteral("update_artifact_changed_after_verification")));
  // A missing hash says nothing against the file itself, so the file is kept.
  EXPECT_FALSE(installFailureDropsArtifact(QStringLiteral("update_artifact_hash_not_configured")));
  EXPECT_FALSE(installFailureDropsArtifact(std::nullopt));
  // A state error without text gets the general code, a file system error counts as an unavailable
  // file, and a plain exception with unknown text has no code.
  EXPECT_EQ(classifyInstallFailure(UpdateInstallStateError(QString())), QStringLiteral("state_error"));
  EXPECT_EQ(classifyInstallFailure(FileSystemException(QStringLiteral("Cannot write file"))),
            QStringLiteral("update_artifact_unavailable"));
  EXPECT_EQ(classifyInstallFailure(PlainException(QStringLiteral("x"))), std::nullopt);
}

}  // namespace
}  // namespace app::core
