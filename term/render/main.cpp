// kavrix-render: feeds a byte stream through one emulation as received chunks
// and prints the screen, the cursor and the bytes the terminal answered.
//
//   kavrix-render [--emulation tty|ansi|vt100|vt220] [--setup FILE] [--attributes] FILE|-
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/ScreenDump.h"
#include "term/Sinks.h"
#include "term/Terminal.h"

namespace {

// Collects the replies instead of writing them to a line.
class RecordingSinks : public kv::TerminalSinks {
public:
    std::string replies;
    // Appends by length, so a zero byte in a reply is kept.
    void sendReply(const std::uint8_t* data, std::size_t n) override {
        replies.append(reinterpret_cast<const char*>(data), n);
    }
    void sendKeyBytes(const std::uint8_t*, std::size_t) override {}
    // There is no printer here, so a request to open one is turned down.
    bool openPrinterController(const char*) override { return false; }
    void printScreenLine(const char*, const std::uint8_t*, std::size_t) override {}
    void noteAlarm() override {}
    void postCommand(int) override {}
};

// Returns the exit code 2 for a wrong command line; files that cannot be opened or read give 1.
int usage() {
    std::fprintf(stderr,
                 "usage: kavrix-render [--emulation tty|ansi|vt100|vt220] [--setup FILE] [--attributes] FILE|-\n");
    return 2;
}

bool readAll(std::FILE* f, std::vector<std::uint8_t>& out) {
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. Empty
    // input counts as success.
    return !std::ferror(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string emulationName, setupFile, input;
    bool attributes = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that lacks its value fails the i + 1 test, falls through to the last branch
        // and prints the usage.
        if (a == "--emulation" && i + 1 < argc) emulationName = argv[++i];
        else if (a == "--setup" && i + 1 < argc) setupFile = argv[++i];
        else if (a == "--attributes") attributes = true;
        else if (a == "-" || a.rfind("--", 0) != 0) {
            // Only one input is accepted. A name with a single dash in front is taken as a file.
            if (!input.empty()) return usage();
            input = a;
        } else return usage();
    }
    if (input.empty()) return usage();

    kv::setSetupDefaults(kv::setup, "./");
    if (!setupFile.empty()) {
        std::FILE* f = std::fopen(setupFile.c_str(), "rb");
        kv::Setup record;
        // The file is read as the raw bytes of Setup, so it must have the layout of this build. A
        // shorter file is refused, and bytes after the record are ignored.
        if (!f || std::fread(&record, 1, sizeof record, f) != sizeof record) {
            std::fprintf(stderr, "kavrix-render: cannot read a %zu-byte setup record from %s\n", sizeof record,
                         setupFile.c_str());
            if (f) std::fclose(f);
            return 1;
        }
        std::fclose(f);
        // Copied only after a complete read, so a failed one never leaves a mixed setup.
        kv::setup = record;
    }
    // The setup's emulation is the default, and --emulation overrides it for this run.
    std::uint16_t emulation = kv::setup.emulation;
    if (!emulationName.empty()) {
        auto code = kv::EmulationFromName(emulationName);
        if (!code) {
            std::fprintf(stderr, "kavrix-render: unknown emulation \"%s\"\n", emulationName.c_str());
            return 2;
        }
        emulation = *code;
    }

    std::vector<std::uint8_t> data;
    std::FILE* in = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "kavrix-render: cannot open %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    bool ok = readAll(in, data);
    // Standard input was not opened here and is left open.
    if (in != stdin) std::fclose(in);
    if (!ok) {
        std::fprintf(stderr, "kavrix-render: cannot read %s\n", input.c_str());
        return 1;
    }

    RecordingSinks sinks;
    // Installed before the terminal starts, so that replies to the input land in the string.
    kv::setTerminalSinks(&sinks);
    kv::portSettings.dataBits = static_cast<std::int16_t>(kv::setup.dataBits);
    kv::StartTerminal(emulation);
    // The receive thread hands over at most 998 bytes at a time.
    constexpr std::size_t CHUNK = 998;
    // An input of 2000 bytes goes in as 998, 998 and 4, so an escape sequence may be split between
    // two calls.
    for (std::size_t pos = 0; pos < data.size(); pos += CHUNK)
        kv::FeedReceived(data.data() + pos, std::min(CHUNK, data.size() - pos));

    std::string out = kv::DumpScreen(kv::screen, attributes);
    out += "replies ";
    // The unsigned type matters: a signed 0x9B would be widened to a negative int and print as ff
    // instead of 9b.
    for (unsigned char c : sinks.replies) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        out += hex;
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    // sinks is a local object, so the terminal has to let go of it before main returns.
    kv::setTerminalSinks(nullptr);
    return 0;
}
