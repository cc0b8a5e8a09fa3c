// POST /api/offer: a viewer's SDP offer becomes a viewer session. The
// table's mutex is let go while the session is made and while it answers,
// so the limit, the login and the entry are checked again each time it is
// taken.

#include <memory>
#include <string>

#include "core/auth/direct_access_state.h"
#include "core/auth/request_gates.h"
#include "core/http/http_responses.h"
#include "host/api/api_responses.h"
#include "host/api/session_routes.h"
#include "platform/clock/host_clock.h"
#include "stream/session/rtc_session.h"

namespace marlune {

namespace {

// What the offer carries, checked before any session exists.
struct OfferRequest {
    int fps = 0;
    int bitrate = 0;
    std::string displayId;
    bool showCursor = false;
    bool audio = false;
    std::string codec;
    std::string preferredCodec;
};

bool HasDirectLogin(const HttpRequest& request) {
    return DirectAccess().Config().enabled && HasDirectSession(request);
}

// Steps 3 and 4 of the offer: the body and its stream settings. False with
// the answer sent.
bool ReadOffer(const HttpRequest& request, JsonValue* body, OfferRequest* offer,
               HttpResponse& response) {
    if (!ReadJsonObjectBody(request, "Expected an offer object", body, response)) {
        return false;
    }
    const platform::Result<int> fps = ParseFrameRate(JsonGet(*body, "fps"));
    if (!fps) {
        SendJsonError(response, fps.error(), 400);
        return false;
    }
    const platform::Result<int> bitrate = ParseMaxBitrate(*body);
    if (!bitrate) {
        SendJsonError(response, bitrate.error(), 400);
        return false;
    }
    offer->fps = fps.value();
    offer->bitrate = bitrate.value();
    JsonRef showCursor = JsonGet(*body, "showCursor");
    offer->showCursor = JsonIsBool(showCursor) && JsonAsBool(showCursor, false);
    offer->audio = JsonGetBool(*body, "audio", false);
    offer->codec = JsonGetString(*body, "codec", "");
    offer->preferredCodec = JsonGetString(*body, "preferredCodec", "");
    return true;
}

// The entry of this request's session, armed with the failure that removes
// it again and records the error for the status.
class OfferGuard {
  public:
    OfferGuard(HostState& state, std::string id, std::shared_ptr<RtcSession> session)
        : state_(state), id_(std::move(id)), session_(std::move(session)) {}

    // Under the table's mutex: the entry still holds this session.
    bool EntryPresentLocked() {
        SessionEntry* entry = state_.sessions.Find(id_);
        return entry != nullptr && entry->session == session_;
    }
    void RemoveLocked() {
        if (EntryPresentLocked()) {
            state_.sessions.Remove(id_);
        }
    }
    void Fail(const std::string& text, HttpResponse& response) {
        {
            std::lock_guard<std::mutex> lock(state_.mutex);
            RemoveLocked();
            state_.lastSessionError.Set(text,
                                        static_cast<uint64_t>(platform::host_clock::TickMs()));
        }
        SendJsonError(response, text, 400);
    }

  private:
    HostState& state_;
    std::string id_;
    std::shared_ptr<RtcSession> session_;
};

void SendLoginRequired(HttpResponse& response) {
    SendJsonError(response, "Authentication required.", 401);
}

// Under the table's mutex: room for one more session and a complete login.
// False with the refusal sent.
bool AdmitLocked(HostState& state, const HttpRequest& request, HttpResponse& response) {
    if (state.sessions.full()) {
        SendJsonError(response, "Host session limit reached", 429);
        return false;
    }
    if (!HasDirectLogin(request)) {
        SendLoginRequired(response);
        return false;
    }
    return true;
}

// Step 7: room, login, a host address and the display. The machine is
// asked before the mutex is taken; the answers are checked under it in
// their order. False with the refusal sent.
bool AdmitOffer(HostState& state, const HttpRequest& request, const OfferRequest& offer,
                const SessionOwner& owner, std::string* hostAddress, DisplayInfo* display,
                HttpResponse& response) {
    *hostAddress = state.selectHostAddress(request.Header("host"), owner.address);
    const std::vector<DisplayInfo> displays = state.displayList();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!AdmitLocked(state, request, response)) {
        return false;
    }
    if (hostAddress->empty()) {
        SendJsonError(response, "No active IPv4 interface available for Direct Network.", 500);
        return false;
    }
    const DisplayInfo* found = FindDisplayById(displays, offer.displayId);
    if (found == nullptr) {
        SendJsonError(response, "Display unavailable", 404);
        return false;
    }
    *display = *found;
    return true;
}

// Step 9: the new session's entry, after the limit and the login once more.
bool RecordSession(HostState& state, const HttpRequest& request, SessionEntry entry,
                   HttpResponse& response) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!AdmitLocked(state, request, response)) {
        return false;
    }
    if (!state.sessions.Append(std::move(entry))) {
        // Going on would leave a session the table does not know.
        SendJsonError(response, "Session ID already in use", 500);
        return false;
    }
    state.displayRestore.since.reset();
    return true;
}

