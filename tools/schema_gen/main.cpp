// schema_gen: writes the table classes of the local database and GeneratedAppDatabase.
//
// Reads the table description (src/core/database/schema/schema.tables; its format is explained at
// the top of that file) and writes, touching each file only when its content changes:
//   <out>/database/<table>_table.h/.cpp     the companion, row and table class of one table
//   <out>/database/generated_app_database.h/.cpp
//
//   schema_gen --schema schema.tables --out <dir>
//
// What can be derived is derived here rather than described: field and class names, the CHECK
// rule of boolean columns, which columns an insert requires, the `rowid` field of companions of
// tables not keyed by one integer column, and the watched-query change rules that mirror the
// ON DELETE actions of the REFERENCES clauses.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct GenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Names the table classes already use for their own members; a column field may not take one.
const std::set<std::string> kReservedFields = {"columns",
                                               "aliasedName",
                                               "actualTableName",
                                               "alias",
                                               "attachedDatabase",
                                               "columnNamed",
                                               "primaryKey",
                                               "uniqueKeys",
                                               "customConstraints",
                                               "createStatement",
                                               "validateColumns",
                                               "map",
                                               "validateIntegrity",
                                               "createAlias",
                                               "spec",
                                               "tableSpec",
                                               "hash",
                                               "column",
                                               "toColumns",
                                               "toJson",
                                               "toString",
                                               "typeName",
                                               "insert",
                                               "copyWith",
                                               "rowid",
                                               "Row",
                                               "Companion"};

const std::set<std::string> kCppKeywords = {
    "alignas", "alignof",   "and",    "asm",     "auto",      "bool",     "break",   "case",
    "catch",   "char",      "class",  "const",   "constexpr", "continue", "default", "delete",
    "do",      "double",    "else",   "enum",    "explicit",  "export",   "extern",  "false",
    "float",   "for",       "friend", "goto",    "if",        "inline",   "int",     "long",
    "mutable", "namespace", "new",    "not",     "operator",  "or",       "private", "protected",
    "public",  "register",  "return", "short",   "signed",    "sizeof",   "static",  "struct",
    "switch",  "template",  "this",   "throw",   "true",      "try",      "typedef", "typename",
    "union",   "unsigned",  "using",  "virtual", "void",      "volatile", "while",   "xor"};

enum class Type { text, integer, real, boolean, dateTime, blob };

struct Default {
  enum class Kind { now, integer, real, text, boolean };
  Kind kind = Kind::integer;
  std::string value;  // digits, real text, unescaped text, or "0"/"1"
};

struct Column {
  std::string name;
  std::string field;
  Type type = Type::text;
  bool nullable = false;
  std::optional<Default> def;
  bool autoIncrement = false;
  std::string constraint;  // the full constraint text, empty when none
  bool required = false;
  int line = 0;
};

enum class OnDelete { cascade, setNull, restrict, none };

struct Reference {
  std::string column;
  std::string parent;
  OnDelete onDelete = OnDelete::none;
};

struct Table {
  std::string name;
  std::string rowClass;
  std::string tableClass;
  std::string companionClass;  // empty: no companion
  std::string member;
  bool copyWith = false;
  std::vector<Column> columns;
  std::vector<std::size_t> primaryKey;
  std::vector<std::vector<std::size_t>> uniqueKeys;
  std::vector<std::string> constraints;
  std::vector<Reference> references;
  bool hasRowId = false;
  int line = 0;
};

// ---- names ----

