#pragma once

// The check of the text resources that the build runs before anything uses them: every language
// holds exactly the keys of English, with English's placeholders, the plural members its language
// needs and real translations.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace l10n_tool {

using ResourceJson = nlohmann::ordered_json;

// The JSON object in the file. A file that cannot be read, does not parse, is not an object or
// repeats a member gives nothing and adds one problem per fault, each naming the file.
std::optional<ResourceJson> readResource(const std::filesystem::path& path, std::vector<std::string>& problems);

// Checks "<folder>/<code>.json" of every language against English. `description` is the accessor
// description (it tells plural objects from families and names the count of each plural);
// "<folder>/same_as_english.json", when present, lists the texts allowed to equal English's:
//   { "*": { "<key>": "reason" }, "<code>": { "<key>": "reason" } }
void checkLanguages(const std::filesystem::path& folder, const std::vector<std::string>& languages,
                    const ResourceJson& english, const ResourceJson& description,
                    std::vector<std::string>& problems);

}  // namespace l10n_tool
