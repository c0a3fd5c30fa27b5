// krv-host with the simulated instrument of the example station: the modules' frames reach the plug-in
// and stamp their "<data id>:time" entries, and a module told to fall silent stops sending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/Process.h"
#include "support/TempDir.h"

namespace {
const std::string kSource = CORVANE_SOURCE_DIR;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    std::string errs;
    reader->parse(text.data(), text.data() + text.size(), &v, &errs);
    return v;
}

// Frames delivered per data id, from the journal's SendDeviceData records.
std::map<uint32_t, int> frames_by_id(const std::string& journal) {
    std::map<uint32_t, int> out;
    std::istringstream in(journal);
    std::string line;
    while (std::getline(in, line)) {
        if (!has(line, "\"SendDeviceData\"")) continue;
        const Json::Value rec = parse(line);
        if (rec["kind"].asInt() == 2) ++out[rec["data_id"].asUInt()];
    }
    return out;
}

// A copy of the example station whose modules report four times a second and journal their frames.
void prepare_example_station(const TempDir& station) {
    write_file(station.file("devices.json"), read_file(kSource + "/platform/station/devices.json"));
    write_file(station.file("corvane.conf"), "log_max_size=512\nlog_to_console=0\n");
    Json::Value sim = parse(read_file(kSource + "/platform/station/sim.json"));
    ASSERT_TRUE(sim.isObject());
    sim["frame_period_s"] = 0.25;
    sim["journal_frames"] = true;
    write_file(station.file("sim.json"), Json::writeString(Json::StreamWriterBuilder(), sim));
}

ProcessResult sim_ctl(const TempDir& station, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KRV_HOST_PATH, "sim", "--station", station.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}
}  // namespace

