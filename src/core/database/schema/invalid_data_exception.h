#pragma once

// The refusal of a typed write whose values fail the table's integrity check. Nothing reaches the
// database when it is raised.

#include "core/database/schema/table_info.h"
#include "core/errors/exception.h"

#include <QtCore/QString>

namespace app::database {

class InvalidDataException final : public core::Exception {
public:
  // `insertableText` is the text form of the row or companion that was to be written.
  InvalidDataException(const QString& insertableText, ValidationResults results);

  // "Sorry, <insertable> cannot be used for that because: \n" and one line per failing column:
  // "• <field>: <reason>\n".
  const QString& message() const { return message_; }
  const ValidationResults& results() const { return results_; }

  QString typeName() const override;
  // "InvalidDataException: <message>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

private:
  QString message_;
  ValidationResults results_;
};

}  // namespace app::database
