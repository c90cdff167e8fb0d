/*
 * Holds the state text lists of the two execution tables and converts id lists to and from their
 * stored JSON. Reading goes through decodeDownloadIdArray, which tries a small hand-written
 * scanner on short text and falls back to a streaming JSON reader; the two must agree on what an
 * array yields, since the length and form of the text alone decide which one answers.
 * linkedDownloadIds builds on that result, and jsonIdArray writes the compact form the scanner
 * takes.
 */
#include "features/executions/domain/execution_common.h"

#include "core/utils/outside_json.h"

#include <nlohmann/json.hpp>

#include <QtCore/QSet>

#include <limits>
#include <string>

namespace app::executions {

namespace {

QStringList executionCommonList(std::initializer_list<const char*> texts) {
  QStringList out;
  for (const char* text : texts) out.append(QString::fromLatin1(text));
  return out;
}

// Collects the top-level integers of an array; anything else at the top makes the text worthless.
class DownloadIdArrayReader final : public nlohmann::json_sax<nlohmann::json> {
public:
  // Usable only while `rejected` is false: ids found before an error stay in the list, so the
  // caller has to check the flag before taking them.
  QList<qint64> ids;
  bool rejected = false;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t number) override {
    if (!value()) return false;
    if (depth_ == 1) add(static_cast<qint64>(number));
    return true;
  }
  bool number_unsigned(number_unsigned_t number) override {
    if (!value()) return false;
    // A number above the qint64 maximum would not survive the cast; it is skipped and the other
    // ids stay.
    if (depth_ == 1 && number <= static_cast<number_unsigned_t>(std::numeric_limits<qint64>::max())) {
      add(static_cast<qint64>(number));
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    rejected = true;
    return false;
  }

private:
  // A scalar at the top level is not an array.
  bool value() {
    if (depth_ == 0) return reject();
    return true;
  }
  // Depth 1 is inside the outer array, the only level ids are taken from: "[12,[7],15,12]" gives
  // 12 and 15. Returning false stops the parser at once.
  bool open(bool array) {
    if (depth_ == 0 && !array) return reject();
    if (++depth_ > core::kOutsideJsonMaxDepth) return reject();
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool reject() {
    rejected = true;
    return false;
  }
  void add(qint64 id) {
    if (id > 0 && !seen_.contains(id)) {
      seen_.insert(id);
      ids.append(id);
    }
  }

  int depth_ = 0;
  QSet<qint64> seen_;
};

}  // namespace

// Built on the first call and shared from then on, as are the three lists below. Texts such as
// "completed" and "failed" are item states too, so pick the list by table, not by text.
const QStringList& terminalSessionStateTexts() {
  static const QStringList texts =
      executionCommonList({"completed", "completed_with_errors", "needs_attention", "cancelled", "failed"});
  return texts;
}

const QStringList& nonTerminalSessionStateTexts() {
  static const QStringList texts =
      executionCommonList({"enumerating", "preparing", "queueing", "active", "awaitingChoice"});
  return texts;
}

const QStringList& terminalItemStateTexts() {
  static const QStringList texts =
      executionCommonList({"completed", "failed", "needs_attention", "missed", "skipped", "cancelled"});
  return texts;
}

const QStringList& nonTerminalItemStateTexts() {
  static const QStringList texts = executionCommonList(
      {"skeleton", "enriching", "extracting", "queued", "downloading", "post_processing", "awaitingChoice"});
  return texts;
}

namespace {

// The common stored form, "[12,15]" (blanks allowed): read without a parser. Anything else, or a
// number too long to be sure of, goes to the full reader.
std::optional<QList<qint64>> executionCommonPlainIdArray(const QString& text) {
  // The steps keep the scanner as strict as JSON: "[12,]" ends in value and "[1 2]" meets a digit
  // in afterNumber, so both are handed on, while "[ ]" stays in firstValueOrEnd and is an empty
  // list.
  enum class Step { firstValueOrEnd, value, number, afterNumber };
  const QStringView view = QStringView(text).trimmed();
  if (view.size() < 2 || view.front() != QLatin1Char('[') || view.back() != QLatin1Char(']')) return std::nullopt;
  QList<qint64> out;
  qint64 value = 0;
  int digits = 0;
  Step step = Step::firstValueOrEnd;
  const auto take = [&] {
    // The linear search stays cheap because the caller passes at most 200 characters, room for no
    // more than 99 numbers.
    if (value > 0 && !out.contains(value)) out.append(value);
    value = 0;
    digits = 0;
  };
  for (qsizetype i = 1; i + 1 < view.size(); ++i) {
    const char16_t c = view.at(i).unicode();
    if (c >= u'0' && c <= u'9') {
      if (step == Step::afterNumber) return std::nullopt;
      // A leading zero or a number near the integer limit: the full reader decides.
      if ((digits == 1 && value == 0) || ++digits > 18) return std::nullopt;
      // Cannot overflow: 18 digits stay below 10^18, and the qint64 limit is about 9.22 * 10^18.
      value = value * 10 + (c - u'0');
      step = Step::number;
    } else if (c == u',') {
      if (step != Step::number && step != Step::afterNumber) return std::nullopt;
      take();
      step = Step::value;
    } else if (c == u' ') {
      if (step == Step::number) step = Step::afterNumber;
    } else {
      return std::nullopt;
    }
  }
  if (step == Step::value) return std::nullopt;
  if (step == Step::number || step == Step::afterNumber) take();
  return out;
}

}  // namespace

QList<qint64> decodeDownloadIdArray(const std::optional<QString>& json) {
  if (!json || json->isEmpty()) return {};
  if (json->size() <= 200) {
    if (std::optional<QList<qint64>> plain = executionCommonPlainIdArray(*json)) return std::move(*plain);
  }
  const std::string text = json->toStdString();
  DownloadIdArrayReader reader;
  const bool complete = nlohmann::json::sax_parse(text, &reader);
  // A partly read text is not used: "[12,15" gives nothing, not 12 and 15.
  if (!complete || reader.rejected) return {};
  return std::move(reader.ids);
}

// The single id leads and is not repeated: 15 with "[12,15]" gives 15, 12. A missing or
// non-positive one leaves the array's ids as they are.
QList<qint64> linkedDownloadIds(std::optional<qint64> downloadId, const std::optional<QString>& json) {
  QList<qint64> array = decodeDownloadIdArray(json);
  if (!downloadId || *downloadId <= 0) return array;
  if (array.isEmpty()) return {*downloadId};
  QList<qint64> out;
  out.reserve(array.size() + 1);
  out.append(*downloadId);
  for (qint64 id : array) {
    if (id != *downloadId) out.append(id);
  }
  return out;
}

QList<qint64> distinctPositiveIds(const QList<qint64>& ids) {
  QList<qint64> out;
  QSet<qint64> seen;
  for (qint64 id : ids) {
    if (id > 0 && !seen.contains(id)) {
      seen.insert(id);
      out.append(id);
    }
  }
  return out;
}

// Writes the ids as given, repeats and values below 1 included; distinctPositiveIds is the filter
// for those. An empty list gives "[]".
QString jsonIdArray(const QList<qint64>& ids) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (qint64 id : ids) array.push_back(id);
  return QString::fromStdString(array.dump());
}

QString jsonTextArray(const QStringList& texts) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const QString& text : texts) array.push_back(text.toStdString());
  return QString::fromStdString(array.dump());
}

}  // namespace app::executions
