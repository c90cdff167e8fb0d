/*
 * Rewrites HLS, DASH and F4M manifests so that the addresses in them lead through the relay, and
 * detects which of the three a response is. rewriteManifest checks size and encoding and then
 * picks the format's rewriter. References are resolved against the remote base first and only then
 * turned into local ones through RelayRoutes: localize for a complete address, localPrefix for a
 * directory to which the player adds the rest. The XML formats are edited as a tree and written
 * back with their layout kept, while HLS is handled line by line. Tool output in JSON gets the
 * same treatment for its URL fields.
 */
#include "features/engines/public/relay/manifest_rewriter.h"

#include "core/utils/outside_json.h"
#include "features/engines/public/relay/relay_error.h"
#include "features/engines/relay/relay_text.h"
#include "features/engines/public/relay/relay_url.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QString>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <vector>

namespace app::engines::relay {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The result is a view into the same buffer, so the source has to outlive it. Text made of blanks
// alone gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Compares the path alone, in lower case, so a query after the file name does not hide the ending:
// "/a/LIVE.M3U8" with a query still matches ".m3u8".
bool pathEndsWith(const RelayUrl& url, std::initializer_list<std::string_view> endings) {
  const std::string path = lowerAscii(url.path);
  for (const auto ending : endings)
    if (path.ends_with(ending)) return true;
  return false;
}

std::optional<AdaptiveManifestHint> hintFromPath(const RelayUrl& url) {
  if (pathEndsWith(url, {".m3u8", ".m3u"})) return AdaptiveManifestHint::hls;
  if (pathEndsWith(url, {".mpd"})) return AdaptiveManifestHint::dash;
  if (pathEndsWith(url, {".f4m"})) return AdaptiveManifestHint::f4m;
  return std::nullopt;
}

// "<!" then optional blanks then DOCTYPE or ENTITY as a whole word, in any letter case. A plain
// scan: declarations are refused before the parser ever sees them.
bool hasDeclaration(std::string_view text) {
  for (auto at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at + 2)) {
    std::size_t i = at + 2;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\f' || text[i] == '\v'))
      ++i;
    for (const std::string_view word : {std::string_view("doctype"), std::string_view("entity")}) {
      if (text.size() - i < word.size() || lowerAscii(text.substr(i, word.size())) != word) continue;
      const std::size_t end = i + word.size();
      if (end == text.size()) return true;
      // A letter, digit or underscore after the word makes it a different word: "<!DOCTYPE>" and
      // "<! entity x" count, "<!ENTITYx" does not.
      const char next = text[end];
      const bool wordChar = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                            (next >= '0' && next <= '9') || next == '_';
      if (!wordChar) return true;
    }
  }
  return false;
}

// --- HLS ---

std::string localizeHlsReference(std::string_view reference, const RelayUrl& base, std::optional<AdaptiveManifestHint> hint,
                                 RelayRoutes& routes) {
  const std::string text(reference);
  const std::string scheme = referenceScheme(text);
  if (scheme == "data" || scheme == "urn") return text;
  // The player fills in "{$name}" later, so the reference cannot be resolved as a whole. The part
  // up to the last slash before the variable becomes a local prefix and the rest is appended
  // unchanged: "seg/{$id}/a.ts" gives the prefix for "seg/" followed by "{$id}/a.ts".
  if (const auto variable = text.find("{$"); variable != std::string::npos) {
    const auto slash = text.rfind('/', variable);
    const std::string head = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    if (!parsesAsReference(head)) throw RelayError("adaptive_media_url_invalid");
    const RelayUrl directory = requireRemote(resolveRelayUrl(base, head));
    return routes.localPrefix(directory) + text.substr(head.size());
  }
  if (!parsesAsReference(text)) throw RelayError("adaptive_media_url_invalid");
  const RelayUrl target = requireRemote(resolveRelayUrl(base, text));
  // A hint from the tag wins; the file ending is consulted when there is none.
  if (!hint && pathEndsWith(target, {".m3u8", ".m3u"})) hint = AdaptiveManifestHint::hls;
  return routes.localize(target, hint);
}

bool isAttributeNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

