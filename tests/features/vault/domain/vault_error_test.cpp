/*
 * Passes errors of many kinds through scrubVaultError and compares the short code that comes out.
 * Vault errors keep their own code, file errors are reduced to their system error number, and the
 * rest fall back to a general code.
 */
#include "features/vault/public/domain/vault_error.h"

#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace app::vault {
namespace {

TEST(VaultErrorTest, EveryErrorBecomesAShortCodeWithoutItsText) {
  const core::OsError missing{QStringLiteral("No such file or directory"), ENOENT};
  const core::OsError full{QStringLiteral("No space left on device"), ENOSPC};
  struct Case {
    core::ExceptionPtr error;
    QString code;
  };
  // The messages hold paths and titles that must not reach the code. ENOENT has a name of its own,
  // another number is appended, so ENOSPC (28 on Linux) gives "io_error_28", and a file error
  // without a number gives "io_error". A StateError becomes "internal_error" even when its text
  // looks like a vault code.
  const Case cases[] = {
      {std::make_shared<VaultException>(QStringLiteral("vault_reset_in_progress")), QStringLiteral("vault_reset_in_progress")},
      {std::make_shared<VaultResetException>(QStringLiteral("vault_reset_temp_cleanup_failed")), QStringLiteral("vault_reset_temp_cleanup_failed")},
      {std::make_shared<core::FileSystemException>(QStringLiteral("open"), QStringLiteral("/home/me/Secret Movie.mp4"), missing),
       QStringLiteral("not_found")},
      {std::make_shared<core::FileSystemException>(QStringLiteral("write"), QStringLiteral("/home/me/x"), full),
       QStringLiteral("io_error_%1").arg(ENOSPC)},
      {std::make_shared<core::FileSystemException>(QStringLiteral("write"), QStringLiteral("/home/me/x")),
       QStringLiteral("io_error")},
      {std::make_shared<database::StateError>(QStringLiteral("vault_commit_reservation_missing")), QStringLiteral("internal_error")},
      {std::make_shared<database::FormatException>(QStringLiteral("bad json")), QStringLiteral("internal_error")},
      {core::AppException::download(QStringLiteral("yt-dlp failed for /home/me/Secret Movie.mp4")).clone(),
       QStringLiteral("unknown_error")},
      {nullptr, QStringLiteral("unknown_error")},
  };
  for (const Case& c : cases) {
    // The null case has no text to print, so the failure message checks the pointer first.
    EXPECT_EQ(scrubVaultError(c.error).code(), c.code) << (c.error ? c.error->toString().toStdString() : "null");
  }
  EXPECT_EQ(VaultException(QStringLiteral("not_found")).toString(), QStringLiteral("VaultException(not_found)"));
}

}  // namespace
}  // namespace app::vault
