// The server driven by real clients: curl and a raw-socket Python client.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/http/http_responses.h"
#include "core/http/http_server.h"
#include "tests/core/http/http_test_support.h"

namespace marlune {

namespace {

// Runs the HTTP server on loopback ports and checks what real clients get back: raw bytes for
// exact control of framing, curl for ordinary client behaviour, and a Python client for the
// connection scenarios. The fixture registers its routes first and then starts a runner, so its
// tests share one set of handlers; many of those echo the parsed request, which lets a test judge
// the parser from the answer alone. Tests that need their own limits, time-outs, gate or relay
// check build a separate server, because these are set before traffic starts. The relay check is
// global to the process, so the tests that install one take it out again. Later tests cover
// connection shares, revoked logins, body caps, stalled requests, and stopping or failing to start
// threads.
std::string Echo(const HttpRequest& request) {
    std::string out = "method=" + request.method + "\npath=" + request.path +
                      "\nparam=" + request.routeParam + "\n";
    for (const auto& [k, v] : request.query) {
        out += "q:" + k + "=" + v + "\n";
    }
    for (const auto& [k, v] : request.headers) {
        out += "h:" + k + "=" + v + "\n";
    }
    return out + "body=" + request.body + "\n";
}

// Routes that answer with the size of the body they got: /size buffered
// (POST and DELETE), /count streamed.
void AddSizeRoutes(HttpServer& server) {
    auto size = [](HttpRequest& req, HttpResponse& res) {
        res.SetBody(req.method + " " + std::to_string(req.body.size()), "text/plain");
    };
    server.Post("/size", size);
    server.Delete("/size", size);
    server.PostStream("/count", [](HttpRequest&, HttpResponse& res, const BodyReader& body) {
        size_t n = 0;
        // The reader hands the body over in pieces and goes on while the callback returns true.
        // Only the length is added up, so a body of any size can be counted without keeping it. If
        // the reader gives up, the answer is "failed" with the bytes that came before that.
        bool ok = body([&n](const char*, size_t length) {
            n += length;
            return true;
        });
        res.SetBody((ok ? "streamed " : "failed ") + std::to_string(n), "text/plain");
    });
}

class HttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.Get("/ping",
                    [](HttpRequest&, HttpResponse& res) { res.SetBody("pong", "text/plain"); });
        server_.Get("/echo", [](HttpRequest& req, HttpResponse& res) {
            res.SetBody(Echo(req), "text/plain");
        });
        server_.Post("/echo", [](HttpRequest& req, HttpResponse& res) {
            res.SetBody(Echo(req), "text/plain");
        });
        server_.Get("/api/sessions/{session}/stats", [](HttpRequest& req, HttpResponse& res) {
            res.SetBody(Echo(req), "text/plain");
        });
        // Collects the pieces in the order they arrive, so the answer shows whether a streamed
        // body was put together correctly. A body that breaks off is answered with "failed:" and
        // the part already received.
        server_.PostStream("/stream", [](HttpRequest&, HttpResponse& res, const BodyReader& body) {
            std::string got;
            bool ok = body([&got](const char* data, size_t n) {
                got.append(data, n);
                return true;
            });
            res.SetBody((ok ? "ok:" : "failed:") + got, "text/plain");
        });
        AddSizeRoutes(server_);
        // Answers without calling the reader. The tests use it to see what happens to a connection
        // whose announced body nobody wants.
        server_.PostStream("/ignore", [](HttpRequest&, HttpResponse& res, const BodyReader&) {
            res.SetBody("ignored", "text/plain");
        });
        server_.Get("/page", [](HttpRequest&, HttpResponse& res) {
            res.SetBody("<!doctype html><title>p</title>", "text/html; charset=utf-8");
        });
        server_.Get("/cached", [](HttpRequest&, HttpResponse& res) {
            // Written in lower case on purpose of the header checks: a handler's own value has to
            // replace the server's default whatever the case of its name.
            res.SetHeader("cache-control", "max-age=5");
            res.SetBody("c", "text/plain");
        });
        // Announces 2^32 bytes and writes them as 65536 chunks of 65536 bytes, so a writer that
        // runs to its end delivers exactly the announced length. That is far more than socket
        // buffers hold, so the server is still sending when a client goes away.
        server_.Get("/endless", [this](HttpRequest&, HttpResponse& res) {
            res.streamLength = 1ULL << 32;
            // The writer gets its own copy of the flag's pointer, so it does not have to reach
            // back into the response object while it streams.
            const std::atomic<bool>* cancel = res.cancelFlag;
            res.streamWriter = [this, cancel](const BodySink& sink) {
                std::string chunk(65536, 'x');
                // The exchange lets only the first download fulfil the promise; a second set_value
                // on the same promise would throw inside the handler.
                if (!downloadStarted_.exchange(true)) {
                    started_.set_value();
                }
                for (uint64_t sent = 0; sent < (1ULL << 32); sent += chunk.size()) {
                    // The flag is tested before each chunk so that a stopping server ends the
                    // stream even when the sink still accepts data. Returning false reports the
                    // body as incomplete.
                    if (cancel->load() || !sink(chunk.data(), chunk.size())) {
                        return false;
                    }
                }
                return true;
            };
        });
        // Returning 0 ends the request with the status already set, and 1 lets it go on to its
        // route. No route is registered for /gated, so a 403 there, and not a 404, also shows that
        // the gate runs before routing.
        server_.SetGate([](HttpRequest& req, HttpResponse& res) {
            if (req.path == "/gated") {
                res.status = 403;
                return 0;
            }
            return 1;
        });
        // Started last, so no request can arrive while routes or the gate are still being set.
        runner_ = std::make_unique<ServerRunner>(server_);
    }

    int Port() const { return runner_->Port(); }

    // The flags in headOnly go by position in the list of answers. The parser needs them because
    // the answer to a HEAD announces a Content-Length but has no body after it, which the bytes
    // alone do not tell; without the flag it would take the next answer for that body.
    std::vector<ParsedResponse> Exchange(const std::string& bytes,
                                         const std::vector<bool>& headOnly = {}) {
        return ParseResponses(RawExchange(Port(), bytes), headOnly);
    }

    // Members are destroyed in reverse order, so the runner goes before the server it was built
    // on.
    HttpServer server_;
    std::unique_ptr<ServerRunner> runner_;
    std::atomic<bool> downloadStarted_{false};
    std::promise<void> started_;
};