std::string camel(const std::string& snake, bool upperFirst) {
  std::string out;
  bool upper = upperFirst;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

bool isSnakeName(const std::string& text) {
  if (text.empty() || !std::islower(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
  });
}

bool isClassName(const std::string& text) {
  if (text.empty() || !std::isupper(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// ---- parsing ----

class Tokenizer {
public:
  Tokenizer(std::string line, int number) : line_(std::move(line)), number_(number) {}

  // Next token: a word, "(", ")", ",", "=", a '…' text (kept with its quotes) or a "…" text (kept
  // with its quotes); nothing at the end of the line.
  std::optional<std::string> next() {
    while (pos_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[pos_]))) ++pos_;
    if (pos_ >= line_.size()) return std::nullopt;
    const char c = line_[pos_];
    if (c == '(' || c == ')' || c == ',' || c == '=') {
      ++pos_;
      return std::string(1, c);
    }
    if (c == '"') {
      const auto end = line_.find('"', pos_ + 1);
      if (end == std::string::npos) fail("unterminated \"…\" text");
      std::string token = line_.substr(pos_, end - pos_ + 1);
      pos_ = end + 1;
      return token;
    }
    if (c == '\'') {
      std::string token = "'";
      std::size_t i = pos_ + 1;
      for (;; ++i) {
        if (i >= line_.size()) fail("unterminated '…' text");
        if (line_[i] == '\'') {
          if (i + 1 < line_.size() && line_[i + 1] == '\'') {
            token += "''";
            ++i;
            continue;
          }
          break;
        }
        token += line_[i];
      }
      pos_ = i + 1;
      return token + "'";
    }
    std::string word;
    while (pos_ < line_.size()) {
      const char d = line_[pos_];
      if (std::isspace(static_cast<unsigned char>(d)) || d == '(' || d == ')' || d == ',' || d == '=' || d == '"' ||
          d == '\'') {
        break;
      }
      word += d;
      ++pos_;
    }
    return word;
  }

  std::string expect(const char* what) {
    auto token = next();
    if (!token) fail(std::string("expected ") + what);
    return *token;
  }

  [[noreturn]] void fail(const std::string& message) const {
    throw GenError("line " + std::to_string(number_) + ": " + message);
  }

private:
  std::string line_;
  int number_;
  std::size_t pos_ = 0;
};

std::size_t columnIndex(const Table& table, const std::string& name, const Tokenizer& tokens) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == name) return i;
  }
  tokens.fail("table " + table.name + " has no column " + name);
}

std::vector<std::size_t> columnList(Tokenizer& tokens, const Table& table) {
  if (tokens.expect("(") != "(") tokens.fail("expected (");
  std::vector<std::size_t> indexes;
  for (;;) {
    const std::string name = tokens.expect("a column name");
    const std::size_t index = columnIndex(table, name, tokens);
    if (std::find(indexes.begin(), indexes.end(), index) != indexes.end()) tokens.fail("column " + name + " twice");
    indexes.push_back(index);
    const std::string separator = tokens.expect(", or )");
    if (separator == ")") break;
    if (separator != ",") tokens.fail("expected , or )");
  }
  if (tokens.next()) tokens.fail("unexpected text after the column list");
  return indexes;
}

Type parseType(const std::string& word, const Tokenizer& tokens) {
  if (word == "text") return Type::text;
  if (word == "integer") return Type::integer;
  if (word == "real") return Type::real;
  if (word == "boolean") return Type::boolean;
  if (word == "datetime") return Type::dateTime;
  if (word == "blob") return Type::blob;
  tokens.fail("unknown type " + word);
}

Default parseDefault(const std::string& token, Type type, const Tokenizer& tokens) {
  Default def;
  if (token == "now") {
    if (type != Type::dateTime) tokens.fail("only date-time columns default to now");
    def.kind = Default::Kind::now;
    return def;
  }
  if (token.front() == '\'') {
    if (type != Type::text) tokens.fail("a text default on a column that is not text");
    def.kind = Default::Kind::text;
    std::string text = token.substr(1, token.size() - 2);
    for (std::size_t at = text.find("''"); at != std::string::npos; at = text.find("''", at + 1)) text.erase(at, 1);
    def.value = text;
    return def;
  }
  if (token == "true" || token == "false") {
    if (type != Type::boolean) tokens.fail("true/false defaults belong to boolean columns");
    def.kind = Default::Kind::boolean;
    def.value = token == "true" ? "1" : "0";
    return def;
  }
  const bool digits = !token.empty() && std::all_of(token.begin() + (token[0] == '-' ? 1 : 0), token.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
  });
  if (!digits || token == "-") tokens.fail("bad default " + token);
  if (token.find('.') != std::string::npos) {
    if (type != Type::real) tokens.fail("a real default on a column that is not real");
    def.kind = Default::Kind::real;
  } else {
    if (type != Type::integer) tokens.fail("an integer default on a column that is not integer");
    def.kind = Default::Kind::integer;
  }
  def.value = token;
  return def;
}

std::optional<Reference> referenceOf(const Column& column) {
  const std::string marker = "REFERENCES ";
  const auto at = column.constraint.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream rest(column.constraint.substr(at + marker.size()));
  Reference reference;
  reference.column = column.name;
  rest >> reference.parent;
  const std::string tail = column.constraint.substr(at);
  if (tail.find("ON DELETE CASCADE") != std::string::npos) {
    reference.onDelete = OnDelete::cascade;
  } else if (tail.find("ON DELETE SET NULL") != std::string::npos) {
    reference.onDelete = OnDelete::setNull;
  } else if (tail.find("ON DELETE RESTRICT") != std::string::npos) {
    reference.onDelete = OnDelete::restrict;
  }
  return reference;
}

