/*
 * Feeds Telnet byte streams to a TelnetEngine and compares the data it passes on and the bytes it
 * answers with what is expected. Outgoing data is checked through encode() and subnegotiation().
 * The engine keeps agreed options and half-received sequences between calls, so where a test feeds
 * one engine several times, the order of the feeds matters. Fresh engines are used where cases
 * must not influence one another.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Telnet.h"

namespace kv {
namespace {

// Builds a string from byte values. Zeros are kept, whereas a string made from a plain literal
// would end at the first one.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

struct Out {
    std::string data, reply;
};

// Passes one piece to the engine and returns only what that piece produced. Whatever is unfinished
// stays in e for the next call.
Out feed(TelnetEngine& e, const std::string& in) {
    Out o;
    e.receive(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), o.data, o.reply);
    return o;
}

// A server byte stream and what the client passes on as data and answers.
struct Case {
    const char* what;
    std::string in, data, reply;
};

TEST(TelnetTest, ReceivedSequences) {
    const int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
    const Case cases[] = {
        {"plain data", "hello", "hello", ""},
        {"IAC IAC is one data byte", B({'a', IAC, IAC, 'b'}), B({'a', IAC, 'b'}), ""},
        {"CR NUL is CR, CR LF stays", B({'x', '\r', 0, 'y', '\r', '\n'}), "x\ry\r\n", ""},
        {"NUL not after CR stays", B({0, 'a', 0}), B({0, 'a', 0}), ""},
        {"server WILL OPT_ECHO accepted", B({IAC, WILL, 1}), "", B({IAC, DO, 1})},
        {"server DO OPT_ECHO refused", B({IAC, DO, 1}), "", B({IAC, WONT, 1})},
        {"unknown DO refused", B({IAC, DO, 39}), "", B({IAC, WONT, 39})},
        {"unknown WILL refused", B({IAC, WILL, 200}), "", B({IAC, DONT, 200})},
        {"refusals of states not in force are not answered", B({IAC, WONT, 7, IAC, DONT, 7}), "", ""},
        {"DO OPT_TTYPE then SEND answers the type", B({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE}), "",
         B({IAC, WILL, 24, IAC, SB, 24, 0, 'v', 't', '2', '2', '0', IAC, SE})},
        {"OPT_TTYPE SEND before DO OPT_TTYPE is ignored", B({IAC, SB, 24, 1, IAC, SE}), "", ""},
        {"DO OPT_NAWS reports the size, 255 doubled", B({IAC, DO, 31}), "",
         B({IAC, WILL, 31, IAC, SB, 31, 0, 132, 0, IAC, IAC, IAC, SE})},
        {"repeated DO for a state in force is not answered", B({IAC, DO, 0, IAC, DO, 0}), "", B({IAC, WILL, 0})},
        {"DONT of an option in force is confirmed", B({IAC, DO, 3, IAC, DONT, 3}), "",
         B({IAC, WILL, 3, IAC, WONT, 3})},
        {"other commands are dropped", B({'a', IAC, 241, 'b', IAC, 249, 'c'}), "abc", ""},
        {"unknown subnegotiation skipped", B({'a', IAC, SB, 99, 1, 2, IAC, IAC, 3, IAC, SE, 'b'}), "ab", ""},
        {"subnegotiation cut by a command", B({IAC, SB, 24, 1, IAC, WILL, 1, 'z'}), "z", B({IAC, DO, 1})},
        {"IAC at the very end waits for more", B({'q', IAC}), "q", ""},
    };
    for (const Case& c : cases) {
        // A new engine per case keeps options agreed in one from changing the next. The height of
        // 255 is deliberate: the size 0 132 0 255 must go out as 0 132 0 255 255, because a 255
        // inside a subnegotiation is doubled.
        TelnetEngine e(TelnetTerminal{"vt220", 132, 255});
        Out o = feed(e, c.in);
        EXPECT_EQ(o.data, c.data) << c.what;
        EXPECT_EQ(o.reply, c.reply) << c.what;
    }
}

TEST(TelnetTest, SequencesSplitAcrossPiecesGiveTheSameResult) {
    // Holds a doubled IAC, a DO, a complete subnegotiation and CR NUL, so feeding single bytes
    // cuts through every kind of sequence in it.
    const std::string in = B({'a', 255, 255, 255, 253, 24, 255, 250, 24, 1, 255, 240, '\r', 0, 'b'});
    TelnetEngine whole(TelnetTerminal{"ansi", 80, 25});
    Out w = feed(whole, in);
    TelnetEngine split(TelnetTerminal{"ansi", 80, 25});
    Out s;
    for (char c : in) {
        Out o = feed(split, std::string(1, c));
        s.data += o.data;
        s.reply += o.reply;
    }
    EXPECT_EQ(s.data, w.data);
    EXPECT_EQ(s.reply, w.reply);
    // Equal results could both be wrong, so the data is also compared with fixed bytes. Binary is
    // not in force here, so the NUL after CR is dropped.
    EXPECT_EQ(w.data, B({'a', 255, '\r', 'b'}));
}

TEST(TelnetTest, StartOffersAndBinaryAnswersMakeThe8BitPathClean) {
    TelnetEngine e;
    EXPECT_EQ(e.start(), B({255, 251, 0, 255, 251, 3, 255, 251, 24, 255, 251, 31, 255, 253, 0, 255, 253, 3}));
    // The server agrees to everything asked: no further answers (no loop).
    Out o = feed(e, B({255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3}));
    // These commands answer the engine's own offers, so they only confirm them. Replying again
    // could make both sides answer for ever.
    EXPECT_EQ(o.reply, "");
    EXPECT_TRUE(e.localEnabled(telnet::OPT_BINARY));
    EXPECT_TRUE(e.remoteEnabled(telnet::OPT_BINARY));
    // Binary both ways: CR NUL is two data bytes, CR is sent alone, IAC still doubled.
    EXPECT_EQ(feed(e, B({'\r', 0})).data, B({'\r', 0}));
    // Runs of data between commands: a doubled IAC is one data byte, a NOP nothing.
    EXPECT_EQ(feed(e, B({'a', 'b', 255, 255, 'c', 255, 241, 'd', 0, 255})).data, B({'a', 'b', 255, 'c', 'd', 0}));
    // The previous piece ended in a single 255, which was held back. The first 255 here completes
    // the pair into one data byte, and 'e' follows as plain data.
    EXPECT_EQ(feed(e, B({255, 'e'})).data, B({255, 'e'}));
    const std::uint8_t out[] = {'\r', 0, 255, 'x', '\r'};
    EXPECT_EQ(e.encode(out, sizeof out), B({'\r', 0, 255, 255, 'x', '\r'}));
}

TEST(TelnetTest, EncodingBeforeBinary) {
    TelnetEngine e;
    const std::uint8_t out[] = {'a', '\r', 'b', '\r', '\n', 255, '\r'};
    // Without binary, a CR not followed by LF gets a NUL, also when it is the last byte of the
    // call, while CR LF goes out unchanged. The 255 is doubled, so 7 bytes become 10.
    EXPECT_EQ(e.encode(out, sizeof out), B({'a', '\r', 0, 'b', '\r', '\n', 255, 255, '\r', 0}));
    EXPECT_EQ(TelnetEngine::subnegotiation(44, B({1, 0, 0, 255, 0})),
              B({255, 250, 44, 1, 0, 0, 255, 255, 0, 255, 240}));
}

TEST(TelnetTest, HostileStreamsNeverStallOrGrow) {
    TelnetEngine e;
    // A subnegotiation far beyond the bound, then data: the data still arrives.
    std::string huge = B({255, 250, 24});
    huge += std::string(1 << 20, 'A');
    huge += B({255, 240});
    huge += "after";
    EXPECT_EQ(feed(e, huge).data, "after");
    // A OPT_TTYPE SEND padded beyond the bound is dropped, not answered.
    feed(e, B({255, 253, 24}));
    // Option 24 was agreed just before, so a SEND of normal length would be answered. The missing
    // reply is therefore due to the length alone.
    std::string longSend = B({255, 250, 24, 1}) + std::string(TelnetEngine::kMaxSubneg, 'x') + B({255, 240});
    EXPECT_EQ(feed(e, longSend).reply, "");
    // Every byte value after IAC, and after IAC SB: data afterwards is not lost.
    for (int v = 0; v < 256; ++v) {
        TelnetEngine t;
        // IAC SE closes the subnegotiation that v = 250 opens. The doubled 255 after it is one
        // data byte, and "tail" must follow it.
        Out o = feed(t, B({255, v, 1, 2}) + B({255, 240, 255, 255}) + "tail");
        EXPECT_NE(o.data.find("tail"), std::string::npos) << v;
        if (v == 255) continue;  // IAC SB IAC IAC IAC: the 255s are subnegotiation data
        TelnetEngine u;
        o = feed(u, B({255, 250, v, 255, v}) + B({255, 240}) + "tail");
        EXPECT_NE(o.data.find("tail"), std::string::npos) << v;
    }
}

TEST(TelnetTest, ComPortNotificationsReachTheCaller) {
    // The second argument turns on option 44. Without it the same DO is refused, as the plain
    // engine below shows.
    TelnetEngine e({}, true);
    EXPECT_NE(e.start().find(B({255, 251, 44})), std::string::npos);
    std::string got;
    // The command byte arrives apart from the payload: 44 107 0x80 gives cmd 107 and the single
    // byte 0x80.
    e.onComPort = [&](std::uint8_t cmd, const std::string& payload) { got += std::to_string(cmd) + ":" + payload; };
    feed(e, B({255, 253, 44, 255, 250, 44, 107, 0x80, 255, 240}));
    EXPECT_EQ(got, "107:" + B({0x80}));
    TelnetEngine plain;
    EXPECT_EQ(feed(plain, B({255, 253, 44})).reply, B({255, 252, 44}));
}

}  // namespace
}  // namespace kv
