#include "host/api/remote_control.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "core/http/http_responses.h"
#include "host/api/api_responses.h"
#include "host/api/elevation_request.h"
#include "platform/clock/host_clock.h"
#include "stream/session/rtc_session.h"

namespace marlune {

namespace {

// Lets the "direction-switched" texts leave before their sessions end.
constexpr std::chrono::milliseconds kDirectionSwitchDrain{40};

std::mutex gApplyMutex;

using QueuedText = std::pair<std::shared_ptr<RtcSession>, std::string>;

uint64_t NowTick() {
    return static_cast<uint64_t>(platform::host_clock::TickMs());
}

SessionControls FlagsOf(const SessionEntry& entry) {
    return {entry.blockInput, entry.privacy, entry.clipboardDisabled};
}

void SendQueued(const std::vector<QueuedText>& queue) {
    for (const auto& [session, text] : queue) {
        session->SendText(text);
    }
}

// Step 2: flags whose viewer stopped renewing them.
void DropExpiredLeasesLocked(HostState& state, uint64_t now, std::vector<QueuedText>* queue) {
    for (SessionEntry& entry : state.sessions.entries()) {
        if (!entry.session ||
            !ControlLeaseExpired(FlagsOf(entry), entry.session->ControlLeaseTick(), now)) {
            continue;
        }
        entry.blockInput = false;
        entry.privacy = false;
        queue->emplace_back(entry.session, SessionControlsMessage(FlagsOf(entry), "timeout"));
    }
}

// Step 5: flags the machine could not apply.
void WithdrawUnappliedLocked(HostState& state, const InputBlockPair& applied,
                             std::vector<QueuedText>* queue) {
    for (SessionEntry& entry : state.sessions.entries()) {
        const bool loseBlock = entry.blockInput && !applied.inputBlocked;
        const bool losePrivacy = entry.privacy && !applied.privacyShown;
        if (!loseBlock && !losePrivacy) {
            continue;
        }
        entry.blockInput = entry.blockInput && !loseBlock;
        entry.privacy = entry.privacy && !losePrivacy;
        if (entry.session) {
            queue->emplace_back(entry.session, SessionControlsMessage(FlagsOf(entry), "failed"));
        }
    }
}

// Checks the controls body; false with the answer sent.
bool ReadControls(const JsonValue& body, HttpResponse& response) {
    if (!JsonIsObject(body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return false;
    }
    for (const char* name : {"blockInput", "privacy", "clipboard"}) {
        JsonRef member = JsonGet(body, name);
        if (JsonHasValue(member) && !JsonIsNull(member) && !JsonIsBool(member)) {
            SendJsonError(response, std::string("Expected a boolean ") + name, 400);
            return false;
        }
    }
    return true;
}

}  // namespace

SessionControls CombinedSessionControls(const SessionTable& table) {
    SessionControls all;
    for (const SessionEntry& entry : table.entries()) {
        all.blockInput = all.blockInput || entry.blockInput;
        all.privacy = all.privacy || entry.privacy;
        all.clipboardDisabled = all.clipboardDisabled || entry.clipboardDisabled;
    }
    return all;
}

bool ClipboardDisabledByAnySession(HostState& state) {
    std::lock_guard<std::mutex> lock(state.mutex);
    return CombinedSessionControls(state.sessions).clipboardDisabled;
}

bool ControlLeaseExpired(const SessionControls& flags, uint64_t leaseTick, uint64_t now) {
    return (flags.blockInput || flags.privacy) && now >= leaseTick &&
           now - leaseTick > kControlLeaseMs;
}

std::string SessionControlsMessage(const SessionControls& flags, const char* reason) {
    JsonValue message = JsonMakeObject();
    JsonSetString(message, "type", "session-controls");
    JsonSetBool(message, "blockInput", flags.blockInput);
    JsonSetBool(message, "privacy", flags.privacy);
    JsonSetBool(message, "clipboard", !flags.clipboardDisabled);
    JsonSetInt64(message, "leaseMs", static_cast<int64_t>(kControlLeaseMs));
    if (reason != nullptr) {
        JsonSetString(message, "reason", reason);
    }
    return JsonToString(message, false);
}

void ApplySessionControls(HostState& state) {
    std::lock_guard<std::mutex> apply(gApplyMutex);
    std::vector<QueuedText> queue;
    SessionControls wanted;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        DropExpiredLeasesLocked(state, NowTick(), &queue);
        wanted = CombinedSessionControls(state.sessions);
    }
    const InputBlockPair want{wanted.blockInput, wanted.privacy};
    const std::string language = want != state.control.inputBlockState() && want.privacyShown
                                     ? state.control.uiLanguageCode()
                                     : std::string();
    const InputBlockPair applied =
        state.control.setInputBlockState(want.inputBlocked, want.privacyShown, language);
    if (applied != want) {
        std::lock_guard<std::mutex> lock(state.mutex);
        WithdrawUnappliedLocked(state, applied, &queue);
    }
    SendQueued(queue);
}

void HandleControlsRoute(HostState& state, const std::shared_ptr<RtcSession>& session,
                         const HttpRequest& request, HttpResponse& response) {
    if (session->IsExpired()) {
        SendJsonError(response, "Session closed", 404);
        return;
    }
    JsonValue body = ParseJsonBody(request);
    if (!ReadControls(body, response)) {
        return;
    }
    JsonRef privacy = JsonGet(body, "privacy");
    if (JsonIsBool(privacy) && JsonAsBool(privacy, false) &&
        !state.control.privacyScreenSupported()) {
        SendCodedError(response,
                       "Lo schermo nero richiede Windows 10 versione 2004 o successiva sul PC "
                       "remoto.",
                       "privacy-unsupported", 409);
        return;
    }
    bool clipboardNewlyOff = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        SessionEntry* entry = state.sessions.Find(request.routeParam);
        if (entry == nullptr || entry->session != session) {
            SendJsonError(response, "Session closed", 404);
            return;
        }
        JsonRef block = JsonGet(body, "blockInput");
        if (JsonIsBool(block)) {
            entry->blockInput = JsonAsBool(block, false);
        }
        if (JsonIsBool(privacy)) {
            entry->privacy = JsonAsBool(privacy, false);
        }
        JsonRef clipboard = JsonGet(body, "clipboard");
        if (JsonIsBool(clipboard)) {
            const bool off = !JsonAsBool(clipboard, true);
            clipboardNewlyOff = off && !entry->clipboardDisabled;
            entry->clipboardDisabled = off;
        }
        if (entry->blockInput || entry->privacy) {
            session->RenewControlLease();
        }
    }
    if (clipboardNewlyOff) {
        state.clipboardTurnedOff();
    }
    ApplySessionControls(state);
    SessionControls flags;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        SessionEntry* entry = state.sessions.Find(request.routeParam);
        if (entry == nullptr) {
            SendJsonError(response, "Session closed", 404);
            return;
        }
        flags = FlagsOf(*entry);
    }
    response.SetHeader("Cache-Control", "no-store");
    response.status = 200;
    response.SetBody(SessionControlsMessage(flags), "application/json");
}

