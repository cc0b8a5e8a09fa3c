#pragma once
// Digests and publisher signatures of files. A file is trusted when a
// detached signature beside it ("<file>.sig": the base64 text of an ES256
// signature, r || s, over the file's bytes) verifies against one of the
// publisher keys the machine trusts: the P-256 "PUBLIC KEY" PEM files in
// <ProgramData>/trusted-publishers.

#include <string>

namespace marlune {

// 64 lower-case hex digits of the file's SHA-256; empty when it cannot be read.
std::string FileSha256Hex(const std::string& path);

bool IsAuthenticodeTrusted(const std::string& path);

// The folder of trusted publisher keys.
std::string TrustedPublisherFolder();

}  // namespace marlune
