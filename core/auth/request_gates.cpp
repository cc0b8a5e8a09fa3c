#include "core/auth/request_gates.h"

#include <cstring>
#include <mutex>

#include "core/access/credential_primitives.h"
#include "core/auth/direct_access_state.h"
#include "core/bridge/bridge_status.h"
#include "core/http/http_responses.h"
#include "core/json/json_value.h"
#include "core/text/text.h"
#include "core/tickets/console_ticket.h"

namespace marlune {

namespace {

constexpr const char* kBlanks = " \t\r\n";
constexpr uint64_t kLargeBodyLimit = 4194304;
constexpr uint64_t kBodyLimit = 524288;

std::mutex g_loopbackMutex;
std::string g_expectedHost;
std::string g_apiToken;

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(kBlanks);
    return text.substr(begin, end - begin + 1);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

bool IsReadMethod(const std::string& method) {
    return method == "GET" || method == "HEAD";
}

// While the host's settings cannot be trusted no login can succeed; the
// technician hears that rather than a misleading ticket or PIN error. The
// file's name and path are for the local status only.
bool RefuseWhileAccessClosed(HttpResponse& response) {
    if (CredentialsProblem().empty()) {
        return false;
    }
    SendJsonError(response, "Access is closed: this PC's settings file is damaged.", 503);
    return true;
}

void SendTooManyAttempts(HttpResponse& response) {
    SendAuthError(response, "Too many failed attempts. Try again in a minute.", 429, "");
}

void SendTicketFailure(HttpResponse& response, TicketStatus status) {
    response.status = 401;
    response.SetBody(
        std::string(
            "<!doctype html><html lang=\"it\"><meta charset=\"utf-8\"><title>Marlune</title>"
            "<body style=\"font:16px system-ui,sans-serif;display:grid;place-items:center;"
            "height:100vh;margin:0\"><div style=\"max-width:420px;text-align:center\">"
            "<h1 style=\"font-size:20px\">Accesso non riuscito</h1><p>Il collegamento dal "
            "CRM non è valido (") +
            TicketStatusText(status) +
            "). Chiudi questa pagina e premi di nuovo Connetti nel CRM.</p></div></body></html>",
        "text/html; charset=utf-8");
}

void SendRedirect(HttpResponse& response, const std::string& path) {
    response.status = 302;
    response.SetHeader("Location", SafeRedirectPath(path));
    response.SetHeader("X-Frame-Options", "DENY");
    response.SetBody("", "text/plain");
}

int TicketLogin(HttpRequest& request, HttpResponse& response, const std::string& client) {
    if (RefuseWhileAccessClosed(response)) {
        return 0;
    }
    DirectAccessState& state = DirectAccess();
    int64_t attempt = 0;
    if (!state.ReserveAttempt(client, &attempt)) {
        SendTooManyAttempts(response);
        return 0;
    }
    const int64_t now = RelayNow();
    TicketStatus status = TicketStatus::OtherMachine;
    std::string machineId;
    std::string token;
    if (BridgeTicketIdentity(&machineId, nullptr)) {
        TicketClaims claims;
        status =
            VerifyCrmTicket(request.QueryParam("ticket"), machineId, now, CrmTicketKeys(), &claims);
        if (status == TicketStatus::Ok) {
            if (TicketReplayCache::Insert(claims.jti, claims.exp, now)) {
                token = CreateLoginSession(false, false);
            } else {
                status = TicketStatus::AlreadyUsed;
            }
        }
    }
    if (status == TicketStatus::Ok) {
        state.ClearFailures(client);
    }  // else the reserved attempt stays counted as the failure
    response.SetHeader("Cache-Control", "no-store");
    response.SetHeader("Referrer-Policy", "no-referrer");
    if (status != TicketStatus::Ok) {
        SendTicketFailure(response, status);
        return 0;
    }
    if (token.empty()) {
        // The ticket was genuine; only the session store failed.
        SendJsonError(response, "Could not create session", 500);
        return 0;
    }
    SendRedirect(response, request.path);
    response.SetHeader("Set-Cookie", DirectSetCookie(token));
    return 0;
}

// The local settings, Direct, Bridge and activity routes, and anything
// ever registered below them, are for the local user's browser only.
bool IsLocalOnlyPath(const std::string& path) {
    static const char* const kLocalOnly[] = {"/api/direct", "/api/settings", "/api/bridge",
                                             "/api/activity", "/api/connections"};
    for (const char* prefix : kLocalOnly) {
        if (StartsWith(path, prefix)) {
            const size_t rest = std::strlen(prefix);
            if (path.size() == rest || path[rest] == '/') {
                return true;
            }
        }
    }
    return false;
}

bool OriginMatches(const HttpRequest& request, const std::string& origin) {
    const std::string given = request.Header("origin");
    return !given.empty() && EqualsIgnoreCase(given, origin);
}

}  // namespace

void ConfigureLoopbackGate(int port, std::string apiToken) {
    std::lock_guard<std::mutex> lock(g_loopbackMutex);
    g_expectedHost = "127.0.0.1:" + std::to_string(port);
    g_apiToken = std::move(apiToken);
}

bool IsLocalRequest(const HttpRequest& request) {
    std::string expectedHost, token;
    {
        std::lock_guard<std::mutex> lock(g_loopbackMutex);
        expectedHost = g_expectedHost;
        token = g_apiToken;
    }
    if (expectedHost.empty() || !request.HasHeader("host") ||
        request.Header("host") != expectedHost || request.HasHeader("x-forwarded-for")) {
        return false;
    }
    // Any account on the PC can reach loopback and send any Host and Origin:
    // only the token, readable by root and the session's user, tells the
    // front-ends apart. Until the host has one, nothing passes.
    return !token.empty() && ConstantTimeEquals(request.Header("x-marlune-token"), token);
}

int LoopbackGate(HttpRequest& request, HttpResponse& response) {
    if (!IsLocalRequest(request) ||
        (!IsReadMethod(request.method) &&
         request.Header("origin") != "http://" + request.Header("host"))) {
        SendJsonError(response, "Private same-origin connection required", 403);
        return 0;
    }
    return CheckBodyAdmission(request, response) ? 1 : 0;
}

int DirectGate(HttpRequest& request, HttpResponse& response) {
    const DirectConfig config = DirectAccess().Config();
    if (!config.enabled || config.token.empty()) {
        SendJsonError(response, "Direct Network is disabled.", 403);
        return 0;
    }
    const std::string host = request.Header("host");
    if (host.empty()) {
        SendJsonError(response, "Direct connection required.", 403);
        return 0;
    }
    const std::string client = ClientAddress(request);
    const std::string origin = "http://" + host;
    const bool api = StartsWith(request.path, "/api/");

    if (request.method == "GET" && !api && request.HasQueryParam("ticket")) {
        return TicketLogin(request, response, client);
    }
    if (request.method == "GET" && !api && request.HasQueryParam("token")) {
        response.SetHeader("Cache-Control", "no-store");
        response.SetHeader("Referrer-Policy", "no-referrer");
        SendRedirect(response, request.path);
        return 0;
    }
    if (request.method == "POST" && request.path == "/api/auth") {
        if (!OriginMatches(request, origin)) {
            SendJsonError(response, "Open this action from Marlune.", 403);
            return 0;
        }
        return CheckBodyAdmission(request, response) ? 1 : 0;
    }
    if (IsLocalOnlyPath(request.path)) {
        SendJsonError(response, "Local access required.", 403);
        return 0;
    }
    if (api) {
        const std::string cookie = DirectCookie(request);
        const SessionAccess level = cookie.empty() ? SessionAccess::None : GetSessionAccess(cookie);
        if (level != SessionAccess::Full) {
            SendAuthRequired(response, static_cast<int>(level));
            return 0;
        }
        // A login revoked meanwhile (a new PIN or access password) ends
        // the transfers it started.
        response.loginHolds = [cookie] { return GetSessionAccess(cookie) == SessionAccess::Full; };
        if (IsReadMethod(request.method)) {
            return 1;
        }
        if (!OriginMatches(request, origin)) {
            SendJsonError(response, "Open this action from Marlune.", 403);
            return 0;
        }
        return CheckBodyAdmission(request, response) ? 1 : 0;
    }
    return 1;
}

bool CheckBodyAdmission(const HttpRequest& request, HttpResponse& response) {
    if (IsReadMethod(request.method)) {
        return true;
    }
    const std::string& path = request.path;
    if (path == "/api/files/upload" || path == "/api/fs/upload") {
        return true;
    }
    const bool chunked = !Trim(request.Header("transfer-encoding")).empty();
    const bool session = StartsWith(path, "/api/sessions/");
    if (session && EndsWith(path, "/clipboard/feed")) {
        if (!chunked && request.HasHeader("content-length")) {
            return true;
        }
        JsonValue body = JsonMakeObject();
        JsonSetString(body, "error", "Content-Length required");
        JsonSetString(body, "code", "length-required");
        SendJson(response, body, 411);
        return false;
    }
    if (chunked) {
        SendJsonError(response, "Chunked transfer encoding is not supported on this endpoint", 411);
        return false;
    }
    const uint64_t limit =
        path == "/api/clipboard" || (session && EndsWith(path, "/clipboard/virtual"))
            ? kLargeBodyLimit
            : kBodyLimit;
    if (request.contentLength > limit) {
        SendJsonError(response, "Request body too large", 413);
        return false;
    }
    return true;
}

void HandleAuth(HttpRequest& request, HttpResponse& response) {
    DirectAccessState& state = DirectAccess();
    const std::string client = ClientAddress(request);
    JsonValue body = ParseJsonBody(request);
    std::string pin, password;
    if (JsonIsObject(body)) {
        pin = Trim(JsonGetString(body, "token", ""));
        password = JsonGetString(body, "password", "");
    }
    if (RefuseWhileAccessClosed(response)) {
        return;
    }
    const SessionAccess level = CookieAccess(request);
    if (level == SessionAccess::None) {
        SendAuthRequired(response, 0);
        return;
    }
    if (pin.empty() && password.empty()) {
        SendAuthError(response,
                      level == SessionAccess::NeedsPassword
                          ? "Inserisci la password di accesso di questo PC."
                          : "Inserisci il PIN di questo dispositivo.",
                      400, "");
        return;
    }
    // Both limits count the attempt as failed before the secret is checked
    // and take it back when it was right, so parallel guesses cannot pass
    // them all at once.
    int64_t clientAttempt = 0;
    if (!state.ReserveAttempt(client, &clientAttempt)) {
        SendTooManyAttempts(response);
        return;
    }
    int64_t retryAfter = 0;
    int64_t hostAttempt = 0;
    if (!LoginLimiter::Reserve(&retryAfter, &hostAttempt)) {
        state.ReleaseAttempt(client, clientAttempt);
        SendLockedOut(response, retryAfter);
        return;
    }
    const std::string cookie = DirectCookie(request);
    std::string token;
    if (level == SessionAccess::NeedsPin) {
        if (pin.empty() || !state.TokenMatches(pin)) {
            SendAuthError(response, "PIN errato.", 401, "pin-required");
            return;
        }
        token = UpgradeLoginSession(cookie, true, false);
    } else if (level == SessionAccess::NeedsPassword) {
        if (password.empty() || !VerifyAccessPassword(password)) {
            SendAuthError(response, "Password di accesso errata.", 401, "password-required");
            return;
        }
        token = UpgradeLoginSession(cookie, false, true);
    } else {
        token = cookie;
    }
    LoginLimiter::Release(hostAttempt);
    if (token.empty()) {
        state.ReleaseAttempt(client, clientAttempt);
        SendJsonError(response, "Could not create session", 500);
        return;
    }
    state.ClearFailures(client);
    response.SetHeader("Set-Cookie", DirectSetCookie(token));
    JsonValue answer = JsonMakeObject();
    JsonSetBool(answer, "ok", true);
    JsonSetBool(answer, "passwordRequired", GetSessionAccess(token) != SessionAccess::Full);
    SendJson(response, answer, 200);
}

std::string DirectCookie(const HttpRequest& request) {
    if (!request.HasHeader("cookie")) {
        return {};
    }
    const std::string header = request.Header("cookie");
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        const std::string piece = Trim(header.substr(start, end - start));
        const size_t eq = piece.find('=');
        if (eq != std::string::npos && piece.compare(0, eq, "lv_direct") == 0) {
            return piece.substr(eq + 1);
        }
        start = end + 1;
    }
    return {};
}

SessionAccess CookieAccess(const HttpRequest& request) {
    const std::string token = DirectCookie(request);
    return token.empty() ? SessionAccess::None : GetSessionAccess(token);
}

bool HasDirectSession(const HttpRequest& request) {
    return CookieAccess(request) == SessionAccess::Full;
}

std::string DirectSetCookie(const std::string& token) {
    return "lv_direct=" + token + "; HttpOnly; SameSite=Lax; Path=/";
}

std::string SafeRedirectPath(const std::string& path) {
    if (path.size() > 1 && path[0] == '/' && path[1] != '/' &&
        path.find('\\') == std::string::npos) {
        return path;
    }
    return "/";
}

}  // namespace marlune
