#pragma once
// A P-256 key made by the openssl command line for one test, and tokens
// signed with it by openssl or by PyJWT (tests/testing/jws_signer.py).

#include <string>

#include "tests/testing/temp_dir.h"

namespace marlune {

namespace testing_support {

class JwsSigner {
  public:
    JwsSigner() {
        RunCommand(Script() + " keygen '" + dir_.path() + "'");
        publicPem_ = ReadFile(dir_ / "pub.pem");
    }

    bool ok() const { return publicPem_.find("BEGIN PUBLIC KEY") != std::string::npos; }
    const std::string& publicPem() const { return publicPem_; }

    // header and payload are JSON texts signed exactly as given.
    std::string SignWithOpenssl(const std::string& header, const std::string& payload) const {
        return Run("openssl", header, payload);
    }
    // PyJWT adds "alg" (and "typ": "JWT") to the header's members.
    std::string SignWithPyJwt(const std::string& header, const std::string& payload) const {
        return Run("pyjwt", header, payload);
    }

  private:
    static std::string Script() {
        return std::string("/usr/bin/python3 '") + MARLUNE_SOURCE_DIR +
               "/tests/testing/jws_signer.py'";
    }
    static std::string Quote(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            if (c == '\'') {
                out += "'\\''";
            } else {
                out += c;
            }
        }
        return out + "'";
    }
    std::string Run(const char* mode, const std::string& header, const std::string& payload) const {
        return RunCommand(Script() + " " + mode + " " + Quote(dir_ / "key.pem") + " " +
                          Quote(header) + " " + Quote(payload));
    }

    TempDir dir_;
    std::string publicPem_;
};

}  // namespace testing_support

}  // namespace marlune
