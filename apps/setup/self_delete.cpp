#include "apps/setup/self_delete.h"

#include "core/filesystem/process_helpers.h"

namespace marlune {

namespace {

constexpr char kShell[] = "/bin/sh";

bool IsSingleQuoteAt(const std::string& text, size_t i, size_t& length) {
    if (text[i] == '\'') {
        length = 1;
        return true;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
        length = 3;
        return true;
    }
    return false;
}

}  // namespace

std::string QuotePowerShellLiteral(const std::string& text) {
    std::string out = "'";
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        if (IsSingleQuoteAt(text, i, length)) {
            out.append(text, i, length);
        }
        out.append(text, i, length);
        i += length;
    }
    return out + "'";
}

std::string QuoteShellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string SelfDeleteScript(uint32_t pid, const std::string& exe, const std::string& uninstaller,
                             const std::string& folder) {
    return "while kill -0 " + std::to_string(pid) +
           " 2>/dev/null; do /bin/sleep 0.1; done; /bin/sleep 0.3; /bin/rm -f -- " +
           QuoteShellWord(exe) + " " + QuoteShellWord(uninstaller) + "; /bin/rmdir -- " +
           QuoteShellWord(folder) + " 2>/dev/null; exit 0";
}

bool StartSelfDelete(uint32_t pid, const std::string& exe, const std::string& uninstaller,
                     const std::string& folder) {
    return StartDetached({kShell, "-c", SelfDeleteScript(pid, exe, uninstaller, folder)});
}

}  // namespace marlune
