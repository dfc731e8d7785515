// Builds the main window with an ANSI colour screen on it and saves a picture
// of it (for looking at the desktop under a virtual display):
//   kavrix_shot OUT.png [ms] [scrollback|directory|dialing|transfer|setup|search|result|
//                             port|protocol|paths|screen|macros|dialsetup|status|prompts|
//                             multimedia|openerror|script|keymap]
// Besides the picture it prints the size of the window shown and of the screen.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ctime>
#include <memory>
#include <string>

#include "config/Setup.h"
#include "dial/DialDirectory.h"
#include "platform/FixedLocale.h"
#include "dial/Dialer.h"
#include "dial/DirectoryDialog.h"
#include "config/dialogs/SetupDialogs.h"
#include "transfer/Transfer.h"
#include "transfer/TransferDialogs.h"
#include "platform/Dialog.h"
#include "script/Interpreter.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "ui/ButtonBar.h"
#include "ui/ScrollBack.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtHost.h"
#include "ui/qt/QtShell.h"
#include "ui/qt/ScrollBackWindow.h"
#if __has_include("ui/keys/KeyMapDialog.h")
#include "ui/Program.h"
#include "ui/keys/KeyMap.h"
#include "ui/keys/KeyMapDialog.h"
// The macro is defined only inside this branch. Without the header the name stays undefined, #if
// takes it as 0, and the two keymap blocks in main drop out of the build.
#define KAVRIX_SHOT_KEYMAP 1
#endif
#include <QScreen>

using namespace kv;

namespace {

// The length comes from the string and not from a terminating zero, so the bytes go in exactly as
// built, those above 0x7F included.
void feed(const std::string& s) { FeedReceived(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// The screen is raw line data: ANSI escape sequences with code page 437 bytes for the frames and
// blocks, so it needs the ANSI emulation that main selects before feeding it.
std::string ansiScreen() {
    // Attributes are reset before the clear so that no earlier colour fills the screen, and the
    // cursor is sent home because clearing alone need not move it.
    std::string s = "\033[0m\033[2J\033[H";
    s += "\033[1;37;44m \xC9";
    // A frame row is a blank, a corner, 75 line characters, a corner and a blank, 79 columns in
    // all. That stays inside an 80 column screen, so the line end does not follow a wrap.
    for (int i = 0; i < 75; ++i) s += "\xCD";
    s += "\xBB \033[0m\r\n";
    s += "\033[1;37;44m \xBA\033[1;33m            Welcome to the kavrix test board (ANSI colours)                \033[1;37m\xBA \033[0m\r\n";
    s += "\033[1;37;44m \xC8";
    for (int i = 0; i < 75; ++i) s += "\xCD";
    s += "\xBC \033[0m\r\n\r\n";
    const char* names[8] = {"Black", "Red", "Green", "Brown", "Blue", "Magenta", "Cyan", "White"};
    for (int c = 0; c < 8; ++c) {
        char line[160];
        // Each row shows one colour three ways: for c = 1 the codes are 31 for the normal text,
        // 1;31 for the bright one and 30;41 for black on red. The names are padded to 8 so that
        // the columns line up.
        std::snprintf(line, sizeof line, "\033[0;%dm %-8s\033[1;%dm bright %-8s\033[0;30;%dm  background %-8s \033[0m\r\n",
                      30 + c, names[c], 30 + c, names[c], 40 + c, names[c]);
        s += line;
    }
    s += "\r\n\033[0;32m[1]\033[0m Message areas   \033[0;32m[2]\033[0m File areas   \033[0;32m[3]\033[0m Bulletins\r\n";
    s += "\033[0;36mBlocks: \xB0\xB1\xB2\xDB  lines: \xDA\xC4\xC2\xC4\xBF \xB3 \xC0\xC4\xC1\xC4\xD9\033[0m\r\n\r\n";
    // No line end follows, which leaves the cursor waiting right behind the prompt.
    s += "\033[1;31mZMODEM ready.\033[0m  Your choice: ";
    return s;
}

}  // namespace

// Control runs straight down: set-up, main window, one optional mode, then the event loop until
// the picture timer ends it. The exit status is 2 for a missing file name, 1 when no picture was
// saved and 0 when it was.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kavrix_shot OUT.png [ms]\n");
        return 2;
    }
    QApplication app(argc, argv);
    useFixedFormatLocale();  // the toolkit took the environment's locale
    QtHost host;
    setUi(&host);
    // The defaults go in first, so that the emulation and macros set below stand over them.
    setSetupDefaults(setup, "/tmp/");
    setup.emulation = EMULATION_ANSI;
    // Only macros with a text get a visible button, so two are filled to give the bar something to
    // show.
    setText(setup.macroText[0], "ATZ^M");
    setText(setup.macroName[0], "Reset");
    setText(setup.macroText[1], "logoff^M");
    setText(setup.macroName[1], "Logoff");

