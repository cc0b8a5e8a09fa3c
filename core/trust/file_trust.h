#pragma once
// Digests and publisher signatures of program and driver files. A file is
// trusted when the detached CMS (PKCS#7) signature beside it ("<file>.p7s",
// DER or PEM, as `openssl cms -sign -binary` makes it) verifies over the
// file's bytes with a signer whose chain ends in one of the root
// certificates the machine trusts: the PEM files in
// <ProgramData>/trusted-publishers. There is no revocation checking and no
// fetching of missing certificates: the chain is the signature's own
// certificates plus the roots.

#include <string>

namespace marlune {

// 64 lower-case hex digits of the SHA-256 of everything from offset 0 of
// an open file; empty on any failure.
std::string HandleSha256Hex(int fd);
// The same for a path; empty when it cannot be opened or read.
std::string FileSha256Hex(const std::string& path);

bool IsAuthenticodeTrusted(const std::string& path);
// For a trusted file, the first signer's common name, "|" and organisation
// (each at most 256 characters); empty when untrusted or without a common
// name.
std::string AuthenticodeSigner(const std::string& path);

// The signature file of a signed file.
std::string SignaturePathFor(const std::string& path);
// The folder of trusted root certificates.
std::string TrustedPublisherFolder();

}  // namespace marlune
