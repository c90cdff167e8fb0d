// conversion_gen: writes the conversion records from their description.
//
// Reads src/features/conversion/domain/conversion_config.records (its format is explained at the
// top of that file) and writes, touching each file only when its content changes:
//   <out>/conversion/conversion_records.h     enumerations with their columns, the value types, the
//                                             configuration's fields and its copy parameters
//   <out>/conversion/conversion_records.cpp   names, JSON readers and writers, equality and hashes
//
//   conversion_gen --records conversion_config.records --out <dir>

#include <algorithm>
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

struct Column {
  std::string name;
  std::string type;  // "text", "int" or an enumeration
};

struct Enum {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> values;
  std::vector<std::vector<std::string>> cells;  // per value, per column (texts unquoted)
};

struct Field {
  std::string name;
  std::string type;  // integer real flag text textlist textmap, an enum, a record, or Record[]
  bool optional = false;
  std::optional<std::string> value;  // default, or an enumeration's fallback
  bool copy = false;
  std::string clearFlag;
};

struct Record {
  std::string name;
  bool equality = true;
  std::vector<Field> fields;
};

struct Description {
  std::vector<Enum> enums;
  std::vector<Record> records;
  std::map<std::string, const Enum*> enumByName;
  std::set<std::string> recordNames;
};

std::vector<std::string> tokens(const std::string& line, int lineNumber) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string::npos) throw GenError("line " + std::to_string(lineNumber) + ": unclosed text");
      out.push_back(line.substr(i, end - i + 1));
      i = end + 1;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

bool quoted(const std::string& token) { return token.size() >= 2 && token.front() == '"' && token.back() == '"'; }
std::string unquoted(const std::string& token) { return quoted(token) ? token.substr(1, token.size() - 2) : token; }

const std::set<std::string> kScalarTypes = {"integer", "real", "flag", "text", "textlist", "textmap"};

Description parse(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw GenError("cannot read " + path.string());
  Description d;
  Enum* openEnum = nullptr;
  Record* openRecord = nullptr;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> t = tokens(line, number);
    if (t.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (t[0] == "end") {
      if (!openEnum && !openRecord) throw GenError(where + "end without a block");
      openEnum = nullptr;
      openRecord = nullptr;
      continue;
    }
    if (openEnum) {
      if (t.size() != openEnum->columns.size() + 1) throw GenError(where + "wrong number of columns");
      openEnum->values.push_back(t[0]);
      std::vector<std::string> cells;
      for (std::size_t c = 0; c < openEnum->columns.size(); ++c) {
        const bool isText = openEnum->columns[c].type == "text";
        if (isText != quoted(t[c + 1])) throw GenError(where + "column " + openEnum->columns[c].name + " has the wrong kind");
        cells.push_back(unquoted(t[c + 1]));
      }
      openEnum->cells.push_back(cells);
      continue;
    }
    if (openRecord) {
      if (t.size() < 2) throw GenError(where + "a field needs a name and a type");
      Field f;
      f.name = t[0];
      f.type = t[1];
      if (!f.type.empty() && f.type.back() == '?') {
        f.optional = true;
        f.type.pop_back();
      }
      std::size_t i = 2;
      if (i < t.size() && t[i] == "=") {
        if (i + 1 >= t.size()) throw GenError(where + "= without a value");
        f.value = t[i + 1];
        i += 2;
      }
      if (i < t.size() && t[i] == "copy") {
        f.copy = true;
        ++i;
        if (i < t.size()) f.clearFlag = t[i++];
      }
      if (i != t.size()) throw GenError(where + "unexpected " + t[i]);
      openRecord->fields.push_back(f);
      continue;
    }
    if (t[0] == "enum") {
      if (t.size() < 2) throw GenError(where + "enum without a name");
      d.enums.push_back({t[1], {}, {}, {}});
      openEnum = &d.enums.back();
      for (std::size_t i = 2; i < t.size(); ++i) {
        const std::size_t colon = t[i].find(':');
        if (colon == std::string::npos) throw GenError(where + "a column is name:type");
        openEnum->columns.push_back({t[i].substr(0, colon), t[i].substr(colon + 1)});
      }
      continue;
    }
    if (t[0] == "record") {
      if (t.size() < 2) throw GenError(where + "record without a name");
      Record r;
      r.name = t[1];
      for (std::size_t i = 2; i < t.size(); ++i) {
        if (t[i] == "noeq")
          r.equality = false;
        else
          throw GenError(where + "unknown record option " + t[i]);
      }
      d.records.push_back(r);
      openRecord = &d.records.back();
      continue;
    }
    throw GenError(where + "expected enum, record or end");
  }
  if (openEnum || openRecord) throw GenError("the last block has no end");
  for (const Enum& e : d.enums) d.enumByName[e.name] = &e;
  for (const Record& r : d.records) d.recordNames.insert(r.name);
  // Every type used is known, and records use only records described before them.
  std::set<std::string> seen;
  for (const Record& r : d.records) {
    for (const Field& f : r.fields) {
      std::string type = f.type;
      if (type.size() > 2 && type.substr(type.size() - 2) == "[]") type = type.substr(0, type.size() - 2);
      if (!kScalarTypes.count(type) && !d.enumByName.count(type) && !seen.count(type))
        throw GenError(r.name + "." + f.name + ": unknown type " + f.type);
      if (d.enumByName.count(type) && f.value) {
        const auto& values = d.enumByName[type]->values;
        if (std::find(values.begin(), values.end(), *f.value) == values.end())
          throw GenError(r.name + "." + f.name + ": " + *f.value + " is not a value of " + type);
      }
      if (type == "flag" && (f.optional || f.value)) throw GenError(r.name + "." + f.name + ": a flag is never optional");
    }
    seen.insert(r.name);
  }
  return d;
}