void finishTable(Table& table) {
  Tokenizer where("", table.line);
  if (table.columns.empty()) where.fail("table " + table.name + " has no columns");
  std::size_t autoIncrements = 0;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].autoIncrement) {
      ++autoIncrements;
      if (!table.primaryKey.empty())
        where.fail("table " + table.name + ": an auto-increment table declares no primary key");
      table.primaryKey = {i};
    }
  }
  if (autoIncrements > 1) where.fail("table " + table.name + " has two auto-increment columns");
  if (table.primaryKey.empty()) where.fail("table " + table.name + " has no primary key");

  const bool singleIntegerKey =
      table.primaryKey.size() == 1 && table.columns[table.primaryKey.front()].type == Type::integer;
  table.hasRowId = !singleIntegerKey;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    Column& column = table.columns[i];
    const bool integerKey = singleIntegerKey && table.primaryKey.front() == i;
    column.required = !column.nullable && !column.def && !column.autoIncrement && !integerKey;
    if (auto reference = referenceOf(column)) table.references.push_back(*reference);
  }
}

std::vector<Table> parse(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw GenError("cannot read " + path.string());
  std::vector<Table> tables;
  std::set<std::string> tableNames;
  std::string line;
  int number = 0;
  Table* current = nullptr;
  while (std::getline(in, line)) {
    ++number;
    // A '#' outside "…" and '…' texts starts a comment.
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (quote) {
        if (line[i] == quote) quote = 0;
      } else if (line[i] == '"' || line[i] == '\'') {
        quote = line[i];
      } else if (line[i] == '#') {
        line.erase(i);
        break;
      }
    }
    Tokenizer tokens(line, number);
    auto first = tokens.next();
    if (!first) continue;

    if (*first == "table") {
      if (current) finishTable(*current);
      Table table;
      table.line = number;
      table.name = tokens.expect("a table name");
      if (!isSnakeName(table.name)) tokens.fail("bad table name " + table.name);
      if (!tableNames.insert(table.name).second) tokens.fail("table " + table.name + " twice");
      if (tokens.expect("row") != "row") tokens.fail("expected row <RowClass>");
      table.rowClass = tokens.expect("a row class");
      if (!isClassName(table.rowClass)) tokens.fail("bad row class " + table.rowClass);
      const std::string plural = camel(table.name, true);
      table.tableClass = plural + "Table";
      table.companionClass = plural + "Companion";
      table.member = camel(table.name, false);
      while (auto flag = tokens.next()) {
        if (*flag == "no-companion") {
          table.companionClass.clear();
        } else if (*flag == "copy-with") {
          table.copyWith = true;
        } else {
          tokens.fail("unknown table flag " + *flag);
        }
      }
      if (table.copyWith && table.companionClass.empty()) tokens.fail("copy-with needs a companion");
      tables.push_back(std::move(table));
      current = &tables.back();
      continue;
    }
    if (!current) tokens.fail("text before the first table");

    if (*first == "primary") {
      if (tokens.expect("key") != "key") tokens.fail("expected primary key (...)");
      if (!current->primaryKey.empty()) tokens.fail("a second primary key");
      current->primaryKey = columnList(tokens, *current);
      continue;
    }
    if (*first == "unique") {
      current->uniqueKeys.push_back(columnList(tokens, *current));
      continue;
    }
    if (*first == "constraint") {
      const std::string text = tokens.expect("a \"…\" text");
      if (text.front() != '"') tokens.fail("expected a \"…\" text");
      current->constraints.push_back(text.substr(1, text.size() - 2));
      if (tokens.next()) tokens.fail("unexpected text after the constraint");
      continue;
    }

    Column column;
    column.line = number;
    column.name = *first;
    if (!isSnakeName(column.name)) tokens.fail("bad column name " + column.name);
    for (const Column& other : current->columns) {
      if (other.name == column.name) tokens.fail("column " + column.name + " twice");
    }
    column.field = camel(column.name, false);
    if (kReservedFields.count(column.field) || kCppKeywords.count(column.field)) {
      tokens.fail("field name " + column.field + " is taken");
    }
    std::string type = tokens.expect("a type");
    if (type.back() == '?') {
      column.nullable = true;
      type.pop_back();
    }
    column.type = parseType(type, tokens);
    std::string userConstraint;
    while (auto token = tokens.next()) {
      if (*token == "=") {
        if (column.def) tokens.fail("two defaults");
        column.def = parseDefault(tokens.expect("a default"), column.type, tokens);
      } else if (*token == "autoincrement") {
        if (column.type != Type::integer || column.nullable) tokens.fail("only a not-null integer can auto-increment");
        column.autoIncrement = true;
      } else if (token->front() == '"') {
        if (!userConstraint.empty()) tokens.fail("two constraint texts");
        userConstraint = token->substr(1, token->size() - 2);
      } else {
        tokens.fail("unexpected " + *token);
      }
    }
    if (column.autoIncrement && (column.def || !userConstraint.empty())) {
      tokens.fail("an auto-increment column takes no default or constraint");
    }
    std::vector<std::string> parts;
    if (column.autoIncrement) parts.push_back("PRIMARY KEY AUTOINCREMENT");
    if (column.type == Type::boolean) parts.push_back("CHECK (\"" + column.name + "\" IN (0, 1))");
    if (!userConstraint.empty()) parts.push_back(userConstraint);
    for (const std::string& part : parts) column.constraint += (column.constraint.empty() ? "" : " ") + part;
    current->columns.push_back(std::move(column));
  }
  if (current) finishTable(*current);
  if (tables.empty()) throw GenError("no tables in " + path.string());

  std::set<std::string> members;
  for (const Table& table : tables) {
    if (!members.insert(table.member).second) throw GenError("two tables give the member " + table.member);
    for (const Reference& reference : table.references) {
      if (!tableNames.count(reference.parent)) {
        throw GenError("table " + table.name + " refers to unknown table " + reference.parent);
      }
    }
  }
  return tables;
}

