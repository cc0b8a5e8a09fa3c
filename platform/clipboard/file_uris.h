#pragma once
// File lists as the desktop's clipboard carries them: text/uri-list
// (RFC 2483, one URI a line) and x-special/gnome-copied-files (a "copy" or
// "cut" line, then the URIs).

#include <string>
#include <string_view>
#include <vector>

namespace marlune::platform {

std::string FileUri(std::string_view path);
std::string UriListText(const std::vector<std::string>& paths);
std::string GnomeCopiedFilesText(const std::vector<std::string>& paths);
// The local absolute paths of a list in either form; other URIs (another
// host, another scheme, a bad escape) are left out.
std::vector<std::string> PathsFromUriList(std::string_view text);

}  // namespace marlune::platform