// Replaces the quoted values and copies the text between them byte for byte. `copied` marks how
// far the source has been written out, and an unterminated quote ends the search with the
// remainder copied as it stands.
std::string rewriteUriAttributes(std::string_view line, bool playlistReference, const RelayUrl& base,
                                 RelayRoutes& routes) {
  constexpr std::string_view kUri = "URI=\"";
  std::string out;
  std::size_t copied = 0;
  for (auto at = line.find(kUri); at != std::string_view::npos; at = line.find(kUri, at + 1)) {
    // Skips attributes whose name merely ends in URI, such as X-URI="...", because the character
    // before the match still belongs to a name.
    if (at > 0 && isAttributeNameChar(line[at - 1])) continue;
    const std::size_t valueStart = at + kUri.size();
    const auto close = line.find('"', valueStart);
    if (close == std::string_view::npos) break;
    out.append(line.substr(copied, valueStart - copied));
    const auto hint = playlistReference ? std::optional(AdaptiveManifestHint::hls) : std::nullopt;
    out += localizeHlsReference(line.substr(valueStart, close - valueStart), base, hint, routes);
    // The closing quote is left for the next copied piece, and the search resumes behind it, so
    // text inside a value is not matched again.
    copied = close;
    at = close;
  }
  // A replaced value ends at an index above zero, so zero means that nothing on the line was
  // replaced.
  if (copied == 0) return std::string(line);
  out.append(line.substr(copied));
  return out;
}

// --- XML ---