// ---- writing ----

std::string cppType(Type type) {
  switch (type) {
    case Type::text:
      return "QString";
    case Type::integer:
      return "qint64";
    case Type::real:
      return "double";
    case Type::boolean:
      return "bool";
    case Type::dateTime:
      return "QDateTime";
    case Type::blob:
      return "QByteArray";
  }
  return "QString";
}

std::string fieldType(const Column& column) {
  return column.nullable ? "std::optional<" + cppType(column.type) + ">" : cppType(column.type);
}

std::string initializer(const Column& column) {
  if (column.nullable) return "";
  switch (column.type) {
    case Type::integer:
      return " = 0";
    case Type::real:
      return " = 0.0";
    case Type::boolean:
      return " = false";
    default:
      return "";
  }
}

std::string columnTypeName(Type type) {
  switch (type) {
    case Type::text:
      return "ColumnType::text";
    case Type::integer:
      return "ColumnType::integer";
    case Type::real:
      return "ColumnType::real";
    case Type::boolean:
      return "ColumnType::boolean";
    case Type::dateTime:
      return "ColumnType::dateTime";
    case Type::blob:
      return "ColumnType::blob";
  }
  return "";
}

// A C++ string literal of UTF-8 text.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string qs(const std::string& text) { return "QStringLiteral(" + literal(text) + ")"; }

std::string defaultExpression(const Default& def) {
  switch (def.kind) {
    case Default::Kind::now:
      return "ColumnDefault::currentTime()";
    case Default::Kind::integer:
    case Default::Kind::boolean:
      return "ColumnDefault::of(SqlValue(qint64{" + def.value + "}))";
    case Default::Kind::real:
      return "ColumnDefault::of(SqlValue(" + def.value + "))";
    case Default::Kind::text:
      return "ColumnDefault::of(SqlValue(" + qs(def.value) + "))";
  }
  return "";
}

std::string headerName(const Table& table) { return table.name + "_table.h"; }

const char* kBanner = "// Generated by schema_gen from src/core/database/schema/schema.tables. Do not edit.\n";

