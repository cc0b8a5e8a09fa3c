// CreateDirectoryTree with its directory-creating call replaced, so that tests
// can make a directory appear between the check and the creation.
#pragma once

#include <string_view>

namespace marlune {

using MakeDirectoryFunction = int (*)(const char* path);

bool CreateDirectoryTreeWith(std::string_view path, bool* created, MakeDirectoryFunction make);

}  // namespace marlune
