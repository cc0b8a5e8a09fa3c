#include "platform/websocket/websocket_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/net/network_error.h"

namespace marlune::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
// The longest wait for the peer's answer to a close frame.
constexpr int kCloseWaitMs = 1000;
// How long a cancelled opening step may take to report its end.
constexpr auto kCancelGrace = std::chrono::milliseconds(1000);

// The outcome of one asynchronous operation that a caller thread waits for;
// shared with the handler, which may run after the caller stopped waiting.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    error_code error;
    bool binary = false;

    void Finish(const error_code& ec, bool isBinary = false) {
        std::lock_guard<std::mutex> lock(mutex);
        error = ec;
        binary = isBinary;
        finished = true;
        done.notify_all();
    }
    // False on time-out (a negative limit waits for ever).
    bool Wait(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        if (timeoutMs < 0) {
            done.wait(lock, [&] { return finished; });
            return true;
        }
        return done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return finished; });
    }
};

uint32_t NetErrorFor(const error_code& ec) {
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        ec == asio::error::no_data || ec == asio::error::no_recovery ||
        ec.category() == asio::error::get_netdb_category() ||
        ec.category() == asio::error::get_addrinfo_category()) {
        return kNetErrorNameNotResolved;
    }
    if (ec == asio::error::connection_refused || ec == asio::error::network_unreachable ||
        ec == asio::error::host_unreachable) {
        return kNetErrorCannotConnect;
    }
    if (ec == asio::error::timed_out || ec == beast::error::timeout) {
        return kNetErrorTimeout;
    }
    if (ec.category() == asio::error::get_ssl_category() ||
        ec.category() == asio::ssl::error::get_stream_category()) {
        return kNetErrorSecureFailure;
    }
    return kNetErrorConnectionError;
}

