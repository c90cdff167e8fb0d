/*
 * Checks the vault's path rules against a real temporary directory: how ids become paths, which
 * paths count as inside a reservation, and how deletion copes with links, absent folders and
 * entries that cannot be removed. The fixture builds a new resolver for each call, so the disk is
 * what carries state from one step to the next. The tests arrange files or links under Vault, call
 * the resolver, then look at its result, at the disk or at both. Several start without
 * ensureLayout and so cover the absent folder; creating the layout in the fixture would take that
 * away.
 */
#include "features/vault/data/vault_path_resolver.h"

#include "core/files/file_system_exception.h"
#include "features/vault/public/domain/vault_error.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace app::vault {
namespace {

// Both ids are well-formed version 4 UUIDs, the 4 opening the third group and a or 9 the fourth.
// The id table below changes one of those digits at a time, so a replacement has to keep the form.
constexpr const char* kReservation = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kSibling = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Error codes are compared after scrubVaultError, so the expectations pin the code that comes out
// of the scrubbing and not the raw exception.
QString codeOf(const core::ExceptionPtr& error) { return scrubVaultError(error).code(); }

class VaultPathResolverTest : public testing::TempDirTest {
 protected:
  VaultPathResolver resolver() const { return VaultPathResolver(tempDir().filePath(QStringLiteral("Vault"))); }
  // Computes the path without creating the folder, which the tests rely on when they check that it
  // is absent or put a link in its place. A malformed id throws here.
  QString reserved(const char* id = kReservation) const {
    return resolver().reservationInboxDir(QString::fromLatin1(id)).dataOrThrow();
  }
};

TEST_F(VaultPathResolverTest, LayoutIsCreatedOwnerOnlyAndLeftAlone) {
  ASSERT_TRUE(resolver().ensureLayout().isSuccess());
  for (const QString& dir : {resolver().root(), resolver().objectsDir(), resolver().tmpDir(), resolver().inboxDir()}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.toLocal8Bit().constData(), &info), 0) << dir.toStdString();
    // The mask keeps the nine permission bits and drops the file type that st_mode also carries.
    // 0700 means no access for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir.toStdString();
  }
  tempDir().writeFile(QStringLiteral("Vault/objects/a.vlt"), "x");
  // A second call has to succeed on folders that already exist and keep their content, so the
  // layout can be ensured repeatedly.
  ASSERT_TRUE(resolver().ensureLayout().isSuccess());
  EXPECT_TRUE(QFileInfo::exists(resolver().objectsDir() + QStringLiteral("/a.vlt")));
}

TEST_F(VaultPathResolverTest, ALayoutFolderThatIsAFileFails) {
  // A plain file takes the name that the tmp folder needs. The layout has to fail then, and not
  // accept the entry merely because something exists there.
  tempDir().writeFile(QStringLiteral("Vault/tmp"), "x");
  EXPECT_EQ(codeOf(resolver().ensureLayout().exceptionOrNull()), QStringLiteral("io_error_20"));
}