bool isList(const Field& f) { return f.type.size() > 2 && f.type.substr(f.type.size() - 2) == "[]"; }
std::string elementType(const Field& f) { return isList(f) ? f.type.substr(0, f.type.size() - 2) : f.type; }

std::string cppType(const Description& d, const Field& f) {
  std::string base;
  if (f.type == "integer")
    base = "qint64";
  else if (f.type == "real")
    base = "double";
  else if (f.type == "flag")
    base = "bool";
  else if (f.type == "text")
    base = "QString";
  else if (f.type == "textlist")
    base = "QStringList";
  else if (f.type == "textmap")
    base = "TextMap";
  else if (isList(f))
    base = "std::vector<" + elementType(f) + ">";
  else
    base = f.type;
  (void)d;
  return f.optional ? "std::optional<" + base + ">" : base;
}

std::string defaultInitializer(const Description& d, const Field& f) {
  if (f.optional) return "";
  if (f.type == "flag") return " = false";
  if (d.enumByName.count(f.type)) return " = " + f.type + "::" + (f.value ? *f.value : d.enumByName.at(f.type)->values[0]);
  if (!f.value) {
    if (f.type == "integer") return " = 0";
    if (f.type == "real") return " = 0.0";
    return "";
  }
  if (f.type == "text") return " = QStringLiteral(" + *f.value + ")";
  return " = " + *f.value;
}

std::string structName(const Record& r, const Record& last) {
  return &r == &last ? r.name + "Fields" : r.name;
}

std::string cppLiteral(const std::string& text) {
  // Texts hold UTF-8 (the degree sign of the rotations); a u8 literal keeps them whole.
  return "QString::fromUtf8(\"" + text + "\")";
}

