// The export of a record made by a whole discharge on the simulated instrument: krv-host runs the
// plug-in until the test ends, then the record is exported from the station's own databases and
// board root (with the simulated USB disk krv-host mounts there) and the file is checked packet by
// packet by the validator and field by field against the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "database/Sqlite_db.h"
#include "export/ExportData.h"
#include "export/ExportSettings.h"
#include "support/ExportTestUtil.h"
#include "ground/BoardPath.h"
#include "ground/QBMS_F_Data_t.h"
#include "support/RecordStation.h"

namespace {

constexpr size_t kDeviceState = 5376;

float f32_at(const std::vector<unsigned char>& b, size_t off) {
    float f = 0.0f;
    if (b.size() >= off + 4) std::memcpy(&f, b.data() + off, 4);
    return f;
}

std::string local_text(const boost::posix_time::ptime& t, const char* format) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const time_t s = static_cast<time_t>((t - epoch).total_seconds());
    std::tm tm;
    localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), format, &tm);
    return buf;
}

}  // namespace

TEST(ExportEndToEnd, ARecordOfASimulatedDischargeExportsRowByRow) {
    RecordStation st(0.04, "150");
    ASSERT_TRUE(st.ready()) << read_file(st.dir().file("err.txt"));
    ASSERT_EQ(0, st.run_ctl(201, R"({"dsg_template_id":1})").exit_code);
    ASSERT_TRUE(wait_until(60000, [&] { return st.block_u32(kDeviceState) == DSG_DONE; })) << st.controller_log();
    st.stop_host(10000);

    // The export runs where the controller ran: on the station's databases and board root.
    ::setenv(kBoardRootEnv, st.dir().file("board").c_str(), 1);
    Sqlite_db& db = SqliteDbHolder::Instance();
    db.Init(st.dir().path());
    ExportData exporter;
    ASSERT_EQ(EXPORT_DONE, exporter.export_record(1));
    ::unsetenv(kBoardRootEnv);

    std::string error;
    ASSERT_TRUE(exporter.writer.validateFile(exporter.path, &error)) << error;
    EXPECT_EQ(st.dir().file("board/mnt/usbdisk/data"), exporter.path.substr(0, exporter.path.rfind('/')))
        << "the station's simulated USB disk";
    const std::vector<FilePacket> packets = read_packets(exporter.path);

    const boost::shared_ptr<qnr_data_management> rec = db.ManageGetWorkId(1);
    const boost::shared_ptr<qnr_dsg_event> tmpl = db.DSGGetEvent(1);
    const boost::shared_ptr<qnr_chg_event> chg = db.CHGGetEvent(1);
    const boost::shared_ptr<qnr_setting> sys = db.SystemGetEvent(1);
    ASSERT_TRUE(rec && tmpl && chg && sys);
    const auto rows = db.HistoryVectorGetWorkIdListAfter(1, 0, 100000);
    ASSERT_GE(rows.size(), 5u) << "a row a second";
    ASSERT_EQ(4 + 2 * rows.size(), packets.size());

    // The name: begin time and whole minutes of the record.
    const std::string name = exporter.path.substr(exporter.path.rfind('/') + 1);
    char minutes[16];
    std::snprintf(minutes, sizeof(minutes), "T%04d.FDY", static_cast<int>(rec->test_time / 60));
    EXPECT_EQ(local_text(rec->begin_time, "%Y%m%d%H%M%S") + minutes, name);

    // HEAD: a discharge record begun at the record's begin time.
    const head_st h = head_of(packets[0]);
    EXPECT_EQ("08D1", std::string(h.product_type, 4));
    EXPECT_EQ(local_text(rec->begin_time, "%y-%m-%d %H:%M:%S V1.01"), std::string(h.time_version, 23));

    // SETT from the record's snapshots of the stored template and settings.
    const FilePacket& s = packets[1];
    EXPECT_EQ(std::string("JF_V0.1"), std::string(s.payload.substr(4, 7)));
    EXPECT_EQ(tmpl->bat_size, u32_at(s.payload, 24));
    EXPECT_EQ(tmpl->pre_time * 60000u, u32_at(s.payload, 28));
    EXPECT_EQ(sys->single_num_seq + 1u, u32_at(s.payload, 36));
    EXPECT_EQ(tmpl->bat_check + 1u, u32_at(s.payload, 40));
    EXPECT_EQ(sys->bat_num, u32_at(s.payload, 48));
    EXPECT_EQ(tmpl->bat_num, u32_at(s.payload, 52));
    EXPECT_EQ(tmpl->bat_low, u32_at(s.payload, 56));
    EXPECT_EQ(chg->bat_high, u32_at(s.payload, 60));
    EXPECT_EQ(static_cast<uint32_t>(tmpl->pre_cur / 10.0 * 100), u32_at(s.payload, 84));
    EXPECT_EQ(tmpl->hour_rate * 100u, u32_at(s.payload, 80));

    // STAT: the record's stop reason (the group end voltage).
    EXPECT_EQ(STOP_REASON_GROUP_VOLTAGE_LOW, rec->stop_reason);
    EXPECT_EQ(export_stop_code(rec->stop_reason, false), state_of(packets[2]));

    // One PACK and one CELL per row, in the rows' order.
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::vector<unsigned char>& b = rows[k]->original_data;
        const control_work_test_info_st p = pack_of(packets[3 + 2 * k]);
        EXPECT_EQ(static_cast<uint32_t>((rows[k]->added_datetime - rows[0]->added_datetime).total_milliseconds()),
                  p.time_ms)
            << k;
        EXPECT_EQ(static_cast<uint32_t>(f32_at(b, 0) * 100.0f), p.voltage) << k;
        EXPECT_EQ(static_cast<uint32_t>(f32_at(b, 4) * 100.0f), p.current) << k;
        EXPECT_EQ(static_cast<uint32_t>(f32_at(b, 8) * 1000.0f), p.capacity) << k;
        EXPECT_EQ(kPackMarker, p.marker);
        const CellPacket c = cells_of(packets[4 + 2 * k]);
        EXPECT_EQ(p.time_ms, c.time_ms);
        ASSERT_EQ(24u, c.count) << "the template's 24 cells, all in the row";
        ASSERT_EQ(12u + 24u * 4u, b.size());
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(static_cast<uint16_t>(f32_at(b, 12 + 4 * i) * 1000.0f), c.cells[i].voltage) << k << " " << i;
    }
    uint32_t peak = 0;
    for (size_t k = 0; k < rows.size(); ++k) peak = std::max(peak, pack_of(packets[3 + 2 * k]).current);
    EXPECT_GT(peak, 900u) << "10 A";
    EXPECT_GT(pack_of(packets[3 + 2 * (rows.size() - 1)]).capacity, 10u) << "capacity grows";
}