    // The hub answers 0 to whatever it is sent, so a command from the windows is accepted and has
    // no effect here.
    HWND hub = mainQueue().registerWindow([](const Message&) { return MRESULT(0); });
    QtShell shell(host);
    shell.createMainWindow(hub);
    shell.createButtonBar();
    screen.create();
    shell.createTerminalWindow(terminalWindow());
    InitStatusLine(32);
    // The layout reads the reserved height at this moment, so it comes after InitStatusLine and
    // after the child windows exist.
    shell.layout(reservedStatusHeight);
    host.setTitle("Kavrix - Test Board");
    FramePlacement place;
    place.present = true;
    place.x = 40;
    place.cx = 760;
    place.cy = 620;
    // Derived from the height, so cy has to be set before it: 1024 - 40 - 620 gives 364, and 364 +
    // 620 ends 40 short of 1024.
    place.y = 1024 - 40 - place.cy;
    shell.showMainWindow(place);
    feed(ansiScreen());
    setButtonGroup(BUTTON_GROUP_CAPTURE, BUTTON_GROUP_ON);
    setButtonGroup(BUTTON_GROUP_DIAL, BUTTON_GROUP_ON);
    setup.statusLine = 1;
    StartConnectClock(0);
    // The clock starts at 0 and is ticked by hand to 1025 seconds, so the connect time is 17
    // minutes 5 seconds in each picture, whatever the real time.
    ConnectClockTick(17 * 60 + 5);
    statusHint = 4;

    // A text that is no number makes atoi return 0, and the picture is then taken as soon as the
    // event loop runs.
    int ms = argc > 2 ? std::atoi(argv[2]) : 800;
    bool scrollWindow = argc > 3 && std::string(argv[3]) == "scrollback";
    if (scrollWindow) {
        CreateScrollBack(4);
        for (int i = 1; i <= 40; ++i) {
            std::string line = "Line " + std::to_string(i) + ": login: guest  password: ******  connected at 9600\n";
            AppendScrollBack(line.data(), line.size());
        }
        OpenScrollBackWindow();
        // The search text has to be in place before search() is called, which is given no text of
        // its own. Each of the 40 lines contains "connected".
        scrollSearch = {"connected", true, false};
        scrollBackWindow()->search(false);
    }
    // A dialog of another module as the desktop renders it.
    std::string mode = argc > 3 ? argv[3] : "";
    // The dialog is only lent to the host by reference, so it is owned here, past the event loop
    // and the closing of the windows. Modes without a dialog leave it null.
    std::unique_ptr<Dialog> dialog;
    if (mode == "directory") {
        // The dialog reads its file: write one into a directory of its own.
        char dir[] = "/tmp/kavrix_shotXXXXXX";
        // mkdtemp writes the chosen name over the X's, so dir must be a writable array. On failure
        // it returns null and the working directory stays as it was.
        if (mkdtemp(dir)) setDialWorkingDirectory(std::string(dir) + "/");
        const char* names[][3] = {{"Test Board", "555-0100", "Default"}, {"Library BBS", "555-0199", "ttyUSB0"},
                                  {"Weather", "555-0123", "Default"}, {"Demo host", "5550100", "VMODEM"}};
        for (int i = 0; i < 4; ++i) {
            initNewEntry(dialDirectory[i], names[i][0]);
            setText(dialDirectory[i].number, names[i][1]);
            setText(dialDirectory[i].baud, "9600");
            setText(dialDirectory[i].device, names[i][2]);
            // The counts come out as 0, 2, 4 and 1, and the last calls lie 0, 3, 6 and 9 days
            // back, so the rows differ in both columns.
            dialDirectory[i].timesCalled = static_cast<std::uint16_t>(i * 7 % 5);
            dialDirectory[i].lastCalled = static_cast<std::int32_t>(std::time(nullptr) - i * 86400 * 3);
        }
        dialDirectory[3].selectState = SELECT_AUTO;
        rewriteDirectoryInOrder();
        dialog = std::make_unique<DirectoryDialog>();
    } else if (mode == "dialing") {
        initNewEntry(dialDirectory[0], "Test Board");
        setText(dialDirectory[0].number, "555-0100");
        // The entry's line is a pseudo-terminal nobody answers on.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        // The other end can be opened only after grantpt and unlockpt. If a step fails, the entry
        // keeps the device initNewEntry gave it. The master is left open until exit, which keeps
        // the name usable.
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) setText(dialDirectory[0].device, ptsname(master));
        dialQueue[0] = 0;
        dialQueueCount = 1;
        dialQueuePos = 0;
        dialog = std::make_unique<DialingDialog>();
    } else if (mode == "transfer") {
        transferRequest.transferDirection = 0;  // no worker: the figures below stand in for one
        dialog = std::make_unique<TransferStatisticsDialog>();
    } else if (mode == "setup") {
        dialog = std::make_unique<TerminalSetupDialog>();
    } else if (mode == "search") {
        dialog = std::make_unique<ScrollSearchDialog>();
    } else if (mode == "port") {
        dialog = std::make_unique<PortSetupDialog>();
    } else if (mode == "protocol") {
        dialog = std::make_unique<ProtocolSetupDialog>();
    } else if (mode == "paths") {
        dialog = std::make_unique<PathsSetupDialog>();
    } else if (mode == "screen") {
        dialog = std::make_unique<ScreenSetupDialog>();
    } else if (mode == "macros") {
        dialog = std::make_unique<MacrosSetupDialog>();
    } else if (mode == "dialsetup") {
        dialog = std::make_unique<DialSetupDialog>();
    } else if (mode == "status") {
        dialog = std::make_unique<StatusLineSetupDialog>();
    } else if (mode == "prompts") {
        dialog = std::make_unique<PromptsSetupDialog>();
    } else if (mode == "multimedia") {
        dialog = std::make_unique<MultimediaSetupDialog>();
    } else if (mode == "openerror") {
        dialog = std::make_unique<DeviceOpenErrorDialog>();
    } else if (mode == "script") {
        // As reopened while a script runs: the dialog shows, no interpreter starts.
        scriptDepth = 1;
        setCurrentScriptName("logon.scr");
        dialog = std::make_unique<ScriptDialog>();
        dialog->ctl(SD_LINE).text = "waitfor \"Please enter your name and the password of your account:\"";
    }