std::string header(const Description& d) {
  std::ostringstream o;
  o << "#pragma once\n\n// Generated by tools/conversion_gen from conversion_config.records; do not edit.\n\n"
       "#include <QtCore/QString>\n#include <QtCore/QStringList>\n#include <QtCore/QStringView>\n\n"
       "#include <nlohmann/json_fwd.hpp>\n\n#include <array>\n#include <cstddef>\n#include <optional>\n"
       "#include <utility>\n#include <vector>\n\nnamespace app::conversion {\n\n"
       "// Texts by text, in the order they were given or stored.\nusing TextMap = std::vector<std::pair<QString, QString>>;\n\n"
       "// The value of a stored name; nothing for a name no value has.\ntemplate <typename E>\n"
       "std::optional<E> enumFromName(QStringView name);\n\n";
  for (const Enum& e : d.enums) {
    o << "enum class " << e.name << " {";
    for (std::size_t i = 0; i < e.values.size(); ++i) o << (i ? ", " : " ") << e.values[i];
    o << " };\n";
    o << "inline constexpr std::array<" << e.name << ", " << e.values.size() << "> k" << e.name << "Values = {";
    for (std::size_t i = 0; i < e.values.size(); ++i) o << (i ? ", " : "") << e.name << "::" << e.values[i];
    o << "};\n";
    o << "// The stored name.\nQString name(" << e.name << " value);\n";
    o << "template <>\nstd::optional<" << e.name << "> enumFromName<" << e.name << ">(QStringView name);\n";
    for (const Column& c : e.columns) {
      const std::string type = c.type == "text" ? "QString" : c.type;
      o << type << " " << c.name << "(" << e.name << " value);\n";
    }
    o << "\n";
  }
  const Record& last = d.records.back();
  for (const Record& r : d.records) {
    const std::string sname = structName(r, last);
    o << "struct " << sname << " {\n";
    for (const Field& f : r.fields) o << "  " << cppType(d, f) << " " << f.name << defaultInitializer(d, f) << ";\n";
    o << "\n";
    if (&r == &last) {
      o << "  static constexpr std::size_t kFieldCount = " << r.fields.size() << ";\n";
      o << "  // The JSON keys, in field order.\n  static const std::array<const char*, kFieldCount>& fieldNames();\n";
    }
    if (r.equality) {
      o << "  friend bool operator==(const " << sname << "&, const " << sname << "&) = default;\n";
      o << "  std::size_t hash() const;\n";
    }
    o << "  // Writes the fields into `object`; false, with `error` set, when a real is not finite.\n"
      << "  bool writeJson(nlohmann::ordered_json& object, QString& error) const;\n"
      << "  // Reads an object; nothing, with `error` set, when a value has another type or a required key is missing.\n"
      << "  static std::optional<" << sname << "> readJson(const nlohmann::ordered_json& object, QString& error);\n";
    o << "};\n\n";
  }
  // The copy parameters of the configuration.
  o << "// What a copy of the configuration changes: a given value replaces the field, a clear flag\n"
       "// empties it whatever value is given beside it.\nstruct " << last.name << "Changes {\n";
  for (const Field& f : last.fields) {
    if (!f.copy) continue;
    Field plain = f;
    plain.optional = false;
    o << "  std::optional<" << cppType(d, plain) << "> " << f.name << ";\n";
  }
  for (const Field& f : last.fields)
    if (f.copy && !f.clearFlag.empty()) o << "  bool " << f.clearFlag << " = false;\n";
  o << "};\n\nvoid applyChanges(" << last.name << "Fields& fields, const " << last.name << "Changes& changes);\n\n";
  o << "}  // namespace app::conversion\n";
  return o.str();
}