void HandleControlStateRoute(HostState& state, bool direct, const HttpRequest& request,
                             HttpResponse& response) {
    const SessionOwner owner = SessionOwnerOf(request, direct);
    auto owned = [&owner](const SessionEntry& entry) { return owner.Owns(entry.owner); };
    std::vector<std::shared_ptr<RtcSession>> ended;
    bool viewing = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (request.method == "POST") {
            ended = state.sessions.RemoveIf(owned);
        }
        for (const SessionEntry& entry : state.sessions.entries()) {
            viewing = viewing || owned(entry);
        }
    }
    if (!ended.empty()) {
        for (const auto& session : ended) {
            session->SendText("direction-switched");
        }
        std::this_thread::sleep_for(kDirectionSwitchDrain);
        ended.clear();
    }
    JsonValue out = JsonMakeObject();
    JsonSetBool(out, "viewing", viewing);
    SendJson(response, out, 200);
}

void HandleSasRoute(HostState& state, HttpResponse& response) {
    if (state.control.seatActive()) {
        SendJsonError(response, "Ctrl+Alt+Canc non è disponibile nelle sessioni di Desktop remoto.",
                      409);
        return;
    }
    const platform::Result<void> requested = state.control.requestSas();
    const std::string& error = requested.error();
    if (requested) {
        JsonValue out = JsonMakeObject();
        JsonSetBool(out, "ok", true);
        SendJson(response, out, 200);
        return;
    }
    if (state.control.tokenIsLocalSystem()) {
        SendJsonError(response, error, 409);
    } else {
        SendCodedError(response, error, "needs-elevation", 409);
    }
}

void HandleElevateRoute(HostState& state, HttpResponse& response) {
    JsonValue out = JsonMakeObject();
    JsonSetBool(out, "ok", true);
    if (state.control.tokenIsLocalSystem()) {
        JsonSetBool(out, "elevated", true);
        SendJson(response, out, 200);
        return;
    }
    if (state.control.seatActive()) {
        SendJsonError(response,
                      "Richiesta dei privilegi non disponibile nelle sessioni di Desktop remoto.",
                      409);
        return;
    }
    if (!RequestElevation()) {
        SendJsonError(response, "Richiesta dei privilegi non disponibile su questo PC.", 409);
        return;
    }
    JsonSetBool(out, "requested", true);
    SendJson(response, out, 200);
}

}  // namespace marlune