// Each row gives an id and whether it may name an object and a reservation. Object ids take up to
// 128 characters, so 128 passes and 129 does not, and an underscore may appear but not come first.
// Reservation ids are stricter: turning 469f into 669f or a165 into c165 leaves a usable object id
// but no reservation. The rows with a trailing newline matter because a pattern ending in $ can
// match just before one.
TEST_F(VaultPathResolverTest, IdsNeverLeaveTheirFolder) {
  const struct {
    QString id;
    bool object;
    bool reservation;
  } cases[] = {
      {QStringLiteral("abc-DEF_9"), true, false},
      {QString(128, QLatin1Char('a')), true, false},
      {QString(129, QLatin1Char('a')), false, false},
      {QStringLiteral("a/b"), false, false},
      {QStringLiteral(".."), false, false},
      {QStringLiteral("_a"), false, false},
      {QStringLiteral("a\n"), false, false},
      {QStringLiteral(""), false, false},
      {QString::fromLatin1(kReservation), true, true},
      {QString::fromLatin1(kReservation).toUpper(), true, true},
      {QStringLiteral("0f8fad5b-d9cb-669f-a165-70867728950e"), true, false},
      {QStringLiteral("0f8fad5b-d9cb-469f-c165-70867728950e"), true, false},
      {QString::fromLatin1(kReservation) + QStringLiteral("\n"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    EXPECT_EQ(VaultPathResolver::isValidObjectId(c.id), c.object);
    const auto object = resolver().objectFile(c.id);
    EXPECT_EQ(object.isSuccess(), c.object);
    if (!c.object) EXPECT_EQ(codeOf(object.exceptionOrNull()), QStringLiteral("invalid_vault_object_id"));
    const auto inbox = resolver().reservationInboxDir(c.id);
    EXPECT_EQ(inbox.isSuccess(), c.reservation);
    if (c.reservation) {
      // The folder keeps the id's own spelling: the upper-case row expects an upper-case folder
      // name, not a normalised one.
      EXPECT_EQ(inbox.dataOrThrow(), resolver().inboxDir() + QLatin1Char('/') + c.id);
    } else {
      EXPECT_EQ(codeOf(inbox.exceptionOrNull()), QStringLiteral("invalid_vault_reservation_id"));
      // With a malformed id both containment checks answer false, even for a path in the inbox.
      // The secure one does so as a successful result; were it a failure, dataOrThrow would throw
      // here.
      EXPECT_FALSE(resolver().isReservationInboxPath(resolver().inboxDir() + QStringLiteral("/x"), c.id));
      EXPECT_FALSE(resolver().isSecureReservationInboxPath(resolver().inboxDir(), c.id).dataOrThrow());
    }
  }
}

// Nothing is created on disk in this test, so the answers come from the path text alone.
TEST_F(VaultPathResolverTest, LexicalReservationTest) {
  const QString id = QString::fromLatin1(kReservation);
  EXPECT_TRUE(resolver().isReservationInboxPath(reserved(), id));
  EXPECT_TRUE(resolver().isReservationInboxPath(reserved() + QStringLiteral("/a/b.mp4"), id));
  EXPECT_FALSE(resolver().isReservationInboxPath(resolver().inboxDir(), id));
  // The text begins with the reserved folder but resolves to its sibling: inbox/0f8f…/../7c9e…
  // becomes inbox/7c9e…. A bare prefix comparison would accept it.
  EXPECT_FALSE(resolver().isReservationInboxPath(reserved() + QStringLiteral("/../") + QLatin1String(kSibling), id));
}

TEST_F(VaultPathResolverTest, SecureTestFollowsLinksAndRefusesOddEntries) {
  const QString id = QString::fromLatin1(kReservation);
  ASSERT_TRUE(resolver().ensureLayout().isSuccess());
  // Not created yet: the inbox itself is the nearest existing ancestor.
  EXPECT_TRUE(resolver().isSecureReservationInboxPath(reserved() + QStringLiteral("/f.mp4"), id).dataOrThrow());

  ASSERT_TRUE(QDir().mkpath(reserved()));
  ASSERT_TRUE(QDir().mkpath(reserved(kSibling)));
  ASSERT_TRUE(QDir().mkpath(tempDir().filePath(QStringLiteral("outside"))));
  tempDir().writeFile(QStringLiteral("outside/secret"), "s");
  tempDir().writeFile(QStringLiteral("Vault/inbox/") + QLatin1String(kReservation) + QStringLiteral("/f.mp4"), "m");
  EXPECT_TRUE(resolver().isSecureReservationInboxPath(reserved() + QStringLiteral("/f.mp4"), id).dataOrThrow());

  // An ASSERT inside a lambda leaves only the lambda, so a link that fails is reported while the
  // test runs on.
  const auto link = [&](const QString& target, const QString& name) {
    ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), (reserved() + QLatin1Char('/') + name).toLocal8Bit().constData()), 0);
  };
  link(tempDir().filePath(QStringLiteral("outside")), QStringLiteral("out"));
  link(tempDir().filePath(QStringLiteral("outside/secret")), QStringLiteral("outfile"));
  link(reserved(kSibling), QStringLiteral("sibling"));
  // Nothing named nowhere is ever created. symlink does not check its target, so the call succeeds
  // and leaves a link that leads nowhere.
  link(tempDir().filePath(QStringLiteral("nowhere")), QStringLiteral("dangling"));
  link(reserved() + QStringLiteral("/f.mp4"), QStringLiteral("inner"));
  tempDir().writeFile(QStringLiteral("Vault/inbox/") + QLatin1String(kSibling) + QStringLiteral("/g.mp4"), "g");
  link(reserved(kSibling) + QStringLiteral("/g.mp4"), QStringLiteral("siblingfile"));
  ASSERT_EQ(::mkfifo((reserved() + QStringLiteral("/fifo")).toLocal8Bit().constData(), 0600), 0);

  // The verdict follows where a path really ends up. For out/new.mp4 the nearest existing part is
  // a link to the outside, so it is refused although the file does not exist; new/deeper.mp4 falls
  // back to the reserved folder and passes. A link may stay if its target is in the same
  // reservation, as inner shows, while a fifo is refused even though it lies inside.
  const struct {
    const char* name;
    bool secure;
  } cases[] = {
      {"out", false}, {"out/new.mp4", false}, {"outfile", false}, {"sibling", false}, {"sibling/new.mp4", false}, {"siblingfile", false},
      {"dangling", false}, {"dangling/x", false}, {"fifo", false}, {"inner", true}, {"new/deeper.mp4", true},
  };
  for (const auto& c : cases) {
    const auto secure = resolver().isSecureReservationInboxPath(reserved() + QLatin1Char('/') + QLatin1String(c.name), id);
    ASSERT_TRUE(secure.isSuccess()) << c.name;
    EXPECT_EQ(secure.dataOrThrow(), c.secure) << c.name;
  }
}

