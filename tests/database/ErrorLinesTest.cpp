// The lines each facade operation writes when its file is not open: the label, the kind of error
// and the message, one line per attempt, on the stream the operation uses.
#include <functional>
#include <memory>
#include <sstream>
#include <spdlog/spdlog.h>
#include <spdlog/sinks/ostream_sink.h>

#include "DbFixture.h"

namespace {

// Redirects std::cout, std::cerr and the default logger into strings while it lives.
class LineCapture {
public:
    // Member order matters here: out_ and err_ are declared before the saved pointers, so they are
    // already built when their buffers are handed to the streams. rdbuf(new) returns the buffer it
    // replaces, which makes the swap and the saving one step. Text written with printf or straight
    // to a descriptor bypasses these buffers and is not seen; OutputCapture works at that lower
    // level.
    LineCapture() : old_out_(std::cout.rdbuf(out_.rdbuf())), old_err_(std::cerr.rdbuf(err_.rdbuf())) {
        // Holding the shared pointer keeps the previous default logger alive while it is replaced.
        old_logger_ = spdlog::default_logger();
        // The sink keeps a reference to log_, not a copy, so the logger must stop being the
        // default before log_ is destroyed. The logger's name does not show up in the text,
        // because the pattern below leaves it out.
        auto logger = std::make_shared<spdlog::logger>("lines", std::make_shared<spdlog::sinks::ostream_sink_st>(log_));
        // The pattern writes the level name and the message and no time stamp, so the expected
        // text can be a fixed string: a debug message "x" becomes "debug x" followed by a line
        // end.
        logger->set_pattern("%l %v");
        // A new spdlog logger starts at info level, which would drop the debug lines that
        // MultiChgGetEvent and HistoryVectorGetWordIdCount are expected to write.
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    // The restoring has to happen in the destructor body, while the string streams still exist.
    // Left in place, std::cout and std::cerr would point at destroyed buffers, and the default
    // logger would write to a destroyed stream. It also runs when an exception unwinds through the
    // capture.
    ~LineCapture() {
        spdlog::set_default_logger(old_logger_);
        std::cout.rdbuf(old_out_);
        std::cerr.rdbuf(old_err_);
    }
    // str() returns a copy and does not empty the stream, so the texts can be read while the
    // capture is still active, and more than once.
    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }
    std::string log() const { return log_.str(); }

private:
    // These must stay declared ahead of the saved pointers, because the constructor's initializers
    // run in declaration order and use these buffers.
    std::ostringstream out_, err_, log_;
    // Borrowed pointers: the buffers belong to the standard streams and are handed back, not
    // deleted.
    std::streambuf* old_out_;
    std::streambuf* old_err_;
    std::shared_ptr<spdlog::logger> old_logger_;
};

// The overloads turn differing return types into one number, so a single table can hold all
// operations. A pointer tells found from not found; the object behind it is not examined.
template <class T>
long long value_of(const boost::shared_ptr<T>& p) { return p ? 1 : 0; }
// A list is judged by its length alone, so an empty list after a failed read counts as 0, and the
// contents of the elements go unchecked.
template <class T>
long long value_of(const std::vector<T>& v) { return static_cast<long long>(v.size()); }
long long value_of(const std::string& s) { return static_cast<long long>(s.size()); }
// Narrower arithmetic results, such as bool or int, match neither template and convert to this
// overload, so true counts as 1.
long long value_of(long long v) { return v; }

// Builds the expected text of an operation that tries repeatedly and reports each failure:
// times(4, "x\n") gives four identical lines, and a count of zero gives an empty text. The line
// must bring its own line end, as none is added between the copies.
std::string times(int n, const std::string& line) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
}

// One operation: its result (pointers as 1 found / 0 none, lists and texts as their size) and
// what it writes to standard output, standard error and the log.
struct Case {
    // Shown in failure messages and not used to find the operation, so it may carry extra words,
    // as in "UPSGetEvent found".
    const char* name;
    // The number the call is expected to return, which is not a success flag: SystemUpdateEvent is
    // expected to give 1 together with four failure lines.
    long long result;
    // The facade comes in as a parameter, so the lambdas capture nothing. Entries written as
    // (d.SystemAddEvent(o), 0LL) use the comma operator to run the operation and then yield a
    // constant 0, so for those the result check tells nothing and the text checks do the work.
    std::function<long long(Sqlite_db&)> call;
    // Each of the three texts is compared whole, so an additional line, a missing line end or a
    // changed space fails the case.
    std::string out;
    std::string err;
    // Starts with the level name that the capture's pattern puts in front. Some operations report
    // the same failure twice: ProtocolGetList writes it to standard output and again here as an
    // error line.
    std::string log;
};