bool IsIpLiteral(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

struct WebSocketConnection::Impl {
    virtual ~Impl() = default;
    virtual bool Receive(std::string* message, WebSocketMessageKind* kind) = 0;
    virtual bool Send(std::string_view data, WebSocketMessageKind kind) = 0;
    virtual bool Close(uint16_t status) = 0;
    virtual void Shutdown() = 0;
};

namespace {

template <class Stream>
class StreamConnection : public WebSocketConnection::Impl {
  public:
    StreamConnection(const WebSocketTarget& target, std::unique_ptr<asio::ssl::context> context)
        : target_(target), context_(std::move(context)) {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            ws_.emplace(io_);
        } else {
            ws_.emplace(io_, *context_);
        }
    }

    ~StreamConnection() override {
        Shutdown();
        if (thread_.joinable()) {
            // Nobody waits for an operation any more; the stream's own timers
            // must not keep the thread alive.
            asio::post(io_, [this] {
                CloseSocket();
                io_.stop();
            });
            work_.reset();
            thread_.join();
        }
    }

    // Runs the opening steps on the calling thread.
    bool Open(WebSocketOpenError* error) {
        tcp::resolver resolver(io_);
        tcp::resolver::results_type endpoints;
        error_code ec;
        if (!Step(
                [&](Completion& c) {
                    resolver.async_resolve(target_.host, std::to_string(target_.port),
                                           [&](const error_code& e, tcp::resolver::results_type r) {
                                               endpoints = std::move(r);
                                               c.Finish(e);
                                           });
                },
                [&] { resolver.cancel(); }, &ec) ||
            !Step(
                [&](Completion& c) {
                    asio::async_connect(
                        beast::get_lowest_layer(Ws()).socket(), endpoints,
                        [&](const error_code& e, const tcp::endpoint&) { c.Finish(e); });
                },
                [&] { CloseSocket(); }, &ec)) {
            return Fail(error, WebSocketOpenFailure::kRequest, ec);
        }
        fd_ = beast::get_lowest_layer(Ws()).socket().native_handle();
        beast::get_lowest_layer(Ws()).socket().set_option(tcp::no_delay(true), ec);
        if (!TlsHandshake(&ec)) {
            return Fail(error, WebSocketOpenFailure::kRequest, ec);
        }
        return Upgrade(error);
    }

    bool Receive(std::string* message, WebSocketMessageKind* kind) override {
        auto completion = std::make_shared<Completion>();
        auto buffer = std::make_shared<beast::flat_buffer>();
        asio::post(io_, [this, completion, buffer] {
            Ws().async_read(*buffer, [this, completion, buffer](const error_code& e, size_t) {
                completion->Finish(e, !Ws().got_text());
            });
        });
        completion->Wait(-1);
        if (completion->error) {
            return false;
        }
        *message = beast::buffers_to_string(buffer->data());
        *kind = completion->binary ? WebSocketMessageKind::kBinary : WebSocketMessageKind::kText;
        return true;
    }

    bool Send(std::string_view data, WebSocketMessageKind kind) override {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (shut_) {
            return false;
        }
        auto completion = std::make_shared<Completion>();
        auto bytes = std::make_shared<std::string>(data);
        const bool binary = kind == WebSocketMessageKind::kBinary;
        asio::post(io_, [this, completion, bytes, binary] {
            Ws().binary(binary);
            Ws().async_write(
                asio::buffer(*bytes),
                [completion, bytes](const error_code& e, size_t) { completion->Finish(e); });
        });
        completion->Wait(-1);
        return !completion->error;
    }

    bool Close(uint16_t status) override {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (shut_) {
            return false;
        }
        auto completion = std::make_shared<Completion>();
        asio::post(io_, [this, completion, status] {
            Ws().async_close(websocket::close_reason(status),
                             [completion](const error_code& e) { completion->Finish(e); });
        });
        // The closing handshake ends with the server's close frame; the
        // teardown of the TCP connection after it is not waited for.
        const bool finished = completion->Wait(std::min(target_.timeoutMs, kCloseWaitMs));
        return finished && !completion->error;
    }

    void Shutdown() override {
        if (!shut_.exchange(true) && fd_ >= 0) {
            // Only the I/O thread closes the descriptor; this just wakes it.
            ::shutdown(fd_, SHUT_RDWR);
        }
    }

  private:
    // Starts one opening step and runs the I/O loop on this thread until it
    // completes or its time is up (then cancel runs and the step fails).
    bool Step(const std::function<void(Completion&)>& start, const std::function<void()>& cancel,
              error_code* ec) {
        Completion completion;
        start(completion);
        io_.restart();
        // One handler at a time, so that other work the stream keeps (its
        // own timers) cannot hold the step beyond its completion.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(target_.timeoutMs);
        while (!completion.finished && std::chrono::steady_clock::now() < deadline) {
            io_.run_one_until(deadline);
        }
        if (!completion.finished) {
            cancel();
            const auto grace = std::chrono::steady_clock::now() + kCancelGrace;
            while (!completion.finished && std::chrono::steady_clock::now() < grace) {
                io_.run_one_until(grace);
            }
            *ec = asio::error::timed_out;
            return false;
        }
        *ec = completion.error;
        return !completion.error;
    }

    bool TlsHandshake(error_code* ec);

    bool Upgrade(WebSocketOpenError* error) {
        Ws().set_option(websocket::stream_base::decorator(
            [agent = target_.userAgent](websocket::request_type& request) {
                request.set(http::field::user_agent, agent);
            }));
        Ws().read_message_max(target_.maxMessageBytes);
        Ws().auto_fragment(false);
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = std::chrono::milliseconds(target_.timeoutMs);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        Ws().set_option(timeouts);
        const bool defaultPort = target_.port == (target_.tls ? kHttpsPort : kHttpPort);
        std::string hostHeader =
            target_.host.find(':') != std::string::npos ? "[" + target_.host + "]" : target_.host;
        if (!defaultPort) {
            hostHeader += ":" + std::to_string(target_.port);
        }
        websocket::response_type response;
        error_code ec;
        const bool upgraded = Step(
            [&](Completion& c) {
                Ws().async_handshake(response, hostHeader, target_.path,
                                     [&](const error_code& e) { c.Finish(e); });
            },
            [&] { CloseSocket(); }, &ec);
        if (!upgraded) {
            const int status = static_cast<int>(response.result_int());
            if (status != 0 && status != 101) {
                error->failure = WebSocketOpenFailure::kStatus;
                error->httpStatus = status;
                return false;
            }
            return Fail(
                error,
                status == 101 ? WebSocketOpenFailure::kUpgrade : WebSocketOpenFailure::kRequest,
                ec);
        }
        io_.restart();
        work_.emplace(asio::make_work_guard(io_));
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }

    bool Fail(WebSocketOpenError* error, WebSocketOpenFailure failure, const error_code& ec) {
        error->failure = failure;
        error->systemError = NetErrorFor(ec);
        return false;
    }

    void CloseSocket() {
        error_code ignored;
        beast::get_lowest_layer(Ws()).socket().close(ignored);
    }

    websocket::stream<Stream>& Ws() { return *ws_; }

    const WebSocketTarget target_;
    std::unique_ptr<asio::ssl::context> context_;  // outlives the stream that uses it
    asio::io_context io_;
    std::optional<websocket::stream<Stream>> ws_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::mutex writeMutex_;
    std::atomic<bool> shut_{false};
    int fd_ = -1;
};

template <>
bool StreamConnection<beast::tcp_stream>::TlsHandshake(error_code*) {
    return true;
}

template <>
bool StreamConnection<beast::ssl_stream<beast::tcp_stream>>::TlsHandshake(error_code* ec) {
    SSL* ssl = Ws().next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsIpLiteral(target_.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, target_.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, target_.host.c_str());
        X509_VERIFY_PARAM_set1_host(param, target_.host.c_str(), 0);
    }
    return Step(
        [&](Completion& c) {
            Ws().next_layer().async_handshake(asio::ssl::stream_base::client,
                                              [&](const error_code& e) { c.Finish(e); });
        },
        [&] { CloseSocket(); }, ec);
}

}  // namespace

