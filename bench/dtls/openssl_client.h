// The OpenSSL side of the DTLS benchmarks: a P-256 identity with its
// SHA-256 fingerprint, and DTLS 1.2 contexts and connections configured as
// the engine's endpoint is (one suite, group and signature algorithm,
// SRTP_AES128_CM_SHA1_80, a 1,200-byte MTU), over loopback UDP sockets.
#ifndef BENCH_DTLS_OPENSSL_CLIENT_H
#define BENCH_DTLS_OPENSSL_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <string>

namespace marlune {

namespace benchdtls {

struct Identity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string fingerprint;
};

inline Identity MakeIdentity(const char* cn) {
    Identity id;
    id.key = EVP_EC_gen("P-256");
    id.cert = X509_new();
    X509_set_version(id.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(id.cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(id.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(id.cert), 86400);
    X509_set_pubkey(id.cert, id.key);
    X509_NAME* name = X509_get_subject_name(id.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(id.cert, name);
    X509_sign(id.cert, id.key, EVP_sha256());
    unsigned char md[32];
    unsigned len = 0;
    X509_digest(id.cert, EVP_sha256(), md, &len);
    char h[4];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(h, sizeof h, i ? ":%02X" : "%02X", md[i]);
        id.fingerprint += h;
    }
    return id;
}

inline int VerifyAny(int, X509_STORE_CTX*) {
    return 1;  // the fingerprint would be checked by the application
}

inline SSL_CTX* MakeContext(const SSL_METHOD* method, const Identity& id) {
    SSL_CTX* ctx = SSL_CTX_new(method);
    SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION);
    SSL_CTX_use_certificate(ctx, id.cert);
    SSL_CTX_use_PrivateKey(ctx, id.key);
    SSL_CTX_set_cipher_list(ctx, "ECDHE-ECDSA-AES128-GCM-SHA256");
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set1_sigalgs_list(ctx, "ECDSA+SHA256");
    SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_AES128_CM_SHA1_80");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyAny);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return ctx;
}

// A datagram BIO on a connected socket, told its peer so it uses send().
inline BIO* ConnectedBio(int fd) {
    BIO* bio = BIO_new_dgram(fd, BIO_NOCLOSE);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    BIO_ADDR* addr = BIO_ADDR_new();
    BIO_ADDR_rawmake(addr, AF_INET, &peer.sin_addr, sizeof peer.sin_addr, peer.sin_port);
    BIO_ctrl_set_connected(bio, addr);
    BIO_ADDR_free(addr);
    return bio;
}

// An OpenSSL connection on a connected socket with the engine's MTU; the
// 2 s receive time-out bounds a handshake that goes wrong.
inline SSL* NewConnection(SSL_CTX* ctx, int fd) {
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx);
    BIO* bio = ConnectedBio(fd);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_mtu(ssl, 1200);
    SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
    return ssl;
}

// A UDP socket bound to 127.0.0.1 on a port of the system's choice, which
// is written to bound.
inline int UdpSocket(sockaddr_in* bound) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof *bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(bound), &len);
    return fd;
}

}  // namespace benchdtls

}  // namespace marlune

#endif