std::string_view localName(const char* name) {
  const std::string_view text(name);
  const auto colon = text.find(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// Keeps the colon, so the result can be put straight before another name: "m:MPD" gives "m:", and
// "MPD" gives an empty prefix. The view points into the node's own name.
std::string_view prefixOf(const char* name) {
  const std::string_view text(name);
  const auto colon = text.find(':');
  return colon == std::string_view::npos ? std::string_view() : text.substr(0, colon + 1);
}

// Joins the direct text and CDATA children, so an address split by a comment is still read in one
// piece. Text of nested elements is left out.
std::string textContent(const pugi::xml_node& element) {
  std::string text;
  for (const auto& child : element.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

// Removes comments and nested elements as well, leaving a single text node. Characters such as '&'
// are escaped when the document is saved, so the text is passed unescaped.
void replaceText(pugi::xml_node element, const std::string& text) {
  while (element.first_child()) element.remove_child(element.first_child());
  element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

pugi::xml_document parseXml(std::string_view text, const char* invalidCode) {
  if (hasDeclaration(text)) throw RelayError(invalidCode);
  pugi::xml_document document;
  // Blank text nodes, comments, processing instructions and the XML declaration are off or partly
  // off by default. They are kept here because the tree is written back without reformatting, and
  // what the parser drops would be missing from the output.
  constexpr unsigned flags = (pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi |
                              pugi::parse_ws_pcdata) &
                             ~pugi::parse_doctype;
  const auto parsed = document.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!parsed) throw RelayError(std::string("xml: ") + parsed.description());
  return document;
}

std::string_view leadingBlanks(std::string_view text) {
  const auto end = text.find_first_not_of(" \t\r\n");
  return text.substr(0, end == std::string_view::npos ? text.size() : end);
}

// The parser keeps no text outside the root element: the blanks after the XML declaration and at
// the end of the source are put back, so that the document keeps its layout.
std::string serialize(const pugi::xml_document& document, std::string_view source) {
  struct Writer final : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
  } writer;
  // format_no_declaration stops the library from adding a declaration of its own. One that was in
  // the source is a node of the tree and is still written.
  document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  std::string out = std::move(writer.out);
  if (source.starts_with(kBom)) source.remove_prefix(kBom.size());
  if (source.starts_with("<?xml")) {
    const auto sourceEnd = source.find("?>");
    const auto outEnd = out.find("?>");
    // For a source with a line break between "?>" and the root element, that break is inserted
    // behind the first "?>" of the output.
    if (sourceEnd != std::string_view::npos && outEnd != std::string::npos)
      out.insert(outEnd + 2, leadingBlanks(source.substr(sourceEnd + 2)));
  }
  // Everything after the last non-blank character goes back on, such as the final line break.
  const auto last = source.find_last_not_of(" \t\r\n");
  if (last != std::string_view::npos) out.append(source.substr(last + 1));
  return out;
}

// The new element takes the root's prefix and so lands in the same namespace: "m:" and "BaseURL"
// make "m:BaseURL".
pugi::xml_node prependElement(pugi::xml_node parent, std::string_view prefix, const char* name) {
  const std::string full = std::string(prefix) + name;
  return parent.prepend_child(full.c_str());
}

// Text appended to a prefix route: a plain relative path is joined as it stands, so template
// identifiers reach the tool untouched; anything else is resolved against the local directory.
std::string underPrefix(const std::string& localPrefix, const std::string& rest) {
  // Searching for "./" also finds "../", so a path with dot segments is resolved and not merely
  // joined. "$Number$.m4s" has none of the excluded forms and is appended as it is.
  const bool plain = !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#' &&
                     referenceScheme(rest).empty() && rest.find("./") == std::string::npos && rest != "." &&
                     rest != "..";
  if (plain || rest.empty()) return localPrefix + rest;
  const auto local = parseRelayUrl(localPrefix);
  const auto resolved = local ? resolveRelayUrl(*local, rest) : std::nullopt;
  if (!resolved) throw RelayError("adaptive_dash_url_invalid");
  return resolved->normalized();
}

// Returns nothing when the attribute is to stay as it is, which holds for empty values and for
// urn: and data: references. Other schemes than http and https are refused.
std::optional<std::string> localizeDashReference(std::string_view rawValue, const RelayUrl& base,
                                                 RelayRoutes& routes) {
  const std::string value(trim(rawValue));
  if (value.empty() || value.starts_with("urn:") || value.starts_with("data:")) return std::nullopt;
  if (!parsesAsReference(value)) throw RelayError("adaptive_dash_url_invalid");
  const std::string scheme = referenceScheme(value);
  if (!scheme.empty() && scheme != "http" && scheme != "https") throw RelayError("adaptive_dash_url_invalid");
  // A '$' starts a template identifier that the player fills in, so only the directory before it
  // is resolved. "video/$RepresentationID$/$Number$.m4s" is split after "video/": that directory
  // becomes the local prefix, and "$RepresentationID$/$Number$.m4s" follows it. Without a slash
  // before the '$' the prefix is that of the base.
  if (const auto dollar = value.find('$'); dollar != std::string::npos) {
    const auto slash = value.rfind('/', dollar);
    if (slash == std::string::npos) return underPrefix(routes.localPrefix(base), value);
    const RelayUrl directory = requireRemote(resolveRelayUrl(base, value.substr(0, slash + 1)));
    return underPrefix(routes.localPrefix(directory), value.substr(slash + 1));
  }
  return routes.localize(requireRemote(resolveRelayUrl(base, value)), std::nullopt);
}

// Handles one element in three passes: its BaseURL children, its own attributes, then its other
// child elements by recursion. The BaseURL pass has to come first because it decides the base for
// the other two. `base` stays a remote address throughout, although the document itself receives
// local ones.
void visitDash(pugi::xml_node element, const RelayUrl& incoming, RelayRoutes& routes) {
  RelayUrl base = incoming;
  bool first = true;
  for (auto child : element.children()) {
    if (child.type() != pugi::node_element || localName(child.name()) != "BaseURL") continue;
    const bool isFirst = first;
    first = false;
    const std::string text(trim(textContent(child)));
    if (text.empty()) continue;
    // Alternative BaseURLs are resolved against the incoming base, not against one another.
    const RelayUrl resolved = requireRemote(resolveRelayUrl(incoming, text));
    replaceText(child, routes.localPrefix(resolved));
    // The first BaseURL sets the base for attributes and descendants. If it is empty, the incoming
    // base stays in force even when a later one has text.
    if (isFirst) base = resolved;
  }
  for (auto attribute : element.attributes()) {
    const auto name = localName(attribute.name());
    if (name != "media" && name != "initialization" && name != "sourceURL" && name != "href" && name != "url")
      continue;
    if (auto value = localizeDashReference(attribute.value(), base, routes)) attribute.set_value(value->c_str());
  }
  for (auto child : element.children()) {
    if (child.type() == pugi::node_element && localName(child.name()) != "BaseURL") visitDash(child, base, routes);
  }
}

// --- F4M ---

bool isF4mNamespace(std::string_view uri) {
  return uri == "http://ns.adobe.com/f4m/1.0" || uri == "http://ns.adobe.com/f4m/2.0";
}

// Stricter than the DASH counterpart: an empty value and data: or urn: references are errors here,
// not values to leave alone.
RelayUrl resolveF4mReference(const RelayUrl& base, std::string_view rawValue) {
  const std::string value(trim(rawValue));
  const std::string scheme = referenceScheme(value);
  if (value.empty() || !parsesAsReference(value) || scheme == "data" || scheme == "urn")
    throw RelayError("adaptive_f4m_url_invalid");
  return requireRemote(resolveRelayUrl(base, value));
}

// Builds an address that the player extends with segment and fragment names. The directory is
// mapped as a prefix and the file name and query are put back behind it: path "/v/clip" with query
// "x=1" gives the prefix for "/v/", then "clip?x=1".
std::string localF4mFragmentBase(const RelayUrl& url, RelayRoutes& routes) {
  RelayUrl directory = url;
  const auto slash = url.path.rfind('/');
  const std::string fileName = slash == std::string::npos ? url.path : url.path.substr(slash + 1);
  directory.path = slash == std::string::npos ? std::string("/") : url.path.substr(0, slash + 1);
  std::string local = routes.localPrefix(directory) + fileName;
  if (url.query) local += "?" + *url.query;
  return local;
}

}  // namespace

const char* manifestHintName(AdaptiveManifestHint hint) {
  switch (hint) {
    case AdaptiveManifestHint::hls: return "hls";
    case AdaptiveManifestHint::dash: return "dash";
    case AdaptiveManifestHint::f4m: return "f4m";
  }
  return "";
}

const char* manifestContentType(AdaptiveManifestHint hint) {
  switch (hint) {
    case AdaptiveManifestHint::hls: return "application/vnd.apple.mpegurl";
    case AdaptiveManifestHint::dash: return "application/dash+xml";
    case AdaptiveManifestHint::f4m: return "application/f4m+xml";
  }
  return "";
}

// Needs "#EXTM3U" at the very start, after an optional byte order mark that is not written back.
// Output lines end in a line feed.
std::string rewriteHls(std::string_view text, const RelayUrl& base, RelayRoutes& routes) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (!text.starts_with("#EXTM3U")) throw RelayError("adaptive_hls_manifest_invalid");
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  bool variantNext = false;
  for (const std::string_view line : splitRelayLines(text, false)) {
    if (line.starts_with("#")) {
      // The URI of these tags names another playlist, so it is localized with the HLS hint. URIs
      // of other tags, such as keys, go without one.
      const bool playlistReference = line.starts_with("#EXT-X-MEDIA:") || line.starts_with("#EXT-X-I-FRAME-STREAM-INF:") ||
                                     line.starts_with("#EXT-X-RENDITION-REPORT:");
      out += rewriteUriAttributes(line, playlistReference, base, routes);
      // The address on the line after a stream tag is a playlist even if its ending does not show
      // it, so "low/index" still gets the HLS hint. A further '#' line recomputes the flag, while
      // a blank line leaves it set.
      variantNext = line.starts_with("#EXT-X-STREAM-INF:");
    } else if (const auto reference = trim(line); reference.empty()) {
      out += line;
    } else {
      out += localizeHlsReference(reference, base, variantNext ? std::optional(AdaptiveManifestHint::hls) : std::nullopt,
                                  routes);
      variantNext = false;
    }
    out += '\n';
  }
  return out;
}

std::string rewriteDash(std::string_view text, const RelayUrl& base, RelayRoutes& routes) {
  auto document = parseXml(text, "adaptive_dash_manifest_invalid");
  auto root = document.document_element();
  if (!root || localName(root.name()) != "MPD") throw RelayError("adaptive_dash_manifest_invalid");
  // "." resolves to the manifest's directory: "/v/a/main.mpd" gives "/v/a/".
  const RelayUrl start = requireRemote(resolveRelayUrl(base, "."));
  bool hadBaseUrl = false;
  for (const auto& child : root.children())
    if (child.type() == pugi::node_element && localName(child.name()) == "BaseURL") hadBaseUrl = true;
  visitDash(root, start, routes);
  // Without a BaseURL of its own the document gets one for the manifest's directory, so relative
  // references that were not rewritten still go through the relay. It is added after the walk,
  // because visitDash would otherwise read the local prefix as a remote address.
  if (!hadBaseUrl) {
    auto added = prependElement(root, prefixOf(root.name()), "BaseURL");
    added.append_child(pugi::node_pcdata).set_value(routes.localPrefix(start).c_str());
  }
  return serialize(document, text);
}

std::string rewriteF4m(std::string_view text, const RelayUrl& base, RelayRoutes& routes) {
  auto document = parseXml(text, "adaptive_f4m_manifest_invalid");
  auto root = document.document_element();
  if (!root || localName(root.name()) != "manifest") throw RelayError("adaptive_f4m_manifest_invalid");
  const std::string_view prefix = prefixOf(root.name());
  // The root's own prefix tells which attribute declares its namespace: "f:manifest" needs
  // "xmlns:f", and plain "manifest" needs "xmlns". A missing attribute reads as an empty string
  // and is refused.
  const std::string declaration =
      prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix.substr(0, prefix.size() - 1));
  if (!isF4mNamespace(root.attribute(declaration.c_str()).value())) throw RelayError("adaptive_f4m_manifest_invalid");

  // The elements are collected first, since removing children during the loop would break the
  // iteration.
  std::vector<pugi::xml_node> baseUrls;
  bool hasBootstrap = false;
  for (auto child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    if (localName(child.name()) == "baseURL") baseUrls.push_back(child);
    if (localName(child.name()) == "bootstrapInfo") hasBootstrap = true;
  }
  // Stays remote and serves as base for the references below, while the document's own baseURL is
  // replaced by the local prefix.
  RelayUrl mediaBase = base;
  if (baseUrls.empty()) {
    auto added = prependElement(root, prefix, "baseURL");
    added.append_child(pugi::node_pcdata).set_value(routes.localPrefix(base).c_str());
  } else {
    const std::string first(trim(textContent(baseUrls.front())));
    if (first.empty()) throw RelayError("adaptive_f4m_url_invalid");
    mediaBase = requireRemote(resolveRelayUrl(base, first));
    replaceText(baseUrls.front(), routes.localPrefix(mediaBase));
    // One base remains in the output, the one that the media addresses below are resolved against.
    for (std::size_t i = 1; i < baseUrls.size(); ++i) root.remove_child(baseUrls[i]);
  }
  for (auto child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const auto name = localName(child.name());
    if (name == "bootstrapInfo") {
      // Bootstrap data held inline has no url attribute and is left as it is.
      if (auto url = child.attribute("url"))
        url.set_value(routes.localize(resolveF4mReference(mediaBase, url.value()), std::nullopt).c_str());
    } else if (name == "media") {
      for (auto attribute : child.attributes()) {
        const std::string_view attributeName(attribute.name());
        if (attributeName != "url" && attributeName != "href") continue;
        const RelayUrl target = resolveF4mReference(mediaBase, attribute.value());
        // With bootstrap data the media url is a stem for fragment names, so it has to be mapped
        // by directory. Localizing it as one complete address would leave the player nothing it
        // could extend.
        if (hasBootstrap && attributeName == "url") {
          attribute.set_value(localF4mFragmentBase(target, routes).c_str());
        } else {
          std::optional<AdaptiveManifestHint> hint;
          // A reference may lead to a further manifest, which has to be rewritten in turn; the
          // file ending decides its format.
          if (pathEndsWith(target, {".f4m"})) hint = AdaptiveManifestHint::f4m;
          if (pathEndsWith(target, {".m3u8", ".m3u"})) hint = AdaptiveManifestHint::hls;
          attribute.set_value(routes.localize(target, hint).c_str());
        }
      }
    }
  }
  return serialize(document, text);
}

