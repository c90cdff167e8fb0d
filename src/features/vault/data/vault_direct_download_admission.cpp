/*
 * Decides whether a download may write to its destination, by matching the path against capacity
 * reservations. A destination outside the vault inbox needs no reservation and must not carry a
 * direct-download one; a destination inside needs a direct-download token still in the reserved
 * phase, and a path that the resolver accepts for that reservation's id. One check runs on a
 * reservation id that has no download attached yet, the other looks the token up by download id.
 * Refusals are validation failures with a code, while repository and resolver failures pass
 * through unchanged.
 */
#include "features/vault/data/vault_direct_download_admission.h"

#include "core/errors/app_exception.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/public/domain/vault_download_destination.h"

#include <QCoro/QCoroTask>

namespace app::vault {

using core::Result;

namespace {

Result<void> admissionRefusal(const char* code) {
  return Result<void>::failure(core::AppException::validation(QString::fromLatin1(code)));
}

// False for an absent token, so callers may dereference the token once this has returned true.
bool isReservedDirect(const std::optional<VaultCapacityToken>& token) {
  return token && token->kind == VaultReservationKind::directDownload && token->phase == VaultReservationPhase::reserved;
}

}  // namespace

// An empty factory falls back to the app support paths. The factory is kept rather than a
// resolver, so each validation resolves the paths anew.
VaultDirectDownloadAdmission::VaultDirectDownloadAdmission(VaultCapacityRepository& capacity, ResolverFactory resolver)
    : capacity_(capacity), resolver_(resolver ? std::move(resolver) : ResolverFactory(&VaultPathResolver::forAppSupport)) {}

QCoro::Task<Result<void>> VaultDirectDownloadAdmission::validate(std::optional<QString> reservationId, QString destination) {
  const VaultPathResolver paths = resolver_();
  if (!VaultDownloadDestination::isInboxPath(destination, paths.inboxDir())) {
    if (reservationId) co_return admissionRefusal("vault_reservation_destination_mismatch");
    co_return Result<void>::success();
  }
  if (!reservationId) co_return admissionRefusal("vault_reservation_required");
  auto token = co_await capacity_.tokenById(*reservationId);
  if (token.isFailure()) co_return Result<void>::failure(token.exceptionOrNull());
  // A token that already has a download id is refused, so a reservation bound to one download
  // cannot admit a second.
  if (!isReservedDirect(token.dataOrThrow()) || token.dataOrThrow()->downloadId) co_return admissionRefusal("vault_reservation_invalid");
  auto secure = paths.isSecureReservationInboxPath(destination, *reservationId);
  if (secure.isFailure()) co_return Result<void>::failure(secure.exceptionOrNull());
  if (!secure.dataOrThrow()) co_return admissionRefusal("vault_reservation_path_invalid");
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> VaultDirectDownloadAdmission::validateBound(qint64 downloadId, QString destination) {
  const VaultPathResolver paths = resolver_();
  const bool inInbox = VaultDownloadDestination::isInboxPath(destination, paths.inboxDir());
  auto token = co_await capacity_.tokenForDownload(downloadId);
  if (token.isFailure()) co_return Result<void>::failure(token.exceptionOrNull());
  const auto& bound = token.dataOrThrow();
  if (!inInbox) {
    // Only the kind counts here, whatever the phase: a download with no token, or with one of
    // another kind, may write outside the inbox.
    if (bound && bound->kind == VaultReservationKind::directDownload) co_return admissionRefusal("vault_reservation_destination_mismatch");
    co_return Result<void>::success();
  }
  if (!isReservedDirect(bound)) co_return admissionRefusal("vault_reservation_invalid");
  auto secure = paths.isSecureReservationInboxPath(destination, bound->reservationId);
  if (secure.isFailure()) co_return Result<void>::failure(secure.exceptionOrNull());
  if (!secure.dataOrThrow()) co_return admissionRefusal("vault_reservation_invalid");
  co_return Result<void>::success();
}

QCoro::Task<Result<bool>> VaultDirectDownloadAdmission::hasDirectBinding(qint64 downloadId) {
  auto token = co_await capacity_.tokenForDownload(downloadId);
  if (token.isFailure()) co_return Result<bool>::failure(token.exceptionOrNull());
  const auto& bound = token.dataOrThrow();
  // True in any phase, unlike the inbox checks, which also require the reserved phase.
  co_return Result<bool>::success(bound && bound->kind == VaultReservationKind::directDownload);
}

}  // namespace app::vault
