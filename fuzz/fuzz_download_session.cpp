// A whole ZMODEM or Kermit receive session from fuzz input, against a scratch
// working directory holding the program's own files, some of them also in the
// download directory. After every session: nothing new exists outside the
// download directory, no file of the program changed, and nothing received
// carries a protected name or a name starting with '.' or '-'.
//
// Input: byte 0 chooses the protocol (bit 0: Kermit), whether the rest is raw
// line input or a list of file names (bit 1: names, one a line, from which a
// well-formed sender's stream is built), crash recovery asked (bit 2), and
// rename (bit 3) or resume (bit 4) settings.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/Kermit.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFrames.h"

namespace {

// A line that hands out the input and reads as quiet once it is used up;
// what the program writes is kept (or dropped).
class SessionLine : public kv::Line {
public:
    explicit SessionLine(std::string input) : in_(std::move(input)) {}
    int read(std::uint8_t* buf, std::size_t n, int) override {
        std::size_t k = std::min(n, in_.size() - pos_);
        k = std::min<std::size_t>(k, 257);
        std::memcpy(buf, in_.data() + pos_, k);
        pos_ += k;
        return static_cast<int>(k);
    }
    int write(const std::uint8_t* buf, std::size_t n) override {
        out.append(reinterpret_cast<const char*>(buf), n);
        return static_cast<int>(n);
    }
    void flushInput() override {}
    void flushOutput() override {}
    void setBreak(bool) override {}
    void setDtr(bool) override {}
    bool carrierDetect() override { return true; }
    int receiveQueueCount() override { return 0; }
    std::string out;

private:
    std::string in_;
    std::size_t pos_ = 0;
};

std::string scratch, wd, dl, scripts;
std::map<std::string, std::string> ownFiles;  // path -> content

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        ::closedir(d);
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The program's own names, written down here independently of the rule under test.
bool protectedName(const std::string& name) {
    static const std::set<std::string> fixed = {"setup.dat", "modem.dat", "vmodem.txt", "scroll.dat",
                                                "escroll.dat", "kavrix.log", "startup.scr", "kavrix32.ini"};
    std::string n = lower(name);
    if (fixed.count(n)) return true;
    std::size_t dot = n.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : n.substr(dot);
    return ext == ".fon" || ext == ".map" || ext == ".men";
}

void prepare() {
    char tmpl[] = "/tmp/kvfuzz_session_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    scratch = std::string(tmpl) + "/";
    wd = scratch + "wd/";
    dl = wd + "download/";
    scripts = wd + "scripts/";
    ::mkdir(wd.c_str(), 0755);
    ::mkdir(dl.c_str(), 0755);
    ::mkdir(scripts.c_str(), 0755);
    for (const char* n : {"setup.dat", "kavrix.fon", "vmodem.txt", "modem.dat", "ansi.map", "Kavrix.men", "scroll.dat",
                          "escroll.dat", "kavrix.log"}) {
        ownFiles[wd + n] = std::string("own ") + n;
        ownFiles[dl + n] = std::string("own copy ") + n;
    }
    ownFiles[scripts + "login.scr"] = "own script";
    for (const auto& [path, content] : ownFiles) writeFile(path, content);
    kv::setupFileName = wd + "setup.dat";
    kv::setText(kv::setup.downloadPath, dl);
    kv::setText(kv::setup.scriptPath, scripts);
    kv::setup.monitorDcd = 0;
    kv::setup.viewGifDuringTransfer = 0;
    kv::portSettings.baud = 115200;
    kv::transferHooks.sleep = [](int) {};
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    });
}

void check() {
    for (const auto& [path, content] : ownFiles)
        if (readFile(path) != content) __builtin_trap();  // a program file was changed
    std::set<std::string> allowedWd = {"download", "scripts"};
    for (const auto& [path, content] : ownFiles)
        if (path.rfind(wd, 0) == 0 && path.find('/', wd.size()) == std::string::npos) allowedWd.insert(path.substr(wd.size()));
    for (const auto& n : names(wd))
        if (!allowedWd.count(n)) __builtin_trap();  // a file outside the download directory
    if (names(scratch) != std::vector<std::string>{"wd"}) __builtin_trap();
    if (names(scripts) != std::vector<std::string>{"login.scr"}) __builtin_trap();
    for (const auto& n : names(dl)) {
        std::string path = dl + n;
        if (ownFiles.count(path)) continue;
        if (protectedName(n) || n[0] == '.' || n[0] == '-') __builtin_trap();  // received onto a protected name
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) __builtin_trap();
        ::unlink(path.c_str());
    }
}