// One request that has to be refused, sent exactly as written, with the status expected for it.
struct BadHead {
    const char* name;
    std::string bytes;
    int status;
};

TEST_F(HttpServerTest, MalformedHeadsGetTheirStatusAndClose) {
    // No row asks for the connection to be closed, so the close has to be the server's decision.
    // The two overflow rows use 2^64, in decimal as a Content-Length and in hex as a chunk size:
    // one more than 64 bits can hold, so a parser that wrapped would read 0. In the control byte
    // row the escape takes in every hex digit after it, so \x01b is the single byte 0x1b. The rows
    // with broken chunks have a valid head and fail only while the body is read.
    const BadHead cases[] = {
        {"http10", "GET /ping HTTP/1.0\r\n\r\n", 400},
        {"extra after version", "GET /ping HTTP/1.1 x\r\n\r\n", 400},
        {"absolute form", "GET http://h/ping HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"asterisk form", "OPTIONS * HTTP/1.1\r\n\r\n", 400},
        {"method not a token", "GE(T /ping HTTP/1.1\r\n\r\n", 400},
        {"empty method", " /ping HTTP/1.1\r\n\r\n", 400},
        {"bare LF", "GET /ping HTTP/1.1\n\n", 400},
        {"bare LF in header", "GET /ping HTTP/1.1\r\nA: b\n\r\n", 400},
        {"space before colon", "GET /ping HTTP/1.1\r\nHost : h\r\n\r\n", 400},
        {"no colon", "GET /ping HTTP/1.1\r\nHost\r\n\r\n", 400},
        {"control byte in value", "GET /ping HTTP/1.1\r\nX-A: a\x01b\r\n\r\n", 400},
        {"DEL in value", "GET /ping HTTP/1.1\r\nX-A: a\x7f\r\n\r\n", 400},
        {"two hosts", "GET /ping HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"empty host", "GET /ping HTTP/1.1\r\nHost: \r\n\r\n", 400},
        {"host with slash", "GET /ping HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
        {"host with at", "GET /ping HTTP/1.1\r\nHost: u@a\r\n\r\n", 400},
        {"unequal lengths", "POST /echo HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\n", 400},
        {"unequal length lines",
         "POST /echo HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"plus length", "POST /echo HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
        {"length overflow", "POST /echo HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
         400},
        {"gzip chunked", "POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 400},
        {"chunked with length",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"two encodings",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"lone percent", "GET /ping% HTTP/1.1\r\n\r\n", 400},
        {"short escape", "GET /ping%4 HTTP/1.1\r\n\r\n", 400},
        {"NUL escape in path", "GET /a%00b HTTP/1.1\r\n\r\n", 400},
        {"NUL escape in query", "GET /echo?a=%00 HTTP/1.1\r\n\r\n", 400},
        {"bad hex in query", "GET /echo?a=%zz HTTP/1.1\r\n\r\n", 400},
        {"unknown expectation", "POST /echo HTTP/1.1\r\nExpect: 200-ok\r\n\r\n", 417},
        {"chunk size overflow",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", 400},
        {"chunk size not hex",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5g\r\nhello\r\n0\r\n\r\n", 400},
        {"unterminated quoted extension",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;a=\"x\r\nhello\r\n0\r\n\r\n",
         400},
        {"chunk data not followed by CRLF",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n", 400},
        {"bad trailer",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nBad Trailer\r\n\r\n", 400},
    };
    for (const BadHead& c : cases) {
        SCOPED_TRACE(c.name);
        auto responses = Exchange(c.bytes);
        // Exactly one answer is wanted. After a framing error the server cannot know where the
        // next request begins, so leftover bytes, such as those after a bad chunk, must not be
        // answered as a second request. The assertion also guards the index below.
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].status, c.status);
        EXPECT_EQ(responses[0].Header("Connection"), "close");
        EXPECT_EQ(responses[0].Header("Content-Length"), "0");
        EXPECT_EQ(responses[0].body, "");
    }
}

// One request that has to be accepted, with pieces of text the echoed answer must contain.
struct GoodHead {
    const char* name;
    std::string bytes;
    std::vector<std::string> echoed;
};

TEST_F(HttpServerTest, AcceptedHeadsReachTheRouteParsedAsSent) {
    // Holds the blank line that ends the head, so it has to be the last header text in each row,
    // and a body can only follow it.
    const std::string close = "Connection: close\r\n\r\n";
    // The echo prints what the parser made of the input. For example, "x+y=%41+b" has to come back
    // as key "x y" with value "A b", since plus means space in a query and %41 is A. Two equal
    // lengths "5, 5" fold into one 5, while two Accept lines are joined with a comma. The line end
    // in "q:a=1\n" matters: without it a longer value that starts with 1 would match too.
    const GoodHead cases[] = {
        {"folded repeat",
         "GET /echo HTTP/1.1\r\nAccept: a\r\nAccept: b\r\n" + close,
         {"h:accept=a, b"}},
        {"trimmed value and inner tab",
         "GET /echo HTTP/1.1\r\nX-V:  \t a\tb \t\r\n" + close,
         {"h:x-v=a\tb"}},
        {"no host", "GET /echo HTTP/1.1\r\n" + close, {"path=/echo"}},
        {"high bytes in host",
         "GET /echo HTTP/1.1\r\nHost: h\xc3\xa9:1\r\n" + close,
         {"h:host=h\xc3\xa9:1"}},
        {"equal lengths",
         "POST /echo HTTP/1.1\r\nContent-Length: 5, 5\r\n" + close + "hello",
         {"h:content-length=5", "body=hello"}},
        {"chunked any case",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: ChUnKeD\r\n" + close + "3\r\nabc\r\n0\r\n\r\n",
         {"body=abc"}},
        {"first query value wins",
         "GET /echo?a=1&a=2&b HTTP/1.1\r\n" + close,
         {"q:a=1\n", "q:b=\n"}},
        {"query decoding",
         "GET /echo?x+y=%41+b&p=1+1 HTTP/1.1\r\n" + close,
         {"q:x y=A b", "q:p=1 1"}},
        {"path decoding keeps plus", "GET /ec%68o?z HTTP/1.1\r\n" + close, {"path=/echo"}},
        {"session parameter",
         "GET /api/sessions/ABC-12/stats HTTP/1.1\r\n" + close,
         {"param=ABC-12"}},
    };
    for (const GoodHead& c : cases) {
        SCOPED_TRACE(c.name);
        auto responses = Exchange(c.bytes);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].status, 200);
        for (const std::string& want : c.echoed) {
            EXPECT_NE(responses[0].body.find(want), std::string::npos) << want << " in\n"
                                                                       << responses[0].body;
        }
    }
}

TEST_F(HttpServerTest, MethodsAndPathsWithoutRouteGet404AndKeepTheConnection) {
    // The first four requests have no route: the method is compared with its case, /ping is not
    // registered for DELETE, and the session segment accepts neither "xyz" nor an empty text,
    // although the fixture's route takes "ABC-12". They share one connection with a fifth request,
    // which is only answered if none of the 404s closed it.
    auto responses = Exchange(
        "get /ping HTTP/1.1\r\n\r\n"
        "DELETE /ping HTTP/1.1\r\n\r\n"
        "GET /api/sessions/xyz/stats HTTP/1.1\r\n\r\n"
        "GET /api/sessions//stats HTTP/1.1\r\n\r\n"
        "GET /ping HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n");
    ASSERT_EQ(responses.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(responses[i].status, 404) << i;
        // A connection that stays open is not announced, so the header is absent here. The fifth
        // request ends it through a token inside a list, written with a capital letter.
        EXPECT_EQ(responses[i].Header("Connection"), "") << i;
    }
    EXPECT_EQ(responses[4].body, "pong");
    EXPECT_EQ(responses[4].Header("Connection"), "close");
}

TEST_F(HttpServerTest, HeadBudgetIsExactly65536BytesWithLineEnds) {
    // The padding fills up whatever the fixed text leaves. That text is 27 bytes before and 23
    // after, so 65486 padding bytes give a head of exactly 65536, which is still accepted, and one
    // more gives 431. Request line, line ends and the closing blank line all count.
    for (size_t total : {size_t{65536}, size_t{65537}}) {
        SCOPED_TRACE(total);
        std::string start = "GET /ping HTTP/1.1\r\nX-Pad: ";
        std::string end = "\r\nConnection: close\r\n\r\n";
        std::string head = start + std::string(total - start.size() - end.size(), 'p') + end;
        ASSERT_EQ(head.size(), total);
        auto responses = Exchange(head);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].status, total == 65536 ? 200 : 431);
        EXPECT_EQ(responses[0].Header("Connection"), "close");
    }
}

TEST_F(HttpServerTest, ChunkedBodiesWithExtensionsAndTrailers) {
    // The first size line has white space before the semicolon and a quoted value that holds a
    // semicolon and an escaped quote, so a parser that just cuts at semicolons or quotes goes
    // wrong. The second request follows directly after the trailers: it is only understood if they
    // were read to their blank line. Its size "a" is hex for the ten digits.
    auto responses = Exchange(
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5 \t;name=\"va;l\\\"ue\";b\r\nhello\r\n"
        "6;x=y\r\n world\r\n"
        "0;last\r\nTrailer-One: 1\r\nTrailer-Two: two\r\n\r\n"
        "POST /stream HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "a\r\n0123456789\r\n0\r\n\r\n");
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_NE(responses[0].body.find("body=hello world\n"), std::string::npos);
    EXPECT_EQ(responses[0].Header("Connection"), "");
    EXPECT_EQ(responses[1].body, "ok:0123456789");

    // curl sends its own chunk framing.
    TempDir dir;
    std::string file = dir.Write("up.txt", std::string(200000, 'z'));
    std::string out = RunCommand(
        "curl -s -S --max-time 20 -H 'Transfer-Encoding: chunked' "
        "--data-binary @" +
        file + " " + Url(Port(), "/stream"));
    EXPECT_EQ(out, "ok:" + std::string(200000, 'z'));
}

TEST_F(HttpServerTest, ExpectContinueOnlyWhenTheBodyIsRead) {
    TempDir dir;
    std::string file = dir.Write("up.txt", "payload");
    // The header is given explicitly because curl would not ask for permission by itself for seven
    // bytes. The interim answer shows up only in the verbose log on stderr, which is why the two
    // outputs are merged.
    std::string out = RunCommand(
        "curl -s -S -v --max-time 20 -H 'Expect: 100-continue' "
        "--data-binary @" +
        file + " " + Url(Port(), "/echo") + " 2>&1");
    EXPECT_NE(out.find("< HTTP/1.1 100"), std::string::npos) << out;
    EXPECT_NE(out.find("body=payload"), std::string::npos) << out;

    for (const char* path : {"/ignore", "/gated"}) {
        SCOPED_TRACE(path);
        // The five announced bytes are never sent, so an answer proves that the server did not
        // wait for them. It has to close the connection, because a client may still send the body
        // and it would then be read as the next request. The expectation is written in mixed case
        // and still has to be recognised.
        auto responses = Exchange(std::string("POST ") + path +
                                  " HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n");
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].status, std::string(path) == "/gated" ? 403 : 200);
        EXPECT_EQ(responses[0].Header("Connection"), "close");
    }
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
    // All four requests go out in one piece, so the server has to take each from the bytes it has
    // already received. The third is a HEAD for a path registered only for GET and POST, and the
    // flag in third place tells the parser to expect no body there.
    auto responses = Exchange(
        "GET /echo?n=1 HTTP/1.1\r\n\r\n"
        "POST /echo?n=2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
        "HEAD /echo?n=3 HTTP/1.1\r\n\r\n"
        "GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n",
        {false, false, true, false});
    ASSERT_EQ(responses.size(), 4u);
    EXPECT_NE(responses[0].body.find("q:n=1"), std::string::npos);
    EXPECT_NE(responses[1].body.find("body=abc"), std::string::npos);
    EXPECT_EQ(responses[2].status, 200);
    EXPECT_EQ(responses[2].body, "");
    EXPECT_EQ(responses[3].body, "pong");
}

TEST_F(HttpServerTest, HeadAnswersGetHeadersWithoutBody) {
    std::string get = RunCommand("curl -s -S --max-time 20 " + Url(Port(), "/echo"));
    // Both requests come from curl with the same headers, so the echoed text differs only in the
    // method name and the two sizes can be compared.
    std::string head = RunCommand("curl -s -S -I --max-time 20 " + Url(Port(), "/echo"));
    auto parsed = ParseResponses(head, {true});
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].status, 200);
    // The echo names the method, so the GET body is one byte shorter than
    // what HEAD announces.
    EXPECT_EQ(parsed[0].Header("Content-Length"), std::to_string(get.size() + 1));
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

TEST_F(HttpServerTest, EveryAnswerCarriesTheStandardHeaders) {
    auto responses = Exchange(
        "GET /ping HTTP/1.1\r\n\r\nGET /cached HTTP/1.1\r\n\r\nGET /missing HTTP/1.1\r\n"
        "Connection: close\r\n\r\n");
    ASSERT_EQ(responses.size(), 3u);
    // The reason phrase is empty, but the space before it is still there, as the status line's
    // format demands.
    EXPECT_EQ(responses[0].statusLine, "HTTP/1.1 200 ");
    EXPECT_EQ(responses[0].Header("Cache-Control"), "no-store");
    EXPECT_EQ(responses[1].Header("Cache-Control"), "max-age=5");
    // Counted as well as read: a default sent next to the handler's value would leave two headers
    // that contradict each other.
    EXPECT_EQ(responses[1].HeaderCount("Cache-Control"), 1);
    EXPECT_EQ(responses[2].statusLine, "HTTP/1.1 404 ");
    for (const auto& r : responses) {
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
    }
}

TEST_F(HttpServerTest, PagesMayNotBeFramedByOtherSites) {
    // Neither handler sets these headers. The routes differ in their content type, HTML with a
    // charset parameter against plain text, and only the HTML answer gets the policy.
    auto responses =
        Exchange("GET /page HTTP/1.1\r\n\r\nGET /ping HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].Header("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(responses[0].Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(responses[1].HeaderCount("Content-Security-Policy"), 0);
}

TEST_F(HttpServerTest, CurlReusesThePersistentConnection) {
    // num_connects is the number of new connections a transfer needed, so "200 1" and then "200 0"
    // mean that the second request used the first one's connection. Each URL has its own -o, or
    // the second body would end up in the text compared below.
    std::string out = RunCommand(
        "curl -s -S --max-time 20 -o /dev/null -o /dev/null -w "
        "'%{http_code} %{num_connects}\\n' " +
        Url(Port(), "/ping") + " " + Url(Port(), "/echo"));
    EXPECT_EQ(out, "200 1\n200 0\n");
}

// At 64 connections, all busy in a request, the 65th is closed until one
// frees; with them all idle, it takes the place of the one idle longest.
TEST_F(HttpServerTest, SixtyFifthConnectionIsClosedUntilOneFrees) {
    // Starts at -1 so that a status that was never filled in counts as a failure.
    int status = -1;
    std::string out = RawClient("cap " + std::to_string(Port()) + " 64", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "held 64\nextra closed\nserved after free\n");
    out = RawClient("cap-idle " + std::to_string(Port()) + " 64", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "held 64\nextra served\nfirst closed\nserved after free\n");
}

TEST_F(HttpServerTest, VanishingClientDoesNotKillTheServer) {
    int status = -1;
    // Writing to a socket whose peer has gone raises SIGPIPE by default, which ends the whole
    // process. The ping afterwards shows that the server got through this and still takes
    // connections.
    std::string out = RawClient("vanish " + std::to_string(Port()) + " /endless", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(RunCommand("curl -s -S --max-time 20 " + Url(Port(), "/ping")), "pong");
}

// A raw keep-alive connection: requests written by hand, answers read
// back, and whether the server has closed it.
class KeptAlive {
  public:
    explicit KeptAlive(int port) : fd_(ConnectLoopback(port)) {}
    ~KeptAlive() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The object owns its descriptor. With a copy, both destructors would close the same number,
    // and the second close could hit a socket opened in the meantime.
    KeptAlive(const KeptAlive&) = delete;
    KeptAlive& operator=(const KeptAlive&) = delete;

    // True only means that the kernel took all the bytes, not that the server has read them.
    // MSG_NOSIGNAL turns a send on a closed connection into an error instead of a signal that
    // would end the test; a partial send counts as failure.
    bool Send(const std::string& bytes) {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
    }
    // One GET answered; the status line, or empty when none came.
    std::string Get(const std::string& extraHeaders = "") {
        if (!Send("GET /ping HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "\r\n")) {
            return {};
        }
        std::string got;
        char buffer[4096];
        // An answer can arrive in several pieces, so reading goes on until the body is there.
        // "pong" is the last thing in the answer, so nothing stays behind to confuse the next
        // call. Any answer without it ends in an empty result once the peer closes or stays quiet
        // for five seconds.
        while (got.find("pong") == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) {
                return {};
            }
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return {};
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got.substr(0, got.find("\r\n"));
    }
    // The server closed the connection (within the wait).
    bool Closed(int waitMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) {
            return false;
        }
        char byte;
        // A closed connection makes the socket readable and then gives 0, or an error after a
        // reset. If data is waiting instead, one byte of it is taken and the connection counts as
        // open.
        return recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }

  private:
    int fd_;
};

// Used as the relay check, so the server treats connections from loopback as relay streams and
// counts them by the client named in the forwarded header.
bool EveryLoopbackConnectionIsRelayed(const std::string&, int) {
    return true;
}

// A peer at its share of connections gets room from its connection idle
// longest, so a second browser profile on the PC, or a second technician
// behind one address, is served; only when none is idle is it refused.
// Relay streams count the same way against the client their relay names.
TEST(HttpServerShares, ANewConnectionTakesThePlaceOfTheOneIdleLongest) {
    struct Case {
        const char* name;
        std::string header;  // the relay's client, for relay streams
        std::string other;   // another client behind the relay
    };
    const Case cases[] = {
        {"direct", "", ""},
        {"relayed", "X-Forwarded-For: 198.51.100.7\r\n", "X-Forwarded-For: 203.0.113.9\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the server exists, so each of its connections is judged by the same check.
        SetRelayConnectionCheck(c.header.empty() ? nullptr : EveryLoopbackConnectionIsRelayed);
        HttpServer server;
        server.Get("/ping",
                   [](HttpRequest&, HttpResponse& res) { res.SetBody("pong", "text/plain"); });
        ServerRunner runner(server);
        std::vector<std::unique_ptr<KeptAlive>> held;
        // Each connection finishes its request before the next one is opened. They therefore
        // become idle in the order of their index, and held[0] is the one idle longest.
        for (size_t i = 0; i < HttpServer::kMaxConnectionsPerPeer; ++i) {
            held.push_back(std::make_unique<KeptAlive>(runner.Port()));
            ASSERT_EQ(held.back()->Get(c.header), "HTTP/1.1 200 ") << i;
        }
        // All idle: the newcomer is served, the first one idle makes room.
        KeptAlive newcomer(runner.Port());
        EXPECT_EQ(newcomer.Get(c.header), "HTTP/1.1 200 ");
        EXPECT_TRUE(held[0]->Closed());
        // This request also changes the order: held[1] is now the most recently used, and held[2]
        // has become the one idle longest. That is why held[2] is the one looked at below: it
        // would be the first to go if the other client were counted in the same share.
        EXPECT_EQ(held[1]->Get(c.header), "HTTP/1.1 200 ") << "the others stay";
        if (!c.other.empty()) {
            KeptAlive other(runner.Port());
            EXPECT_EQ(other.Get(c.other), "HTTP/1.1 200 ");
            // Waits only 200 ms, since a connection that stays open uses up the whole wait.
            EXPECT_FALSE(held[2]->Closed(200)) << "another client has its own share";
        }
        // All busy in a request of their own: the next one is refused.
        ASSERT_TRUE(newcomer.Send("GET /ping HTTP/1.1\r\n"));
        for (size_t i = 1; i < held.size(); ++i) {
            ASSERT_TRUE(held[i]->Send("GET /ping HTTP/1.1\r\n"));
        }
        // Sending only puts the bytes into the kernel. The server needs a moment to read them and
        // count the connections as busy; a newcomer arriving sooner could still push out one that
        // looks idle.
        usleep(200000);
        KeptAlive refused(runner.Port());
        EXPECT_EQ(refused.Get(c.header), "");
        // Ends the server before the next round replaces the global check, so no thread of this
        // round is still using it.
        runner.StopAndJoin();
    }
    // The check outlives the server, so it is removed for the tests that follow in the same
    // process.
    SetRelayConnectionCheck(nullptr);
}

// A gate that lets requests in on a login the test can revoke: a long
// download and a long upload, each paced by curl, end once it is gone.
TEST(HttpServerLogin, ARevokedLoginEndsItsDownloadAndUploadBetweenChunks) {
    // 256 MiB at curl's 4 MiB per second would take 64 seconds, so a download that ends within the
    // 30 seconds allowed below was cut off and did not just finish.
    constexpr uint64_t kTotal = 256ULL << 20;
    std::atomic<bool> revoked{false};
    std::atomic<uint64_t> moved{0};
    std::promise<std::string> uploaded;
    HttpServer server;
    // The handlers never look at the revoked flag themselves. Only the loginHolds callback left in
    // the response tells the server about it, so a transfer that ends early was ended by the
    // server. The flag and the counters are declared before the server and so outlive it.
    server.SetGate([&](HttpRequest&, HttpResponse& res) {
        res.loginHolds = [&] { return !revoked.load(); };
        return 1;
    });
    server.Get("/big", [&](HttpRequest&, HttpResponse& res) {
        res.streamLength = kTotal;
        res.streamWriter = [&](const BodySink& sink) {
            const std::string chunk(65536, 'x');
            for (uint64_t sent = 0; sent < kTotal; sent += chunk.size()) {
                if (!sink(chunk.data(), chunk.size())) {
                    return false;
                }
                // Counts a chunk once the sink has taken it. This can run ahead of what curl has
                // received by as much as the socket buffers hold.
                moved += chunk.size();
            }
            return true;
        };
    });
    server.PostStream("/up", [&](HttpRequest&, HttpResponse& res, const BodyReader& body) {
        // The callback never asks to stop, so a false result means that the server ended the body.
        // The outcome goes through the promise because the client may be cut off before it sees an
        // answer. There is one upload in this test, and the promise can be fulfilled only once.
        const bool whole = body([&](const char*, size_t n) {
            moved += n;
            return true;
        });
        uploaded.set_value(whole ? "whole" : "cut");
        res.SetBody(whole ? "whole" : "cut", "text/plain");
    });
    ServerRunner runner(server);
    TempDir dir;
    const std::string source = dir.Path() + "/source";
    ASSERT_EQ(RunCommand("head -c " + std::to_string(64 << 20) + " /dev/zero > " + source), "");

    struct Case {
        const char* name;
        std::string args;
    };
    const Case cases[] = {
        {"download", "-o /dev/null " + Url(runner.Port(), "/big")},
        {"upload",
         "-o /dev/null -X POST -H 'Content-Type: application/octet-stream' "
         "--data-binary @" +
             source + " " + Url(runner.Port(), "/up")},
    };
    for (const Case& c : cases) {
        revoked = false;
        moved = 0;
        // curl runs in a thread of its own so that the login can be revoked in the middle of the
        // transfer. If an assertion leaves the test early, the future's destructor waits for that
        // thread, and curl's limit of 120 seconds bounds the wait.
        auto transfer = std::async(std::launch::async, [&] {
            int status = 0;
            RunCommand("curl -s -m 120 --limit-rate 4M " + c.args, &status);
            return status;
        });
        // Waits up to 2000 times 10 ms, 20 seconds in all, for the first MiB. Revoking before that
        // would test the gate's first decision and not a running transfer.
        for (int i = 0; i < 2000 && moved < (1u << 20); ++i) {
            usleep(10000);
        }
        ASSERT_GE(moved.load(), 1u << 20) << c.name << ": the transfer has not started";
        revoked = true;
        ASSERT_EQ(transfer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << c.name << ": the transfer goes on";
        const int status = transfer.get();
        if (std::string(c.name) == "download") {
            EXPECT_NE(status, 0) << "curl saw the download cut off";
        }
        // The 64 MiB upload could finish in about 16 seconds, within the time allowed above, so
        // finishing early proves nothing for it. The byte count does: it has to stop below 32 MiB,
        // which still leaves ample room for data already in buffers.
        EXPECT_LT(moved.load(), 32u << 20) << c.name;
    }
    auto upload = uploaded.get_future();
    // curl can be gone before the handler has reported its result, so this waits for the handler
    // as well.
    ASSERT_EQ(upload.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(upload.get(), "cut");
}

TEST_F(HttpServerTest, CurlBodiesUpToTheDefaultCap) {
    const uint64_t cap = HttpServer::kDefaultMaxBodyBytes;
    TempDir dir;
    // The two files differ by one byte, which pins the limit: a body of exactly the cap is still
    // accepted.
    const std::string atCap = " --data-binary @" + dir.Write("at", std::string(cap, 'a'));
    const std::string overCap = " --data-binary @" + dir.Write("over", std::string(cap + 1, 'o'));
    // Without a Content-Length the server cannot see the size in the head and has to notice the
    // excess while it reads the chunks.
    const std::string chunked = " -H 'Transfer-Encoding: chunked'";
    struct Case {
        const char* name;
        std::string args;
        std::string path;
        std::string want;  // body, a line end, the status
    };
    // For bodies this large curl asks for 100-continue first, so a refusal
    // comes before the body is sent.
    const Case cases[] = {
        {"at the cap", atCap, "/size", "POST " + std::to_string(cap) + "\n200"},
        {"at the cap, chunked", chunked + atCap, "/size", "POST " + std::to_string(cap) + "\n200"},
        {"above the cap", overCap, "/size", "\n413"},
        {"above the cap, chunked", chunked + overCap, "/size", "\n413"},
        {"above the cap, streamed route", overCap, "/count",
         "streamed " + std::to_string(cap + 1) + "\n200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status is printed on a line of its own after the body. A refusal has an empty body,
        // so the text wanted there begins with the line end. The streamed route takes one byte
        // more than the cap, since the cap holds only for bodies the server buffers.
        EXPECT_EQ(RunCommand("curl -s -S --max-time 20 -w '\\n%{http_code}'" + c.args + " " +
                             Url(Port(), c.path) + " 2>&1"),
                  c.want);
    }
}

// A small cap so that the rows stay small; the server's default time-out is
// kept, so an answer that waited for the rest of a body would come too late
// for the client.
TEST(HttpServerBodyCap, BufferedBodiesAboveTheCapAre413AndClose) {
    // In hex the cap is 3e8, and each of the two chunks of 1f4 is 500 bytes, so together they
    // reach it exactly. In the row that passes the cap, the first chunk fills it and a single
    // further byte brings the 413.
    constexpr size_t kCap = 1000;
    HttpServer server;
    server.SetMaxBodyBytes(kCap);
    server.Get("/ping", [](HttpRequest&, HttpResponse& res) { res.SetBody("pong", "text/plain"); });
    AddSizeRoutes(server);
    ServerRunner runner(server);

    // Put after a body to show that exactly the body was consumed: one byte too many or too few
    // and this request would not be answered with "pong". It also closes the connection, so that
    // the exchange ends.
    const std::string ping = "GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n";
    const std::string at(kCap, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<int, std::string>> answers;  // status, body
    };
    const Case cases[] = {
        {"declared at the cap",
         "POST /size HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + at + ping,
         {{200, "POST 1000"}, {200, "pong"}}},
        {"DELETE at the cap",
         "DELETE /size HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + at + ping,
         {{200, "DELETE 1000"}, {200, "pong"}}},
        {"chunked at the cap",
         "POST /size HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" + at.substr(500) +
             "\r\n1f4\r\n" + at.substr(500) + "\r\n0\r\n\r\n" + ping,
         {{200, "POST 1000"}, {200, "pong"}}},
        // The next request is never read: it would be part of the body.
        {"declared one above the cap, nothing sent",
         "POST /size HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + ping,
         {{413, ""}}},
        {"declared far above the cap",
         "POST /size HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n",
         {{413, ""}}},
        {"DELETE above the cap",
         "DELETE /size HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
         {{413, ""}}},
        // No interim 100: the body is refused before it is asked for.
        {"expecting continue above the cap",
         "POST /size HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1001\r\n\r\n",
         {{413, ""}}},
        {"chunks passing the cap",
         "POST /size HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + at +
             "\r\n1\r\nz\r\n0\r\n\r\n" + ping,
         {{413, ""}}},
        {"one chunk far above the cap, never finished",
         "POST /size HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + at + "zz",
         {{413, ""}}},
        {"streamed route above the cap",
         "POST /count HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 's') + ping,
         {{200, "streamed 5000"}, {200, "pong"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string raw = RawExchange(runner.Port(), c.bytes);
        // The helper puts this mark into its result when it stopped waiting. Its absence means
        // that the server answered and closed by itself, also where the announced body never came.
        EXPECT_EQ(raw.find("<client gave up waiting>"), std::string::npos);
        auto responses = ParseResponses(raw);
        EXPECT_EQ(responses.size(), c.answers.size()) << raw.substr(0, 300);
        // Runs to the shorter of the two lists, so a wrong number of answers is reported without
        // reading past the end and the other rows are still tried.
        for (size_t i = 0; i < std::min(responses.size(), c.answers.size()); ++i) {
            EXPECT_EQ(responses[i].status, c.answers[i].first) << i;
            EXPECT_EQ(responses[i].body, c.answers[i].second) << i;
            if (responses[i].status == 413) {
                EXPECT_EQ(responses[i].Header("Connection"), "close");
                EXPECT_EQ(responses[i].Header("Content-Length"), "0");
            }
        }
    }
}

TEST(HttpServerTimeouts, IdleAndStalledRequestsEnd) {
    HttpServer server;
    server.SetTimeout(300);
    server.Get("/ping", [](HttpRequest&, HttpResponse& res) { res.SetBody("pong", "text/plain"); });
    server.Post("/echo",
                [](HttpRequest& req, HttpResponse& res) { res.SetBody(req.body, "text/plain"); });
    ServerRunner runner(server);
    struct Case {
        const char* name;
        std::string bytes;
        int status;  // 0: closed without an answer
    };
    // What a time-out looks like depends on how far the request got. With no complete head there
    // is nothing to answer, so the connection just closes. With a complete head and a body that
    // stops short, 3 bytes of 10 or 3 of a 5 byte chunk, the client gets a 400. After a finished
    // answer only the wait for the next request runs out, so the 200 stays the only answer.
    const Case cases[] = {
        {"idle connection", "", 0},
        {"stalled head", "GET /ping HTTP/1.1\r\nHost: a\r\n", 0},
        {"idle after an answer", "GET /ping HTTP/1.1\r\n\r\n", 200},
        {"stalled fixed body", "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 400},
        {"stalled chunked body",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string raw = RawExchange(runner.Port(), c.bytes);
        // The server, not the client's own patience, ended the exchange.
        EXPECT_EQ(raw.find("<client gave up waiting>"), std::string::npos);
        auto responses = ParseResponses(raw);
        if (c.status == 0) {
            // Compares the raw bytes, since a fragment of an answer could also give an empty list
            // from the parser.
            EXPECT_EQ(raw, "");
            continue;
        }
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(responses[0].Header("Connection"), "close");
        }
    }
}

// Every byte arrives well within the receive time-out, so only the limit on
// the whole head can end this connection.
TEST(HttpServerTimeouts, HeadTrickledPastItsDeadlineIsDropped) {
    HttpServer server;
    server.SetTimeout(1000);
    server.Get("/ping", [](HttpRequest&, HttpResponse& res) { res.SetBody("pong", "text/plain"); });
    ServerRunner runner(server);
    int status = -1;
    std::string out = RawClient("trickle " + std::to_string(runner.Port()) + " 200 50", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "closed without answer\n");
}

// A TCP connection to the server from the given loopback source address.
int ConnectFrom(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding has to come before connecting, or the kernel picks the source address itself. The
    // local port stays 0, so the kernel chooses a free one. Linux treats the whole 127 network as
    // local, which lets one machine appear as several peers. On success the caller owns the
    // descriptor; on failure it is closed here.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed the connection within the time given.
bool ClosedWithin(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    char buffer[256];
    // True for an orderly close as well as for a reset. A connection that is silent, or that has
    // data waiting, counts as open, so an expected answer has to be read before this is called.
    return poll(&p, 1, milliseconds) == 1 && recv(fd, buffer, sizeof buffer, 0) <= 0;
}

// One GET /ping on the connection; the answer's status, 0 when none came.
int Ping(int fd) {
    const char request[] = "GET /ping HTTP/1.1\r\nHost: t\r\n\r\n";
    // The array ends with a zero byte that is not part of the request, hence the minus one.
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != sizeof request - 1) {
        return 0;
    }
    std::string raw;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Stops at the body, at a close, or after ten seconds without data. Whatever has arrived is
    // then parsed, so an answer other than "pong" still gives its status, only later.
    while (raw.find("pong") == std::string::npos && poll(&p, 1, 10000) == 1) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        raw.append(buffer, static_cast<size_t>(n));
    }
    auto responses = ParseResponses(raw);
    return responses.size() == 1 ? responses[0].status : 0;
}

// Closes its descriptors on every way out of a test, including a failed assertion. An entry of -1
// from a failed connect only makes close return an error.
struct Sockets {
    std::vector<int> fds;
    ~Sockets() {
        for (int fd : fds) {
            close(fd);
        }
    }
};

// Silent sockets of one client neither lock out another client nor keep
// more than their share of the server.
TEST(HttpServerPeers, OnePeerCannotHoldEverySlot) {
    HttpServer server;
    server.Get("/ping", [](HttpRequest&, HttpResponse& res) { res.SetBody("pong", "text/plain"); });
    ServerRunner runner(server);
    Sockets idle;
    // Every connect can succeed although the server keeps just a share of them, because the kernel
    // completes the handshake before the server decides. Which ones were dropped therefore shows
    // only when the sockets are examined later.
    for (size_t i = 0; i < HttpServer::kMaxConnections; ++i) {
        int fd = ConnectFrom("127.0.0.2", runner.Port());
        ASSERT_GE(fd, 0);
        idle.fds.push_back(fd);
    }
    Sockets other;
    other.fds.push_back(ConnectFrom("127.0.0.3", runner.Port()));
    ASSERT_GE(other.fds[0], 0);
    EXPECT_EQ(Ping(other.fds[0]), 200);

    // Beyond its share the silent client's sockets were closed at once.
    size_t open = 0;
    for (int fd : idle.fds) {
        // Nothing was sent on these sockets, so each is either closed or silent, and a short wait
        // for each is enough to tell.
        open += ClosedWithin(fd, 100) ? 0 : 1;
    }
    EXPECT_EQ(open, HttpServer::kMaxConnectionsPerPeer);
}

// Relay streams all arrive from 127.0.0.1; the relay client bounds them.
TEST(HttpServerPeers, RelayStreamsAreNotCountedAgainstLoopback) {
    HttpServer server;
    server.Get("/ping", [](HttpRequest&, HttpResponse& res) { res.SetBody("pong", "text/plain"); });
    ServerRunner runner(server);
    SetRelayConnectionCheck([](const std::string&, int) { return true; });
    Sockets relayed;
    // Twice the share of one peer, all from the same address and all kept open. Each request has
    // to be answered, which would fail halfway if the address itself were counted. Ping names no
    // forwarded client.
    for (size_t i = 0; i < 2 * HttpServer::kMaxConnectionsPerPeer; ++i) {
        relayed.fds.push_back(ConnectFrom("127.0.0.1", runner.Port()));
        EXPECT_EQ(Ping(relayed.fds.back()), 200) << i;
    }
    SetRelayConnectionCheck(nullptr);
}

TEST(HttpServerPeers, SilentConnectionsEndAfterTheFirstRequestTimeout) {
    HttpServer server;
    server.SetTimeout(20000);
    server.SetFirstRequestTimeout(300);
    server.Get("/ping", [](HttpRequest&, HttpResponse& res) { res.SetBody("pong", "text/plain"); });
    ServerRunner runner(server);
    Sockets s;
    // Each of the three has its part: the first stays silent, the second sends a whole request,
    // the third only part of a head. The two time-outs lie far apart, 300 ms and 20 seconds, so
    // the moment of closing tells which one was applied.
    s.fds = {ConnectFrom("127.0.0.4", runner.Port()), ConnectFrom("127.0.0.4", runner.Port()),
             ConnectFrom("127.0.0.4", runner.Port())};
    for (int fd : s.fds) {
        ASSERT_GE(fd, 0);
    }
    ASSERT_EQ(Ping(s.fds[1]), 200);
    // A first head that starts but never ends holds its slot no longer than
    // a silent socket: the short time-out covers the whole head.
    const char partial[] = "GET /ping HTTP/1.1\r\nHost: t\r\n";
    ASSERT_EQ(send(s.fds[2], partial, sizeof partial - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof partial - 1));
    // Well before the 20 s receive time-out, the silent one and the one
    // with half a head are gone, without an answer...
    EXPECT_TRUE(ClosedWithin(s.fds[0], 10000));
    EXPECT_TRUE(ClosedWithin(s.fds[2], 10000));
    // ...while the one that sent a request waits for its next as long as
    // persistent connections do.
    EXPECT_FALSE(ClosedWithin(s.fds[1], 600));
    EXPECT_EQ(Ping(s.fds[1]), 200);
}

TEST(HttpServerLifecycle, StopDuringLongDownloadEndsRunWithoutLeftoverThreads) {
    // Taken before the server exists, so that any thread it leaves behind shows up in the later
    // comparison.
    int baseline = ThreadCount();
    {
        HttpServer server;
        std::promise<void> started;
        std::atomic<bool> once{false};
        server.Get("/endless", [&](HttpRequest&, HttpResponse& res) {
            res.streamLength = 1ULL << 40;
            // The pointer to the flag is copied while the other captures are references to locals
            // of the test, which stay alive until the runner has been joined. The writer never
            // reports success, since this stream is only meant to be cut.
            res.streamWriter = [&, cancel = res.cancelFlag](const BodySink& sink) {
                std::string chunk(65536, 'x');
                if (!once.exchange(true)) {
                    started.set_value();
                }
                while (!cancel->load()) {
                    if (!sink(chunk.data(), chunk.size())) {
                        return false;
                    }
                }
                return false;
            };
        });
        int port = server.ListenLoopback();
        ASSERT_GT(port, 0);
        std::thread runner([&] { server.Run(); });
        // A slow real client keeps the server blocked in send.
        FILE* curl = popen(("curl -s --limit-rate 200k --max-time 60 -o /dev/null " +
                            Url(port, "/endless") + "; echo rc=$?")
                               .c_str(),
                           "r");
        ASSERT_NE(curl, nullptr);
        // Makes sure that Stop meets a running download and not a server that has yet to see the
        // request.
        started.get_future().wait();
        server.Stop();
        runner.join();  // Run returned
        // Counted right after Run has returned and while the curl process may still be there, so
        // the connection's thread has to be finished by then and not just asked to finish.
        EXPECT_EQ(ThreadCount(), baseline);
        char buf[64] = {};
        // Reads until curl's shell has ended. The text is the exit code that echo prints, and curl
        // reports an error when fewer bytes arrive than were announced.
        size_t n = fread(buf, 1, sizeof buf - 1, curl);
        pclose(curl);
        EXPECT_NE(std::string(buf, n), "rc=0\n");  // the download was cut
        server.Stop();                             // again: harmless
    }
}

TEST(HttpServerLifecycle, HandlerMayStopItsOwnServer) {
    HttpServer server;
    server.Get("/quit", [&server](HttpRequest&, HttpResponse& res) {
        // Called on the thread that serves this very request. If Stop waited for all requests to
        // finish, it would wait for itself and the join below would never return.
        server.Stop();
        res.SetBody("bye", "text/plain");
    });
    int port = server.ListenLoopback();
    ASSERT_GT(port, 0);
    std::thread runner([&] { server.Run(); });
    // The result is not looked at: whether "bye" still reaches the client is left open, and only
    // the return of Run counts.
    RunCommand("curl -s --max-time 20 " + Url(port, "/quit"));
    runner.join();  // Run returned although the request came from inside
}

TEST(HttpServerLifecycle, ListensOnceAndStopBeforeRunReturnsAtOnce) {
    HttpServer server;
    EXPECT_GT(server.ListenLoopback(), 0);
    EXPECT_EQ(server.ListenLoopback(), -1);
    EXPECT_EQ(server.Listen("not-an-address", 0), -1);
    server.Stop();
    // Stop came first, so Run must not begin to wait for connections. If the earlier stop were
    // forgotten, the test would hang here.
    server.Run();
    // Ports outside 0..65535 are refused, not truncated to another port.
    for (int bad : {-5, -1, 65536, 70000}) {
        SCOPED_TRACE(bad);
        HttpServer other;
        // Cut down to 16 bits, 70000 would become 4464 and -1 would become 65535, both valid ports
        // that nobody asked for; 65536 would become 0, which lets the kernel choose.
        EXPECT_FALSE(other.ListenOn("127.0.0.1", bad));
        EXPECT_EQ(other.Listen("127.0.0.1", bad), -1);
    }

    // A port in use by another listener is refused, not shared.
    HttpServer first;
    int port = first.ListenLoopback();
    ASSERT_GT(port, 0);
    HttpServer second;
    EXPECT_EQ(second.Listen("127.0.0.1", port), -1);
    // The refused attempt leaves the object usable: the same server can still listen on a port
    // that the kernel picks.
    EXPECT_TRUE(second.ListenOn("127.0.0.1", 0));
}

// When no thread can be started for a connection, that connection is closed
// and the server goes on; the thread error must not escape Run. The limit is
// set in a child process running as a user of its own.
TEST(HttpServerLifecycle, ConnectionWithoutThreadIsClosedAndServiceGoesOn) {
    // Carries one int from the child to the parent: the port to connect to, or -1 if the limit
    // could not be set.
    int ports[2];
    ASSERT_EQ(pipe(ports), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ports[0]);
        HttpServer server;
        int port = server.ListenLoopback();
        // The limit counts processes and threads per user, and root is exempt from it, so a child
        // started as root first becomes another user. The group has to change before the user,
        // because afterwards the right to change it is gone.
        bool limited = port > 0 && (geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0));
        rlimit none{0, 0};
        // A limit of 0 leaves running threads alone and makes every new one fail, so the server
        // can accept a connection but cannot start a thread for it.
        limited = limited && setrlimit(RLIMIT_NPROC, &none) == 0;
        int message = limited ? port : -1;
        if (write(ports[1], &message, sizeof message) != sizeof message || !limited) {
            // Leaves without running exit handlers or flushing output buffers that were copied
            // from the parent by the fork.
            _exit(1);
        }
        server.Run();
        _exit(0);
    }
    // With this end closed, the read below returns 0 if the child dies before it has written
    // anything. Otherwise the parent's own copy would keep the pipe open and the read would wait
    // forever.
    close(ports[1]);
    int port = -1;
    ssize_t got = read(ports[0], &port, sizeof port);
    close(ports[0]);
    if (got != sizeof port || port <= 0) {
        kill(pid, SIGKILL);
        // Collects the child, which would otherwise remain as a zombie. This also holds when it
        // has already exited with an error.
        waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "the thread limit could not be applied here";
    }
    // Repeated, since a server could get over one failed thread start and still be unable to
    // accept the next connection.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        // The result is ignored, because the server may already have closed the connection; only
        // what can be received afterwards matters.
        send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char buffer[64];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        EXPECT_LE(n, 0) << "the connection was served or left open";
        close(fd);
    }
    int status = 0;
    // With WNOHANG a result of 0 means that the child is still running. Had Run returned, or an
    // exception ended the process, its id would come back instead.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the server process ended";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    // Confirms that the child ended through the kill above and not on its own in the moment before
    // it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace

}  // namespace marlune
