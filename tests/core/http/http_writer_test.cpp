// The response writer on a real loopback TCP connection: bodies sent apart
// from their head go out corked, and the socket is always uncorked again, so
// that the next answer on a persistent connection is never held back.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "core/http/http_response.h"
#include "core/http/http_writer.h"
#include "platform/net/tcp_socket.h"

namespace marlune {

namespace {

bool Corked(int fd) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, &length), 0);
    return value != 0;
}

// A connected pair: the server side is what WriteResponse writes to, the
// client side is read on another thread until the server shuts its side.
struct Connection {
    platform::UniqueFd server;
    platform::UniqueFd client;
};

Connection Connect() {
    platform::UniqueFd listener;
    int port = 0;
    EXPECT_TRUE(platform::TcpListen("127.0.0.1", 0, listener, port));
    Connection c;
    c.client.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(c.client.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    platform::PeerAddress peer;
    EXPECT_EQ(platform::TcpAccept(listener.Get(), c.server, peer), platform::NetError::kNone);
    return c;
}

std::string ReadToEnd(int fd) {
    std::string out;
    char buf[65536];
    long n;
    while ((n = platform::TcpReceive(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

struct WriteCase {
    const char* name;
    bool streamed;
    bool headOnly;
    size_t bodySize;
    bool writerFails;  // the stream writer refuses after its first piece
    bool sendsBody;
};

TEST(HttpWriter, BodiesApartFromTheHeadAreCorkedAndTheSocketIsUncorkedAfter) {
    const WriteCase cases[] = {
        {"streamed body", true, false, 200000, false, true},
        {"streamed body whose writer fails", true, false, 200000, true, false},
        {"streamed body, head only", true, true, 200000, false, false},
        {"text body larger than one send", false, false, 100000, false, true},
        {"text body riding with the head", false, false, 10, false, true},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.bodySize, '\0');
        for (size_t i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>(i * 131);
        }
        Connection conn = Connect();
        int fd = conn.server.Get();
        std::future<std::string> received =
            std::async(std::launch::async, ReadToEnd, conn.client.Get());

        HttpResponse response;
        int writerCalls = 0;
        bool corkedInWriter = false;
        if (c.streamed) {
            response.streamLength = body.size();
            response.streamWriter = [&](const BodySink& sink) {
                ++writerCalls;
                corkedInWriter = Corked(fd);
                const size_t piece = 65536;
                for (size_t at = 0; at < body.size(); at += piece) {
                    if (!sink(body.data() + at, std::min(piece, body.size() - at)) ||
                        c.writerFails) {
                        return false;
                    }
                }
                return true;
            };
        } else {
            response.SetBody(body, "application/octet-stream");
        }

        EXPECT_EQ(WriteResponse(fd, response, c.headOnly, false), !c.writerFails);
        EXPECT_FALSE(Corked(fd));
        EXPECT_EQ(writerCalls, c.streamed && !c.headOnly ? 1 : 0);
        EXPECT_EQ(corkedInWriter, c.streamed && !c.headOnly);
        platform::TcpShutdown(fd, platform::ShutdownHow::kSend);

        std::string raw = received.get();
        size_t headEnd = raw.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        EXPECT_EQ(raw.compare(0, 13, "HTTP/1.1 200 "), 0);
        EXPECT_NE(raw.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos);
        std::string got = raw.substr(headEnd + 4);
        if (c.sendsBody) {
            EXPECT_TRUE(got == body) << got.size() << " bytes instead of " << body.size();
        } else if (c.writerFails) {
            EXPECT_EQ(got.size(), 65536u);
        } else {
            EXPECT_EQ(got.size(), 0u);
        }
    }
}

}  // namespace

}  // namespace marlune
