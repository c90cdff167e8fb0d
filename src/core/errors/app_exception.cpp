/*
 * Implements the five application exception cases and the helpers that turn an error into text for
 * the user. Each constructor fills its fields and then stores its text form for what(), while
 * equality and hash work on the concrete type and the fields. A start refused during an update
 * travels as a download exception with a marker in its data, which isHeldForUpdate looks for.
 * readableMessage goes from the known types to the general text form, which it strips of its
 * technical prefix.
 */
#include "core/errors/app_exception.h"

#include "core/errors/process_exceptions.h"
#include "core/l10n/localization_layer.h"

#include <QtCore/QRegularExpression>

#include <typeinfo>

namespace app::core {

namespace {

// An absent value prints as "null", the same as a present text "null", so the text form cannot
// tell the two apart; equals can, because it compares the optionals.
QString optionalText(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }
QString optionalText(const std::optional<int>& value) { return value ? QString::number(*value) : QStringLiteral("null"); }

// Starts each hash with the concrete type, so that two cases with the same message and empty
// fields tend to hash apart. The standard lets hash_code() change between runs of the program, so
// these hashes must not be stored.
template <typename Case>
std::size_t caseSeed() {
  return typeid(Case).hash_code();
}

// Whitespace as ECMAScript's \s knows it, which is wider than PCRE2's ASCII \s.
#define APP_JS_SPACE "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"

// Matches "Exception: " as well as "FooException(bar): ", because the word before "Exception" may
// be empty and the bracketed part is optional. The trailing blanks belong to the match and go with
// it. The pattern is built once, on the first call.
const QRegularExpression& exceptionPrefix() {
  // Also "<Word>Exception(<kind>):", the form of the engines' classified failures.
  static const QRegularExpression pattern(
      QStringLiteral("^[A-Za-z0-9_]*Exception(?:\\([A-Za-z0-9_]*\\))?:" APP_JS_SPACE "*"));
  return pattern;
}

#undef APP_JS_SPACE

}  // namespace

// The factories only forward to the public constructors, so both ways of creating a case give
// equal objects.
NetworkException AppException::network(QString message, std::optional<int> statusCode, AnyValue data) {
  return NetworkException(std::move(message), statusCode, std::move(data));
}
DownloadException AppException::download(QString message, std::optional<QString> url, AnyValue data) {
  return DownloadException(std::move(message), std::move(url), std::move(data));
}
StorageException AppException::storage(QString message, std::optional<QString> path, AnyValue data) {
  return StorageException(std::move(message), std::move(path), std::move(data));
}
PermissionException AppException::permission(QString message, std::optional<QString> resource) {
  return PermissionException(std::move(message), std::move(resource));
}
ValidationException AppException::validation(QString message, std::optional<TextMap> errors) {
  return ValidationException(std::move(message), std::move(errors));
}

// network

NetworkException::NetworkException(QString message, std::optional<int> statusCode, AnyValue data)
    : AppException(Kind::network, std::move(message)), statusCode_(statusCode), data_(std::move(data)) {
  // Has to run in the body, after the fields are set, since toString() reads them. The parameters
  // have been moved from by then. A virtual call in a constructor reaches this class's own
  // toString().
  setWhat(toString());
}
QString NetworkException::typeName() const { return QStringLiteral("NetworkException"); }
// A message "Timeout" with status 504 and no data gives "AppException.network(message: Timeout,
// statusCode: 504, data: null)".
QString NetworkException::toString() const {
  return QLatin1String("AppException.network(message: ") + message() + QLatin1String(", statusCode: ") +
         optionalText(statusCode_) + QLatin1String(", data: ") + data_.toString() + QLatin1Char(')');
}
// The class is final, so the cast succeeds for this case alone, and a download exception with the
// same message is unequal. Data is compared deeply through AnyValue.
bool NetworkException::equals(const Exception& other) const {
  const auto* that = dynamic_cast<const NetworkException*>(&other);
  return that && that->message() == message() && that->statusCode_ == statusCode_ && that->data_ == data_;
}
// Mixes in the same fields that equals compares; a field added to one has to be added to the
// other, or equal exceptions could hash differently.
std::size_t NetworkException::hash() const {
  std::size_t seed = hashCombine(caseSeed<NetworkException>(), qHash(message()));
  seed = hashCombine(seed, hashOf(statusCode_));
  return hashCombine(seed, data_.hash());
}
// Copies the concrete type, so nothing is sliced when the caller only knows the Exception base.
// List or map data is shared with the copy, not duplicated.
ExceptionPtr NetworkException::clone() const { return std::make_shared<const NetworkException>(*this); }

// download

DownloadException::DownloadException(QString message, std::optional<QString> url, AnyValue data)
    : AppException(Kind::download, std::move(message)), url_(std::move(url)), data_(std::move(data)) {
  setWhat(toString());
}
QString DownloadException::typeName() const { return QStringLiteral("DownloadException"); }
QString DownloadException::toString() const {
  return QLatin1String("AppException.download(message: ") + message() + QLatin1String(", url: ") + optionalText(url_) +
         QLatin1String(", data: ") + data_.toString() + QLatin1Char(')');
}
// An absent url and an empty one are different values here, as the optionals are compared.
bool DownloadException::equals(const Exception& other) const {
  const auto* that = dynamic_cast<const DownloadException*>(&other);
  return that && that->message() == message() && that->url_ == url_ && that->data_ == data_;
}
std::size_t DownloadException::hash() const {
  std::size_t seed = hashCombine(caseSeed<DownloadException>(), qHash(message()));
  seed = hashCombine(seed, hashOf(url_));
  return hashCombine(seed, data_.hash());
}
ExceptionPtr DownloadException::clone() const { return std::make_shared<const DownloadException>(*this); }

// storage

StorageException::StorageException(QString message, std::optional<QString> path, AnyValue data)
    : AppException(Kind::storage, std::move(message)), path_(std::move(path)), data_(std::move(data)) {
  setWhat(toString());
}
QString StorageException::typeName() const { return QStringLiteral("StorageException"); }
QString StorageException::toString() const {
  return QLatin1String("AppException.storage(message: ") + message() + QLatin1String(", path: ") + optionalText(path_) +
         QLatin1String(", data: ") + data_.toString() + QLatin1Char(')');
}
bool StorageException::equals(const Exception& other) const {
  const auto* that = dynamic_cast<const StorageException*>(&other);
  return that && that->message() == message() && that->path_ == path_ && that->data_ == data_;
}
std::size_t StorageException::hash() const {
  std::size_t seed = hashCombine(caseSeed<StorageException>(), qHash(message()));
  seed = hashCombine(seed, hashOf(path_));
  return hashCombine(seed, data_.hash());
}
ExceptionPtr StorageException::clone() const { return std::make_shared<const StorageException>(*this); }

// permission

PermissionException::PermissionException(QString message, std::optional<QString> resource)
    : AppException(Kind::permission, std::move(message)), resource_(std::move(resource)) {
  setWhat(toString());
}
QString PermissionException::typeName() const { return QStringLiteral("PermissionException"); }
QString PermissionException::toString() const {
  return QLatin1String("AppException.permission(message: ") + message() + QLatin1String(", resource: ") +
         optionalText(resource_) + QLatin1Char(')');
}
// This case has no data payload, so message and resource decide alone.
bool PermissionException::equals(const Exception& other) const {
  const auto* that = dynamic_cast<const PermissionException*>(&other);
  return that && that->message() == message() && that->resource_ == resource_;
}
std::size_t PermissionException::hash() const {
  return hashCombine(hashCombine(caseSeed<PermissionException>(), qHash(message())), hashOf(resource_));
}
ExceptionPtr PermissionException::clone() const { return std::make_shared<const PermissionException>(*this); }

// validation

ValidationException::ValidationException(QString message, std::optional<TextMap> errors)
    : AppException(Kind::validation, std::move(message)), errors_(std::move(errors)) {
  setWhat(toString());
}
QString ValidationException::typeName() const { return QStringLiteral("ValidationException"); }
// Lists the errors in the order they were inserted, and prints "null" when no map was given; an
// empty map prints as "{}".
QString ValidationException::toString() const {
  return QLatin1String("AppException.validation(message: ") + message() + QLatin1String(", errors: ") +
         (errors_ ? errors_->toString() : QStringLiteral("null")) + QLatin1Char(')');
}
// The order of the errors does not count: {a: x, b: y} equals {b: y, a: x}, although their text
// forms differ.
bool ValidationException::equals(const Exception& other) const {
  const auto* that = dynamic_cast<const ValidationException*>(&other);
  return that && that->message() == message() && that->errors_ == errors_;
}
std::size_t ValidationException::hash() const {
  return hashCombine(hashCombine(caseSeed<ValidationException>(), qHash(message())), hashOf(errors_));
}
ExceptionPtr ValidationException::clone() const { return std::make_shared<const ValidationException>(*this); }

// helpers

DownloadException heldForUpdate() {
  // The message is translated and so varies with the language; the fixed marker in the data is
  // what isHeldForUpdate can recognise. There is no url.
  return AppException::download(app::l10n::translate(QStringLiteral("downloads.startHeldForUpdate")), std::nullopt,
                                AnyValue(QString::fromLatin1(kHeldForUpdateMarker)));
}

bool isHeldForUpdate(const Exception& error) {
  const auto* download = dynamic_cast<const DownloadException*>(&error);
  if (!download) return false;
  // Null when the data is absent or is not text, which then counts as not held.
  const QString* marker = download->data().asString();
  return marker && *marker == QLatin1String(kHeldForUpdateMarker);
}

// A null pointer is simply not held.
bool isHeldForUpdate(const ExceptionPtr& error) { return error && isHeldForUpdate(*error); }

QString readableMessage(const Exception& error) {
  // Must come before the general path: the text form of these cases starts with
  // "AppException.network(" or the like, which the prefix pattern does not match, so the user
  // would see all the fields.
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  // Uses the same translation as heldForUpdate(), so the user reads one message whichever of the
  // two errors arrives.
  if (dynamic_cast<const ProcessWorkAdmissionClosed*>(&error)) {
    return app::l10n::translate(QStringLiteral("downloads.startHeldForUpdate"));
  }
  if (const auto* launch = dynamic_cast<const ProcessLaunchException*>(&error)) return launch->message();

  QString text = error.toString();
  // "Exception: disk full" becomes "disk full". Text without such a prefix stays as it is.
  const QRegularExpressionMatch prefix = exceptionPrefix().match(text);
  if (prefix.hasMatch()) text.remove(0, prefix.capturedLength());
  // Checked after the prefix is gone: an unknown thrown object arrives from exceptionFromCurrent
  // as "Exception: Instance of 'unknown'", and only the stripped text starts with these words. The
  // user gets the general message instead.
  if (text.startsWith(QLatin1String("Instance of"))) {
    return app::l10n::translate(QStringLiteral("errors.unexpectedError"));
  }
  return text;
}

QString readableMessage(const ExceptionPtr& error) {
  if (!error) return app::l10n::translate(QStringLiteral("errors.unexpectedError"));
  return readableMessage(*error);
}

}  // namespace app::core
