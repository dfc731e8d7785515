// Test helper: the rates of the "Transfer Complete on ... N cps" lines of a
// call log, in order.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

namespace kv::test {

inline std::vector<long> completedTransferRates(const std::string& log) {
    std::vector<long> rates;
    for (std::size_t at = log.find("Transfer Complete on "); at != std::string::npos;
         at = log.find("Transfer Complete on ", at + 1)) {
        std::size_t end = log.find(" cps", at);
        if (end == std::string::npos) break;
        std::size_t start = log.rfind(' ', end - 1);
        rates.push_back(std::atol(log.substr(start + 1, end - start - 1).c_str()));
    }
    return rates;
}

}  // namespace kv::test
