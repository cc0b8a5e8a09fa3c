/*
 * Drives the host API client over real loopback sockets and checks both the bytes it sends and the
 * errors it reports. Most request tests start a server for one connection with a canned reply,
 * make one client call to its port, then compare the recorded request or the returned value,
 * status and error kind. The server's thread fills in the recorded request, so a test may read it
 * only after the client call has returned. The other tests cover plain text input: the port
 * override, tried in forked children, and the block that carries port and token.
 */
#include "apps/hostapi/host_api_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/free_port.h"

namespace marlune {
namespace {

// Has the 64 characters that ParseApiInfo demands of a token.
const std::string kToken(64, 'a');

// A loopback server for one connection: it records the raw request and
// answers with a canned reply (or closes, or stays silent until told).
class OneShotServer {
  public:
    explicit OneShotServer(std::string reply, bool silent = false)
        : reply_(std::move(reply)), silent_(silent) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // sin_port is still zero here, so the kernel picks a free port and getsockname() below
        // reads back which one. This lets several servers run without agreeing on ports.
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Starts last, because Serve() uses the listener at once. Connections already queue from
        // listen() on, so a client may connect as soon as the constructor returns, even if the
        // thread has not reached accept4().
        thread_ = std::thread([this] { Serve(); });
    }
    ~OneShotServer() {
        // The order matters. done_ ends the wait loop of a silent server, and shutdown() wakes an
        // accept4() that no client ever reached; without them join() could block for good. The
        // descriptor is closed after the join so that its number cannot be reused while the thread
        // still works with it.
        done_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return port_; }
    // The request as it arrived; valid once the client call returned.
    std::string request() const { return request_; }

