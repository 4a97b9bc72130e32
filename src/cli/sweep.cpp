// The sweep's run and its options, shared by scan and inventory.
#include "cli/sweep.hpp"

#include <cstdio>
#include <list>
#include <memory>

#include "cli/args.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "enip/frames.hpp"
#include "enip/stream.hpp"
#include "platform/poll_parts.hpp"

namespace cli {

namespace {

// Asks addresses for their identity with ListIdentity, by UDP datagrams or short TCP connections,
// and gathers the answers into one device list. sweepOptions turns the command line into checked
// SweepOptions, runSweep works through them, and printDevices writes the result. Inside runSweep a
// 5 ms tick does the sending and the clearing up, while socket handlers only record answers and
// mark probes done. The two sides share the found devices, the probe list and the open flag, all
// locals captured by reference, so the sockets must be shut down before runSweep returns.
constexpr int kDefaultRate = 100;
constexpr int kMaxRate = 100000;
// TCP: connections open at once, and how long each may take.
constexpr std::size_t kTcpParallel = 64;
constexpr int kTcpConnectMs = 1000;
constexpr int kTcpReplyMs = 1500;
// The sweep's tick: datagrams due go out in one batch per tick.
constexpr int kTickMs = 5;

// An absent option gives the fallback, which is not range-checked. Trailing text is caught by
// comparing the characters used with the length: "50ms" uses 2 of 4. The exception thrown here,
// and those stoi throws for non-numbers and overflow, all land in the catch below and become one
// UsageError.
int number(const Invocation& inv, const char* name, int fallback, int low, int high, const char* what) {
    const auto v = inv.value(name);
    if (!v) return fallback;
    try {
        std::size_t used = 0;
        const int n = std::stoi(*v, &used);
        if (used != v->size() || n < low || n > high) throw std::invalid_argument("");
        return n;
    } catch (const std::exception&) {
        throw UsageError(std::string("--") + name + " must be " + what + ", " + std::to_string(low) + " to " +
                         std::to_string(high));
    }
}

// One TCP ListIdentity in flight.
struct Probe {
    std::string address;
    std::unique_ptr<platform::PollClientSocket> socket;
    enip::FrameAssembler frames;
    std::int64_t deadlineMs = 0;
    // Set by the socket's handlers; the tick then closes and erases the probe.
    bool done = false;
};

// Seconds and minutes round up, hours to the nearest with a half going down: 1500 ms gives "2 s",
// 121 s gives "3 min", 9000 s gives "2 h" and 9001 s gives "3 h".
std::string duration(std::int64_t ms) {
    const std::int64_t s = (ms + 999) / 1000;
    if (s < 120) return std::to_string(s) + " s";
    if (s < 7200) return std::to_string((s + 59) / 60) + " min";
    return std::to_string((s + 1799) / 3600) + " h";
}

}  // namespace

Option waitOption() {
    return Option("wait",
                  "wait MS milliseconds for answers, 0 to 600000 (default " + std::to_string(discovery::kRetryMs) + ")",
                  "MS");
}

std::vector<Option> sweepOptionList() {
    return {valueOption("range", "RANGES", "ask every address of RANGES: CIDR or FIRST-LAST, comma-separated"),
            valueOption("rate", "N", "datagrams (or TCP connects) a second, 1 to 100000 (default 100)"),
            valueOption("broadcast", "ADDR", "a directed broadcast to ADDR, a remote subnet's (comma-separated)"),
            Option("tcp", "ask the ranges over TCP 44818")};
}

int waitMs(const Invocation& inv) {
    return number(inv, "wait", discovery::kRetryMs, 0, 600000, "a number of milliseconds");
}

// True for --tcp or --rate alone too, which sweepOptions then rejects for want of --range. --wait
// does not count, because the local scan takes it as well.
bool sweepAsked(const Invocation& inv) {
    return inv.value("range") || inv.value("broadcast") || inv.has("tcp") || inv.value("rate");
}

SweepOptions sweepOptions(const Invocation& inv) {
    SweepOptions o;
    o.waitMs = waitMs(inv);
    if (!inv.value("range") && inv.has("tcp")) throw UsageError("--tcp needs --range");
    if (!inv.value("range") && inv.value("rate")) throw UsageError("--rate needs --range");
    if (auto r = inv.value("range")) {
        try {
            o.ranges = discovery::parseRanges(*r);
        } catch (const discovery::RangeError& e) {
            throw UsageError(std::string("--range: ") + e.what());
        }
    }
    if (auto b = inv.value("broadcast")) {
        std::size_t start = 0;
        for (;;) {
            const auto comma = b->find(',', start);
            std::string one = b->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const auto a = discovery::parseDotted(one);
            if (!a || *a < 0x01000000u || *a >= 0xE0000000u)
                throw UsageError("--broadcast: '" + one + "' is no subnet's broadcast address");
            o.broadcasts.push_back(discovery::dottedText(*a));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    o.rate = number(inv, "rate", kDefaultRate, 1, kMaxRate, "datagrams a second");
    o.tcp = inv.has("tcp");
    return o;
}

SweepResult runSweep(const SweepOptions& o) {
    discovery::AddressCursor cursor(o.ranges);
    // The second argument is a twentieth of the rate but at least 1: a rate of 100 gives 5, and a
    // rate of 10 would give 0 and is raised to 1.
    discovery::Pacer pacer(static_cast<std::uint32_t>(o.rate), static_cast<std::uint32_t>(std::max(1, o.rate / 20)));
    discovery::Sweep found;
    const enip::Bytes request = enip::buildListIdentity();
    Stopwatch clock;
    clock.start();

    auto server = std::make_unique<platform::PollUdpServer>();
    bool open = true;
    // Without a broadcast, whose subnet's extent is not known here, only
    // the addresses asked can answer.
    const bool anySender = !o.broadcasts.empty();
    server->onRead = [&](const std::uint8_t* data, std::size_t size, const std::string& peer) {
        if (!open) return;
        if (!anySender) {
            const auto from = discovery::parseDotted(peer);
            if (!from || !discovery::inRanges(o.ranges, *from)) return;
        }
        found.take(std::span<const std::uint8_t>(data, size), peer);
    };
    server->setActive(true);
    std::size_t refused = 0;
    std::string refusal;
    for (const std::string& b : o.broadcasts) {
        try {
            server->send(b, enip::kPort, request.data(), request.size());
        } catch (const std::runtime_error& e) {
            // One refused broadcast does not stop the others; refusals are counted and only the
            // latest reason is kept.
            ++refused;
            refusal = e.what();
        }
    }

    // A list, because each probe's handlers keep a pointer to it: adding or erasing other probes
    // must not move it.
    std::list<Probe> probes;
    bool sent = false;           // every address asked
    std::int64_t sentAtMs = -1;  // when the last was
    std::vector<std::uint32_t> batch;
    // Over UDP the wait runs from the last address asked. Over TCP it is the emptying of the probe
    // list that counts, and each probe has its own deadline.
    const auto finished = [&] {
        if (!sent || !probes.empty()) return false;
        return clock.elapsed() >= sentAtMs + (o.tcp ? 0 : o.waitMs);
    };
    const auto startProbe = [&](std::uint32_t a) {
        Probe& p = probes.emplace_back();
        p.address = discovery::dottedText(a);
        p.socket = std::make_unique<platform::PollClientSocket>(kTcpConnectMs);
        p.socket->setHost(p.address);
        p.socket->setPort(enip::kPort);
        p.deadlineMs = clock.elapsed() + kTcpConnectMs + kTcpReplyMs;
        Probe* self = &p;
        p.socket->onConnect = [self, &request] { self->socket->send(request.data(), request.size()); };
        p.socket->onRead = [self, &found] {
            std::vector<std::uint8_t> bytes(self->socket->receiveLength());
            bytes.resize(self->socket->receive(bytes.data(), bytes.size()));
            std::vector<enip::Bytes> frames;
            if (self->frames.feed(bytes, frames) == enip::FrameAssembler::Result::Broken) self->done = true;
            // One complete frame ends the probe, whatever found makes of it.
            for (const auto& f : frames) {
                found.take(f, self->address);
                self->done = true;
            }
            wake();
        };
        // A failed connection is ordinary for an address with no device, so it ends the probe
        // without counting as refused.
        p.socket->onError = [self](int& code) {
            code = 0;
            self->done = true;
            wake();
        };
        p.socket->onDisconnect = [self] {
            self->done = true;
            wake();
        };
        p.socket->open();
    };

    const auto tick = [&] {
        const std::int64_t now = clock.elapsed();
        // Probes answered, refused or out of time are dropped here, never
        // inside their own socket's notification.
        for (auto it = probes.begin(); it != probes.end();) {
            if (it->done || now >= it->deadlineMs) {
                // Cleared first so that close() cannot call back into a probe about to be erased.
                it->socket->onDisconnect = nullptr;
                it->socket->close();
                it = probes.erase(it);
            } else {
                ++it;
            }
        }
        if (!sent) {
            std::uint64_t n = pacer.due(now);
            // Limits new connections to the free slots: with 60 open and 5 due, 4 start. The inner
            // min keeps the unsigned subtraction from wrapping below zero.
            if (o.tcp) n = std::min<std::uint64_t>(n, kTcpParallel - std::min(kTcpParallel, probes.size()));
            batch.clear();
            while (batch.size() < n) {
                const auto a = cursor.next();
                if (!a) break;
                batch.push_back(*a);
            }
            if (o.tcp) {
                for (const std::uint32_t a : batch) startProbe(a);
            } else if (!batch.empty()) {
                std::string why;
                if (const std::size_t r = server->sendEach(batch, enip::kPort, request.data(), request.size(), why)) {
                    refused += r;
                    refusal = why;
                }
            }
            // With broadcasts alone the total is 0, so the first tick already counts as sent and
            // the wait begins.
            if (cursor.taken() == cursor.total()) {
                sent = true;
                sentAtMs = now;
            }
        }
        // finished can turn true by the passing of time alone, so each tick wakes the loop even
        // when no answer came.
        wake();
    };

    platform::PollTimer ticker;
    ticker.setInterval(kTickMs);
    ticker.onTimer = tick;
    const bool terminal = progressShown();
    platform::PollTimer shown;
    const std::uint64_t total = cursor.total();
    const auto showProgress = [&] {
        // Time to ask the remaining addresses plus the final wait: 254 left at 100 a second with a
        // 2500 ms wait is 2540 + 2500 = 5040 ms, shown as "6 s".
        const std::int64_t left =
            sent ? std::max<std::int64_t>(0, sentAtMs + o.waitMs - clock.elapsed())
                 : static_cast<std::int64_t>((total - cursor.taken()) * 1000 / std::uint64_t(o.rate)) + o.waitMs;
        std::fprintf(stderr, "\rscan: %llu/%llu addresses asked, %zu device(s) found, about %s left\x1b[K",
                     static_cast<unsigned long long>(cursor.taken()), static_cast<unsigned long long>(total),
                     found.found(), duration(left).c_str());
        std::fflush(stderr);
    };
    if (terminal) {
        shown.setInterval(1000);
        shown.onTimer = showProgress;
        shown.setEnabled(true);
    }
    tick();
    ticker.setEnabled(true);
    runUntil(finished, -1);
    ticker.setEnabled(false);
    shown.setEnabled(false);
    open = false;
    // Probes are left here only after an interrupt, since finished requires an empty list.
    for (Probe& p : probes) {
        p.socket->onDisconnect = nullptr;
        p.socket->close();
    }
    probes.clear();
    server->setActive(false);
    if (terminal) {
        showProgress();
        std::fputc('\n', stderr);
    }

    if (found.dropped())
        error("more than " + std::to_string(discovery::Sweep::kMaxDevices) + " devices answered; " +
              std::to_string(found.dropped()) + " more are not listed");
    return {found.devices(), refused, refusal};
}


// The text line has five tab-separated columns, and a sixth only on an address conflict; JSON
// carries the conflict key for each device.
void printDevices(const std::vector<discovery::Device>& devices, bool json) {
    for (const auto& [d, conflict] : devices) {
        if (json) {
            JsonObject o;
            o.insert("address", d.address);
            o.insert("product_name", jsonText(d.row.name));
            o.insert("revision", d.row.revision);
            o.insert("serial", d.row.serial);
            o.insert("product_code", d.productCode);
            o.insert("conflict", conflict);
            printJson(o);
        } else {
            printLine(d.address + '\t' + printable(d.row.name) + '\t' + d.row.revision + '\t' + d.row.serial + '\t' +
                      std::to_string(d.productCode) + (conflict ? "\taddress conflict" : ""));
        }
    }
}

}  // namespace cli
