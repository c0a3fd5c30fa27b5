/*
 * Exercises the drivers that turn a board's voltage and current readings into a GroupData, from
 * creation by key to the reading itself. One driver decodes binary frames and finds the board by
 * the id given to group_init; the other ignores the frame and reads numbers from text files in a
 * folder that group_init prepares. So group_init has to succeed before group_get_data can return
 * 0. The last tests call the SimulationFiles helpers directly, for error texts and for a path that
 * is not a regular file. LogCapture lets the tests check the logged lines beside the results.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Drivers2Fixture.h"
#include "drivers/SimulationFiles.h"
#include "drivers/group/GroupFactory.h"
#include "drivers/group/GroupTest.h"

namespace {
// The position in this array is the board index a reading reports: 301 gives index 0 and 302 gives
// index 1.
const uint32_t kIds[2] = {301, 302};

// Puts the four values at offsets 4, 6, 8 and 10, so the default length of 12 ends exactly after
// the last one. The first four bytes are left as Frame makes them.
Frame board_frame(uint16_t v1, uint16_t c1, uint16_t v2, uint16_t c2, size_t len = 12) {
    Frame f(len);
    f.u16(4, v1).u16(6, c1).u16(8, v2).u16(10, c2);
    return f;
}
}  // namespace

// Voltages count in hundredths and currents in thousandths: 5432 becomes 54.32 and 999 becomes
// 0.999. The cases include 0 and 65535 to hold both ends of the unsigned range.
TEST(GroupQNR, FrameScalesAndBoards) {
    LogCapture log;
    auto group = GroupFactory::create_group("qnrvolcur");
    ASSERT_TRUE(group->group_init(kIds, 2));
    struct Case {
        uint32_t id;
        uint16_t v1, c1, v2, c2;
        int index;
        float ev1, ec1, ev2, ec2;
    } cases[] = {
        {301, 1000, 10000, 0, 0xFFFF, 0, 10.0f, 10.0f, 0.0f, 65.535f},  // unsigned: no negative current
        {302, 5432, 1, 65535, 999, 1, 54.32f, 0.001f, 655.35f, 0.999f},
    };
    for (const auto& c : cases) {
        Frame f = board_frame(c.v1, c.c1, c.v2, c.c2);
        GroupData d;
        ASSERT_EQ(group->group_get_data(c.id, f.data(), f.len(), d), 0);
        EXPECT_EQ(d.index, c.index);
        EXPECT_FLOAT_EQ(d.voltage1, c.ev1);
        EXPECT_FLOAT_EQ(d.current1, c.ec1);
        EXPECT_FLOAT_EQ(d.voltage2, c.ev2);
        EXPECT_FLOAT_EQ(d.current2, c.ec2);
    }
}

// A length of 11 is one byte short of the last value, and a null frame is refused with the same
// -1. A well-formed frame with an unregistered id gives -2, so callers can tell a bad frame from
// an unknown board.
TEST(GroupQNR, RefusedFramesLeaveTheRecordAlone) {
    LogCapture log;
    auto group = GroupFactory::create_group("QNRVOLCUR");
    ASSERT_TRUE(group->group_init(kIds, 1));  // the second id is cleared
    Frame f = board_frame(1000, 1000, 1000, 1000);
    struct Case {
        uint32_t id;
        const uint8_t* data;
        int len;
        int result;
    } cases[] = {
        {301, f.data(), 11, -1}, {301, nullptr, 12, -1}, {302, f.data(), 12, -2}, {0, f.data(), 12, -2},
    };
    for (const auto& c : cases) {
        GroupData d;
        // Values that no refused call would produce by itself; if the driver reset or partly
        // filled the record before its checks, they would change.
        d.index = 7;
        d.voltage1 = 1.5f;
        EXPECT_EQ(group->group_get_data(c.id, c.data, c.len, d), c.result) << c.id << "/" << c.len;
        EXPECT_EQ(d.index, 7);
        EXPECT_EQ(d.voltage1, 1.5f);
    }
    EXPECT_TRUE(log.has(spdlog::level::err, "GroupQNR::group_get_data invalid data or len:11"));
    EXPECT_TRUE(log.has(spdlog::level::err, "GroupQNR::group_get_data unknown data_id:302"));
}

TEST(GroupQNR, InitArguments) {
    LogCapture log;
    auto group = GroupFactory::create_group("qnrvolcur");
    // The driver takes one or two boards, so counts of 0 and 3 are both refused, as is a null id
    // list with a valid count.
    EXPECT_FALSE(group->group_init(kIds, 0));
    EXPECT_FALSE(group->group_init(kIds, 3));
    EXPECT_FALSE(group->group_init(nullptr, 2));
    EXPECT_TRUE(log.has(spdlog::level::err, "group_init: invalid parameter, group_num=3"));
    // Nothing taken: no frame matches a board.
    Frame f = board_frame(1, 1, 1, 1);
    GroupData d;
    // The frame itself is long enough, so -2 shows that the id lookup failed and not the length
    // check.
    EXPECT_EQ(group->group_get_data(301, f.data(), f.len(), d), -2);
    // An id of 0 never matches, even for a frame carrying data id 0.
    const uint32_t zero_first[2] = {0, 302};
    ASSERT_TRUE(group->group_init(zero_first, 2));
    EXPECT_EQ(group->group_get_data(0, f.data(), f.len(), d), -2);
    EXPECT_EQ(group->group_get_data(302, f.data(), f.len(), d), 0);
    // The id keeps its place in the array: 302 is still index 1 although the entry before it is 0
    // and can't match.
    EXPECT_EQ(d.index, 1);
}

// Both accepted spellings of a driver lead to one model name, while the log line repeats the key
// as the caller wrote it.
TEST(GroupFactory, KeyTable) {
    LogCapture log;
    struct Case {
        const char* key;
        const char* model;
    } good[] = {{"qnrvolcur", "qnrvolcur"}, {"QNRVOLCUR", "qnrvolcur"}, {"GROUP-TEST", "GROUP-TEST"},
                {"group_test", "GROUP-TEST"}};
    for (const auto& c : good) EXPECT_EQ(GroupFactory::create_group(c.key)->get_model(), c.model);
    EXPECT_TRUE(log.has(spdlog::level::info,
                        "++++++++++++++++++++ create_group_qnr, model=QNRVOLCUR ++++++++++++++++++++"));
    EXPECT_TRUE(log.has(spdlog::level::info,
                        "++++++++++++++++++++ create_group_test, model=group_test ++++++++++++++++++++"));
    // Keys are compared exactly, without folding case: "group-test" is refused although
    // "GROUP-TEST" and "group_test" are accepted. The exception text ends with the refused key, so
    // for the empty key it ends at the colon.
    for (const char* key : {"QnrVolCur", "group-test", "GROUP_TEST", "", "qnrkd"}) {
        try {
            GroupFactory::create_group(key);
            ADD_FAILURE() << "accepted " << key;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("不支持的电压电流模块型号：") + key);
        }
    }
}

TEST(GroupTestDriver, FilesUnderTheBoardRoot) {
    BoardRoot root;
    LogCapture log;
    auto group = GroupFactory::create_group("GROUP-TEST");
    GroupData d;
    Frame f(0);
    // Before group_init the file-backed driver answers -1 and logs the reason, even though it
    // needs no frame.
    EXPECT_EQ(group->group_get_data(301, nullptr, 0, d), -1);
    EXPECT_TRUE(log.has(spdlog::level::err, "GroupTest::group_get_data is not initialized"));

    ASSERT_TRUE(group->group_init(kIds, 2));
    const std::string dir = root.at("/tmp/corvane/test/group/");
    for (const char* name : {"voltage_1", "voltage_2", "current_1", "current_2"})
        EXPECT_EQ(read_file(dir + name), "0.0") << name;
    EXPECT_TRUE(log.has(spdlog::level::info, "group test files initialized, group_num=2"));

    // Each board has one voltage file and one current file, and both channels of the record get
    // the same value. Parsing stops after the leading number, so "-3.25 A" gives -3.25. The "abc"
    // in voltage_1 must not affect board 2 and is used below for board 1.
    write_file(dir + "voltage_2", "12.5");
    write_file(dir + "current_2", "-3.25 A");
    write_file(dir + "voltage_1", "abc");
    ASSERT_EQ(group->group_get_data(302, nullptr, 0, d), 0);
    EXPECT_EQ(d.index, 1);
    EXPECT_FLOAT_EQ(d.voltage1, 12.5f);
    EXPECT_FLOAT_EQ(d.voltage2, 12.5f);
    EXPECT_FLOAT_EQ(d.current1, -3.25f);
    EXPECT_FLOAT_EQ(d.current2, -3.25f);
    // An id of no board reads board 1's files; text that is no number reads 0.
    write_file(dir + "current_1", "7");
    ASSERT_EQ(group->group_get_data(999, nullptr, 0, d), 0);
    EXPECT_EQ(d.index, 0);
    EXPECT_FLOAT_EQ(d.voltage1, 0.0f);
    EXPECT_FLOAT_EQ(d.current1, 7.0f);
    // A missing file reads 0.
    ::unlink((dir + "current_1").c_str());
    ASSERT_EQ(group->group_get_data(301, nullptr, 0, d), 0);
    EXPECT_FLOAT_EQ(d.current1, 0.0f);

    // A later init keeps the edited files.
    ASSERT_TRUE(group->group_init(kIds, 2));
    EXPECT_EQ(read_file(dir + "voltage_2"), "12.5");
}

TEST(GroupTestDriver, OneBoardCreatesOnlyItsFilesAndRemovesStaleOnes) {
    BoardRoot root;
    LogCapture log;
    const std::string dir = root.at("/tmp/corvane/test/group/");
    // The folder has to exist before the stale file can be written, because group_init has not run
    // yet.
    ASSERT_EQ(SimulationFilesProbe::mkdirs(dir), true);
    write_file(dir + "voltage_2", "9");
    auto group = GroupFactory::create_group("group_test");
    ASSERT_TRUE(group->group_init(kIds, 1));
    EXPECT_EQ(read_file(dir + "voltage_1"), "0.0");
    // With one board configured, init removes the second board's voltage file left from before,
    // and does not create its current file.
    EXPECT_EQ(::access((dir + "voltage_2").c_str(), F_OK), -1);
    EXPECT_EQ(::access((dir + "current_2").c_str(), F_OK), -1);
}

// Three separate setups, each with its own BoardRoot: a linked folder, a plain file in the
// folder's place, and a linked value file.
TEST(GroupTestDriver, RefusesSymbolicLinksAndNonFolders) {
    LogCapture log;
    {
        BoardRoot root;
        TempDir elsewhere;
        ASSERT_TRUE(SimulationFilesProbe::mkdirs(root.at("/tmp/corvane/test")));
        // The link path has no trailing slash, so the link itself takes the name of the last
        // folder.
        ASSERT_EQ(::symlink(elsewhere.path().c_str(), root.at("/tmp/corvane/test/group").c_str()), 0);
        write_file(elsewhere.file("voltage_1"), "5");
        auto group = GroupFactory::create_group("GROUP-TEST");
        EXPECT_FALSE(group->group_init(kIds, 2));
        EXPECT_EQ(read_file(elsewhere.file("voltage_1")), "5");  // neither removed nor rewritten
        EXPECT_EQ(::access(elsewhere.file("current_1").c_str(), F_OK), -1);
        EXPECT_EQ(log.count(spdlog::level::err, "is a symbolic link"), 1);
    }
    {
        BoardRoot root;
        ASSERT_TRUE(SimulationFilesProbe::mkdirs(root.at("/tmp/corvane/test")));
        write_file(root.at("/tmp/corvane/test/group"), "x");
        auto group = GroupFactory::create_group("GROUP-TEST");
        EXPECT_FALSE(group->group_init(kIds, 2));
        EXPECT_TRUE(log.has(spdlog::level::err, root.at("/tmp/corvane/test/group") + " exists but not a directory"));
        GroupData d;
        // A failed init leaves the driver uninitialized, so reading gives -1 as it does before any
        // init.
        EXPECT_EQ(group->group_get_data(301, nullptr, 0, d), -1);
    }
    {
        // A value file that is a symbolic link is neither written through nor read.
        BoardRoot root;
        TempDir elsewhere;
        const std::string dir = root.at("/tmp/corvane/test/group/");
        // Held as the concrete GroupTest because readValue and createGroupInitFiles are called
        // directly below.
        auto group = std::make_unique<GroupTest>();
        ASSERT_TRUE(group->group_init(kIds, 1));
        write_file(elsewhere.file("target"), "42");
        ::unlink((dir + "voltage_1").c_str());
        // Init has just made voltage_1 a regular file; swapping it for a link afterwards tests the
        // per-file check rather than the folder check.
        ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), (dir + "voltage_1").c_str()), 0);
        EXPECT_FLOAT_EQ(group->readValue(dir + "voltage_1"), 0.0f);
        EXPECT_FALSE(group->createGroupInitFiles());
        EXPECT_EQ(read_file(elsewhere.file("target")), "42");
    }
}

// The lines the file-backed drivers log (or print) when their value folder cannot be made ready.
TEST(SimulationFilesText, FolderErrorLines) {
    using F = SimulationFiles::Folder;
    struct Case {
        F result;
        int error;
        std::string line;
    } const cases[] = {
        {F::Ready, 0, ""},
        {F::Missing, 2, "mkdir fail:/r/tmp/x errno=2"},
        {F::MkdirFailed, 13, "mkdir fail:/r/tmp/x errno=13"},
        {F::NotDirectory, 0, "/r/tmp/x exists but not a directory"},
        {F::SymbolicLink, 0, "/r/tmp/x is a symbolic link"},
    };
    for (const Case& c : cases) {
        // The status is filled by hand, so the texts are checked without touching the file system.
        // The error number shows up only in the two mkdir lines; Ready gives an empty line.
        SimulationFiles::FolderStatus st;
        st.result = c.result;
        st.path = "/r/tmp/x";
        st.error = c.error;
        EXPECT_EQ(SimulationFiles::folder_error(st), c.line);
    }
}

// A named pipe at a value path is no value file: it is neither read nor written, also while its other
// end is open (so a write would not wait and a read would find data), and the pipe stays.
TEST(SimulationFilesText, ANamedPipeIsNeitherReadNorWritten) {
    BoardRoot root;
    ASSERT_EQ(SimulationFiles::ensure_folder("/tmp/corvane/test/group/").result, SimulationFiles::Folder::Ready);
    const std::string pipe = SimulationFiles::path("/tmp/corvane/test/group/voltage_1");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // Without O_NONBLOCK, opening a pipe for reading would wait until some writer opens it, and
    // the test would hang here.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(SimulationFiles::write_text(pipe, "12.5"), SimulationFiles::Write::OpenFailed);
    char buf[8];
    // An empty pipe gives 0 when no writer has it open and -1 when one does; both mean that no
    // bytes arrived.
    EXPECT_LE(::read(reader, buf, sizeof(buf)), 0) << "nothing was written into the pipe";
    ::close(reader);
    std::string text;
    // The reader is closed by now and no writer exists, so a plain blocking open inside read_text
    // would never return.
    EXPECT_FALSE(SimulationFiles::read_text(pipe, text));
    EXPECT_FLOAT_EQ(SimulationFiles::read_number(pipe), 0.0f);
    struct stat st;
    // Uses lstat to look at the entry itself, without following a link.
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