std::string writeTableHeader(const Table& table) {
  std::ostringstream h;
  h << kBanner << "\n#pragma once\n\n"
    << "#include \"core/database/schema/column_values.h\"\n"
    << "#include \"core/database/schema/table_info.h\"\n"
    << "#include \"core/database/sql_value.h\"\n"
    << "#include \"core/errors/result.h\"\n\n"
    << "#include <QtCore/QByteArray>\n#include <QtCore/QDateTime>\n#include <QtCore/QString>\n\n"
    << "#include <nlohmann/json_fwd.hpp>\n\n#include <cstddef>\n#include <optional>\n\n"
    << "namespace app::database {\n\nclass DatabaseBase;\n\n";

  const bool companion = !table.companionClass.empty();
  if (companion) {
    h << "// Values for inserts into and updates of \"" << table.name
      << "\": each field absent, null or a value.\nstruct " << table.companionClass << " {\n";
    for (const Column& column : table.columns) h << "  Value<" << cppType(column.type) << "> " << column.field << ";\n";
    if (table.hasRowId) h << "  // SQLite's implicit row id; no writer sets it.\n  Value<qint64> rowid;\n";
    h << "\n  // The columns an insert requires, as plain values; `others` may give any further column.\n"
      << "  static " << table.companionClass << " insert(";
    bool first = true;
    for (const Column& column : table.columns) {
      if (!column.required) continue;
      h << (first ? "" : ", ") << cppType(column.type) << " " << column.field;
      first = false;
    }
    h << (first ? "" : ", ") << table.companionClass << " others = {});\n\n"
      << "  static QString typeName() { return " << qs(table.companionClass) << "; }\n"
      << "  // Exactly the present fields, in declaration order; a present null is bound as NULL.\n"
      << "  ColumnMap toColumns(bool nullToAbsent = true) const;\n"
      << "  QString toString() const;\n"
      << "  std::size_t hash() const;\n"
      << "  friend bool operator==(const " << table.companionClass << "&, const " << table.companionClass
      << "&) = default;\n};\n\n";
  }

  h << "// One row of \"" << table.name << "\".\nstruct " << table.rowClass << " {\n";
  for (const Column& column : table.columns)
    h << "  " << fieldType(column) << " " << column.field << initializer(column) << ";\n";
  h << "\n  static QString typeName() { return " << qs(table.rowClass) << "; }\n"
    << "  // Every column that cannot be null; a null nullable field only unless `nullToAbsent`.\n"
    << "  ColumnMap toColumns(bool nullToAbsent = true) const;\n"
    << "  // Field name -> JSON form, in declaration order.\n"
    << "  nlohmann::ordered_json toJson() const;\n"
    << "  QString toString() const;\n"
    << "  std::size_t hash() const;\n";
  if (table.copyWith) {
    h << "  // A copy with the present values of `changes` applied (see applyChange).\n"
      << "  " << table.rowClass << " copyWith(const " << table.companionClass << "& changes) const;\n";
  }
  h << "  friend bool operator==(const " << table.rowClass << "& lhs, const " << table.rowClass << "& rhs);\n};\n\n";

  h << "class " << table.tableClass << " final : public TableInfo {\npublic:\n"
    << "  using Row = " << table.rowClass << ";\n";
  if (companion) h << "  using Companion = " << table.companionClass << ";\n";
  h << "\n  explicit " << table.tableClass << "(DatabaseBase* database, std::optional<QString> alias = std::nullopt);\n"
    << "  static const TableSpec& tableSpec();\n\n";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    h << "  const GeneratedColumn& " << table.columns[i].field << "() const { return column(" << i << "); }\n";
  }
  h << "\n  // The row under the SQL column names, or under \"<tablePrefix>.<name>\".\n"
    << "  core::Result<" << table.rowClass << "> map(const SqlRow& row, const QString& tablePrefix = {}) const;\n"
    << "  ValidationResults validateIntegrity(const " << table.rowClass << "& row, bool isInserting = false) const;\n";
  if (companion) {
    h << "  ValidationResults validateIntegrity(const " << table.companionClass
      << "& companion, bool isInserting = false) const;\n";
  }
  h << "  // The same table under another name (\"excluded\" in upserts).\n"
    << "  " << table.tableClass << " createAlias(const QString& alias) const;\n};\n\n"
    << "}  // namespace app::database\n";
  return h.str();
}