// The stream a ZMODEM sender would send for these names (each file holds its name).
std::string zmodemSender(const std::vector<std::string>& files, bool crashRecovery) {
    SessionLine capture("");
    kv::ZmodemDefaults();
    kv::zmodem.line = &capture;
    kv::zmodem.txCrc32 = true;
    for (const std::string& name : files) {
        kv::ZSetPosition(0);
        kv::zmodem.txHeader[3] = crashRecovery ? 3 : 1;  // ZF0
        kv::ZSendBinaryHeader(kv::ZFILE, kv::zmodem.txHeader);
        std::string info = name + std::string(1, '\0') + std::to_string(name.size()) + " 0 100644" + std::string(1, '\0');
        kv::ZSendData(reinterpret_cast<const std::uint8_t*>(info.data()), static_cast<int>(info.size()), kv::ZCRCW);
        kv::ZSetPosition(0);
        kv::ZSendBinaryHeader(kv::ZDATA, kv::zmodem.txHeader);
        kv::ZSendData(reinterpret_cast<const std::uint8_t*>(name.data()), static_cast<int>(name.size()), kv::ZCRCE);
        kv::ZSetPosition(static_cast<long>(name.size()));
        kv::ZSendHexHeader(kv::ZEOF, kv::zmodem.txHeader);
    }
    kv::ZSetPosition(0);
    kv::ZSendHexHeader(kv::ZFIN, kv::zmodem.txHeader);
    kv::zmodem.line = nullptr;
    return capture.out + "OO";
}

// The packets a Kermit sender would send for these names (each file holds its name).
std::string kermitSender(const std::vector<std::string>& files) {
    SessionLine capture("");
    kv::AttachLine(&capture);
    kv::KResetState();
    std::uint8_t params[kv::kKermitParamsSize];
    int n = kv::KSendParams(params);
    int seq = 0;
    kv::KSendPacket('S', seq++, n, params);
    for (const std::string& name : files) {
        std::string header = name.substr(0, kv::kKermitMaxData);
        kv::KSendPacket('F', seq++ % 64, static_cast<int>(header.size()), reinterpret_cast<const std::uint8_t*>(header.data()));
        std::string data;
        for (char c : name.substr(0, 40)) data += (c == '#' || static_cast<unsigned char>(c) < 32) ? 'x' : c;
        kv::KSendPacket('D', seq++ % 64, static_cast<int>(data.size()), reinterpret_cast<const std::uint8_t*>(data.data()));
        kv::KSendPacket('Z', seq++ % 64, 0, nullptr);
    }
    kv::KSendPacket('B', seq % 64, 0, nullptr);
    kv::AttachLine(nullptr);
    return capture.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (scratch.empty()) prepare();
    if (size < 1) return 0;
    const std::uint8_t options = data[0];
    const bool kermitSession = options & 1;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (rest.size() > 16384) rest.resize(16384);
    kv::setup.zmodemRenameDuplicates = (options >> 3) & 1;
    kv::setup.zmodemResume = (options >> 4) & 1;
    kv::setup.zmodemCompareDates = 0;

    std::string input = rest;
    if (options & 2) {
        std::vector<std::string> files;
        std::size_t at = 0;
        while (at <= rest.size() && files.size() < 6) {
            std::size_t nl = rest.find('\n', at);
            std::string name = rest.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (!name.empty()) files.push_back(name.substr(0, 200));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        input = kermitSession ? kermitSender(files) : zmodemSender(files, options & 4);
    }

    SessionLine line(input);
    kv::AttachLine(&line);
    kv::transferRequest.abortRequested = 0;
    kv::protocolInput.count = kv::protocolInput.position = 0;
    if (kermitSession) kv::KermitReceive();
    else kv::ZmodemReceive();
    kv::AttachLine(nullptr);
    check();
    return 0;
}
