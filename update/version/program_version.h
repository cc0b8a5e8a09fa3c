#pragma once
// The version of the running program and of program files: four 32-bit
// numbers in an ELF note ("Marlune", type 1) that the build links into the
// executable. The version text is the first three joined by dots.

#include <string>

namespace marlune {

// The running executable's version text; "1.0.0" when it carries none.
std::string program_version();
// "major.minor.build" of the file's version note; empty without one.
std::string FileVersionText(const std::string& path);

}  // namespace marlune
