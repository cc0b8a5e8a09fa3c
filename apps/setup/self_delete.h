#pragma once
// What uninstall leaves behind to remove the running executable once the
// setup processes have ended: a detached /bin/sh that waits for the process
// to go, then deletes the executable and "Uninstall.exe" and removes the
// install folder if it is empty by then.

#include <cstdint>
#include <string>

namespace marlune {

// A literal of the other platform's shell: apostrophes, the text with every
// single-quote character (U+0027 and U+2018 to U+201B) doubled.
std::string QuotePowerShellLiteral(const std::string& text);

// One word for /bin/sh: in apostrophes, each apostrophe written as '\''.
std::string QuoteShellWord(const std::string& text);

// The script that waits for pid, then removes exe, uninstaller and folder.
std::string SelfDeleteScript(uint32_t pid, const std::string& exe, const std::string& uninstaller,
                             const std::string& folder);

// Starts the script in a session of its own and does not wait for it.
bool StartSelfDelete(uint32_t pid, const std::string& exe, const std::string& uninstaller,
                     const std::string& folder);

}  // namespace marlune