WebSocketConnection::WebSocketConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketConnection::~WebSocketConnection() = default;

std::unique_ptr<WebSocketConnection> WebSocketConnection::Open(const WebSocketTarget& target,
                                                               WebSocketOpenError* error) {
    WebSocketOpenError ignored;
    WebSocketOpenError& result = error ? *error : ignored;
    result = WebSocketOpenError{};
    if (!target.tls) {
        auto impl = std::make_unique<StreamConnection<beast::tcp_stream>>(target, nullptr);
        if (!impl->Open(&result)) {
            return nullptr;
        }
        return std::unique_ptr<WebSocketConnection>(new WebSocketConnection(std::move(impl)));
    }
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    error_code ec;
    context->set_default_verify_paths(ec);
    if (!target.caFile.empty()) {
        context->load_verify_file(target.caFile, ec);
        if (ec) {
            result.failure = WebSocketOpenFailure::kRequest;
            result.systemError = kNetErrorSecureFailure;
            return nullptr;
        }
    }
    context->set_verify_mode(asio::ssl::verify_peer);
    auto impl = std::make_unique<StreamConnection<beast::ssl_stream<beast::tcp_stream>>>(
        target, std::move(context));
    if (!impl->Open(&result)) {
        return nullptr;
    }
    return std::unique_ptr<WebSocketConnection>(new WebSocketConnection(std::move(impl)));
}

bool WebSocketConnection::Receive(std::string* message, WebSocketMessageKind* kind) {
    return impl_->Receive(message, kind);
}

bool WebSocketConnection::Send(std::string_view data, WebSocketMessageKind kind) {
    return impl_->Send(data, kind);
}

bool WebSocketConnection::Close(uint16_t status) {
    return impl_->Close(status);
}

void WebSocketConnection::Shutdown() {
    impl_->Shutdown();
}

}  // namespace marlune::platform
