/*
 * Turns static table descriptions into SQL text, column descriptors, write checks and typed reads.
 * A TableInfo points at its TableSpec and fills a cache of descriptors as they are asked for, so
 * the spec must outlive both the table and its descriptors. Before a write, validateColumns()
 * compares a column map with the spec and collects failures instead of stopping at the first. For
 * reading, a RowReader finds a column, converts its stored value and remembers the first problem,
 * which surfaces only when finish() is called after the reads.
 */
#include "core/database/schema/table_info.h"

#include "core/database/database_errors.h"
#include "core/errors/text_form.h"

namespace app::database {

namespace {

QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// Writes a value as SQL source for a DEFAULT clause. Quotes inside text are doubled, so it's
// becomes 'it''s', and the bytes 01 FF become X'01ff'.
QString sqlLiteral(const SqlValue& value) {
  switch (value.type()) {
    case SqlValue::Type::null:
      return QStringLiteral("NULL");
    case SqlValue::Type::integer:
      return QString::number(*value.integer());
    case SqlValue::Type::real:
      return core::textOf(*value.real());
    case SqlValue::Type::text: {
      QString text = *value.text();
      text.replace(QLatin1Char('\''), QLatin1String("''"));
      return QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    case SqlValue::Type::blob:
      return QStringLiteral("X'") + QString::fromLatin1(value.blob()->toHex()) + QLatin1Char('\'');
  }
  return QStringLiteral("NULL");
}

}  // namespace

QString ColumnDefault::sql() const {
  // strftime gives text, so the cast is what makes the default an integer like the stored
  // date-times. SQLite accepts an expression as a default only inside parentheses.
  if (kind == Kind::currentTime) return QStringLiteral("(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))");
  return sqlLiteral(constant);
}

bool TableSpec::hasAutoIncrement() const {
  for (const ColumnSpec& column : columns) {
    if (column.autoIncrement) return true;
  }
  return false;
}

bool TableSpec::hasImplicitRowId() const {
  // The size test comes first, so front() is not called on an empty key. A table without a key,
  // with a composite key or with a single text key yields true.
  return !(primaryKey.size() == 1 && columns.at(primaryKey.front()).type == ColumnType::integer);
}

GeneratedColumn::GeneratedColumn(const ColumnSpec& spec, QString tableName)
    : spec_(&spec), tableName_(std::move(tableName)) {}

QString GeneratedColumn::escapedName() const { return quoted(spec_->name); }

QString GeneratedColumn::qualifiedName() const { return quoted(tableName_) + QLatin1Char('.') + quoted(spec_->name); }

QString GeneratedColumn::definition() const {
  QString text = escapedName() + QLatin1Char(' ') + sqlTypeName(spec_->type);
  text += spec_->nullable ? QLatin1String(" NULL") : QLatin1String(" NOT NULL");
  if (spec_->defaultValue) text += QLatin1String(" DEFAULT ") + spec_->defaultValue->sql();
  // The constraint is appended verbatim. For an auto-increment column it is the only place the
  // PRIMARY KEY can come from, because createStatement() then writes no table-level key.
  if (spec_->constraint) text += QLatin1Char(' ') + *spec_->constraint;
  return text;
}

std::optional<QString> ValidationResults::messageFor(const QString& field) const {
  for (const ValidationFailure& failure : failures_) {
    if (failure.field == field) return failure.message;
  }
  return std::nullopt;
}

QString ValidationResults::toString() const {
  QString text = QStringLiteral("ValidationResults(");
  bool first = true;
  for (const ValidationFailure& failure : failures_) {
    if (!first) text += QLatin1String(", ");
    first = false;
    text += failure.field + QLatin1String(": ") + failure.message;
  }
  return text + QLatin1Char(')');
}

// Starts with one empty slot per column; column() fills them later.
TableInfo::TableInfo(const TableSpec& spec, DatabaseBase* database, std::optional<QString> alias)
    : spec_(&spec), database_(database), alias_(std::move(alias)), columns_(spec.columns.size()) {}

TableInfo::~TableInfo() = default;
// Descriptors live on the heap, so pointers to them given out earlier stay valid when the table
// object is moved.
TableInfo::TableInfo(TableInfo&&) noexcept = default;
TableInfo& TableInfo::operator=(TableInfo&&) noexcept = default;

const GeneratedColumn& TableInfo::column(std::size_t index) const {
  // The slots are mutable so that this const method can fill them. Repeated calls return the same
  // object, and at() throws for an index beyond the columns.
  std::unique_ptr<GeneratedColumn>& slot = columns_.at(index);
  if (!slot) slot = std::make_unique<GeneratedColumn>(spec_->columns.at(index), aliasedName());
  return *slot;
}

std::vector<const GeneratedColumn*> TableInfo::columns() const {
  std::vector<const GeneratedColumn*> all;
  all.reserve(spec_->columns.size());
  for (std::size_t i = 0; i < spec_->columns.size(); ++i) all.push_back(&column(i));
  return all;
}

const GeneratedColumn* TableInfo::columnNamed(const QString& name) const {
  for (std::size_t i = 0; i < spec_->columns.size(); ++i) {
    if (spec_->columns[i].name == name) return &column(i);
  }
  return nullptr;
}

std::vector<const GeneratedColumn*> TableInfo::primaryKey() const {
  std::vector<const GeneratedColumn*> key;
  for (std::size_t index : spec_->primaryKey) key.push_back(&column(index));
  return key;
}

std::vector<std::vector<const GeneratedColumn*>> TableInfo::uniqueKeys() const {
  std::vector<std::vector<const GeneratedColumn*>> keys;
  for (const auto& indexes : spec_->uniqueKeys) {
    std::vector<const GeneratedColumn*> key;
    for (std::size_t index : indexes) key.push_back(&column(index));
    keys.push_back(std::move(key));
  }
  return keys;
}

QString TableInfo::createStatement() const {
  QStringList parts;
  // Temporary descriptors are built with the SQL name instead of taking the cached ones, which may
  // carry an alias.
  for (const ColumnSpec& spec : spec_->columns) parts.append(GeneratedColumn(spec, spec_->name).definition());
  auto columnList = [this](const std::vector<std::size_t>& indexes) {
    QStringList names;
    for (std::size_t index : indexes) names.append(quoted(spec_->columns.at(index).name));
    return names.join(QLatin1String(", "));
  };
  // An auto-increment column declares the key in its own definition, and SQLite rejects a table
  // with two PRIMARY KEY clauses.
  if (!spec_->primaryKey.empty() && !spec_->hasAutoIncrement()) {
    parts.append(QLatin1String("PRIMARY KEY (") + columnList(spec_->primaryKey) + QLatin1Char(')'));
  }
  for (const auto& key : spec_->uniqueKeys)
    parts.append(QLatin1String("UNIQUE (") + columnList(key) + QLatin1Char(')'));
  for (const QString& constraint : spec_->customConstraints) parts.append(constraint);
  return QLatin1String("CREATE TABLE IF NOT EXISTS ") + quoted(spec_->name) + QLatin1String(" (") +
         parts.join(QLatin1String(", ")) + QLatin1String(");");
}

ValidationResults TableInfo::validateColumns(const ColumnMap& columns, bool isInserting) const {
  ValidationResults results;
  for (const ColumnSpec& column : spec_->columns) {
    if (const BoundColumn* bound = columns.find(column.name)) {
      // A column gets at most one failure: a present null is reported here and not also as
      // missing. An update may leave out required columns, since absence is tested only when
      // inserting.
      if (bound->isNull() && !column.nullable) results.add(column.fieldName, QLatin1String(kNotNullableMessage));
    } else if (isInserting && column.requiredOnInsert) {
      results.add(column.fieldName, QLatin1String(kRequiredMessage));
    }
  }
  return results;
}

// Equality compares spec pointers while this hashes names, but tables sharing a spec share its
// name, so equal tables hash alike.
std::size_t TableInfo::hash() const { return core::hashCombine(qHash(aliasedName()), qHash(spec_->name)); }

RowReader::RowReader(const TableInfo& table, const SqlRow& row, const QString& prefix)
    : table_(table), row_(row), prefix_(prefix) {}

namespace {

// `column` is "<prefix>.<name>", or `name` without a prefix; compared without building the key.
bool namesColumn(const QString& column, const QString& prefix, const QString& name) {
  if (prefix.isEmpty()) return column == name;
  // With prefix "d" and name "title", "d.title" matches: 7 characters = 1 + 1 + 5. The length test
  // runs first and keeps at() and sliced() within the string.
  return column.size() == prefix.size() + 1 + name.size() && column.startsWith(prefix) &&
         column.at(prefix.size()) == QLatin1Char('.') && QStringView(column).sliced(prefix.size() + 1) == name;
}

}  // namespace

const SqlValue* RowReader::lookup(std::size_t column, bool nullAllowed) {
  const QString& name = table_.spec().columns.at(column).name;
  // A select of the whole table (or a join of whole tables) returns its columns in table order:
  // that place is tried before a search by name, which for wide rows cost more than converting
  // the values.
  const QStringList& columns = row_.columnNames();
  // If a join puts this table's block at position 5, reading column 0 first misses at 0, finds 5
  // by name and sets the offset to 5. Column 2 is then tried directly at 7.
  auto index = offset_ + static_cast<qsizetype>(column);
  if (index >= columns.size() || !namesColumn(columns.at(index), prefix_, name)) {
    index = columns.indexOf(prefix_.isEmpty() ? name : prefix_ + QLatin1Char('.') + name);
    if (index >= 0) offset_ = index - static_cast<qsizetype>(column);
  }
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number. A name
  // without a matching value in the row also counts as missing.
  if (index < 0 || static_cast<std::size_t>(index) >= row_.size()) {
    fail(column, QStringLiteral("is missing from the result"));
    return nullptr;
  }
  const SqlValue& stored = row_.at(static_cast<std::size_t>(index));
  // The NULL is still returned after the failure is noted; nullable() turns it into an empty
  // optional and value() into a default T, so reading can go on.
  if (stored.isNull() && !nullAllowed) fail(column, QStringLiteral("is NULL but cannot be null"));
  return &stored;
}

void RowReader::fail(std::size_t column, const QString& problem) {
  // Later problems are dropped, so the error reports the earliest one in reading order.
  if (failure_) return;
  const QString& name = table_.spec().columns.at(column).name;
  const QString key = prefix_.isEmpty() ? name : prefix_ + QLatin1Char('.') + name;
  failure_ = std::make_shared<FormatException>(
      QStringLiteral("Column \"%1\" of %2 %3").arg(key, table_.actualTableName(), problem));
}

// The unnamed pointer only selects the overload by target type; nullable() passes a null one. An
// empty result makes nullable() record a value of the wrong kind.
std::optional<QString> RowReader::convert(const SqlValue& value, QString*) {
  if (value.type() == SqlValue::Type::blob) return std::nullopt;
  return value.toText();
}

std::optional<qint64> RowReader::convert(const SqlValue& value, qint64*) { return value.toInteger(); }

std::optional<double> RowReader::convert(const SqlValue& value, double*) { return value.toReal(); }

std::optional<bool> RowReader::convert(const SqlValue& value, bool*) {
  // False only for a stored 0; any other number is true.
  if (const auto real = value.toReal()) return *real != 0.0;
  return std::nullopt;
}

std::optional<QDateTime> RowReader::convert(const SqlValue& value, QDateTime*) {
  if (const auto seconds = value.toInteger()) {
    QDateTime time = dateTimeFromUnixSeconds(*seconds);
    // Seconds too large for 64-bit milliseconds give an invalid date-time, which is reported as a
    // wrong kind of value instead of reaching the row.
    if (time.isValid()) return time;
  }
  return std::nullopt;
}

std::optional<QByteArray> RowReader::convert(const SqlValue& value, QByteArray*) {
  if (const auto blob = value.blob()) return *blob;
  // Text is accepted for a blob column as its UTF-8 bytes; numbers are refused.
  if (const auto text = value.text()) return text->toUtf8();
  return std::nullopt;
}

}  // namespace app::database
