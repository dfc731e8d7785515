/*
 * Turns the text of a numbers file into pairs of number and target, and picks the target for a
 * dialed text. readVModemNumbers loads the file and hands its text to parseVModemNumbers, which
 * goes line by line and gives what follows the '=' to parseVModemTarget. Numbers from the file and
 * dialed texts both pass through normaliseDialed, so resolveDialed can compare them with plain
 * equality. Bad input comes back as message text, and no state is kept between calls.
 */
#include "platform/VModemTargets.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/NetLine.h"
#include "platform/StoredFile.h"

namespace kv {

namespace {

// Blank input gives an empty string: b reaches e and the second loop stops at once. The casts
// matter because std::isspace is undefined for a negative char.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "HOST:PORT" with a port of 1..65535; the host may be "[::1]".
bool splitHostPort(const std::string& text, std::string& host, int& port) {
    return text.rfind(':') != std::string::npos && parseHostPort(text, 0, host, port);
}

}  // namespace

bool parseVModemTarget(const std::string& textIn, VModemTarget& out, std::string& problem) {
    // kind is set only in a branch that has accepted its text, so after a failed parse it is still
    // None, whatever the other fields hold.
    out = VModemTarget{};
    std::string text = trim(textIn);
    if (!text.empty() && text[0] == '{') {
        std::size_t close = text.find('}');
        if (close == std::string::npos) { problem = "'{' without '}'"; return false; }
        std::string opt = trim(text.substr(1, close - 1));
        // substr cuts short at the end of opt, so "{con}" compares unequal instead of throwing.
        // The second test wants a blank after the word: "{connect 2400}" and "{connect}" pass,
        // "{connected}" does not.
        if (lower(opt.substr(0, 7)) != "connect" ||
            (opt.size() > 7 && !std::isspace(static_cast<unsigned char>(opt[7])))) {
            problem = "unknown option '{" + opt + "}' (only {connect TEXT} is known)";
            return false;
        }
        out.connectTextSet = true;
        // opt has at least 7 characters here, so substr(7) cannot throw. For "{connect}" the text
        // is empty, and only connectTextSet tells that apart from a target without the option.
        out.connectText = trim(opt.substr(7));
        text = trim(text.substr(close + 1));
    }
    if (text.empty()) { problem = "no target after '='"; return false; }
    // low serves to match keywords; hosts and commands are cut from text to keep their letter
    // case. Both have the same length, so the offsets 4 and 5 fit either.
    std::string low = lower(text);
    if (low.rfind("tcp:", 0) == 0) {
        if (!splitHostPort(text.substr(4), out.host, out.port)) {
            problem = "tcp target needs HOST:PORT with a port from 1 to 65535";
            return false;
        }
        out.kind = VModemTarget::Tcp;
    } else if (low.rfind("exec:", 0) == 0) {
        out.command = trim(text.substr(5));
        if (out.command.empty()) { problem = "exec target without a command"; return false; }
        out.kind = VModemTarget::Exec;
    } else if (low == "busy") {
        out.kind = VModemTarget::Busy;
    } else if (low == "noanswer") {
        out.kind = VModemTarget::NoAnswer;
    } else if (low == "nocarrier") {
        out.kind = VModemTarget::NoCarrier;
    } else if (low == "nodialtone") {
        out.kind = VModemTarget::NoDialtone;
    } else {
        // What is left counts as a service name if it holds only letters, digits, '_' and '-'.
        // Whether such a service is registered is not checked here.
        for (char c : low)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
                problem = "unknown target '" + text + "'";
                return false;
            }
        out.kind = VModemTarget::Service;
        out.service = low;
    }
    return true;
}

std::string normaliseDialed(const std::string& dialed) {
    std::string out;
    for (char c : dialed) {
        // "1 (555) 010-2345" becomes "15550102345". Input made only of these characters gives an
        // empty string, which parseVModemNumbers refuses as a number.
        if (std::isspace(static_cast<unsigned char>(c)) || c == '-' || c == '(' || c == ')' || c == ',') continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

VModemNumbers parseVModemNumbers(const std::string& text) {
    VModemNumbers result;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        // Counted before anything is skipped, so the messages give the line as an editor shows it.
        ++lineNo;
        std::string line = raw;
        // '#' cuts the line wherever it stands, inside an exec command too; there is no quoting.
        std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::string where = "vmodem.txt line " + std::to_string(lineNo) + " skipped: ";
        // The first '=' splits the line and later ones belong to the target: "5=exec:env A=1 prog"
        // runs "env A=1 prog".
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            result.problems.push_back(where + "expected NUMBER = TARGET");
            continue;
        }
        VModemNumber n;
        n.number = normaliseDialed(line.substr(0, eq));
        if (n.number.empty()) {
            result.problems.push_back(where + "no number before '='");
            continue;
        }
        std::string problem;
        if (!parseVModemTarget(line.substr(eq + 1), n.target, problem)) {
            result.problems.push_back(where + problem);
            continue;
        }
        // Tested after the line has parsed, so only a well-formed number too many brings this
        // message. The break also ends the reports on later lines.
        if (result.numbers.size() == kMaxVModemNumbers) {
            result.problems.push_back("vmodem.txt holds more than " + std::to_string(kMaxVModemNumbers) +
                                      " numbers: only the first " + std::to_string(kMaxVModemNumbers) + " are used");
            break;
        }
        result.numbers.push_back(std::move(n));
    }
    return result;
}

VModemNumbers readVModemNumbers(const std::string& path) {
    std::string text;
    StoredStatus status = readStoredFile(path, text, kVModemFileLimit);
    if (status == StoredStatus::Missing) return {};
    if (status == StoredStatus::TooLarge) {
        VModemNumbers refused;
        // The size is spelled out here and has to follow kVModemFileLimit when that changes.
        refused.problems.push_back("vmodem.txt is larger than 1 MiB and was not read");
        return refused;
    }
    if (status != StoredStatus::Ok) {
        VModemNumbers refused;
        refused.problems.push_back(storedFileProblem(path, status));
        return refused;
    }
    return parseVModemNumbers(text);
}

VModemTarget resolveDialed(const VModemNumbers& numbers, const std::string& dialed) {
    std::string key = normaliseDialed(dialed);
    // The first match wins, so a number repeated further down the file has no effect.
    for (const auto& n : numbers.numbers)
        if (n.number == key) return n.target;
    VModemTarget t;
    // Uses the dialed text and not key, since normalising would turn "my-host:23" into
    // "MYHOST:23".
    if (splitHostPort(trim(dialed), t.host, t.port)) t.kind = VModemTarget::Tcp;
    return t;
}

}  // namespace kv
