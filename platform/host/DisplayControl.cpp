/*
 * Serves both ends of the display requests: the host side starts a simulated display and turns
 * JSON objects into calls on it, and the client side turns command words into such an object and
 * prints the answer. run_display checks its words, passes one object to station_request and
 * chooses the output form by operation. answer_display_request checks the fields again, because it
 * works from the JSON alone. An answer holds "result", 0 on success, or a negative code with an
 * "error" text that the client prints.
 */
#include "DisplayControl.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <json/writer.h>

#include "ControlServer.h"

namespace {
void usage() {
    std::fprintf(stderr,
                 "usage: krv-host display --station DIR key VP VALUE\n"
                 "       krv-host display --station DIR input VP TEXT\n"
                 "       krv-host display --station DIR page | show\n"
                 "       krv-host display --station DIR read VP N\n"
                 "       krv-host display --station DIR goto PAGE | curve CH\n"
                 "       krv-host display --station DIR end\n");
}

// The codes tell the kinds of refusal apart: -3 for a value or text the display did not take, -4
// for a malformed or unknown request, -5 for a display that has ended.
Json::Value refused(int code, const std::string& why) {
    Json::Value r;
    r["result"] = code;
    r["error"] = why;
    return r;
}

// The range is tested on the 64-bit value before narrowing, since the cast alone would turn 65536
// into 0. A missing member reads as null and fails the integer test; vp is left unchanged on
// failure.
bool vp_of(const Json::Value& req, uint16_t& vp) {
    if (!req["vp"].isIntegral() || req["vp"].asInt64() < 0 || req["vp"].asInt64() > 0xFFFF) return false;
    vp = static_cast<uint16_t>(req["vp"].asInt64());
    return true;
}
}  // namespace

// A null result covers both a missing board root and a failed start, and the reason has already
// gone to standard error, so the caller only has to test the pointer.
std::unique_ptr<SimDisplay> start_sim_display(const std::string& board_root) {
    if (board_root.empty()) {
        std::fprintf(stderr, "krv-host: sim: the simulated display needs --board-root; it is not started\n");
        return nullptr;
    }
    std::unique_ptr<SimDisplay> display(new SimDisplay());
    std::string error;
    if (!display->start(board_root + kDisplayPort, error)) {
        std::fprintf(stderr, "krv-host: sim: display: %s\n", error.c_str());
        return nullptr;
    }
    return display;
}

Json::Value answer_display_request(SimDisplay& display, const Json::Value& req) {
    const std::string op = req.get("op", "").asString();
    Json::Value reply(Json::objectValue);
    uint16_t vp = 0;
    // Tested ahead of the running check, so a repeated "end" is still answered with 0 while the
    // other operations get -5 once the display has stopped.
    if (op == "end") {
        display.stop();
    } else if (!display.running()) {
        return refused(-5, "the display has ended");
    } else if (op == "page") {
        reply["page"] = display.page();
    } else if (op == "show") {
        reply = display.show();
    } else if (op == "key") {
        if (!vp_of(req, vp) || !req["value"].isIntegral()) return refused(-4, "key needs a vp and a value");
        if (!display.key(vp, req["value"].asInt64())) return refused(-3, "the value does not fit two words");
    } else if (op == "input") {
        if (!vp_of(req, vp) || !req["text"].isString()) return refused(-4, "input needs a vp and a text");
        if (!display.input(vp, req["text"].asString())) return refused(-3, "the text is not UTF-8 or too long");
    } else if (op == "goto") {
        // The page number travels in the "vp" field and so shares its range of 0 to 65535.
        if (!vp_of(req, vp)) return refused(-4, "goto needs a page");
        display.set_page(vp);
    } else if (op == "curve") {
        if (!vp_of(req, vp) || vp > 7) return refused(-4, "curve needs a channel 0-7");
        Json::Value words(Json::arrayValue);
        for (uint16_t w : display.curve(vp)) words.append(w);
        reply["words"] = words;
    } else if (op == "read") {
        if (!vp_of(req, vp) || !req["count"].isIntegral() || req["count"].asInt() < 1 || req["count"].asInt() > 1024)
            return refused(-4, "read needs a vp and a count of 1-1024");
        Json::Value words(Json::arrayValue);
        for (uint16_t w : display.read(vp, req["count"].asUInt())) words.append(w);
        reply["words"] = words;
    } else {
        return refused(-4, "unknown display request: " + op);
    }
    // Set last because "show" replaces the whole reply object, which would drop a result stored
    // earlier.
    reply["result"] = 0;
    return reply;
}

int run_display(int argc, char** argv) {
    std::string station;
    std::vector<std::string> rest;
    station_arguments(argc, argv, station, rest);
    Json::Value req(Json::objectValue);
    long long vp = 0, value = 0;
    const std::string op = rest.empty() ? "" : rest[0];
    // Parsed once for the operations that take a second word; the size test comes first so that
    // rest[1] is not read when it is absent.
    const bool vp_ok = rest.size() >= 2 && parse_display_number(rest[1], vp) && vp >= 0 && vp <= 0xFFFF;
    // The branches below require an exact word count, so a surplus word ends in the usage text and
    // status 2. "page", "show" and "end" need no field besides "op", which is why their branch is
    // empty.
    if (station.empty()) {
        usage();
        return 2;
    } else if ((op == "page" || op == "show" || op == "end") && rest.size() == 1) {
    } else if (op == "key" && rest.size() == 3 && vp_ok && parse_display_number(rest[2], value)) {
        req["vp"] = static_cast<Json::Int64>(vp);
        req["value"] = static_cast<Json::Int64>(value);
    } else if ((op == "goto" || op == "curve") && rest.size() == 2 && vp_ok) {
        req["vp"] = static_cast<Json::Int64>(vp);
    } else if (op == "input" && rest.size() == 3 && vp_ok) {
        req["vp"] = static_cast<Json::Int64>(vp);
        req["text"] = rest[2];
    } else if (op == "read" && rest.size() == 3 && vp_ok && parse_display_number(rest[2], value) && value >= 1 &&
               value <= 1024) {
        req["vp"] = static_cast<Json::Int64>(vp);
        req["count"] = static_cast<Json::Int64>(value);
    } else {
        usage();
        return 2;
    }
    req["op"] = op;
    Json::Value reply;
    if (const int status = station_request(station, "display", "display", req, reply)) return status;
    // An answer without a "result" counts as -1 and is reported as a refusal, with exit status 1.
    const int result = reply.get("result", -1).asInt();
    if (result != 0) {
        std::fprintf(stderr, "krv-host display: %s\n", reply.get("error", "refused").asString().c_str());
        return 1;
    }
    if (op == "page") {
        std::printf("%u\n", reply["page"].asUInt());
    } else if (op == "read" || op == "curve") {
        std::string line;
        for (const auto& w : reply["words"]) line += (line.empty() ? "" : " ") + std::to_string(w.asUInt());
        std::printf("%s\n", line.c_str());
    } else if (op == "show") {
        // The result code has done its work by now; only the display's own state is printed.
        reply.removeMember("result");
        Json::StreamWriterBuilder wb;
        wb["indentation"] = "  ";
        std::printf("%s\n", Json::writeString(wb, reply).c_str());
    } else {
        std::printf("0\n");
    }
    return 0;
}
