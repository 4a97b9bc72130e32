// bootp: a BOOTP/DHCP server for devices that leave the factory without an
// address. It answers only the MAC addresses in the plan, each with its
// planned address, on one interface, for a bounded time; every request
// heard is listed, so a device that asked can be added to the plan.
#include <fstream>
#include <set>
#include <sstream>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "dhcp/message.hpp"
#include "dhcp/responder.hpp"
#include "platform/poll_parts.hpp"
#include "platform/adapters.hpp"
#include "platform/files.hpp"
#include "rules/ipconfig.hpp"
#include "rules/plan.hpp"

namespace cli {

namespace {

constexpr int kDefaultDuration = 600;
// Bounds the milliseconds passed to runUntil: 86400 * 1000 is 86,400,000, well within a 32-bit
// int.
constexpr int kMaxDuration = 86400;
// Answers a second, all clients together: a flood of requests (a looping
// client, a storm) gets no flood back.
constexpr int kMaxRepliesPerSecond = 50;
// --static: how long after its ACK a device is looked for at its address,
// and how often.
constexpr int kStaticWindowMs = 60000;
constexpr int kStaticRetryMs = 2000;

// A device acknowledged, to be made static once it answers at its address.
struct StaticJob {
    std::string mac;
    dhcp::Address address = 0;
    // Times on bootp's Stopwatch, in milliseconds: no attempt before dueMs, which moves on after a
    // failed one, and no further attempt planned for untilMs or later.
    std::int64_t dueMs = 0;
    std::int64_t untilMs = 0;
};

dhcp::Address fromOctets(const rules::Octets& o) {
    return (dhcp::Address(o[0]) << 24) | (dhcp::Address(o[1]) << 16) | (dhcp::Address(o[2]) << 8) |
           dhcp::Address(o[3]);
}

std::string now() {
    return platform::localTimeText(true);
}

// The plan's MAC entries (the plan's reader refuses a MAC or an address
// planned twice).
std::vector<dhcp::Assignment> assignments(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read the plan " + path);
    std::stringstream text;
    text << in.rdbuf();
    const rules::PlanResult parsed = rules::parsePlan(text.str());
    if (!parsed.plan) throw UsageError("the plan " + path + ": " + parsed.error);
    std::vector<dhcp::Assignment> out;
    for (const rules::PlanEntry& e : parsed.plan->entries) {
        if (e.mac.empty()) continue;
        // An address no device may have (0.x, 127.x, .0, .255, 224 and
        // above), or a configuration the window would refuse, is given to none.
        auto problem = rules::connectAddressProblem(e.address);
        // The full check needs mask and gateway together; with one of them absent, the address
        // check above is the one that applies.
        if (!problem && e.mask && e.gateway) problem = rules::ipConfigurationProblem({e.address, *e.mask, *e.gateway});
        if (problem)
            throw UsageError("the plan " + path + ", line " + std::to_string(e.line) + " (" + e.mac + "): " + *problem);
        const dhcp::Address a = fromOctets(e.address);
        dhcp::Assignment as;
        as.mac = e.mac;
        as.address = a;
        if (e.mask) as.mask = fromOctets(*e.mask);
        if (e.gateway) as.gateway = fromOctets(*e.gateway);
        out.push_back(as);
    }
    if (out.empty()) throw UsageError("the plan " + path + " names no MAC address: bootp knows devices by MAC alone");
    return out;
}

// The interface's first IPv4 address and its mask.
struct InterfaceAddress {
    dhcp::Address address = 0;
    dhcp::Address mask = 0;
};
std::optional<InterfaceAddress> interfaceAddress(const platform::Adapter& adapter) {
    for (const platform::AddressEntry& e : adapter.entries) {
        const auto a = rules::parseDotted(e.address);
        const auto m = rules::parseDotted(e.mask);
        if (a && m && rules::addressValue(*a) != 0) return InterfaceAddress{rules::addressValue(*a), rules::addressValue(*m)};
    }
    return std::nullopt;
}

// Arguments, plan and interface are checked before a socket is opened. The rest is event driven:
// the handlers and the timer set up below do the work while runUntil turns the loop, sharing the
// counters, the sets and the job list by reference.
int bootp(const Invocation& inv) {
    if (!inv.positional().empty()) throw UsageError("unexpected argument '" + inv.positional().front() + "'");
    const auto iface = inv.value("interface");
    const auto planPath = inv.value("plan");
    if (!iface) throw UsageError("bootp needs --interface IF");
    if (!planPath) throw UsageError("bootp needs --plan FILE");
    int duration = kDefaultDuration;
    if (auto d = inv.value("duration")) {
        try {
            std::size_t used = 0;
            // stoi stops at the first character it cannot use: "10x" yields 10 with used at 2,
            // short of the size 3, and is refused. The throw joins stoi's own exceptions in the
            // catch below, so text, overflow and range share one message.
            duration = std::stoi(*d, &used);
            if (used != d->size() || duration < 1 || duration > kMaxDuration) throw std::invalid_argument("");
        } catch (const std::exception&) {
            throw UsageError("--duration must be a number of seconds, 1 to " + std::to_string(kMaxDuration));
        }
    }
    const bool json = inv.has("json");
    const bool makeStatic = inv.has("static");
    const std::vector<dhcp::Assignment> plan = assignments(*planPath);

    // Has to outlive the search, because `named` points into its list.
    const platform::AdapterQuery adapters = platform::queryAdapters();
    const platform::Adapter* named = nullptr;
    for (const platform::Adapter& a : adapters.adapters)
        if (a.name == *iface) named = &a;
    if (!named) throw UsageError("there is no network interface '" + *iface + "' (loopback is none)");
    const auto own = interfaceAddress(*named);
    if (!own) {
        error("the interface " + *iface +
              " is down or has no IPv4 address: give it one on the devices' subnet, the server answers from it");
        return kDeviceFailed;
    }
    const dhcp::Responder responder(own->address, own->mask, plan);

    std::unique_ptr<platform::PollInterfaceUdp> server, client;
    try {
        // Without this socket there is no service, so a failure ends the command; the client-port
        // socket below merely listens, and its failure costs a way of noticing other servers.
        server = std::make_unique<platform::PollInterfaceUdp>(*iface, own->address, dhcp::kServerPort);
    } catch (const std::runtime_error& e) {
        error(std::string(e.what()) + " (the server needs root, or the capabilities to bind port 67 and an interface)");
        return kDeviceFailed;
    }
    try {
        // Other servers' broadcast replies come to the clients' port.
        client = std::make_unique<platform::PollInterfaceUdp>(*iface, own->address, dhcp::kClientPort);
    } catch (const std::runtime_error& e) {
        error(std::string(e.what()) + "; another server is then noticed only by the clients' requests");
    }

    std::set<dhcp::Address> otherServers;
    const auto noteOtherServer = [&](dhcp::Address other, const std::string& how) {
        // insert reports whether the address is new, so a server heard a hundred times is
        // announced once.
        if (!otherServers.insert(other).second) return;
        error("another BOOTP/DHCP server answers on " + *iface + ": " + dhcp::dottedText(other) + " (" + how +
              "); devices may take their address from it");
        if (json) {
            JsonObject o;
            o.insert("time", now());
            o.insert("result", "other_server");
            o.insert("server", dhcp::dottedText(other));
            printJson(o);
        } else {
            printLine(now() + "\tother server\t" + dhcp::dottedText(other) + '\t' + how);
        }
    };

    Stopwatch clock;
    clock.start();
    std::int64_t windowStart = 0;
    int repliesInWindow = 0;
    std::uint64_t heard = 0, answered = 0, unanswered = 0;
    std::set<std::string> macs, unplanned;
    std::string sendFailure;

    std::vector<StaticJob> jobs;  // --static: acknowledged, not yet made static
    // Set while runJobs is at work, to stop it from entering itself.
    bool working = false;
    // The path of a request: decode, let the responder decide, send its reply if the limit allows,
    // perhaps queue a static job, then print one line. Datagrams that do not decode, and messages
    // the responder has no outcome for, end early and are neither counted nor listed.
    server->onRead = [&](const std::uint8_t* data, std::size_t size, std::uint32_t peer) {
        const auto m = dhcp::decode(std::span<const std::uint8_t>(data, size));
        if (!m) return;
        if (m->op == dhcp::kBootReply) {
            // A relay's or another server's reply on the server port.
            if (auto other = responder.otherServer(*m, peer)) noteOtherServer(*other, "its reply was heard");
            return;
        }
        auto outcome = responder.request(*m);
        if (!outcome) return;
        ++heard;
        const dhcp::Heard& h = outcome->heard;
        macs.insert(h.mac);
        if (h.result == dhcp::Result::NotPlanned) unplanned.insert(h.mac);
        if (h.result == dhcp::Result::OtherServer)
            noteOtherServer(h.otherServer, "a client took its offer");
        bool sent = false;
        std::string reason;
        // A request may be heard without earning a reply; such a one adds to neither answered nor
        // unanswered, so the two need not add up to heard.
        if (outcome->reply) {
            const std::int64_t t = clock.elapsed();
            // A window starts with the first reply due 1000 ms or more after the last start. With
            // a start at 0 and 50 sends by 400 ms, a reply due at 600 is withheld and one at 1000
            // opens a new window with a count of 1.
            if (t - windowStart >= 1000) {
                windowStart = t;
                repliesInWindow = 0;
            }
            if (repliesInWindow < kMaxRepliesPerSecond) {
                ++repliesInWindow;
                const dhcp::Reply& r = *outcome->reply;
                std::string why;
                sent = r.broadcast ? server->broadcast(r.port, r.bytes.data(), r.bytes.size(), why)
                                   : server->sendTo(r.to, r.port, r.bytes.data(), r.bytes.size(), why);
                if (!sent) reason = "cannot send the answer on " + *iface + ": " + why;
                if (!sent && sendFailure.empty()) {
                    sendFailure = why;
                    error(reason);
                }
            } else {
                reason = "more than " + std::to_string(kMaxRepliesPerSecond) + " answers a second";
            }
            sent ? ++answered : ++unanswered;
        }
        // An offer does not count: the client may still take another server's. Ack and BOOTP reply
        // are the results after which the device has its address.
        const bool given = h.result == dhcp::Result::Acked || h.result == dhcp::Result::BootReply;
        if (makeStatic && sent && given) {
            bool queued = false;
            // A client that asks again while its job waits keeps that job and its deadline.
            for (const StaticJob& j : jobs) queued = queued || j.mac == h.mac;
            // The device gets a second to take up the address before the first look. Acknowledged
            // at 5000 ms, it is due at 6000 and given up at about 65000.
            if (!queued)
                jobs.push_back({h.mac, h.address, clock.elapsed() + 1000, clock.elapsed() + kStaticWindowMs});
        }
        const char* result = dhcp::resultWord(h.result);
        // An unplanned client has been given nothing, so its address is shown as null or "-".
        const bool shown = h.address != 0 && h.result != dhcp::Result::NotPlanned;
        if (json) {
            JsonObject o;
            o.insert("time", now());
            o.insert("mac", h.mac);
            o.insert("message", dhcp::typeName(h.type));
            o.insert("vendor_class",
                     h.vendorClass.empty() ? JsonValue() : JsonValue(jsonText(h.vendorClass)));
            // The responder's verdict would mislead when its reply did not go out, so an "acked"
            // that was not sent reads not_sent.
            o.insert("result", outcome->reply && !sent ? "not_sent" : result);
            o.insert("address",
                     shown ? JsonValue(dhcp::dottedText(h.address)) : JsonValue());
            if (!reason.empty()) {
                o.insert("reason", reason);
                o.insert("status", JsonValue());
            }
            printJson(o);
        } else {
            printLine(now() + '\t' + h.mac + '\t' + dhcp::typeName(h.type) + '\t' +
                      (outcome->reply && !sent ? "not_sent" : result) + '\t' +
                      (shown ? dhcp::dottedText(h.address) : "-") + '\t' + printable(h.vendorClass));
        }
    };
    if (client) {
        client->onRead = [&](const std::uint8_t* data, std::size_t size, std::uint32_t peer) {
            const auto m = dhcp::decode(std::span<const std::uint8_t>(data, size));
            if (!m) return;
            if (auto other = responder.otherServer(*m, peer)) noteOtherServer(*other, "its reply was heard");
        };
    }

    // --static: each acknowledged device, once it answers at its address
    // and shows its planned MAC, gets Configuration Control = static.
    const auto staticLine = [&](const StaticJob& j, const char* result, const std::string& reason,
                                const std::optional<enip::CipStatus>& status) {
        const std::string address = dhcp::dottedText(j.address);
        if (json) {
            JsonObject o;
            o.insert("time", now());
            o.insert("mac", j.mac);
            o.insert("message", "static");
            o.insert("result", result);
            o.insert("address", address);
            // An empty reason stands for success: reason and status are left out then, and nothing
            // goes to stderr.
            if (!reason.empty()) {
                o.insert("reason", reason);
                o.insert("status", status ? JsonValue(statusJson(*status)) : JsonValue());
            }
            printJson(o);
        } else {
            printLine(now() + '\t' + j.mac + "\tstatic\t" + result + '\t' + address + (reason.empty() ? "" : '\t' + reason));
        }
        if (!reason.empty()) error(j.mac + " at " + address + ": " + reason);
    };
    const auto runJobs = [&] {
        if (working) return;  // a connection's wait runs the loop, and this with it
        working = true;
        // No step in the loop's head: a job that stays moves i on, while an erased one lets its
        // successor slide into place i. interrupted() is asked between devices, so Ctrl+C does not
        // wait for the whole list.
        for (std::size_t i = 0; i < jobs.size() && !interrupted();) {
            StaticJob& j = jobs[i];
            if (clock.elapsed() < j.dueMs) {
                ++i;
                continue;
            }
            // A copy, because open runs the event loop and a request arriving meanwhile may push
            // to jobs and move its elements, which would leave j dangling. The index i stays good:
            // new jobs are appended at the end, and `working` keeps a second runJobs from erasing.
            const StaticJob job = j;
            Device d(dhcp::dottedText(job.address));
            if (!d.open()) {
                // Another try is planned if it would start before the deadline. With untilMs at
                // 60000, a failure at 57000 is retried at 59000; one at 58000 would be due at
                // 60000, which is too late.
                if (clock.elapsed() + kStaticRetryMs < job.untilMs) {
                    jobs[i].dueMs = clock.elapsed() + kStaticRetryMs;
                    ++i;
                } else {
                    staticLine(job, "static_failed", "no answer at its address within " +
                                   std::to_string(kStaticWindowMs / 1000) + " s: " + d.failure().message, std::nullopt);
                    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
                }
                continue;
            }
            // Something answered, so the job is done whatever follows; a wrong MAC or a failed
            // write is reported, not retried.
            jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
            // Only the device the address was given to is written.
            if (!d.macKnown() || d.macText() != job.mac) {
                staticLine(job, "static_failed",
                           d.macKnown() ? "another device (MAC " + d.macText() + ") answers there: nothing written"
                                        : "its MAC address could not be read: nothing written",
                           std::nullopt);
                continue;
            }
            // An empty result is a failure, described by d.failure(); otherwise the three outcomes
            // differ in the word printed and not in being errors.
            const auto change = d.ensureStatic();
            if (!change)
                staticLine(job, "static_failed", d.failure().message, d.failure().status);
            else
                staticLine(job,
                           *change == Device::StaticChange::MadeStatic      ? "made_static"
                           : *change == Device::StaticChange::AlreadyStatic ? "already_static"
                                                                             : "no_attribute",
                           "", std::nullopt);
            d.close();
        }
        working = false;
    };
    // The timer is left unstarted without --static. Its 500 ms tick affects how late a due job may
    // start, not how often a device is tried; that is up to dueMs.
    platform::PollTimer jobTimer;
    if (makeStatic) {
        jobTimer.setInterval(500);
        jobTimer.onTimer = runJobs;
        jobTimer.setEnabled(true);
    }

    progress("bootp: serving " + std::to_string(plan.size()) + " planned MAC address(es) on " + *iface + " as " +
             dhcp::dottedText(own->address) + " for " + std::to_string(duration) + " s (Ctrl+C ends it)");
    runUntil([] { return false; }, duration * 1000);
    // No job may start once the time is up; those still listed are then reported, so a queued
    // device does not vanish without a result line.
    jobTimer.setEnabled(false);
    for (const StaticJob& j : jobs)
        staticLine(j, "static_failed", "the server's time ended before the device answered at its address",
                   std::nullopt);
    // The handlers refer to locals declared after the sockets, which are destroyed before them on
    // return; the sockets are closed here while those still exist.
    client.reset();
    server.reset();
    progress("bootp: " + std::to_string(heard) + " request(s) heard from " + std::to_string(macs.size()) +
             " device(s), " + std::to_string(answered) + " answered");
    if (!unplanned.empty()) {
        std::string list;
        for (const std::string& m : unplanned) list += (list.empty() ? "" : ", ") + m;
        progress("bootp: not in the plan, so not answered: " + list);
    }
    if (unanswered && progressShown())
        progress("bootp: " + std::to_string(unanswered) + " answer(s) not sent (more than " +
                 std::to_string(kMaxRepliesPerSecond) + " a second, or refused by the network)");
    return interrupted() ? kInterrupted : kOk;
}

}  // namespace

// The help text spells out 600 s, 50 answers, 2 s and 60 s as plain words, so a change to the
// constants above has to be made here too. The form marks interface and plan as required for the
// usage line; bootp itself checks for them.
Command bootpCommand() {
    return {"bootp",
            "give the plan's devices their addresses by BOOTP/DHCP",
            "A BOOTP/DHCP server on the interface IF alone, for devices that ask for an\n"
            "address. It answers only the MAC addresses in the plan (its mac, address,\n"
            "mask and gateway columns), each with its planned address for good (no lease\n"
            "end), and never any other device. One line per request heard: time, MAC,\n"
            "message, result, address, vendor class, so a device that asked can be added\n"
            "to the plan. Says so on stderr when another server answers on the link. Ends\n"
            "after --duration seconds (default 600) or on Ctrl+C; at most 50 answers a\n"
            "second. Needs root (port 67, bound to IF). Run it only on a commissioning\n"
            "network.\n"
            "--static: once a device given its address answers there (looked for every 2 s\n"
            "for 60 s) and shows its planned MAC, its Configuration Control is set to static,\n"
            "so it keeps the address without a server: made_static, already_static,\n"
            "no_attribute or static_failed (with the reason).\n"
            "Results: offered, acked, refused (NAK: another address asked for),\n"
            "bootreply, not_planned, other_server, declined, released, ignored, not_sent.\n"
            "JSON: one object per request: time, mac, message, vendor_class, result,\n"
            "address; one per other server: time, result, server.",
            {},
            {valueOption("interface", "IF", "the network interface to serve, and no other"),
             valueOption("plan", "FILE", "the plan: a CSV file with mac and address columns"),
             valueOption("duration", "S", "stop after S seconds, 1 to 86400 (default 600)"),
             Option("static", "make each device given its address keep it: Configuration Control = static"),
             jsonOption()},
            {{{"interface", "plan"},
              {"duration", "static", "json"}}},
            bootp};
}

}  // namespace cli