TEST_F(VaultPathResolverTest, AReservedFolderThatLinksOutsideIsRefused) {
  const QString id = QString::fromLatin1(kReservation);
  ASSERT_TRUE(resolver().ensureLayout().isSuccess());
  ASSERT_TRUE(QDir().mkpath(tempDir().filePath(QStringLiteral("outside"))));
  // Here the reserved folder is itself the link. ensureLayout has made its parent, and the name
  // must still be free or symlink fails.
  ASSERT_EQ(::symlink(tempDir().filePath(QStringLiteral("outside")).toLocal8Bit().constData(), reserved().toLocal8Bit().constData()), 0);
  EXPECT_FALSE(resolver().isSecureReservationInboxPath(reserved() + QStringLiteral("/f.mp4"), id).dataOrThrow());
  // Deleting the reservation removes the link, never what it points at.
  tempDir().writeFile(QStringLiteral("outside/keep"), "k");
  EXPECT_TRUE(resolver().deleteReservationInbox(id).dataOrThrow());
  EXPECT_TRUE(QFileInfo::exists(tempDir().filePath(QStringLiteral("outside/keep"))));
}

TEST_F(VaultPathResolverTest, DeleteReservationInbox) {
  const QString id = QString::fromLatin1(kReservation);
  // No vault exists yet, and deleting an absent reservation still answers true, so the call can be
  // repeated.
  EXPECT_TRUE(resolver().deleteReservationInbox(id).dataOrThrow());
  tempDir().writeFile(QStringLiteral("Vault/inbox/") + id + QStringLiteral("/a/b.part"), "x");
  EXPECT_TRUE(resolver().deleteReservationInbox(id).dataOrThrow());
  EXPECT_FALSE(QFileInfo::exists(reserved()));
  // Joined to the inbox path, this id would name the vault root, so it has to be refused as an id.
  EXPECT_EQ(codeOf(resolver().deleteReservationInbox(QStringLiteral("..")).exceptionOrNull()),
            QStringLiteral("invalid_vault_reservation_id"));
}

// Entries of a folder the test has made read-only cannot be deleted (unless run as root).
bool canDeleteFromReadOnlyFolders() { return ::geteuid() == 0; }

TEST_F(VaultPathResolverTest, SweepTmpCountsWhatWent) {
  // An absent tmp folder counts as nothing swept, not as a failure.
  EXPECT_EQ(resolver().sweepTmp().dataOrThrow(), 0);
  tempDir().writeFile(QStringLiteral("Vault/tmp/a.vlt.tmp"), "a");
  tempDir().writeFile(QStringLiteral("Vault/tmp/b.vlt.tmp"), "b");
  tempDir().writeFile(QStringLiteral("Vault/tmp/stuck/c"), "c");
  if (!canDeleteFromReadOnlyFolders()) {
    // Without write permission on stuck, the file c cannot be unlinked and the folder stays, so
    // only a and b count. The mode is put back afterwards so that the folder can be deleted again.
    ASSERT_EQ(::chmod(resolver().tmpDir().toLocal8Bit().append("/stuck").constData(), 0500), 0);
    EXPECT_EQ(resolver().sweepTmp().dataOrThrow(), 2);
    ::chmod(resolver().tmpDir().toLocal8Bit().append("/stuck").constData(), 0700);
  } else {
    // The folder stuck and its file add one to the count between them: three, not four.
    EXPECT_EQ(resolver().sweepTmp().dataOrThrow(), 3);
  }
}