#if KAVRIX_SHOT_KEYMAP
    if (mode == "keymap") {
        keyMapFileName = "/tmp/kavrix_shot_ansi.map";
        // A map left by an earlier run is removed first, so its changes cannot show up in the
        // picture.
        std::remove(keyMapFileName.c_str());
        loadKeyMap();
        dialog = std::make_unique<KeyMapDialog>();
    }
#endif
    if (mode == "result") {
        // The status line after a transfer's window has closed.
        statusHint = 0;
        SetStatusNote("Transfer Complete: /home/user/kavrix/download/kavrix-sample.zip", std::time(nullptr));
    }
    if (dialog) host.showModeless(*dialog);
    if (mode == "dialing") {
        // The dial string sent: the carrier wait counts down, the modem's lines arrive.
        auto* dialing = static_cast<DialingDialog*>(dialog.get());
        // The wait is set before the state changes and the timer handler is called by hand, so the
        // countdown starts from 45.
        setup.carrierWaitSeconds = 45;
        dialing->state = DIAL_FIRST;
        dialing->onTimer(DIAL_TIMER);
        dialing->responseLine("ATDT555-0100");
        for (const char* line : {"\nRINGING", "\nRINGING", "\nRINGING", "\nRINGING"}) dialing->responseLine(line);
    }
#if KAVRIX_SHOT_KEYMAP
    if (mode == "keymap") {
        // F3 chosen, with the Alt box on: the keys Alt takes are named.
        dialog->ctl(KEYMAP_ALT_BOX).checked = true;
        dialog->onCommand(104);
    }
#endif
    if (mode == "transfer") {
        // The direction changes only now, after the dialog was built and shown with 0.
        transferRequest.transferDirection = 2;
        ShowTransferProtocol("Zmodem");
        ShowTransferFileName("kavrix-sample.zip");
        ShowTransferFileSize(3'145'728);
        ShowTransferMessage("Receiving");
        ShowTransferBytes(0);
        // Two figures a second apart: the time left comes from their rate.
        QTimer::singleShot(ms - 300, [] {
            ShowTransferBytes(1'310'720);
            ShowTransferCps(1'310'720);
        });
    }
    QString out = QString::fromLocal8Bit(argv[1]);
    int rc = 1;
    // The locals captured by reference outlive the call, because it runs inside app.exec() below.
    QTimer::singleShot(ms, [&] {
        QWidget* target = shell.mainWindow();
        if (scrollWindow) target = scrollBackWindow();
        // A visible dialog wins over the main window, and the last one found is taken. Matching by
        // class name needs no header of the view.
        if (dialog)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->inherits("kv::DialogView")) target = w;
        // grab() renders the widget without the window manager's frame, while the size printed
        // below includes that frame.
        QPixmap pm = target->grab();
        QRect avail = target->screen() ? target->screen()->availableGeometry() : QRect();
        std::printf("window %dx%d at %d,%d; screen %dx%d; scale %.2f\n", target->frameGeometry().width(),
                    target->frameGeometry().height(), target->frameGeometry().x(), target->frameGeometry().y(),
                    avail.width(), avail.height(), target->devicePixelRatioF());
        rc = pm.save(out) ? 0 : 1;
        QCoreApplication::exit(0);
    });
    app.exec();
    shell.destroyWindows();
    // The host is a local of main, so the global pointer is cleared before it goes away.
    setUi(nullptr);
    return rc;
}
