// The refusal of a call larger than the memory available, as the modules word it: "This call
// needs X GiB for its <what>, more than the Y GiB of memory available to this process".  Y is
// whatever the machine has at the time, so the tests read the figures back rather than compare
// the whole text.
#ifndef DP_TESTS_MEMORY_REFUSAL_H
#define DP_TESTS_MEMORY_REFUSAL_H

#include <cstdint>
#include <regex>
#include <string>

#include "platform/mem_available.h"

// X and Y of such a message about `what`, in GiB; false where the message is not one.
inline bool memoryRefusal(const std::string &message, const std::string &what, double &need,
                          double &have) {
    const std::regex form("This call needs ([0-9]+\\.[0-9]) GiB for its " + what +
                          ", more than the ([0-9]+\\.[0-9]) GiB of memory available to this "
                          "process");
    std::smatch m;
    if (!std::regex_match(message, m, form)) return false;
    need = std::stod(m[1].str());
    have = std::stod(m[2].str());
    return true;
}

// Whether this machine could give a call `bytes` bytes now: then a test of the refusal of
// such a call cannot run here.
inline bool roomFor(uint64_t bytes) {
    const uint64_t have = memavail::availableMemory();
    return have == memavail::kUnknown || have >= bytes;
}

#endif
