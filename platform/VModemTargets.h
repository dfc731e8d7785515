// What a number dialed on the built-in modem reaches: the numbers file
// "vmodem.txt" in the working directory, one "NUMBER = TARGET" a line, '#'
// starting a comment. Targets:
//   tcp:HOST:PORT    a telnet-style TCP connection
//   exec:COMMAND     a local program (run with /bin/sh -c) on the line's far end
//   demo             the in-process demo host (any registered service name works)
//   busy, noanswer, nocarrier, nodialtone   the call fails with that result
// A target may start with "{connect TEXT}" to choose what follows "CONNECT"
// ("{connect}" alone gives a bare CONNECT); by default the line's bit rate.
// A dialed text of the form HOST:PORT that is not in the file dials TCP directly.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kv {

struct VModemTarget {
    enum Kind { None, Tcp, Exec, Service, Busy, NoAnswer, NoCarrier, NoDialtone };
    Kind kind = None;
    std::string host;        // Tcp
    int port = 0;            // Tcp
    std::string command;     // Exec
    std::string service;     // Service ("demo" ...)
    bool connectTextSet = false;
    std::string connectText; // what follows "CONNECT " ("" = bare CONNECT)
};

struct VModemNumber {
    std::string number;      // as written, normalised by normaliseDialed
    VModemTarget target;
};

struct VModemNumbers {
    std::vector<VModemNumber> numbers;
    std::vector<std::string> problems;  // one message for each skipped line
};

// Limits of a numbers file: its size and the numbers taken from it.
constexpr std::size_t kVModemFileLimit = 1024 * 1024;
constexpr std::size_t kMaxVModemNumbers = 1000;

// Parses the text of a numbers file. Ill-formed lines are skipped with a message;
// numbers past kMaxVModemNumbers are dropped with one.
VModemNumbers parseVModemNumbers(const std::string& text);
// Reads the file (a missing file gives no numbers and no problems). Only a
// regular file of at most kVModemFileLimit bytes is read; others give one
// problem and no numbers.
VModemNumbers readVModemNumbers(const std::string& path);

// Parses one target text ("tcp:host:port", "busy", ...); false with a reason when ill-formed.
bool parseVModemTarget(const std::string& text, VModemTarget& out, std::string& problem);

// The dialed text reduced for lookup: blanks, '-', '(', ')' and ',' removed,
// letters upper-cased.
std::string normaliseDialed(const std::string& dialed);

// Looks up the dialed text: the file first, then HOST:PORT; None when neither.
VModemTarget resolveDialed(const VModemNumbers& numbers, const std::string& dialed);

}  // namespace kv