TEST_F(VaultPathResolverTest, ResetMarkerAndPayload) {
  EXPECT_FALSE(resolver().isResetPending());
  ASSERT_TRUE(resolver().markResetPending().isSuccess());
  EXPECT_TRUE(resolver().isResetPending());
  QFile marker(resolver().resetPendingMarker());
  ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
  EXPECT_EQ(marker.readAll(), QByteArray("v1"));

  tempDir().writeFile(QStringLiteral("Vault/inbox/r/a"), "a");
  tempDir().writeFile(QStringLiteral("Vault/tmp/b.vlt.tmp"), "b");
  tempDir().writeFile(QStringLiteral("Vault/objects/c.vlt"), "c");
  tempDir().writeFile(QStringLiteral("Vault/keystore.json"), "{}");
  ASSERT_TRUE(resolver().deletePayloadForReset().isSuccess());
  for (const QString& dir : {resolver().inboxDir(), resolver().tmpDir(), resolver().objectsDir()}) {
    EXPECT_TRUE(QDir(dir).isEmpty()) << dir.toStdString();
  }
  // Deleting the payload empties the three folders but must spare the keystore, which lies beside
  // them in the root.
  EXPECT_TRUE(QFileInfo::exists(resolver().keystoreFile()));
  ASSERT_TRUE(resolver().clearResetPending().isSuccess());
  EXPECT_FALSE(resolver().isResetPending());
  // Clearing a marker that is already gone succeeds, so this step can be repeated too.
  EXPECT_TRUE(resolver().clearResetPending().isSuccess());
}

TEST_F(VaultPathResolverTest, PayloadDeletionGoesOnPastAnEntryThatResists) {
  if (canDeleteFromReadOnlyFolders()) GTEST_SKIP() << "root deletes from read-only folders";
  tempDir().writeFile(QStringLiteral("Vault/objects/stuck/c.vlt"), "c");
  tempDir().writeFile(QStringLiteral("Vault/objects/d.vlt"), "d");
  tempDir().writeFile(QStringLiteral("Vault/inbox/r/a"), "a");
  tempDir().writeFile(QStringLiteral("Vault/tmp/b.vlt.tmp"), "b");
  const QByteArray stuck = resolver().objectsDir().toLocal8Bit() + "/stuck";
  ASSERT_EQ(::chmod(stuck.constData(), 0500), 0);
  // The result is kept and the mode restored before the first assertion, since a failing ASSERT
  // returns at once and would leave the folder locked.
  const auto deleted = resolver().deletePayloadForReset();
  ::chmod(stuck.constData(), 0700);
  ASSERT_TRUE(deleted.isFailure());
  const auto* files = dynamic_cast<const core::FileSystemException*>(deleted.exceptionOrNull().get());
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->message(), QStringLiteral("vault_reset_cleanup_incomplete"));
  EXPECT_TRUE(QDir(resolver().inboxDir()).isEmpty());
  EXPECT_TRUE(QDir(resolver().tmpDir()).isEmpty());
  // d.vlt shares its folder with the entry that resists, so the deletion has to go on within that
  // folder as well as to the other two.
  EXPECT_FALSE(QFileInfo::exists(resolver().objectsDir() + QStringLiteral("/d.vlt")));
}

TEST_F(VaultPathResolverTest, MarkResetPendingCreatesTheRoot) {
  ASSERT_FALSE(QFileInfo::exists(resolver().root()));
  // The marker can be written with no layout in place, because marking creates the root itself.
  ASSERT_TRUE(resolver().markResetPending().isSuccess());
  EXPECT_TRUE(QFileInfo(resolver().root()).isDir());
}

}  // namespace
}  // namespace app::vault