// Steps 10 to 15: the session answers the SDP while its entry stands; any
// failure takes the entry out again.
void AnswerOffer(HostState& state, const HttpRequest& request, const JsonValue& body,
                 const OfferRequest& offer, const SessionEntry& entry, HttpResponse& response) {
    OfferGuard guard(state, entry.sessionId, entry.session);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!guard.EntryPresentLocked()) {
            SendJsonError(response, "Session closed", 404);
            return;
        }
    }
    JsonRef sdp = JsonGet(body, "sdp");
    if (!JsonIsString(sdp)) {
        guard.Fail("Missing sdp", response);
        return;
    }
    const platform::Result<std::string> answer =
        entry.session->HandleOffer(JsonAsString(sdp, ""), entry.hostAddress, offer.audio,
                                   offer.codec, offer.preferredCodec, entry.direct);
    if (!answer) {
        guard.Fail(platform::ErrorTextOr(answer, "Session offer failed"), response);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!HasDirectLogin(request) || !guard.EntryPresentLocked()) {
            guard.RemoveLocked();
            SendLoginRequired(response);
            return;
        }
    }
    JsonValue out = JsonMakeObject();
    JsonSetString(out, "sessionID", entry.sessionId);
    JsonSetString(out, "sdp", answer.value());
    JsonSetBool(JsonSetObject(out, "features"), "clipboardVirtual", true);
    SendJson(response, out, 200);
}

}  // namespace

void HandleOfferRoute(HostState& state, bool direct, HttpRequest& request, HttpResponse& response) {
    if (!direct) {
        SendJsonError(response, "Direct connection required.", 403);
        return;
    }
    // Here the privacy screen holds the monitors off; waking them would
    // undo it for the other viewers.
    if (!state.control.inputBlockState().privacyShown) {
        state.wakeDisplay();
    }
    JsonValue body;
    OfferRequest offer;
    if (!ReadOffer(request, &body, &offer, response)) {
        return;
    }
    SessionEntry entry;
    platform::Result<std::string> sessionId = state.newSessionId();
    if (!sessionId) {
        SendJsonError(response, sessionId.error(), 400);
        return;
    }
    entry.sessionId = std::move(sessionId).value();
    entry.owner = SessionOwnerOf(request, direct);
    entry.direct = direct;
    JsonRef displayId = JsonGet(body, "displayID");
    if (!JsonIsString(displayId)) {
        SendJsonError(response, "Missing displayID", 400);
        return;
    }
    offer.displayId = JsonAsString(displayId, "");
    DisplayInfo display;
    if (!AdmitOffer(state, request, offer, entry.owner, &entry.hostAddress, &display, response)) {
        return;
    }
    entry.displayId = display.id;
    entry.session = state.makeSession(display, offer.fps, offer.bitrate, offer.showCursor);
    if (!entry.session || !entry.session->IsReady()) {
        SendJsonError(response, "Orbetyl initialization failed", 400);
        return;
    }
    const SessionEntry recorded = entry;
    if (RecordSession(state, request, std::move(entry), response)) {
        AnswerOffer(state, request, body, offer, recorded, response);
    }
}

}  // namespace marlune
