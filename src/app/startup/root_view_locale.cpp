/*
 * Offers two independent lookups on language codes, each backed by a constant table built on first
 * use. They treat unknown codes differently: the deprecated-code lookup returns them unchanged,
 * while the capture-window lookup falls back to English. Neither calls the other, so order matters
 * to a caller who uses both: "in" given straight to captureWindowLocaleCode becomes "en", but
 * replaced first it becomes "id", which the list holds.
 */
#include "app/startup/root_view_locale.h"

#include <QtCore/QHash>

namespace app::core {
namespace {

// Deprecated language subtags with their preferred values, as the language subtag registry lists
// them: the withdrawn two-letter codes first, then the retired three-letter ones.
const QHash<QString, QString>& rootLocaleDeprecatedCodes() {
  // No preferred value is itself a key here, so a single lookup gives the final code; a new entry
  // has to keep that true, or a chain would stop halfway. Several old codes may share one value,
  // as "ktr", "kzj", "kzt" and "tdu" do with "dtp", so the table cannot be read backwards.
  static const QHash<QString, QString> codes{
      {QStringLiteral("in"), QStringLiteral("id")},   {QStringLiteral("iw"), QStringLiteral("he")},
      {QStringLiteral("ji"), QStringLiteral("yi")},   {QStringLiteral("jw"), QStringLiteral("jv")},
      {QStringLiteral("mo"), QStringLiteral("ro")},   {QStringLiteral("aam"), QStringLiteral("aas")},
      {QStringLiteral("adp"), QStringLiteral("dz")},  {QStringLiteral("aue"), QStringLiteral("ktz")},
      {QStringLiteral("ayx"), QStringLiteral("nun")}, {QStringLiteral("bgm"), QStringLiteral("bcg")},
      {QStringLiteral("bjd"), QStringLiteral("drl")}, {QStringLiteral("ccq"), QStringLiteral("rki")},
      {QStringLiteral("cjr"), QStringLiteral("mom")}, {QStringLiteral("cka"), QStringLiteral("cmr")},
      {QStringLiteral("cmk"), QStringLiteral("xch")}, {QStringLiteral("coy"), QStringLiteral("pij")},
      {QStringLiteral("cqu"), QStringLiteral("quh")}, {QStringLiteral("drh"), QStringLiteral("khk")},
      {QStringLiteral("drw"), QStringLiteral("prs")}, {QStringLiteral("gav"), QStringLiteral("dev")},
      {QStringLiteral("gfx"), QStringLiteral("vaj")}, {QStringLiteral("ggn"), QStringLiteral("gvr")},
      {QStringLiteral("gti"), QStringLiteral("nyc")}, {QStringLiteral("guv"), QStringLiteral("duz")},
      {QStringLiteral("hrr"), QStringLiteral("jal")}, {QStringLiteral("ibi"), QStringLiteral("opa")},
      {QStringLiteral("ilw"), QStringLiteral("gal")}, {QStringLiteral("jeg"), QStringLiteral("oyb")},
      {QStringLiteral("kgc"), QStringLiteral("tdf")}, {QStringLiteral("kgh"), QStringLiteral("kml")},
      {QStringLiteral("koj"), QStringLiteral("kwv")}, {QStringLiteral("krm"), QStringLiteral("bmf")},
      {QStringLiteral("ktr"), QStringLiteral("dtp")}, {QStringLiteral("kvs"), QStringLiteral("gdj")},
      {QStringLiteral("kwq"), QStringLiteral("yam")}, {QStringLiteral("kxe"), QStringLiteral("tvd")},
      {QStringLiteral("kzj"), QStringLiteral("dtp")}, {QStringLiteral("kzt"), QStringLiteral("dtp")},
      {QStringLiteral("lii"), QStringLiteral("raq")}, {QStringLiteral("lmm"), QStringLiteral("rmx")},
      {QStringLiteral("meg"), QStringLiteral("cir")}, {QStringLiteral("mst"), QStringLiteral("mry")},
      {QStringLiteral("mwj"), QStringLiteral("vaj")}, {QStringLiteral("myt"), QStringLiteral("mry")},
      {QStringLiteral("nad"), QStringLiteral("xny")}, {QStringLiteral("ncp"), QStringLiteral("kdz")},
      {QStringLiteral("nnx"), QStringLiteral("ngv")}, {QStringLiteral("nts"), QStringLiteral("pij")},
      {QStringLiteral("oun"), QStringLiteral("vaj")}, {QStringLiteral("pcr"), QStringLiteral("adx")},
      {QStringLiteral("pmc"), QStringLiteral("huw")}, {QStringLiteral("pmu"), QStringLiteral("phr")},
      {QStringLiteral("ppa"), QStringLiteral("bfy")}, {QStringLiteral("ppr"), QStringLiteral("lcq")},
      {QStringLiteral("pry"), QStringLiteral("prt")}, {QStringLiteral("puz"), QStringLiteral("pub")},
      {QStringLiteral("sca"), QStringLiteral("hle")}, {QStringLiteral("skk"), QStringLiteral("oyb")},
      {QStringLiteral("tdu"), QStringLiteral("dtp")}, {QStringLiteral("thc"), QStringLiteral("tpo")},
      {QStringLiteral("thx"), QStringLiteral("oyb")}, {QStringLiteral("tie"), QStringLiteral("ras")},
      {QStringLiteral("tkk"), QStringLiteral("twm")}, {QStringLiteral("tlw"), QStringLiteral("weo")},
      {QStringLiteral("tmp"), QStringLiteral("tyj")}, {QStringLiteral("tne"), QStringLiteral("kak")},
      {QStringLiteral("tnf"), QStringLiteral("prs")}, {QStringLiteral("tsf"), QStringLiteral("taj")},
      {QStringLiteral("uok"), QStringLiteral("ema")}, {QStringLiteral("xba"), QStringLiteral("cax")},
      {QStringLiteral("xia"), QStringLiteral("acn")}, {QStringLiteral("xkh"), QStringLiteral("waw")},
      {QStringLiteral("xsj"), QStringLiteral("suj")}, {QStringLiteral("ybd"), QStringLiteral("rki")},
      {QStringLiteral("yma"), QStringLiteral("lrr")}, {QStringLiteral("ymt"), QStringLiteral("mtm")},
      {QStringLiteral("yos"), QStringLiteral("zom")}, {QStringLiteral("yuu"), QStringLiteral("yug")},
  };
  // The table is a function-local static, so the returned reference stays valid between calls and
  // the first use is safe from several threads.
  return codes;
}

}  // namespace

// The code serves as both key and default, so an unlisted or empty code comes back as it was: "iw"
// gives "he", "fr" stays "fr". Matching is exact and case-sensitive, so "IW" or a full tag such as
// "iw-IL" is not replaced; pass the bare lower-case language.
QString replaceDeprecatedLanguageCode(const QString& languageCode) {
  return rootLocaleDeprecatedCodes().value(languageCode, languageCode);
}

// Callers get a reference to one shared list and must not expect a copy of their own.
const QStringList& captureWindowLanguages() {
  static const QStringList languages{
      QStringLiteral("en"), QStringLiteral("vi"), QStringLiteral("es"), QStringLiteral("pt"), QStringLiteral("ja"),
      QStringLiteral("ko"), QStringLiteral("zh"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("ru"),
      QStringLiteral("ar"), QStringLiteral("hi"), QStringLiteral("id"), QStringLiteral("th"), QStringLiteral("tr")};
  return languages;
}

// Needs the bare language code, since the whole string is compared: "pt" stays "pt", while
// "pt_BR", "it" and an empty string all give "en". That fallback is itself in the list, so the
// result is always one of the listed languages; removing "en" from the list would break this.
QString captureWindowLocaleCode(const QString& languageCode) {
  return captureWindowLanguages().contains(languageCode) ? languageCode : QStringLiteral("en");
}

}  // namespace app::core
