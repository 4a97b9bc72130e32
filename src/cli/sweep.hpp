// The sweep of address ranges shared by scan and inventory: its options,
// declared once, and the run (paced unicast or TCP ListIdentity, directed
// broadcasts), bounded in rate and time.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"
#include "discovery/scan.hpp"
#include "discovery/sweep.hpp"

namespace cli {

struct SweepOptions {
    std::vector<discovery::Range> ranges;
    std::vector<std::string> broadcasts;
    int rate = 100;
    bool tcp = false;
    int waitMs = 2500;
};

// --range, --rate, --broadcast, --tcp (and --wait, which the local scan
// takes too).
std::vector<Option> sweepOptionList();
Option waitOption();
int waitMs(const Invocation& inv);
bool sweepAsked(const Invocation& inv);
// The options as given, checked: a UsageError for bad ones.
SweepOptions sweepOptions(const Invocation& inv);

struct SweepResult {
    std::vector<discovery::Device> devices;
    std::size_t refused = 0;  // datagrams the network refused
    std::string refusal;      // the last refusal's reason
};
// Runs the sweep to its end or an interrupt; progress on a terminal.
SweepResult runSweep(const SweepOptions& o);

// The devices as the scan lists them, one line (or JSON object) each.
void printDevices(const std::vector<discovery::Device>& devices, bool json);

}  // namespace cli