std::string source(const Description& d) {
  std::ostringstream o;
  o << "// Generated by tools/conversion_gen from conversion_config.records; do not edit.\n\n"
       "#include \"conversion/conversion_records.h\"\n\n#include \"features/conversion/domain/config_json_io.h\"\n\n"
       "namespace app::conversion {\n\nusing json_io::Json;\n\n";
  for (const Enum& e : d.enums) {
    o << "QString name(" << e.name << " value) {\n  switch (value) {\n";
    for (const std::string& v : e.values)
      o << "    case " << e.name << "::" << v << ":\n      return QStringLiteral(\"" << v << "\");\n";
    o << "  }\n  return {};\n}\n\n";
    o << "template <>\nstd::optional<" << e.name << "> enumFromName<" << e.name << ">(QStringView name) {\n";
    for (const std::string& v : e.values)
      o << "  if (name == u\"" << v << "\") return " << e.name << "::" << v << ";\n";
    o << "  return std::nullopt;\n}\n\n";
    for (std::size_t c = 0; c < e.columns.size(); ++c) {
      const Column& col = e.columns[c];
      const std::string type = col.type == "text" ? "QString" : col.type;
      o << type << " " << col.name << "(" << e.name << " value) {\n  switch (value) {\n";
      for (std::size_t v = 0; v < e.values.size(); ++v) {
        std::string cell = e.cells[v][c];
        if (col.type == "text")
          cell = cppLiteral(cell);
        else if (col.type != "int")
          cell = col.type + "::" + cell;
        o << "    case " << e.name << "::" << e.values[v] << ":\n      return " << cell << ";\n";
      }
      o << "  }\n  return {};\n}\n\n";
    }
  }
  const Record& last = d.records.back();
  for (const Record& r : d.records) {
    const std::string sname = structName(r, last);
    if (&r == &last) {
      o << "const std::array<const char*, " << sname << "::kFieldCount>& " << sname << "::fieldNames() {\n"
        << "  static const std::array<const char*, kFieldCount> names = {";
      for (std::size_t i = 0; i < r.fields.size(); ++i) o << (i ? ", " : "") << "\"" << r.fields[i].name << "\"";
      o << "};\n  return names;\n}\n\n";
    }
    if (r.equality) {
      o << "std::size_t " << sname << "::hash() const {\n  std::size_t seed = 0;\n";
      for (const Field& f : r.fields) {
        o << "  seed = json_io::combineHash(seed, json_io::hashValue(" << f.name << "));\n";
      }
      o << "  return seed;\n}\n\n";
    }
    o << "bool " << sname << "::writeJson(Json& object, QString& error) const {\n";
    for (const Field& f : r.fields)
      o << "  if (!json_io::writeField(object, \"" << f.name << "\", " << f.name << ", error)) return false;\n";
    o << "  return true;\n}\n\n";
    o << "std::optional<" << sname << "> " << sname << "::readJson(const Json& stored, QString& error) {\n  "
      << sname << " out;\n  json_io::ObjectReader object(stored);\n";
    for (const Field& f : r.fields) {
      const std::string type = elementType(f);
      if (d.enumByName.count(type) && !isList(f)) {
        const std::string fallback = f.value ? *f.value : d.enumByName.at(type)->values[0];
        o << "  json_io::readEnumField(object, \"" << f.name << "\", out." << f.name << ", " << type << "::" << fallback << ");\n";
      } else if (f.optional) {
        o << "  if (!json_io::readField(object, \"" << f.name << "\", out." << f.name << ", error)) return std::nullopt;\n";
      } else {
        const bool required = f.type != "flag" && !f.value;
        o << "  if (!json_io::readField(object, \"" << f.name << "\", out." << f.name << ", " << (required ? "true" : "false")
          << ", error)) return std::nullopt;\n";
      }
    }
    o << "  return out;\n}\n\n";
  }
  o << "void applyChanges(" << last.name << "Fields& fields, const " << last.name << "Changes& changes) {\n";
  for (const Field& f : last.fields) {
    if (!f.copy) continue;
    if (!f.clearFlag.empty())
      o << "  if (changes." << f.clearFlag << ")\n    fields." << f.name << ".reset();\n  else if (changes." << f.name
        << ")\n    fields." << f.name << " = *changes." << f.name << ";\n";
    else
      o << "  if (changes." << f.name << ") fields." << f.name << " = *changes." << f.name << ";\n";
  }
  o << "}\n\n}  // namespace app::conversion\n";
  return o.str();
}

void writeIfChanged(const fs::path& path, const std::string& content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream current;
      current << in.rdbuf();
      if (current.str() == content) return;
    }
  }
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << content;
    if (!out) throw GenError("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string records;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--records")
      records = argv[i + 1];
    else if (flag == "--out")
      out = argv[i + 1];
  }
  if (records.empty() || out.empty()) {
    std::cerr << "usage: conversion_gen --records <file> --out <dir>\n";
    return 2;
  }
  try {
    const Description d = parse(records);
    if (d.records.empty()) throw GenError("no record described");
    writeIfChanged(fs::path(out) / "conversion" / "conversion_records.h", header(d));
    writeIfChanged(fs::path(out) / "conversion" / "conversion_records.cpp", source(d));
  } catch (const std::exception& e) {
    std::cerr << records << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