std::string writeTableSource(const Table& table) {
  std::ostringstream c;
  const bool companion = !table.companionClass.empty();
  c << kBanner << "\n#include \"database/" << headerName(table) << "\"\n\n"
    << "#include \"core/errors/text_form.h\"\n\n#include <nlohmann/json.hpp>\n\n"
    << "namespace app::database {\n\n";

  // The description.
  c << "const TableSpec& " << table.tableClass << "::tableSpec() {\n  static const TableSpec spec = [] {\n"
    << "    TableSpec s;\n    s.name = " << qs(table.name) << ";\n    s.tableClass = " << qs(table.tableClass)
    << ";\n    s.rowClass = " << qs(table.rowClass) << ";\n";
  if (companion) c << "    s.companionClass = " << qs(table.companionClass) << ";\n";
  for (const Column& column : table.columns) {
    c << "    s.columns.push_back({" << qs(column.name) << ", " << qs(column.field) << ", "
      << columnTypeName(column.type) << ", " << (column.nullable ? "true" : "false") << ", "
      << (column.def ? defaultExpression(*column.def) : std::string("std::nullopt")) << ", "
      << (column.constraint.empty() ? std::string("std::nullopt") : qs(column.constraint)) << ", "
      << (column.autoIncrement ? "true" : "false") << ", " << (column.required ? "true" : "false") << "});\n";
  }
  auto indexList = [](const std::vector<std::size_t>& indexes) {
    std::string text = "{";
    for (std::size_t i = 0; i < indexes.size(); ++i) text += (i ? ", " : "") + std::to_string(indexes[i]);
    return text + "}";
  };
  c << "    s.primaryKey = " << indexList(table.primaryKey) << ";\n";
  for (const auto& key : table.uniqueKeys) c << "    s.uniqueKeys.push_back(" << indexList(key) << ");\n";
  for (const std::string& constraint : table.constraints)
    c << "    s.customConstraints.append(" << qs(constraint) << ");\n";
  c << "    return s;\n  }();\n  return spec;\n}\n\n";

  c << table.tableClass << "::" << table.tableClass
    << "(DatabaseBase* database, std::optional<QString> alias)\n    : TableInfo(tableSpec(), database, "
       "std::move(alias)) {}\n\n";

  c << "core::Result<" << table.rowClass << "> " << table.tableClass
    << "::map(const SqlRow& row, const QString& tablePrefix) const {\n  RowReader read(*this, row, tablePrefix);\n  "
    << table.rowClass << " result{\n";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    c << "      ." << column.field << " = read." << (column.nullable ? "nullable" : "value") << "<"
      << cppType(column.type) << ">(" << i << "),\n";
  }
  c << "  };\n  return read.finish(std::move(result));\n}\n\n";

  c << "ValidationResults " << table.tableClass << "::validateIntegrity(const " << table.rowClass
    << "& row, bool isInserting) const {\n  return validateColumns(row.toColumns(true), isInserting);\n}\n\n";
  if (companion) {
    c << "ValidationResults " << table.tableClass << "::validateIntegrity(const " << table.companionClass
      << "& companion, bool isInserting) const {\n  return validateColumns(companion.toColumns(true), "
         "isInserting);\n}\n\n";
  }
  c << table.tableClass << " " << table.tableClass << "::createAlias(const QString& alias) const {\n  return "
    << table.tableClass << "(attachedDatabase(), alias);\n}\n\n";

  // Row.
  c << "ColumnMap " << table.rowClass << "::toColumns([[maybe_unused]] bool nullToAbsent) const {\n  ColumnMap map;\n";
  for (const Column& column : table.columns) {
    if (column.nullable) {
      c << "  if (" << column.field << " || !nullToAbsent) map.put(" << qs(column.name) << ", toSqlValue("
        << column.field << "));\n";
    } else {
      c << "  map.put(" << qs(column.name) << ", toSqlValue(" << column.field << "));\n";
    }
  }
  c << "  return map;\n}\n\n";

  c << "nlohmann::ordered_json " << table.rowClass
    << "::toJson() const {\n  nlohmann::ordered_json json = nlohmann::ordered_json::object();\n";
  for (const Column& column : table.columns)
    c << "  json[" << literal(column.field) << "] = fieldJson(" << column.field << ");\n";
  c << "  return json;\n}\n\n";

  c << "QString " << table.rowClass << "::toString() const {\n  return TextForm(" << literal(table.rowClass) << ")\n";
  for (const Column& column : table.columns)
    c << "      .field(" << literal(column.field) << ", " << column.field << ")\n";
  c << "      .text();\n}\n\n";

  c << "std::size_t " << table.rowClass << "::hash() const {\n  std::size_t seed = qHash(QLatin1String("
    << literal(table.rowClass) << "));\n";
  for (const Column& column : table.columns)
    c << "  seed = core::hashCombine(seed, fieldHash(" << column.field << "));\n";
  c << "  return seed;\n}\n\n";

  c << "bool operator==(const " << table.rowClass << "& lhs, const " << table.rowClass
    << "& rhs) {\n  if (&lhs == &rhs) return true;\n  return ";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const std::string& field = table.columns[i].field;
    c << (i ? " &&\n         " : "") << "fieldEquals(lhs." << field << ", rhs." << field << ")";
  }
  c << ";\n}\n\n";

  if (table.copyWith) {
    c << table.rowClass << " " << table.rowClass << "::copyWith(const " << table.companionClass
      << "& changes) const {\n  " << table.rowClass << " copy = *this;\n";
    for (const Column& column : table.columns) {
      c << "  applyChange(copy." << column.field << ", changes." << column.field << ");\n";
    }
    c << "  return copy;\n}\n\n";
  }

  if (companion) {
    c << table.companionClass << " " << table.companionClass << "::insert(";
    bool first = true;
    for (const Column& column : table.columns) {
      if (!column.required) continue;
      c << (first ? "" : ", ") << cppType(column.type) << " " << column.field;
      first = false;
    }
    c << (first ? "" : ", ") << table.companionClass << " others) {\n";
    for (const Column& column : table.columns) {
      if (column.required) c << "  others." << column.field << " = std::move(" << column.field << ");\n";
    }
    c << "  return others;\n}\n\n";

    c << "ColumnMap " << table.companionClass << "::toColumns(bool) const {\n  ColumnMap map;\n";
    for (const Column& column : table.columns) c << "  " << column.field << ".addTo(map, " << qs(column.name) << ");\n";
    if (table.hasRowId) c << "  rowid.addTo(map, QStringLiteral(\"rowid\"));\n";
    c << "  return map;\n}\n\n";

    c << "QString " << table.companionClass << "::toString() const {\n  return TextForm("
      << literal(table.companionClass) << ")\n";
    for (const Column& column : table.columns)
      c << "      .field(" << literal(column.field) << ", " << column.field << ")\n";
    if (table.hasRowId) c << "      .field(\"rowid\", rowid)\n";
    c << "      .text();\n}\n\n";

    c << "std::size_t " << table.companionClass << "::hash() const {\n  std::size_t seed = qHash(QLatin1String("
      << literal(table.companionClass) << "));\n";
    for (const Column& column : table.columns)
      c << "  seed = core::hashCombine(seed, " << column.field << ".hash());\n";
    if (table.hasRowId) c << "  seed = core::hashCombine(seed, rowid.hash());\n";
    c << "  return seed;\n}\n\n";
  }

  c << "}  // namespace app::database\n";
  return c.str();
}

