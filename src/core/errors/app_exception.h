#pragma once

// The application exception family: five immutable cases with value equality, hashes and fixed
// text forms, plus the helpers that turn any error into the text a screen shows.

#include "core/errors/any_value.h"
#include "core/errors/exception.h"

#include <QtCore/QString>

#include <cstddef>
#include <optional>

namespace app::core {

class NetworkException;
class DownloadException;
class StorageException;
class PermissionException;
class ValidationException;

class AppException : public Exception {
public:
  enum class Kind { network, download, storage, permission, validation };

  // The five constructors. Optional fields are absent by default.
  static NetworkException network(QString message, std::optional<int> statusCode = std::nullopt, AnyValue data = {});
  static DownloadException download(QString message, std::optional<QString> url = std::nullopt, AnyValue data = {});
  static StorageException storage(QString message, std::optional<QString> path = std::nullopt, AnyValue data = {});
  static PermissionException permission(QString message, std::optional<QString> resource = std::nullopt);
  static ValidationException validation(QString message, std::optional<TextMap> errors = std::nullopt);

  Kind kind() const { return kind_; }
  const QString& message() const { return message_; }

protected:
  AppException(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {}
  AppException(const AppException&) = default;
  AppException& operator=(const AppException&) = default;

private:
  Kind kind_;
  QString message_;
};

class NetworkException final : public AppException {
public:
  explicit NetworkException(QString message, std::optional<int> statusCode = std::nullopt, AnyValue data = {});
  // The response status when a server answered.
  const std::optional<int>& statusCode() const { return statusCode_; }
  const AnyValue& data() const { return data_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

private:
  std::optional<int> statusCode_;
  AnyValue data_;
};

class DownloadException final : public AppException {
public:
  explicit DownloadException(QString message, std::optional<QString> url = std::nullopt, AnyValue data = {});
  const std::optional<QString>& url() const { return url_; }
  const AnyValue& data() const { return data_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

private:
  std::optional<QString> url_;
  AnyValue data_;
};

class StorageException final : public AppException {
public:
  explicit StorageException(QString message, std::optional<QString> path = std::nullopt, AnyValue data = {});
  // The file or folder concerned.
  const std::optional<QString>& path() const { return path_; }
  const AnyValue& data() const { return data_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

private:
  std::optional<QString> path_;
  AnyValue data_;
};

class PermissionException final : public AppException {
public:
  explicit PermissionException(QString message, std::optional<QString> resource = std::nullopt);
  const std::optional<QString>& resource() const { return resource_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

private:
  std::optional<QString> resource_;
};

class ValidationException final : public AppException {
public:
  explicit ValidationException(QString message, std::optional<TextMap> errors = std::nullopt);
  // Field name -> problem; read-only, absent when none was given.
  const std::optional<TextMap>& errors() const { return errors_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

private:
  std::optional<TextMap> errors_;
};

// Data of the download exception that marks a start refused while an application update installs.
inline constexpr char kHeldForUpdateMarker[] = "process_work_admission_closed_for_update";

// A download exception with the localized "downloads.startHeldForUpdate" text and the marker data.
DownloadException heldForUpdate();

// True only for a DownloadException whose data is the marker text.
bool isHeldForUpdate(const Exception& error);
bool isHeldForUpdate(const ExceptionPtr& error);

// The text to show the user for any error. Never fails.
QString readableMessage(const Exception& error);
QString readableMessage(const ExceptionPtr& error);

}  // namespace app::core