  private:
    void Serve() {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Reached when the destructor shuts the listener down before a client came.
        if (fd < 0) {
            return;
        }
        ReadRequest(fd);
        if (silent_) {
            // The connection stays open without a byte sent, so the client sees neither data nor a
            // close and has to give up by its own time limit.
            while (!done_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            for (size_t sent = 0; sent < reply_.size();) {
                // send() may take only part of a large reply, such as the 2 MiB ones, hence the
                // loop. MSG_NOSIGNAL turns a client that hung up early into an error return;
                // otherwise SIGPIPE would end the whole test process.
                const ssize_t n =
                    send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
        }
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    void ReadRequest(int fd) {
        char buf[4096];
        // npos means the end of the headers has not been seen yet. Once it has, want is the full
        // request size, and reading stops there instead of waiting for the client to close.
        size_t want = std::string::npos;
        while (want == std::string::npos || request_.size() < want) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return;
            }
            request_.append(buf, static_cast<size_t>(n));
            const size_t end = request_.find("\r\n\r\n");
            if (want == std::string::npos && end != std::string::npos) {
                const size_t cl = request_.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", so atoi() starts at the first digit. For
                // the POST with body {} want becomes end + 4 + 2; without the header the request
                // ends at the blank line.
                want = end + 4 + (cl == std::string::npos ? 0 : std::atoi(&request_[cl + 16]));
            }
        }
    }

    std::string reply_;
    bool silent_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> done_{false};
    std::string request_;
    std::thread thread_;
};

// The announced length matches the body here, so cases that need a wrong length or a further
// header write out their bytes by hand.
std::string Reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

HostApiConnection ConnectionTo(uint16_t port, std::string token = kToken) {
    return HostApiConnection(ApiEndpoint{port, std::move(token)}, kHostStatusTimeouts);
}

TEST(HostApiHeaders, LinesInOrderAndOnlyWhatIsKnown) {
    EXPECT_EQ(HostApiHeaders({18000, kToken}, true),
              "Origin: http://127.0.0.1:18000\r\nX-Marlune-Token: " + kToken +
                  "\r\nContent-Type: application/json\r\n");
    // An empty token drops its whole line rather than sending an empty value, and false drops
    // Content-Type.
    EXPECT_EQ(HostApiHeaders({17581, ""}, false), "Origin: http://127.0.0.1:17581\r\n");
}

TEST(HostApiRequest, RawRequestHeadersForGetAndPost) {
    struct Case {
        const char* body;
        std::string expected;
    } cases[] = {
        {"", "GET /api/status HTTP/1.1\r\n"},
        {"{}", "POST /api/status HTTP/1.1\r\n"},
    };
    // An empty body makes the request a GET and {} makes it a POST. The comparison is byte for
    // byte, so it also fixes the header order and that a GET carries Content-Type but no
    // Content-Length.
    for (const Case& c : cases) {
        OneShotServer server(Reply("200 OK", "{\"ok\":true}"));
        // Preset so that the check below proves a success clears the text, not merely leaves it
        // alone.
        std::string error = "unset";
        JsonValue value =
            HostApiRequest(ConnectionTo(server.port()), "/api/status", c.body, &error);
        EXPECT_TRUE(JsonGetBool(value, "ok", false)) << c.body;
        EXPECT_EQ(error, "");
        const std::string port = std::to_string(server.port());
        std::string expected = c.expected + "Host: 127.0.0.1:" + port +
                               "\r\nUser-Agent: Marlune\r\nOrigin: http://127.0.0.1:" + port +
                               "\r\nX-Marlune-Token: " + kToken +
                               "\r\nContent-Type: application/json\r\n";
        if (*c.body) {
            expected += "Content-Length: 2\r\n\r\n{}";
        } else {
            expected += "\r\n";
        }
        EXPECT_EQ(server.request(), expected) << c.body;
    }
}

TEST(HostApiRequest, NoTokenHeaderWithoutAToken) {
    OneShotServer server(Reply("200 OK", "{}"));
    HostApiRequest(ConnectionTo(server.port(), ""), "/api/connections", "");
    EXPECT_EQ(server.request().find("X-Marlune-Token"), std::string::npos);
}

TEST(HostApiRequest, FailuresGiveTheirKindAndText) {
    // The oversized body is a well-formed JSON string: 2097151 letters and two quotes make 2097153
    // bytes, one over the limit, so only its size can get it refused. The short one announces 100
    // bytes and sends 4 before the server closes.
    struct Case {
        const char* name;
        std::string reply;
        HostApiError kind;
    } cases[] = {
        {"empty 200 body", Reply("200 OK", ""), HostApiError::kInvalidResponse},
        {"not JSON", Reply("200 OK", "{\"a\":"), HostApiError::kInvalidResponse},
        {"redirect not followed",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
         HostApiError::kHostRequestFailed},
        {"refused", Reply("403 Forbidden", "{\"error\":\"no\"}"), HostApiError::kHostRequestFailed},
        {"body over 2 MiB", Reply("200 OK", "\"" + std::string(2 * 1024 * 1024 - 1, 'x') + "\""),
         HostApiError::kInvalidResponse},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\"",
         HostApiError::kInvalidResponse},
    };
    for (const Case& c : cases) {
        OneShotServer server(c.reply);
        std::string error;
        HostApiError kind = HostApiError::kNone;
        JsonValue value = HostApiRequest(ConnectionTo(server.port()), "/x", "", &error, &kind);
        EXPECT_FALSE(JsonHasValue(value)) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(error, HostApiErrorText(c.kind)) << c.name;
    }
}

TEST(HostApiRequest, ExactlyTwoMebibytesIsAccepted) {
    // 2097150 letters and two quotes make exactly 2097152 bytes, the largest body accepted. The
    // quotes count towards the limit but not towards the parsed string.
    OneShotServer server(Reply("200 OK", "\"" + std::string(2 * 1024 * 1024 - 2, 'x') + "\""));
    JsonValue value = HostApiRequest(ConnectionTo(server.port()), "/x", "");
    EXPECT_EQ(JsonAsString(value, "").size(), 2u * 1024 * 1024 - 2);
}

TEST(HostApiRequest, ClosedPortIsHostUnavailable) {
    const uint16_t port = static_cast<uint16_t>(testing_support::FreeLoopbackPort());
    HostApiConnection connection(ApiEndpoint{port, kToken}, kHostStatusTimeouts);
    std::string error;
    HostApiError kind = HostApiError::kNone;
    HostApiRequest(connection, "/api/status", "", &error, &kind);
    EXPECT_EQ(kind, HostApiError::kHostUnavailable);
    EXPECT_EQ(error, "host unavailable");
    EXPECT_EQ(connection.Exchange("GET", "/", "", false).transportError, 12029u);
}

TEST(HostApiRequest, SilentServerTimesOut) {
    OneShotServer server("", true);
    // The server takes the connection and reads the request, so only these short limits can end
    // the call. No status line arrives, which is why status stays 0.
    HostApiConnection connection(ApiEndpoint{server.port(), kToken}, {100, 100, 100, 300});
    const HostApiReply reply = connection.Exchange("GET", "/api/status", "", true);
    EXPECT_EQ(reply.error, HostApiError::kTimedOut);
    EXPECT_EQ(reply.transportError, 12002u);
    EXPECT_EQ(reply.status, 0);
}

TEST(HostApiConnection, ExchangeKeepsTheBodyOfAnErrorReplyAndOtherVerbs) {
    OneShotServer server(Reply("409 Conflict", "{\"error\":\"busy\"}"));
    // Exchange reports a 409 as a completed exchange, where HostApiRequest turns a refusal into
    // kHostRequestFailed. Its callers therefore have to look at status themselves.
    const HostApiReply reply =
        ConnectionTo(server.port()).Exchange("DELETE", "/api/displays/virtual", "", false);
    EXPECT_EQ(reply.error, HostApiError::kNone);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, "{\"error\":\"busy\"}");
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(server.request().rfind("DELETE /api/displays/virtual HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(server.request().find("Content-Type"), std::string::npos);
}

// The override is read once per process, so each value is tried in a child.
uint16_t OverrideInChild(const char* value) {
    int fds[2];
    if (pipe(fds) != 0) {
        return 0xFFFF;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The variable has to be set before the first call that reads it; a value read earlier in
        // the parent would be inherited through fork().
        if (value) {
            setenv("MARLUNE_PANEL_PORT", value, 1);
        } else {
            unsetenv("MARLUNE_PANEL_PORT");
        }
        const uint16_t port = PanelPortOverride();
        const ApiEndpoint endpoint = HostApiEndpoint();
        // The answer goes back through the pipe because the child has its own copy of memory,
        // where a failed expectation would be lost to the parent.
        const uint16_t answer[2] = {port, static_cast<uint16_t>(endpoint.token.empty() ? 1 : 0)};
        (void)!write(fds[1], answer, sizeof answer);
        // _exit() skips the exit handlers and the buffered output copied from the parent, which
        // would otherwise run or print twice.
        _exit(0);
    }
    // With the parent's copy of the write end closed, read() sees end of file if the child dies
    // without answering, instead of blocking.
    close(fds[1]);
    uint16_t answer[2] = {0xFFFF, 0};
    (void)!read(fds[0], answer, sizeof answer);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    // Port 0 means that no override was accepted, so the token flag is checked only for a real
    // port.
    if (answer[0] != 0) {
        EXPECT_EQ(answer[1], 1) << "an override sends no token";
    }
    return answer[0];
}

TEST(PanelPortOverride, AcceptsOnlyAWholeNumberInRange) {
    // The range is 1024 to 65535, digits only. Leading zeros pass while the text has at most 15
    // characters: the same 18000 is refused when written with 16.
    struct Case {
        const char* value;
        uint16_t port;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"18000", 18000},
        {"18000a", 0},
        {"80", 0},
        {"1023", 0},
        {"1024", 1024},
        {"65535", 65535},
        {"65536", 0},
        {" 18000", 0},
        {"+18000", 0},
        {"000000000018000", 18000},
        {"0000000000018000", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OverrideInChild(c.value), c.port) << (c.value ? c.value : "(unset)");
    }
}

TEST(ParseApiInfo, BlockFormat) {
    const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Stricter than the override: one space between the parts, no leading zero in the port,
    // exactly 64 lower-case hex digits and nothing after them, not even a newline.
    struct Case {
        std::string text;
        int port;  // 0: refused
    } cases[] = {
        {"MARLUNE1 17581 " + hex, 17581},
        {"MARLUNE1 1024 " + hex, 1024},
        {"MARLUNE1 65535 " + hex, 65535},
        {"MARLUNE1 1023 " + hex, 0},
        {"MARLUNE1 65536 " + hex, 0},
        {"MARLUNE1 017581 " + hex, 0},
        {"MARLUNE1 17581 " + hex.substr(1), 0},
        {"MARLUNE1 17581 " + hex + "0", 0},
        {"MARLUNE1 17581 " + hex + "\n", 0},
        {"MARLUNE1 17581 0123456789ABCDEF" + hex.substr(16), 0},
        {"MARLUNE2 17581 " + hex, 0},
        {"MARLUNE1  17581 " + hex, 0},
        {"MARLUNE1 17a81 " + hex, 0},
    };
    for (const Case& c : cases) {
        auto parsed = ParseApiInfo(c.text);
        // 0 can stand for a refusal because no accepted port is below 1024.
        EXPECT_EQ(parsed ? parsed->port : 0, c.port) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->token, hex);
        }
    }
}

}  // namespace
}  // namespace marlune