std::string writeDatabaseHeader(const std::vector<Table>& tables) {
  std::ostringstream h;
  h << kBanner << "\n#pragma once\n\n"
    << "// The database class of the schema: one table object per table, created on first use and\n"
    << "// kept, listed in creation order by allSchemaEntities(). The application's database class\n"
    << "// derives from it and adds the migrations, indexes, triggers and queries.\n\n"
    << "#ifndef Q_MOC_RUN\n#include \"core/database/database_base.h\"\n";
  for (const Table& table : tables) h << "#include \"database/" << headerName(table) << "\"\n";
  h << "#endif\n\n#include <QtCore/QSet>\n#include <QtCore/QString>\n\n#include <memory>\n#include <vector>\n\n"
    << "namespace app::database {\n\n"
    << "class GeneratedAppDatabase : public DatabaseBase {\npublic:\n"
    << "  explicit GeneratedAppDatabase(std::shared_ptr<QueryExecutor> executor, QObject* parent = nullptr);\n"
    << "  ~GeneratedAppDatabase() override;\n\n";
  for (const Table& table : tables) h << "  const " << table.tableClass << "& " << table.member << "() const;\n";
  h << "\n  // The " << tables.size() << " table objects in creation order.\n"
    << "  std::vector<const TableInfo*> allSchemaEntities() const;\n\n"
    << "  // Runs the CREATE statement of every table of allSchemaEntities(), in order.\n"
    << "  QCoro::Task<core::Result<void>> createAllTables(QueryScope scope);\n"
    << "  QCoro::Task<core::Result<void>> createTable(const TableInfo& table, QueryScope scope);\n\n"
    << "  // A delete also counts for the tables whose REFERENCES clauses cascade it (a delete there)\n"
    << "  // or set it to null (an update there).\n"
    << "  ChangePropagation changePropagation() const override;\n"
    << "  QSet<QString> knownTables() const override;\n\nprivate:\n";
  for (const Table& table : tables) {
    h << "  mutable std::unique_ptr<" << table.tableClass << "> " << table.member << "_;\n";
  }
  h << "};\n\n}  // namespace app::database\n";
  return h.str();
}

