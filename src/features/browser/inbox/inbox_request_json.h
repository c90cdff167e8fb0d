#pragma once

// The JSON reader of inbox requests. A request may be 4 MiB of small fields, which the general
// reader lexes a character at a time; this one walks the bytes directly. It takes only what it
// can build exactly as the general reader (`core::readOutsideOrderedJson`) would and hands every
// other text to it, so both accept, refuse and build the same values: number kinds, key order,
// the depth bound and every error come from the general reader.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace app::browser {

// The value, or a discarded value when the text is not one JSON value or nests too deep.
nlohmann::ordered_json readInboxRequestJson(std::string_view text);

// The direct walk alone: none where it leaves the text to the general reader.
std::optional<nlohmann::ordered_json> readInboxRequestJsonDirectly(std::string_view text);

}  // namespace app::browser
