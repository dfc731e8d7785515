/*
 * Tests the port's sending, line settings, status boxes, modem control, typed characters and
 * reads. Most tests attach one end of a joined pair of test lines as the port, call the public
 * functions, and compare what the far end received. The status test instead uses a line with
 * scripted failures and a recording user interface. Port, setup and hooks are global state, so a
 * PortStateGuard stands in each test, directly or through AttachedLine, and is created before that
 * state is touched.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/PortState.h"
#include "core/Transmit.h"
#include "core/tests/PortTestSupport.h"
#include "platform/TestLine.h"

namespace kv {
namespace {

using test::bytes;

// The device end attached as the port; the far end read back by the test.
struct AttachedLine {
    // Declared first, so it is constructed before the two lines and destroyed after them.
    test::PortStateGuard guard;
    std::unique_ptr<TestLine> device, far;
    AttachedLine() {
        auto p = TestLine::createPair();
        device = std::move(p.first);
        far = std::move(p.second);
        // The port gets a plain pointer while this struct keeps the ownership, so the destructor
        // has to detach the device before the members are destroyed.
        AttachLine(device.get());
    }
    ~AttachedLine() { AttachLine(nullptr); }
    // Reads until a read with timeout 20 brings nothing. This empties the far end, so each call
    // returns only what was sent since the previous one.
    std::string sent() {
        std::string s;
        std::uint8_t buf[256];
        int n;
        while ((n = far->read(buf, sizeof buf, 20)) > 0) s.append(reinterpret_cast<char*>(buf), n);
        return s;
    }
};

TEST(ControlNotation, BothSendersTranslateTheTable) {
    // The two senders differ in three rows: ^G, ^A and ^Z are control codes only for the script
    // sender, and the tilde is a pause for the control sender but an ordinary character for the
    // script sender. Elsewhere an unknown ^x loses its caret, a caret at the end vanishes, and a
    // tag with the wrong case or no closing bracket goes out as typed.
    AttachedLine l;
    SetControlPrefixes(8);
    // A table and not ASCII arithmetic decides the codes: ^H is expected as 0x09 and ^J as 0x0D.
    // The literal "\x9b" "2J" is split because a hex escape swallows every hex digit after it, and
    // would take the 2 as well.
    struct Case {
        const char* text;
        const char* control;  // SendControlString
        const char* script;   // SendScriptString
    } cases[] = {
        {"AT^M", "AT\r\n", "AT\r\n"},
        {"^H^J^L^[^C^K^S", "\x09\x0d\x0c\x1b\x03\x0b\x13", "\x09\x0d\x0c\x1b\x03\x0b\x13"},
        {"^G", "G", "\x07"},
        {"^A^Z", "AZ", "\x01\x1a"},
        {"^g^1", "g1", "g1"},
        {"a^", "a", "a"},
        {"<ESC>x", "\x1bx", "\x1bx"},
        {"<CSI>2J<SS3>P", "\x9b" "2J\x8fP", "\x9b" "2J\x8fP"},
        {"<CSi><ESC", "<CSi><ESC", "<CSi><ESC"},
        {"^<ESC>", "\x1b", "\x1b"},
        {"+~+", "++", "+~+"},
    };
    for (const Case& c : cases) {
        SendControlString(c.text);
        EXPECT_EQ(l.sent(), c.control) << c.text;
        SendScriptString(c.text);
        EXPECT_EQ(l.sent(), c.script) << c.text;
    }
    // With 7 the same tags go out as two bytes, ESC [ and ESC O, in place of the single bytes 0x9B
    // and 0x8F expected above.
    SetControlPrefixes(7);
    SendControlString("<CSI>A<SS3>B");
    EXPECT_EQ(l.sent(), "\x1b[A\x1bOB");
    SetControlPrefixes(8);
}

TEST(ControlNotation, TildePausesBetweenTheBytesAround) {
    AttachedLine l;
    auto t0 = std::chrono::steady_clock::now();
    SendControlString("A~~B");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Two tildes must take at least 700 ms together. There is no upper limit, because a sleep may
    // overrun on a busy machine.
    EXPECT_GE(ms, 700);
    EXPECT_EQ(l.sent(), "AB");
}

TEST(PortSends, DoNothingWhileClosedAndFormatWithoutTruncation) {
    test::PortStateGuard guard;
    AttachLine(nullptr);
    SendByte('x');
    SendControlString("x");
    EXPECT_EQ(SendFormatted("%d", 5), 0);
    EXPECT_EQ(CarrierPresent(), 0);
    EXPECT_EQ(ReceiveQueueCount(), 0);
    // ApplyLineSettings reports failure as 1 and success as 0, so the 1 here means that no device
    // took the settings.
    EXPECT_EQ(ApplyLineSettings(2400, 'N', 8, 1), 1);
    Dcb d;
    EXPECT_FALSE(QueryDcb(d));
    EXPECT_EQ(portLine(), nullptr);

    AttachedLine l;
    std::string longText(2000, 'q');
    // ESC [3;07R is 7 bytes, and with the 2000 letters the result is 2007. A fixed formatting
    // buffer shorter than that would show up here as a cut text.
    EXPECT_EQ(SendFormatted("\x1b[%d;%02dR%s", 3, 7, longText.c_str()), 2007);
    EXPECT_EQ(l.sent(), "\x1b[3;07R" + longText);
}

// Flow is a pair of bits. Bit 0 adds 0x03 to flowReplace (0x40 becomes 0x43), while bit 1 adds
// 0x08 to handshake and puts 0x80 in flowReplace instead of 0x40. A device whose timeoutFlags have
// neither 0x08 nor 0x10 counts as having no FIFO and stays at 0x02; otherwise the setting selects
// 0xF2 for on and 0x0A for off.
TEST(ApplyLineSettings, ProgramsRateFormatAndTheDcbForEachFlowAndFifoCase) {
    struct Case {
        std::uint8_t flow;
        std::uint16_t fifo;
        std::uint8_t deviceTimeoutFlags;  // as the device reports it before
        std::uint8_t handshake, flowReplace, timeoutFlags;
    } cases[] = {
        {0, 0, 0x02, 0x01, 0x40, 0x02}, {1, 0, 0x02, 0x01, 0x43, 0x02}, {2, 0, 0x02, 0x09, 0x80, 0x02},
        {3, 0, 0x02, 0x09, 0x83, 0x02}, {0, 1, 0x02, 0x01, 0x40, 0x02},  // FIFO asked, none there
        {0, 1, 0x10, 0x01, 0x40, 0xF2}, {2, 1, 0x08, 0x09, 0x80, 0xF2}, {1, 0, 0x18, 0x01, 0x43, 0x0A},
    };
    for (const Case& c : cases) {
        AttachedLine l;
        Dcb before;
        before.timeoutFlags = c.deviceTimeoutFlags;
        // Values the call is expected to replace, so the checks below cannot pass merely because
        // the device already held the right ones.
        before.xonChar = 0x55;
        before.errorChar = 0x3F;
        before.writeTimeout = 999;
        l.device->setDcb(before);
        setup.flowControl = c.flow;
        setup.uartFifo = c.fifo;
        EXPECT_EQ(ApplyLineSettings(14400, 'E', 7, 3), 0);
        Dcb d;
        ASSERT_TRUE(QueryDcb(d));
        std::string what = "flow " + std::to_string(c.flow) + " fifo " + std::to_string(c.fifo);
        EXPECT_EQ(d.writeTimeout, 10) << what;
        // readTimeout counts in steps of 10 ms, as the PortRead test shows with 5 for 50 ms, so
        // 100 is one second.
        EXPECT_EQ(d.readTimeout, 100) << what;
        EXPECT_EQ(d.handshake, c.handshake) << what;
        EXPECT_EQ(d.flowReplace, c.flowReplace) << what;
        EXPECT_EQ(d.timeoutFlags, c.timeoutFlags) << what;
        EXPECT_EQ(d.errorChar, 0) << what;
        EXPECT_EQ(d.breakChar, 0) << what;
        EXPECT_EQ(d.xonChar, 0x11) << what;
        EXPECT_EQ(d.xoffChar, 0x13) << what;
        LineControl lc;
        ASSERT_TRUE(QueryLineControl(lc));
        EXPECT_EQ(lc.dataBits, 7);
        EXPECT_EQ(lc.parity, 2);
        // The stop bits are a code and not a count: argument 3 reads back as 1, while argument 2
        // reads back as 2 in the loop below.
        EXPECT_EQ(lc.stopBits, 1);
    }
    AttachedLine l;
    // The order matters, since the index of each letter is the parity code expected back: N 0, O
    // 1, E 2, M 3, S 4.
    const char parities[] = "NOEMS";
    for (int i = 0; i < 5; ++i) {
        ApplyLineSettings(9600, parities[i], 8, 2);
        LineControl lc;
        QueryLineControl(lc);
        EXPECT_EQ(lc.parity, i);
        EXPECT_EQ(lc.stopBits, 2);
    }
}


// A line whose rate range and error word the test sets.
struct StatusLine : Line {
    bool rateFails = false, errorFails = false;
    std::uint16_t errors = 0;
    int read(std::uint8_t*, std::size_t, int) override { return 0; }
    int write(const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
    void flushInput() override {}
    void flushOutput() override {}
    void setBreak(bool) override {}
    void setDtr(bool) override {}
    bool carrierDetect() override { return true; }
    int receiveQueueCount() override { return 0; }
    // A rate above 115200 is turned down before the base class sees it, so bitRate_ keeps its
    // earlier value.
    bool setBitRate(std::uint32_t bps) override { return bps <= 115200 && Line::setBitRate(bps); }
    bool queryBitRate(std::uint32_t& c, std::uint32_t& lo, std::uint32_t& hi) override {
        if (rateFails) return false;
        c = bitRate_;
        lo = 50;
        hi = 115200;
        return true;
    }
    bool queryComError(std::uint16_t& w) override {
        w = errors;
        return !errorFails;
    }
};

// Each ShowPortStatus call adds one box, so the order of the calls fixes the indexes checked at
// the end.
TEST(ShowPortStatus, ReportsTheLineStateInItsBoxes) {
    test::PortStateGuard guard;
    test::RecordingUi rec;
    setUi(&rec);
    AttachLine(nullptr);
    ShowPortStatus();
    StatusLine line;
    AttachLine(&line);
    EXPECT_EQ(ApplyLineSettings(230400, 'N', 8, 1), 1);  // rejected rate
    EXPECT_EQ(ApplyLineSettings(57600, 'N', 8, 1), 0);
    line.errors = COM_ERR_FRAMING;
    ShowPortStatus();
    line.errors = COM_ERR_QUEUE_OVERRUN | COM_ERR_PARITY;
    ShowPortStatus();
    line.errors = 0;
    ShowPortStatus();
    line.errorFails = true;
    ShowPortStatus();
    // errorFails is still set here, yet box 5 is expected to carry the baud caption: a failed rate
    // query is reported ahead of a failed error query.
    line.rateFails = true;
    ShowPortStatus();
    // Detach before the checks, because a failing ASSERT_EQ returns from the test at once and line
    // and rec are locals the port and the user interface would still point to.
    AttachLine(nullptr);
    setUi(nullptr);

    ASSERT_EQ(rec.boxes.size(), 6u);
    EXPECT_EQ(rec.boxes[0].caption, "Device error");
    EXPECT_EQ(rec.boxes[0].text, "Device is not currently open.");
    EXPECT_EQ(rec.boxes[1].caption, "Current baud = 57600, Max baud = 115200");
    EXPECT_EQ(rec.boxes[1].text, "Hardware detected framing error. ");
    // The mask keeps only the icon bits of the style, so the choice of buttons does not affect the
    // check.
    EXPECT_EQ(rec.boxes[1].style & 0xF0, unsigned(MB_WARNING));
    // Both bits are set, so both sentences appear in one box, each with its trailing space, the
    // overrun first.
    EXPECT_EQ(rec.boxes[2].text, "Receive queue overrun. Hardware detected parity error. ");
    EXPECT_EQ(rec.boxes[3].text, "No errors currently detected.");
    EXPECT_EQ(rec.boxes[3].style & 0xF0, unsigned(MB_INFORMATION));
    EXPECT_EQ(rec.boxes[4].caption, "Check_Comm_Error Error!");
    EXPECT_EQ(rec.boxes[5].caption, "Check Baud Error!");
    EXPECT_EQ(rec.boxes[5].text, "A call to the com device driver returned and error.");
    for (auto& b : rec.boxes) EXPECT_EQ(b.id, 387);
}

TEST(ModemControl, DtrFollowsTheHangupSettingAndTheHangupSequence) {
    AttachedLine l;
    setup.dtrHangup = 0;
    DropDtr();
    RaiseDtr();
    EXPECT_TRUE(l.far->peerDtrChanges().empty());
    setup.dtrHangup = 1;
    std::strcpy(setup.hangupString, "+++~ATH^M");
    HangUpLine();
    // The list holds only the hang-up's own drop and raise, as the calls made with dtrHangup 0
    // left it empty.
    EXPECT_EQ(l.far->peerDtrChanges(), (std::vector<bool>{false, true}));
    EXPECT_EQ(l.sent(), "+++ATH\r\n");
    auto t0 = std::chrono::steady_clock::now();
    SendBreak();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(l.far->peerBreaks(), 1);
    EXPECT_FALSE(l.far->peerBreakOn());
}

TEST(TypedCharacters, LocalEchoAndChatMode) {
    struct Case {
        std::uint16_t chat;
        std::uint8_t echo;
        char typed;
        const char* sent;
        const char* shown;
    } cases[] = {
        {0, 0, 'a', "a", ""},     {0, 1, 'a', "a", "a"},       {0, 1, '\r', "\r", "\r"},
        {1, 0, 'a', "a", "a"},    {1, 0, '\r', "\r\n", "\r\n"}, {1, 1, '\r', "\r\n", "\r\n"},
    };
    for (const Case& c : cases) {
        AttachedLine l;
        std::string shown, recorded;
        receiveHooks.echoChunk = [&](const std::uint8_t* p, std::size_t n) { shown.append((const char*)p, n); };
        receiveHooks.recordTyped = [&](const std::uint8_t* p, std::size_t n) { recorded.append((const char*)p, n); };
        setup.chatMode = c.chat;
        setup.localEcho = c.echo;
        SendTypedCharacter(static_cast<std::uint8_t>(c.typed));
        EXPECT_EQ(l.sent(), c.sent) << c.chat << int(c.echo) << c.typed;
        EXPECT_EQ(shown, c.shown) << c.chat << int(c.echo) << c.typed;
        // The recorder gets the text as sent, not as typed: Enter in chat mode is recorded as CR
        // LF, and a character is recorded even when nothing is echoed.
        EXPECT_EQ(recorded, c.sent);
    }
}

TEST(PortRead, HonoursTheDcbReadModes) {
    AttachedLine l;
    Dcb d;
    d.readTimeout = 5;  // 50 ms
    std::uint8_t buf[8];
    l.far->write(bytes("abc"), 3);
    d.timeoutFlags = DCB_READ_NORMAL;
    SetDcb(d);
    EXPECT_EQ(PortRead(buf, 8), 3);  // gathers until 50 ms pass without a byte
    l.far->write(bytes("de"), 2);
    d.timeoutFlags = DCB_READ_WAIT_SOMETHING;
    SetDcb(d);
    EXPECT_EQ(PortRead(buf, 8), 2);
    d.timeoutFlags = DCB_READ_NO_WAIT;
    SetDcb(d);
    auto t0 = std::chrono::steady_clock::now();
    // The reads before took all five bytes, so the queue is empty. Returning in under 40 ms shows
    // that the 50 ms timeout still set in d was not waited out.
    EXPECT_EQ(PortRead(buf, 8), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));
}

}  // namespace
}  // namespace kv
