#pragma once
// A certificate authority of the test's own, made with OpenSSL's command
// line, and a server certificate it signed for 127.0.0.1 and localhost.

#include <cstdlib>
#include <string>

namespace marlune {

namespace testing_support {

struct TestCa {
    std::string caCert;
    std::string serverCert;
    std::string serverKey;
    bool ok = false;
};

// Writes ca.pem, server.pem and server.key into the folder; the server
// certificate names what subjectAltName lists.
inline TestCa MakeTestCa(const std::string& dir,
                         const std::string& subjectAltName = "IP:127.0.0.1,DNS:localhost") {
    TestCa ca{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", false};
    const std::string q = "'" + dir + "'";
    const std::string script =
        "mkdir -p " + q + " && cd " + q +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Marlune Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        ">/dev/null 2>&1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1"
        " && printf 'subjectAltName=" +
        subjectAltName +
        "\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf >/dev/null 2>&1";
    ca.ok = std::system(script.c_str()) == 0;
    return ca;
}

}  // namespace testing_support

}  // namespace marlune
