#pragma once
// The console's command line: its verbs, option lookup and usage text.

#include <optional>
#include <string>
#include <vector>

namespace marlune {

// argv[0] is the program, argv[1] the verb.
bool IsCliVerb(const std::vector<std::string>& argv);

// The argument after the first of argv[2..n-2] equal to name.
std::optional<std::string> CliOption(const std::vector<std::string>& argv, const std::string& name);

// The name appears among argv[2..].
bool CliFlag(const std::vector<std::string>& argv, const std::string& name);

std::string CliUsageText();

}  // namespace marlune