// The size limit comes first, so an oversized body is neither scanned nor parsed; a body of
// exactly the limit passes. The rewriters rely on the text being valid UTF-8, which parseXml
// assumes without detection.
std::string rewriteManifest(AdaptiveManifestHint hint, std::string_view body, const RelayUrl& base, RelayRoutes& routes) {
  if (body.size() > kRelayManifestLimit) throw RelayError("adaptive_manifest_too_large");
  if (!isStrictUtf8(body)) throw RelayError("adaptive_manifest_utf8_invalid");
  switch (hint) {
    case AdaptiveManifestHint::hls: return rewriteHls(body, base, routes);
    case AdaptiveManifestHint::dash: return rewriteDash(body, base, routes);
    case AdaptiveManifestHint::f4m: return rewriteF4m(body, base, routes);
  }
  return {};
}

std::string rewriteResolvedMediaInfoJson(std::string_view json, RelayRoutes& routes) {
  // Tool output from outside: read in one linear pass with its depth bounded before the walk below
  // recurses through it.
  auto document = core::readOutsideOrderedJson(json);
  if (document.is_discarded()) throw RelayError("adaptive_media_info_invalid");
  // The lambda receives itself as `self`, as it cannot name itself for the recursion.
  const auto walk = [&](auto& self, nlohmann::ordered_json& node) -> void {
    if (node.is_array()) {
      for (auto& element : node) self(self, element);
    } else if (node.is_object()) {
      for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string key = lowerAscii(it.key());
        // These fields are matched at whatever depth they occur and without regard to letter case.
        // Values that are not web addresses stay as they are.
        const bool mediaField = key == "url" || key == "manifest_url" || key == "fragment_base_url";
        if (mediaField && it.value().is_string()) {
          const auto& text = it.value().get_ref<const std::string&>();
          const auto url = parseRelayUrl(text);
          if (url && url->isWeb()) {
            // `text` refers to the string being replaced, so it must not be read after this
            // assignment.
            it.value() = routes.localize(requireRemote(url), std::nullopt);
            continue;
          }
        }
        self(self, it.value());
      }
    }
  };
  walk(walk, document);
  // The ordered type keeps the object keys in the order of the source.
  return document.dump();
}

