/*
 * An exception value for the Instagram author search whose equality, hash and copy rest on its
 * message.
 */
#include "features/tiktok/public/domain/instagram_author_search.h"

#include <QtCore/QHash>

namespace app::tiktok {

InstagramAuthorSearchException::InstagramAuthorSearchException(QString message) : message_(std::move(message)) {
  // message_ is already initialised at this point, so toString() can build the full prefixed text
  // that setWhat() receives.
  setWhat(toString());
}

QString InstagramAuthorSearchException::typeName() const { return QStringLiteral("InstagramAuthorSearchException"); }

QString InstagramAuthorSearchException::toString() const {
  return QStringLiteral("InstagramAuthorSearchException: ") + message_;
}

bool InstagramAuthorSearchException::equals(const core::Exception& other) const {
  // The pointer cast gives null for another exception type, so an equal message in a different
  // class does not compare equal.
  const auto* that = dynamic_cast<const InstagramAuthorSearchException*>(&other);
  return that != nullptr && that->message_ == message_;
}

std::size_t InstagramAuthorSearchException::hash() const { return qHash(message_); }

core::ExceptionPtr InstagramAuthorSearchException::clone() const {
  return std::make_shared<const InstagramAuthorSearchException>(*this);
}

}  // namespace app::tiktok
