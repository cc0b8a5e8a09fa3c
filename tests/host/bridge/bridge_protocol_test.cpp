/*
 * Checks the relay protocol's pure parts, which turn values into text or bytes and back, with no
 * socket involved. Binary frames go through an encode and parse round trip, and the JSON messages
 * are compared as exact strings, so member order counts. The parsers are fed both good and
 * malformed input, since what arrives from the relay may be either.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/bridge/bridge_protocol.h"

namespace marlune {
namespace {

TEST(RelayFrames, EncodeAndParse) {
    const std::string frame = EncodeRelayFrame(kRelayCredit, 0x01020304, BigEndian32(262144));
    // A frame is one type byte, the stream id in four big-endian bytes, then the payload: 262144
    // is 0x00040000, hence 00 04 00 00. The explicit length 9 is needed because a plain literal
    // would end at the first zero byte.
    EXPECT_EQ(frame, std::string("\x05\x01\x02\x03\x04\x00\x04\x00\x00", 9));
    auto parsed = ParseRelayFrame(frame);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, kRelayCredit);
    EXPECT_EQ(parsed->streamId, 0x01020304u);
    EXPECT_EQ(ReadBigEndian32(parsed->payload), 262144u);
    // Four bytes cannot hold the five-byte header, so nothing is parsed.
    EXPECT_FALSE(ParseRelayFrame(std::string("\x04\x00\x00\x00", 4)));
    // The 64-bit reader is signed: all ones but the last bit is -2.
    EXPECT_EQ(ReadBigEndian64(std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8)), -2);
}

TEST(RelayMessages, HelloKeepsItsOrderAndLeavesOutEmptyMembers) {
    HelloFields fields;
    fields.deviceKey = "ab";
    fields.name = "PC \"1\"";
    fields.version = "1.2.3";
    EXPECT_EQ(
        HelloMessage(std::move(fields)),
        R"({"type":"hello","proto":1,"deviceKey":"ab","name":"PC \"1\"","version":"1.2.3","hidden":false})");
    // The struct was moved from above, so it is assigned afresh before its members are used again.
    fields = HelloFields{};
    fields.deviceKey = "ab";
    fields.name = "PC \"1\"";
    fields.version = "1.2.3";
    fields.enrollToken = "t";
    fields.hidden = true;
    fields.seat = ParseJson(R"({"user":"u","session":2})");
    EXPECT_EQ(
        HelloMessage(std::move(fields)),
        R"({"type":"hello","proto":1,"deviceKey":"ab","name":"PC \"1\"","version":"1.2.3","hidden":true,"enrollToken":"t","seat":{"user":"u","session":2}})");
    EXPECT_EQ(VisibilityMessage(true), R"({"type":"visibility","hidden":true})");
    EXPECT_EQ(std::string(kActivityMessage), R"({"type":"activity"})");
}

TEST(RelayMessages, WelcomeOrRefusal) {
    Welcome w = ParseWelcome(
        R"({"type":"welcome","id":"123456789","url":"https://x/","publicIp":"1.2.3.4","time":17})");
    EXPECT_TRUE(w.accepted);
    EXPECT_EQ(w.id, "123456789");
    EXPECT_EQ(w.url, "https://x/");
    EXPECT_EQ(w.publicIp, "1.2.3.4");
    EXPECT_EQ(w.time, 17);
    // A time with a fraction is dropped without failing the parse; the member then tests false.
    EXPECT_FALSE(ParseWelcome(R"({"type":"welcome","time":1.5})").time);
    w = ParseWelcome(R"({"type":"error","message":"device disabled"})");
    EXPECT_FALSE(w.accepted);
    EXPECT_EQ(w.message, "device disabled");
    EXPECT_FALSE(ParseWelcome("[1]").accepted);
    // A message of the wrong JSON type reads as empty text.
    EXPECT_EQ(ParseWelcome(R"({"message":7})").message, "");
}

TEST(RelayUrl, RewrittenAndCracked) {
    auto e = ParseRelayUrl("wss://relay.example/__bridge/agent");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->tls);
    EXPECT_EQ(e->port, 443);
    EXPECT_EQ(e->path, "/__bridge/agent");
    e = ParseRelayUrl("ws://127.0.0.1:8080");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->tls);
    EXPECT_EQ(e->port, 8080);
    // Without a path in the URL the path becomes a single slash.
    EXPECT_EQ(e->path, "/");
    EXPECT_FALSE(ParseRelayUrl("ws://"));
    // Length limits: a host of 256 characters is refused, and so is a path of 1024, the slash plus
    // 1023.
    EXPECT_FALSE(ParseRelayUrl("wss://" + std::string(256, 'h') + "/"));
    EXPECT_FALSE(ParseRelayUrl("ws://h/" + std::string(1023, 'p')));
    EXPECT_FALSE(ParseRelayUrl("ftp://h/"));
}

TEST(BridgeErrors, WellKnownCodesHaveTheirOwnText) {
    EXPECT_EQ(BridgeErrorText("WebSocket", 12002), "Timeout verso il server Bridge");
    EXPECT_EQ(BridgeErrorText("x", 12007), "Nome del server Bridge non risolto");
    EXPECT_EQ(BridgeErrorText("x", 12029), "Impossibile collegarsi al server Bridge");
    EXPECT_EQ(BridgeErrorText("x", 12175), "Certificato TLS del server Bridge non valido");
    // A code without a text of its own gets the caller's label and the number; the four codes
    // above ignore the label.
    EXPECT_EQ(BridgeErrorText("Connessione al server Bridge", 12030),
              "Connessione al server Bridge (errore 12030)");
}

}  // namespace
}  // namespace marlune