TEST(SimHost, FramesOfEveryModuleArriveAndASilencedModuleStops) {
    TempDir station;
    prepare_example_station(station);
    BackgroundProcess host({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                            "--board-root", station.file("board"), "--run-for", "30"},
                           station.file("out.txt"), station.file("err.txt"));
    const std::vector<uint32_t> ids = {101, 102, 103, 111, 112, 121, 122};
    // Every module's last-communication entry appears in the host cache.
    ASSERT_TRUE(wait_until(15000, [&] {
        const Json::Value cache = parse(read_file(station.file("host-cache.json")));
        for (uint32_t id : ids)
            if (!cache.isMember(std::to_string(id) + ":time")) return false;
        return true;
    })) << read_file(station.file("err.txt"));
    // The host made the station's databases before the plug-in opened them.
    EXPECT_EQ(::access(station.file("KRVDevice.db").c_str(), F_OK), 0);
    EXPECT_EQ(::access(station.file("KRVDevice_history.db").c_str(), F_OK), 0);
    const Json::Value cache = parse(read_file(station.file("host-cache.json")));
    const long long stamp = std::stoll(cache["111:time"].asString());
    EXPECT_GT(stamp, 1700000000LL);
    EXPECT_FALSE(has(read_file(station.file("err.txt")), "not simulated"));

    // The frames reached the plug-in, each with its module's frame length.
    const std::string journal = read_file(station.file("host-journal.jsonl"));
    EXPECT_TRUE(has(journal, R"("call":"SendDeviceData","data_id":103,"kind":2,"length":1933,")")) << journal;
    EXPECT_TRUE(has(journal, R"("call":"SendDeviceData","data_id":111,"kind":2,"length":42,")"));
    EXPECT_TRUE(has(journal, R"("call":"SendDeviceData","data_id":101,"kind":2,"length":8,")"));
    EXPECT_TRUE(has(journal, R"("call":"SendDeviceData","data_id":102,"kind":2,"length":12,")"));

    ProcessResult silent = sim_ctl(station, {"111", "silent"});
    ASSERT_EQ(silent.exit_code, 0) << silent.err;
    EXPECT_EQ(silent.out, "0\n");
    // A round of frames already on its way may still bring one of the unit; once two more of another
    // module have come, every later round was made after the unit fell silent.
    const auto journal_frames = [&] { return frames_by_id(read_file(station.file("host-journal.jsonl"))); };
    const int at_silence = journal_frames()[112];
    ASSERT_TRUE(wait_until(15000, [&] { return journal_frames()[112] >= at_silence + 2; }));
    const auto before = journal_frames();
    std::map<uint32_t, int> after;
    EXPECT_TRUE(wait_until(15000, [&] {
        after = journal_frames();
        return after[112] >= before.at(112) + 3 && after[101] >= before.at(101) + 3;
    })) << "the others go on";
    EXPECT_EQ(after.at(111), before.at(111)) << "a silent unit sends nothing";
    // Its last-communication entry stands still while the others move on.
    EXPECT_TRUE(wait_until(15000, [&] {
        const Json::Value later = parse(read_file(station.file("host-cache.json")));
        return later.isMember("111:time") && later.isMember("112:time") &&
               std::stoll(later["111:time"].asString()) + 2 <= std::stoll(later["112:time"].asString());
    }));
    EXPECT_EQ(frames_by_id(read_file(station.file("host-journal.jsonl"))).at(111), before.at(111));

    ProcessResult resume = sim_ctl(station, {"111", "resume"});
    ASSERT_EQ(resume.exit_code, 0) << resume.err;
    ASSERT_TRUE(wait_until(15000, [&] {
        return frames_by_id(read_file(station.file("host-journal.jsonl"))).at(111) > after.at(111) + 2;
    }));

    // A fault word on a unit is accepted; boards without a fault word and unknown modules are refused.
    EXPECT_EQ(sim_ctl(station, {"112", "fault", "0x10"}).exit_code, 0);
    ProcessResult relay_fault = sim_ctl(station, {"101", "fault", "1"});
    EXPECT_EQ(relay_fault.exit_code, 1);
    EXPECT_EQ(relay_fault.out, "-3\n");
    EXPECT_TRUE(has(relay_fault.err, "no fault word")) << relay_fault.err;
    EXPECT_EQ(sim_ctl(station, {"999", "silent"}).out, "-2\n");
    for (const char* word : {"-1", "0x", "12a", "0x100000000", "4294967296"})
        EXPECT_EQ(sim_ctl(station, {"111", "fault", word}).exit_code, 2) << word;
    EXPECT_EQ(sim_ctl(station, {"111", "fault"}).exit_code, 2);  // no word: usage
    EXPECT_EQ(sim_ctl(station, {"121", "fault", "010"}).exit_code, 0);
    // The mains and the charge path are controls of an online instrument's UPS side only.
    ProcessResult outage = sim_ctl(station, {"outage", "on"});
    EXPECT_EQ(outage.exit_code, 1);
    EXPECT_EQ(outage.out, "-3\n");
    EXPECT_TRUE(has(outage.err, "no UPS side")) << outage.err;
    EXPECT_EQ(sim_ctl(station, {"short", "maybe"}).exit_code, 2);
    EXPECT_EQ(sim_ctl(station, {"outage"}).exit_code, 2);

    ProcessResult status = sim_ctl(station, {"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const Json::Value st = parse(status.out);
    EXPECT_EQ(st["battery"]["cells"].asUInt(), 24u);
    EXPECT_NEAR(st["battery"]["voltage"].asDouble(), 51.1, 0.3);
    EXPECT_EQ(st["modules"].size(), 7u);
    EXPECT_EQ(st["modules"][4]["fault_word"].asUInt(), 16u);
    EXPECT_EQ(st["modules"][5]["fault_word"].asUInt(), 10u);  // "010" is decimal

    // The DeviceIoControl path of the same socket still answers as before.
    ProcessResult ctl = run_process({KRV_HOST_PATH, "ctl", "--station", station.path(), "7", "201", "{}"});
    EXPECT_EQ(ctl.exit_code, 0) << ctl.err;
    EXPECT_EQ(ctl.out, "2\n");
    const std::string final_journal = read_file(station.file("host-journal.jsonl"));
    EXPECT_TRUE(has(final_journal, R"("call":"SimControl","data_id":111,"op":"silent","result":0)")) << final_journal;
    EXPECT_TRUE(has(final_journal, R"("call":"SimControl","data_id":112,"op":"fault","result":0)"));

    host.terminate();
    EXPECT_EQ(host.wait(8000), 0);
}

TEST(SimHost, AStationWithoutSimulationDeliversNoFramesAndSaysSo) {
    TempDir station;
    write_file(station.file("devices.json"), read_file(kSource + "/platform/station/devices.json"));
    write_file(station.file("corvane.conf"), "log_to_console=0\n");
    BackgroundProcess host({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                            "--board-root", station.file("board"), "--run-for", "3"},
                           station.file("out.txt"), station.file("err.txt"));
    ASSERT_TRUE(wait_until(15000, [&] { return ::access(station.file("krv-host.sock").c_str(), F_OK) == 0; }));
    ProcessResult status = run_process({KRV_HOST_PATH, "sim", "--station", station.path(), "status"});
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_TRUE(has(status.err, "no simulated instrument")) << status.err << status.out;
    EXPECT_EQ(host.wait(8000), 0);
    EXPECT_FALSE(has(read_file(station.file("host-journal.jsonl")), "SendDeviceData"));
    EXPECT_FALSE(has(read_file(station.file("host-cache.json")), ":time"));
}

TEST(SimHost, RefusesAnUnreadableSimulation) {
    TempDir station;
    write_file(station.file("devices.json"), read_file(kSource + "/platform/station/devices.json"));
    write_file(station.file("sim.json"), R"({"cells": 1000})");
    ProcessResult r = run_process({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                   "--board-root", station.file("board"), "--run-for", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "sim.json: \"cells\"")) << r.err;
}
