#pragma once
// The CF_HTML text of the other platform's "HTML Format": a header of byte
// offsets followed by the HTML with the fragment between two comments.

#include <optional>
#include <string>
#include <string_view>

namespace marlune::platform {

// The CF_HTML text for a fragment: a 105-byte header ("Version:0.9" and the
// four offsets in ten digits each), "<!--StartFragment-->", the fragment
// unchanged, "<!--EndFragment-->".
std::string BuildCfHtml(std::string_view fragment);

// The fragment that a CF_HTML text's StartFragment and EndFragment offsets
// (else StartHTML and EndHTML) enclose; nothing when the header is missing
// or its offsets do not fit the text.
std::optional<std::string> ReadCfHtmlFragment(std::string_view cfHtml);

}  // namespace marlune::platform
