#include "host/api/clipboard_virtual_routes.h"

#include <string>

#include "clipboard/agentbridge/clipboard_agent_bridge.h"
#include "clipboard/pipe/agent_pipe.h"
#include "host/api/api_responses.h"
#include "host/api/clipboard_routes.h"
#include "host/api/host_state.h"
#include "core/http/http_responses.h"
#include "core/http/http_server.h"
#include "stream/session/rtc_session.h"

namespace marlune {

namespace {

// The clipboard is on everywhere and the session is the caller's; otherwise
// the answer is sent.
bool ClipboardRouteChecks(HostState& state, bool direct, const HttpRequest& request,
                          HttpResponse& response) {
    if (!ClipboardAllowed(state, response)) {
        return false;
    }
    const SessionOwner owner = SessionOwnerOf(request, direct);
    std::shared_ptr<RtcSession> session;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const SessionEntry* entry = state.sessions.FindOwned(request.routeParam, owner);
        found = entry != nullptr;
        if (entry) {
            session = entry->session;
        }
    }
    // A session whose peer has gone is closed already, though the monitor's
    // next sweep has yet to remove it: nothing may reach the user's
    // clipboard for it meanwhile.
    if (!found || (session && session->IsExpired())) {
        SendCodedError(response, "Session closed", "session-closed", 404);
        return false;
    }
    return true;
}

std::shared_ptr<ClipboardAgentBridge> BridgeOf(HostState& state, HttpResponse& response) {
    if (!state.agentBridge) {
        SendCodedError(response, "agente appunti non disponibile", "agent-unavailable", 503);
    }
    return state.agentBridge;
}

void HandlePublish(HostState& state, bool direct, HttpRequest& request, HttpResponse& response) {
    if (!ClipboardRouteChecks(state, direct, request, response)) {
        return;
    }
    JsonValue body = ParseJsonBody(request);
    if (!JsonIsObject(body)) {
        SendCodedError(response, "Invalid JSON body", "bad-list", 400);
        return;
    }
    const std::string list = JsonGetString(body, "list", "");
    JsonRef items = JsonGet(body, "items");
    uint64_t total = 0;
    if (!IsListId(list) || !JsonIsArray(items) || JsonElementCount(items) == 0 ||
        !JsonUintMember(body, "total", 0, UINT64_MAX, total)) {
        SendCodedError(response, "Invalid file list", "bad-list", 400);
        return;
    }
    std::vector<VirtualFileItem> valid;
    const FileListCheck check = ValidateFileList(items, total, valid);
    if (!check.ok()) {
        SendCodedError(response, check.message, check.code, check.status);
        return;
    }
    std::shared_ptr<ClipboardAgentBridge> bridge = BridgeOf(state, response);
    if (!bridge) {
        return;
    }
    const PublishResult r = bridge->PublishVirtualList(request.routeParam, list, std::move(valid));
    if (r.status != 200) {
        SendCodedError(response, r.message, r.code, r.status);
        return;
    }
    JsonValue ok = JsonMakeObject();
    JsonSetBool(ok, "ok", true);
    JsonSetString(ok, "list", list);
    SendJson(response, ok);
}

void HandleWithdraw(HostState& state, bool direct, HttpRequest& request, HttpResponse& response) {
    if (!ClipboardRouteChecks(state, direct, request, response)) {
        return;
    }
    std::shared_ptr<ClipboardAgentBridge> bridge = BridgeOf(state, response);
    if (!bridge) {
        return;
    }
    const bool current =
        bridge->WithdrawVirtualList(request.routeParam, request.QueryParam("list"));
    JsonValue ok = JsonMakeObject();
    JsonSetBool(ok, "ok", true);
    JsonSetBool(ok, "current", current);
    SendJson(response, ok);
}

bool IsRefusalReason(const std::string& reason) {
    return reason == "gone" || reason == "changed" || reason == "unreadable" || reason == "busy" ||
           reason == "cancelled";
}

void HandleRefusal(ClipboardAgentBridge& bridge, const HttpRequest& request, HttpResponse& response,
                   const std::string& pull) {
    std::string reason = request.QueryParam("fail");
    if (!IsRefusalReason(reason)) {
        reason = "unreadable";
    }
    if (request.contentLength > 0 || request.HasHeader("transfer-encoding")) {
        bridge.RefusePull(request.routeParam, pull, "unreadable");
        SendCodedError(response, "Body must be empty with fail", "bad-request", 400);
        return;
    }
    if (!bridge.RefusePull(request.routeParam, pull, reason)) {
        SendCodedError(response, "Unknown pull", "pull-unknown", 404);
        return;
    }
    JsonValue ok = JsonMakeObject();
    JsonSetBool(ok, "ok", true);
    SendJson(response, ok);
}

// Streams the body into the sink in batches; what became of it.
struct FeedOutcome {
    bool bodyComplete = false;
    bool feedFailed = false;
    uint64_t received = 0;
};

FeedOutcome StreamFeed(PullFeedSink& sink, const BodyReader& body, const HttpResponse& response) {
    FeedOutcome outcome;
    const uint64_t expected = sink.ExpectedLength();
    std::string batch;
    batch.reserve(kFeedBatchBytes);
    auto flush = [&] {
        if (batch.empty()) {
            return true;
        }
        const bool fed = sink.FeedBytes(batch.data(), batch.size(), response.cancelFlag);
        batch.clear();
        outcome.feedFailed = !fed;
        return fed;
    };
    outcome.bodyComplete = body([&](const char* data, size_t length) {
        if (outcome.received + length > expected) {
            return false;  // more than the pull asked for
        }
        outcome.received += length;
        while (length > 0) {
            const size_t n = std::min<size_t>(length, kFeedBatchBytes - batch.size());
            batch.append(data, n);
            data += n;
            length -= n;
            if (batch.size() == kFeedBatchBytes && !flush()) {
                return false;
            }
        }
        return true;
    });
    if (outcome.bodyComplete && !outcome.feedFailed) {
        flush();
    }
    return outcome;
}

void HandleFeed(HostState& state, bool direct, HttpRequest& request, HttpResponse& response,
                const BodyReader& body) {
    if (!ClipboardRouteChecks(state, direct, request, response)) {
        return;
    }
    const std::string pull = request.QueryParam("pull");
    if (!IsListId(pull)) {
        SendCodedError(response, "Unknown pull", "pull-unknown", 404);
        return;
    }
    std::shared_ptr<ClipboardAgentBridge> bridge = BridgeOf(state, response);
    if (!bridge) {
        return;
    }
    if (request.HasQueryParam("fail")) {
        HandleRefusal(*bridge, request, response, pull);
        return;
    }
    std::unique_ptr<PullFeedSink> sink = bridge->ClaimPull(request.routeParam, pull);
    if (!sink) {
        SendCodedError(response, "Unknown pull", "pull-unknown", 404);
        return;
    }
    if (request.contentLength != sink->ExpectedLength()) {
        bridge->RefusePull(request.routeParam, pull, "changed");
        SendCodedError(response, "Content-Length differs from size - offset", "bad-length", 409);
        return;
    }
    const FeedOutcome outcome = StreamFeed(*sink, body, response);
    if (outcome.feedFailed) {
        if (sink->AgentGone()) {
            SendCodedError(response, "Clipboard agent gone", "io", 500);
        } else {
            SendCodedError(response, "Pull cancelled", "pull-cancelled", 410);
        }
        return;
    }
    sink->Finish(outcome.received);
    if (!outcome.bodyComplete || outcome.received != sink->ExpectedLength()) {
        SendCodedError(response, "Feed aborted", "feed-aborted", 400);
        return;
    }
    JsonValue ok = JsonMakeObject();
    JsonSetBool(ok, "ok", true);
    JsonSetUint64(ok, "bytes", outcome.received);
    SendJson(response, ok);
}

}  // namespace

void RegisterClipboardVirtualRoutes(HttpServer& server, bool direct, HostState& state) {
    server.Post("/api/sessions/{session}/clipboard/virtual",
                [&state, direct](HttpRequest& req, HttpResponse& res) {
                    HandlePublish(state, direct, req, res);
                });
    server.Delete("/api/sessions/{session}/clipboard/virtual",
                  [&state, direct](HttpRequest& req, HttpResponse& res) {
                      HandleWithdraw(state, direct, req, res);
                  });
    server.PostStream(
        "/api/sessions/{session}/clipboard/feed",
        [&state, direct](HttpRequest& req, HttpResponse& res, const BodyReader& body) {
            HandleFeed(state, direct, req, res, body);
        });
}

}  // namespace marlune