std::string writeDatabaseSource(const std::vector<Table>& tables) {
  std::ostringstream c;
  c << kBanner << "\n#include \"database/generated_app_database.h\"\n\nnamespace app::database {\n\n"
    << "GeneratedAppDatabase::GeneratedAppDatabase(std::shared_ptr<QueryExecutor> executor, QObject* parent)\n"
    << "    : DatabaseBase(std::move(executor), parent) {}\n\n"
    << "GeneratedAppDatabase::~GeneratedAppDatabase() = default;\n\n";
  for (const Table& table : tables) {
    c << "const " << table.tableClass << "& GeneratedAppDatabase::" << table.member << "() const {\n"
      << "  if (!" << table.member << "_) " << table.member << "_ = std::make_unique<" << table.tableClass
      << ">(const_cast<GeneratedAppDatabase*>(this));\n  return *" << table.member << "_;\n}\n\n";
  }
  c << "std::vector<const TableInfo*> GeneratedAppDatabase::allSchemaEntities() const {\n  return {";
  for (std::size_t i = 0; i < tables.size(); ++i) c << (i ? ", " : "") << "&" << tables[i].member << "()";
  c << "};\n}\n\n";

  c << "QCoro::Task<core::Result<void>> GeneratedAppDatabase::createAllTables(QueryScope scope) {\n"
    << "  for (const TableInfo* table : allSchemaEntities()) {\n"
    << "    auto created = co_await createTable(*table, scope);\n"
    << "    if (created.isFailure()) co_return created;\n  }\n  co_return core::Result<void>::success();\n}\n\n"
    << "QCoro::Task<core::Result<void>> GeneratedAppDatabase::createTable(const TableInfo& table, QueryScope scope) {\n"
    << "  QString sql = table.createStatement();\n"
    << "  co_return co_await customStatement(std::move(sql), {}, {}, std::move(scope));\n}\n\n";

  // Change rules, grouped by parent table in table order.
  c << "ChangePropagation GeneratedAppDatabase::changePropagation() const {\n  std::vector<ChangePropagationRule> "
       "rules;\n";
  for (const Table& parent : tables) {
    std::vector<std::string> also;
    for (const Table& child : tables) {
      for (const Reference& reference : child.references) {
        if (reference.parent != parent.name) continue;
        if (reference.onDelete == OnDelete::cascade) also.push_back("TableUpdate::deleted(" + qs(child.name) + ")");
        if (reference.onDelete == OnDelete::setNull) also.push_back("TableUpdate::updated(" + qs(child.name) + ")");
      }
    }
    if (also.empty()) continue;
    c << "  rules.push_back({" << qs(parent.name) << ", UpdateKind::deletion, {";
    for (std::size_t i = 0; i < also.size(); ++i) c << (i ? ",\n      " : "\n      ") << also[i];
    c << "}});\n";
  }
  c << "  return ChangePropagation(std::move(rules));\n}\n\n";

  c << "QSet<QString> GeneratedAppDatabase::knownTables() const {\n  return {";
  for (std::size_t i = 0; i < tables.size(); ++i) c << (i ? ",\n          " : "") << qs(tables[i].name);
  c << "};\n}\n\n}  // namespace app::database\n";
  return c.str();
}

void writeIfChanged(const fs::path& path, const std::string& content) {
  {
    std::ifstream existing(path, std::ios::binary);
    if (existing) {
      std::ostringstream old;
      old << existing.rdbuf();
      if (old.str() == content) return;
    }
  }
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw GenError("cannot write " + temp.string());
    out << content;
    if (!out) throw GenError("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string schema;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--schema") {
      schema = argv[i + 1];
    } else if (flag == "--out") {
      out = argv[i + 1];
    }
  }
  if (schema.empty() || out.empty()) {
    std::cerr << "usage: schema_gen --schema <schema.tables> --out <dir>\n";
    return 2;
  }
  try {
    const std::vector<Table> tables = parse(schema);
    const fs::path dir = fs::path(out) / "database";
    for (const Table& table : tables) {
      writeIfChanged(dir / headerName(table), writeTableHeader(table));
      writeIfChanged(dir / (table.name + "_table.cpp"), writeTableSource(table));
    }
    writeIfChanged(dir / "generated_app_database.h", writeDatabaseHeader(tables));
    writeIfChanged(dir / "generated_app_database.cpp", writeDatabaseSource(tables));
  } catch (const std::exception& error) {
    std::cerr << "schema_gen: " << schema << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