// Runs the cases in table order against one facade. The checks are EXPECT rather than ASSERT, so a
// mismatch is recorded and the remaining cases still run. All cases share the same source lines,
// which is why the case name is added to each message; without it a failure could not be traced to
// its entry.
void expect_lines(Sqlite_db& db, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Built anew inside the loop, so each case starts with empty texts and the streams are
        // restored before the next one begins. Moving it out of the loop would let the lines of
        // earlier cases add up.
        LineCapture cap;
        // The call has to finish before the texts are read, so its result is stored first and
        // compared afterwards.
        const long long result = c.call(db);
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(c.out, cap.out()) << c.name;
        EXPECT_EQ(c.err, cap.err()) << c.name;
        EXPECT_EQ(c.log, cap.log()) << c.name;
    }
}

}  // namespace

// A plain TEST is used because StationTest would create the database files, and this test needs
// them absent.
TEST(FacadeErrorLines, EveryOperationOnUnopenedFiles) {
    // Declared first so the folder exists for as long as the facade is used in this test.
    TempDir empty;
    // This is the same holder that StationTest::db() goes through, so the facade stays pointed at
    // this folder after the test ends. A later test has to call Init itself, as the fixture's
    // SetUp does.
    Sqlite_db& db = SqliteDbHolder::Instance();
    // The folder holds no database files, and the table depends on Init leaving them unopened
    // rather than creating them.
    db.Init(empty.path());
    // The texts are literal, irregular spacing included: "std::exception:database" in one entry
    // and "std::exceptiondatabase" in another are both expected as written. The label can differ
    // from the operation called: SystemAddEvent reports as SaveDataEvent, and ProtocolGetDsgNum as
    // ProtocolGetList. Arguments can appear in the line, so SystemGetEvent(3) gives "GetObject:3"
    // and MultiChgGetEvent(2, 5) gives "MultiChgGetEvent:2,5". Entries with times(4, ...) expect
    // four failed attempts; single strings such as ConfigSetKey's expect one. ManageGetLastEvent
    // writes two different lines for one attempt, the error and then the notice that no record was
    // found.
    const std::vector<Case> cases = {
        {"SystemAddEvent", 0, [](Sqlite_db& d) { qnr_setting o; return (d.SystemAddEvent(o), 0LL); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"SystemUpdateEvent", 1, [](Sqlite_db& d) { qnr_setting o; return value_of(d.SystemUpdateEvent(o)); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"SystemGetEvent", 0, [](Sqlite_db& d) { return value_of(d.SystemGetEvent(3)); },
         std::string("GetObject:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"SystemRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.SystemRemoveEvent()); },
         std::string("SystemRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"BackendAddEvent", 0, [](Sqlite_db& d) { qnr_backend_event o; return (d.BackendAddEvent(o), 0LL); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"BackendUpdateEvent", 1, [](Sqlite_db& d) { qnr_backend_event o; return value_of(d.BackendUpdateEvent(o)); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"BackendGetEvent", 0, [](Sqlite_db& d) { return value_of(d.BackendGetEvent(3)); },
         std::string("GetObject:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"BackendRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.BackendRemoveEvent()); },
         std::string("BackendRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"DSGAddEvent", 0, [](Sqlite_db& d) { qnr_dsg_event o; return (d.DSGAddEvent(o), 0LL); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"DSGUpdateEvent", 1, [](Sqlite_db& d) { qnr_dsg_event o; return value_of(d.DSGUpdateEvent(o)); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"DSGGetEvent", 0, [](Sqlite_db& d) { return value_of(d.DSGGetEvent(3)); },
         std::string("GetObject:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"DSGRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.DSGRemoveEvent()); },
         std::string("DSGRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"CHGAddEvent", 0, [](Sqlite_db& d) { qnr_chg_event o; return (d.CHGAddEvent(o), 0LL); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"CHGUpdateEvent", 1, [](Sqlite_db& d) { qnr_chg_event o; return value_of(d.CHGUpdateEvent(o)); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"CHGGetEvent", 0, [](Sqlite_db& d) { return value_of(d.CHGGetEvent(3)); },
         std::string("GetObject:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"CHGRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.CHGRemoveEvent()); },
         std::string("CHGRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"MultiChgAddEvent", 0, [](Sqlite_db& d) { qnr_multi_chg o; return (d.MultiChgAddEvent(o), 0LL); },
         times(4, "MultiChgAddEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"MultiChgUpdateEvent", 1, [](Sqlite_db& d) { qnr_multi_chg o; return value_of(d.MultiChgUpdateEvent(o)); },
         times(4, "MultiChgUpdateEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"MultiChgGetEvent", 0, [](Sqlite_db& d) { return value_of(d.MultiChgGetEvent(2, 5)); },
         std::string("MultiChgGetEvent:2,5 std::exception:database file is not open\n"),
         "",
         std::string("debug 获取通道:2 模板：5\n")},
        {"MultiChgRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.MultiChgRemoveEvent()); },
         std::string("MultiChgRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"UPSAddEvent", 0, [](Sqlite_db& d) { qnr_ups_event o; return (d.UPSAddEvent(o), 0LL); },
         times(4, "UPSAddEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"UPSUpdateEvent", 1, [](Sqlite_db& d) { qnr_ups_event o; return value_of(d.UPSUpdateEvent(o)); },
         times(4, "UPSUpdateEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"UPSGetEvent", 0, [](Sqlite_db& d) { return value_of(d.UPSGetEvent(3)); },
         std::string("UPSGetEventGetObject:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"UPSRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.UPSRemoveEvent()); },
         std::string("UPSRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"CalAddEvent", 0, [](Sqlite_db& d) { qnr_cal_event o; return (d.CalAddEvent(o), 0LL); },
         times(4, "CalAddEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"CalUpdateEvent", 1, [](Sqlite_db& d) { qnr_cal_event o; return value_of(d.CalUpdateEvent(o)); },
         times(4, "CalUpdateEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"CalGetEvent", 0, [](Sqlite_db& d) { return value_of(d.CalGetEvent(3)); },
         std::string("CalGetEvent:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"CalRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.CalRemoveEvent()); },
         std::string("CalRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"CycleAddEvent", 1, [](Sqlite_db& d) { qnr_cycle o; return value_of(d.CycleAddEvent(o)); },
         times(4, "CycleAddEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"CycleUpdateEvent", 1, [](Sqlite_db& d) { qnr_cycle o; return value_of(d.CycleUpdateEvent(o)); },
         times(4, "CycleUpdateEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"CycleGetEvent", 0, [](Sqlite_db& d) { return value_of(d.CycleGetEvent(3)); },
         std::string("CycleGetEvent:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"ManageAddEvent", 1, [](Sqlite_db& d) { qnr_data_management o; return value_of(d.ManageAddEvent(o)); },
         times(4, "ManageAddEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"ManageUpdateEvent", 1, [](Sqlite_db& d) { qnr_data_management o; return value_of(d.ManageUpdateEvent(o)); },
         times(4, "ManageUpdateEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"ManageGetEvent", 0, [](Sqlite_db& d) { return value_of(d.ManageGetEvent(3)); },
         std::string("ManageGetEvent:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"ManageGetWorkId", 0, [](Sqlite_db& d) { return value_of(d.ManageGetWorkId(7)); },
         std::string("GetObject:7 std::exception:database file is not open\n"),
         "",
         ""},
        {"ManageGetLastEvent", 0, [](Sqlite_db& d) { return value_of(d.ManageGetLastEvent()); },
         "",
         std::string("ManageGetLastEvent: std::exception: database file is not open\n") + std::string("ManageGetLastEvent: no record found, return nullptr\n"),
         ""},
        {"ManageGetTempIdAndDataTyoe", 0, [](Sqlite_db& d) { return value_of(d.ManageGetTempIdAndDataTyoe(1, 2)); },
         "",
         std::string("ManageGetTempId database file is not open\n"),
         ""},
        {"ManageRemoveTempIdAndDataTyoe", 0, [](Sqlite_db& d) { return value_of(d.ManageRemoveTempIdAndDataTyoe(1, 2)); },
         std::string("ManageRemoveTempIdAndDataTyoe: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ManageRemoveID", 0, [](Sqlite_db& d) { return value_of(d.ManageRemoveID(3)); },
         std::string("ManageRemoveID: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ManageRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.ManageRemoveEvent()); },
         std::string("ManageRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ClearDB_QnrDataManagement", 0, [](Sqlite_db& d) { return value_of(d.ClearDB_QnrDataManagement()); },
         times(4, "ClearDB_QnrDataManagement std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryVectorSaveData", 0, [](Sqlite_db& d) { return value_of(d.HistoryVectorSaveData(1, 2, nullptr, 0)); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryVectorGetWorkIdList", 0, [](Sqlite_db& d) { return value_of(d.HistoryVectorGetWorkIdList(7, 0, 10)); },
         std::string("HistoryGetList: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"HistoryVectorGetWorkIdListAfter", 0, [](Sqlite_db& d) { return value_of(d.HistoryVectorGetWorkIdListAfter(7, 5, 10)); },
         std::string("HistoryGetList: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"HistoryVectorRemoveWorkId", 0, [](Sqlite_db& d) { return value_of(d.HistoryVectorRemoveWorkId(7)); },
         std::string("HistoryRemoveWorkId: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"HistoryVectorGetWordIdCount", 0, [](Sqlite_db& d) { return value_of(d.HistoryVectorGetWordIdCount(7)); },
         "",
         std::string("HistoryGetWorkIdListCount: std::exception: database file is not open\n"),
         std::string("debug pageSql = SELECT COUNT(*) FROM qnr_device_history_vector WHERE work_id = 7\n")},
        {"HistoryVectorAddEvent", 0, [](Sqlite_db& d) { qnr_device_history_vector o; return (d.HistoryVectorAddEvent(o), 0LL); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryVectorUpdateEvent", 0, [](Sqlite_db& d) { qnr_device_history_vector o; return (d.HistoryVectorUpdateEvent(o), 0LL); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryVectorGetEvent", 0, [](Sqlite_db& d) { return value_of(d.HistoryVectorGetEvent(3)); },
         std::string("HistoryVectorGetEvent:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryVectorRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.HistoryVectorRemoveEvent()); },
         std::string("HistoryVectorRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ClearDB_QnrDeviceVectorHistory", 0, [](Sqlite_db& d) { return value_of(d.ClearDB_QnrDeviceVectorHistory()); },
         times(4, "ClearDB_QnrDeviceVectorHistory std::exception:database file is not open\n"),
         "",
         ""},
        {"HistorySaveData_db", 0, [](Sqlite_db& d) { return value_of(d.HistorySaveData_db(1, 2, nullptr, 0)); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryGetWorkIdList", 0, [](Sqlite_db& d) { return value_of(d.HistoryGetWorkIdList(7, 0, 10)); },
         std::string("HistoryGetList: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"HistoryRemoveWorkId", 0, [](Sqlite_db& d) { return value_of(d.HistoryRemoveWorkId(7)); },
         std::string("HistoryRemoveWorkId: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"HistoryGetWordIdCount", 0, [](Sqlite_db& d) { return value_of(d.HistoryGetWordIdCount(7)); },
         "",
         std::string("HistoryGetWorkIdListCount: std::exception: database file is not open\n"),
         ""},
        {"HistoryAddEvent", 0, [](Sqlite_db& d) { qnr_device_history o; return (d.HistoryAddEvent(o), 0LL); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryUpdateEvent", 0, [](Sqlite_db& d) { qnr_device_history o; return (d.HistoryUpdateEvent(o), 0LL); },
         times(4, "SaveDataEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryGetEvent", 0, [](Sqlite_db& d) { return value_of(d.HistoryGetEvent(3)); },
         std::string("HistoryGetEvent:3 std::exception:database file is not open\n"),
         "",
         ""},
        {"HistoryRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.HistoryRemoveEvent()); },
         std::string("HistoryRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ClearDB_QnrDeviceHistory", 0, [](Sqlite_db& d) { return value_of(d.ClearDB_QnrDeviceHistory()); },
         times(4, "ClearDB_QnrDeviceHistory std::exception:database file is not open\n"),
         "",
         ""},
        {"ProtocolAddEvent", 0, [](Sqlite_db& d) { qnr_device o; return value_of(d.ProtocolAddEvent(o)); },
         times(4, "ProtocolAddEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"ProtocolUpdateEvent", 0, [](Sqlite_db& d) { qnr_device o; return (d.ProtocolUpdateEvent(o), 0LL); },
         times(4, "ProtocolUpdateEvent std::exception:database file is not open\n"),
         "",
         ""},
        {"ProtocolGetList", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetList(0, 8)); },
         std::string("ProtocolGetList: std::exceptiondatabase file is not open\n"),
         "",
         std::string("error ProtocolGetList std::exception: database file is not open\n")},
        {"ProtocolRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.ProtocolRemoveEvent(3)); },
         std::string("ProtocolRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ProtocolGetAllNum", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetAllNum()); },
         std::string("ProtocolGetAllNum: std::exceptiondatabase file is not open\n"),
         "",
         std::string("error ProtocolGetAllNum std::exception: database file is not open\n")},
        {"ProtocolGetProtoNum", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetProtoNum("qnrkd")); },
         std::string("ProtocolGetProtoNum: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ProtocolGetProtoData", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetProtoData("qnrkd")); },
         "",
         std::string("ProtocolGetProtoData database file is not open\n"),
         ""},
        {"ProtocolGetDsgNum", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetDsgNum(E_DSG_MODULE_LEVEL_LOW)); },
         std::string("ProtocolGetList: std::exceptiondatabase file is not open\n"),
         "",
         std::string("error ProtocolGetList std::exception: database file is not open\n")},
        {"ProtocolGetChgNum", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetChgNum()); },
         std::string("ProtocolGetList: std::exceptiondatabase file is not open\n"),
         "",
         std::string("error ProtocolGetList std::exception: database file is not open\n")},
        {"AlertGetList", 0, [](Sqlite_db& d) { return value_of(d.AlertGetList(0, 8)); },
         std::string("AlertGetList: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"AlertGetAllNum", 0, [](Sqlite_db& d) { return value_of(d.AlertGetAllNum()); },
         std::string("AlertGetAllNum: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"AlertDeleteAll", 0, [](Sqlite_db& d) { return value_of(d.AlertDeleteAll()); },
         std::string("AlertDeleteAll: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ClearDB_Alert", 0, [](Sqlite_db& d) { return value_of(d.ClearDB_Alert()); },
         times(4, "ClearDBAlert std::exception:database file is not open\n"),
         "",
         ""},
        {"AlertRemoveEvent", 0, [](Sqlite_db& d) { return value_of(d.AlertRemoveEvent(3)); },
         std::string("AlertRemoveEvent: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"AlertGetLineId", 0, [](Sqlite_db& d) { return value_of(d.AlertGetLineId(2)); },
         std::string("AlertGetLineId: std::exception - database file is not open\n"),
         "",
         ""},
        {"ConfigGetKey", 0, [](Sqlite_db& d) { return value_of(d.ConfigGetKey("k")); },
         std::string("GetConfigKey: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"ConfigSetKey", 0, [](Sqlite_db& d) { return value_of(d.ConfigSetKey("k", "v")); },
         std::string("SetConfigKey: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"DsgConfigGetKey", 0, [](Sqlite_db& d) { return value_of(d.DsgConfigGetKey("k")); },
         std::string("DsgGetConfigKey: std::exceptiondatabase file is not open\n"),
         "",
         ""},
        {"DsgConfigSetKey", 0, [](Sqlite_db& d) { return value_of(d.DsgConfigSetKey("k", "v")); },
         std::string("DsgSetConfigKey: std::exceptiondatabase file is not open\n"),
         "",
         ""},
    };
    // Building the table runs no operation; the lambdas, and the default objects they create, come
    // to life here, one case at a time.
    expect_lines(db, cases);
}

// Reads while another connection holds both files: one waiting attempt each, then the
// mapping library's time-out under the operation's label.
TEST_F(StationTest, ReadsOfLockedFilesWriteTheirLines) {
    // These connections are separate from the facade's own, which SetUp has already opened, so
    // their locks count against it. They are closed when the test body ends, before the fixture
    // removes its folder, and closing rolls back the open transactions.
    RawDb main_locker(main_path());
    RawDb history_locker(history_path());
    // EXCLUSIVE takes the lock at once instead of at the first write. With a rollback journal this
    // keeps other connections from reading as well; in WAL mode readers would get through, so the
    // expected time-outs depend on the journal mode of the files. If the lock cannot be taken,
    // exec records a failure of its own.
    main_locker.exec("BEGIN EXCLUSIVE");
    // Each file needs its own transaction, as a lock on one does not cover the other. With both
    // held, the table need not care which file an operation reads.
    history_locker.exec("BEGIN EXCLUSIVE");
    // Carries the line end, so each entry only puts its label in front: "GetObject:3
    // odb::exception:" + locked gives "GetObject:3 odb::exception:database operation timeout\n".
    const std::string locked = "database operation timeout\n";
    // Where the label names the kind of error, it is now odb::exception, not the std::exception of
    // the unopened files, so these entries check that the two are told apart. ManageGetTempId and
    // ProtocolGetProtoData name no kind, and for them just the message differs. ProtocolGetList
    // and ProtocolGetAllNum are again expected on both standard output and the log, with different
    // punctuation in the two.
    const std::vector<Case> cases = {
        {"DSGGetEvent", 0, [](Sqlite_db& d) { return value_of(d.DSGGetEvent(3)); },
         "GetObject:3 odb::exception:" + locked, "", ""},
        {"UPSGetEvent", 0, [](Sqlite_db& d) { return value_of(d.UPSGetEvent(3)); },
         "UPSGetEventGetObject:3 odb::exception:" + locked, "", ""},
        {"ManageGetTempIdAndDataTyoe", 0, [](Sqlite_db& d) { return value_of(d.ManageGetTempIdAndDataTyoe(1, 2)); },
         "", "ManageGetTempId " + locked, ""},
        {"ProtocolGetList", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetList(0, 8)); },
         "ProtocolGetList: odb::exception" + locked, "", "error ProtocolGetList odb::exception: " + locked},
        {"ProtocolGetAllNum", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetAllNum()); },
         "ProtocolGetAllNum: odb::exception" + locked, "", "error ProtocolGetAllNum odb::exception: " + locked},
        {"ProtocolGetProtoData", 0, [](Sqlite_db& d) { return value_of(d.ProtocolGetProtoData("qnrkd")); },
         "", "ProtocolGetProtoData " + locked, ""},
    };
    // Both lockers must still be alive here; ending either transaction earlier would let reads of
    // that file succeed.
    expect_lines(db(), cases);
}

// A missing template row: the discharge and online reads say so, the others stay silent.
TEST_F(StationTest, ReadsOfMissingRowsWriteTheirLines) {
    // The table leans on the rows that the host's schema code puts into a new station:
    // UPSGetEvent(8) must find one and UPSGetEvent(9) must not. The found case shows that the
    // notice depends on the row and not on the operation. The Chinese texts are compared byte by
    // byte, so their encoding and the mix of ASCII and full-width colons have to match the
    // facade's. HistoryVectorGetWordIdCount(4) logs its full SQL, so rewording that query changes
    // the expected line even when the count stays 0.
    const std::vector<Case> cases = {
        {"DSGGetEvent", 0, [](Sqlite_db& d) { return value_of(d.DSGGetEvent(9)); },
         "DSGGetEvent: 未找到ID为 9 的记录\n", "", ""},
        {"UPSGetEvent", 0, [](Sqlite_db& d) { return value_of(d.UPSGetEvent(9)); },
         "UPSGetEvent: 未找到ID为 9 的记录\n", "", ""},
        {"UPSGetEvent found", 1, [](Sqlite_db& d) { return value_of(d.UPSGetEvent(8)); }, "", "", ""},
        {"CHGGetEvent", 0, [](Sqlite_db& d) { return value_of(d.CHGGetEvent(9)); }, "", "", ""},
        {"ManageGetWorkId", 0, [](Sqlite_db& d) { return value_of(d.ManageGetWorkId(9)); }, "", "", ""},
        {"MultiChgGetEvent", 0, [](Sqlite_db& d) { return value_of(d.MultiChgGetEvent(1, 1)); }, "", "",
         "debug 获取通道:1 模板：1\n"},
        {"HistoryVectorGetWordIdCount", 0, [](Sqlite_db& d) { return value_of(d.HistoryVectorGetWordIdCount(4)); },
         "", "", "debug pageSql = SELECT COUNT(*) FROM qnr_device_history_vector WHERE work_id = 4\n"},
    };
    // Locks from another test cannot reach this one: googletest builds a new fixture object for
    // each test, and SetUp makes fresh files and calls Init on them again.
    expect_lines(db(), cases);
}