std::optional<AdaptiveManifestHint> signatureHint(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  // The first 4096 bytes decide. If the cut splits a character, the conversion puts a replacement
  // character there and does not fail.
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(std::min<std::size_t>(bytes.size(), 4096)));
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  if (text.startsWith(QLatin1String("#EXTM3U"))) return AdaptiveManifestHint::hls;
  // The prefix is optional and the name must end at a blank or '>': "<MPD>" and "<m:MPD " match,
  // "<MPDx>" does not.
  static const QRegularExpression mpd(QStringLiteral(R"(<(?:[A-Za-z0-9_.-]+:)?MPD(?:\s|>))"));
  static const QRegularExpression manifest(QStringLiteral(R"(<(?:[A-Za-z0-9_.-]+:)?manifest(?:\s|>))"));
  static const QRegularExpression f4mNamespace(QStringLiteral(R"(ns\.adobe\.com/f4m/[12]\.0)"));
  if (mpd.match(text).hasMatch()) return AdaptiveManifestHint::dash;
  // "manifest" is a common element name, so the Adobe namespace has to appear in the same bytes as
  // well.
  if (manifest.match(text).hasMatch() && f4mNamespace.match(text).hasMatch()) return AdaptiveManifestHint::f4m;
  return std::nullopt;
}

std::optional<AdaptiveManifestHint> responseManifestHint(std::string_view contentType, const RelayUrl& url) {
  // Parameters are cut off: "Video/F4M; charset=utf-8" becomes "video/f4m". Without a semicolon
  // the whole value is used.
  std::string type = lowerAscii(trim(contentType.substr(0, contentType.find(';'))));
  if (type.find("mpegurl") != std::string::npos) return AdaptiveManifestHint::hls;
  if (type.find("dash+xml") != std::string::npos) return AdaptiveManifestHint::dash;
  if (type == "application/f4m+xml" || type == "video/f4m") return AdaptiveManifestHint::f4m;
  // A content type that says nothing about the format leaves the decision to the file ending.
  return hintFromPath(url);
}

// Decodes each sequence and checks the resulting code, not just the bit patterns. E2 82 AC gives
// 0x20AC and passes; C0 80 gives 0, below the minimum of 0x80 for two bytes, and is refused as
// overlong; ED A0 80 gives the surrogate 0xD800 and is refused.
bool isStrictUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if ((c & 0xE0) == 0xC0) length = 2, min = 0x80, code = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800, code = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000, code = c & 0x07;
    else return false;
    // A sequence cut off at the end is refused before its following bytes are read.
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace app::engines::relay
