/*
 * GoogleTest finds these PrintTo overloads through the namespace of their argument types, so they
 * must stay in app::core. They are inline because several test sources include them.
 */
#pragma once

// Readable failure output for the deep-link values these tests compare.

#include "core/links/deep_links.h"
#include "link_test_printers.h"

#include <ostream>

namespace app::core {

inline void PrintTo(const WebsiteDownloadQuality& quality, std::ostream* os) {
    *os << toString(quality.mode).toStdString();
    // Optional parts are left out when unset, so a missing height never prints as 0.
    if (quality.text) *os << " \"" << quality.text->toStdString() << '"';
    if (quality.height) *os << ' ' << *quality.height;
}

inline void PrintTo(const WebsiteDownloadDeepLinkRequest& request, std::ostream* os) {
    *os << '{' << request.fingerprint.toStdString() << ", url "
        << (request.url ? '"' + request.url->toStdString() + '"' : std::string("none")) << ", ";
    PrintTo(request.quality, os);
    if (request.error) *os << ", " << toString(*request.error).toStdString();
    *os << '}';
}

}  // namespace app::core
