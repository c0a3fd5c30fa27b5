// Export, delete and continue from the record pages: the files written and validated, the delete of a
// record with its curve rows in one step at the first press, and what a continue accepts.
#include "RecordPagesFixture.h"
#include "app/records/app_manage_continue.h"
#include "app/records/app_manage_list.h"
#include "app/dwin_app_main.h"
#include "export/BatteryTestFileFormat.h"
#include "ground/QBMS_F_Data_t.h"
#include "support/LogCapture.h"

TEST_F(RecordPages, TickedRowsExportToTheLocalFolderAndValidate) {
    folder.set_storage(0);
    add(1, 0, 2, 5);
    add(2, 0, 2, 3);
    add(3, 0, 2, 4);
    open_list(1, 1);
    tick(0);
    tick(2);
    key(32, 4);
    EXPECT_EQ("转存成功", window_text());
    const std::vector<std::string> names = folder_names(folder.local_folder());
    ASSERT_EQ(2u, names.size());
    BatteryTestFileFormat format;
    for (const std::string& name : names) {
        std::string error;
        EXPECT_TRUE(format.validateFile(folder.local_folder() + "/" + name, &error)) << name << ": " << error;
    }
    EXPECT_EQ(3u, total("qnr_data_management")) << "the export changes no record";
    EXPECT_EQ(12u, total("qnr_device_history_vector"));

    // The record page exports its record; without a USB disk the page says so.
    folder.set_storage(1);
    key(32, 0);
    open_list(1, 1);
    tick(1);
    key(32, 3);
    key(33, 4);
    EXPECT_EQ("未识别到USB", window_text());
    folder.set_mounts("/dev/sda1 /mnt/usbdisk vfat rw 0 0\n");
    key(33, 4);
    EXPECT_EQ("转存成功", window_text());
    EXPECT_EQ(1u, folder_names(folder.usb_folder()).size());
}

TEST_F(RecordPages, AWholeTemplateExportsWithItsRealCountAndAGoneRecordFails) {
    folder.set_storage(0);
    add(1, 0, 2, 2);
    add(2, 0, 2, 2);
    touch(30, 0x6E00, 1);
    touch(30, 0x6E08, 1);
    key(30, 4);
    EXPECT_EQ("导出完成 放电模板:1 共计 2 条数据", window_text());
    EXPECT_EQ(2u, folder_names(folder.local_folder()).size());

    // A record that another program deleted behind the list is reported, and nothing is written for it.
    key(30, 3);
    tick(0);
    tick(1);
    folder.exec("DELETE FROM qnr_data_management WHERE work_id = 2");
    key(32, 4);
    EXPECT_EQ("数据不存在 ID:2", window_text());
    EXPECT_EQ(2u, folder_names(folder.local_folder()).size());
}

TEST_F(RecordPages, DeleteRemovesTheTickedRecordsWithTheirRowsAtTheFirstPress) {
    LogCapture log("records-delete", 400);
    for (uint32_t w = 1; w <= 10; ++w) add(w, 0, 2, 3);
    open_list(1, 1);
    key(32, 7);  // page 2: records 9 and 10
    tick(0);
    tick(1);
    key(32, 5);
    EXPECT_EQ("删除完成:2 条数据", window_text());
    EXPECT_EQ(0u, count("qnr_data_management", 9));
    EXPECT_EQ(0u, count("qnr_device_history_vector", 9));
    EXPECT_EQ(0u, count("qnr_device_history_vector", 10));
    EXPECT_EQ(3u, count("qnr_device_history_vector", 8));
    // The list is read again and the page brought into range.
    EXPECT_EQ(8, len_max);
    EXPECT_EQ(1, word(0x70E1));
    EXPECT_EQ(1, word(0x70E2));

    // A choice that page 30 no longer holds is logged; the list it was read with still follows the delete.
    touch(30, 0x6E00, 0);
    tick(0);
    key(32, 5);
    EXPECT_EQ("删除完成:1 条数据", window_text());
    EXPECT_TRUE(log.logged("PLACE CHOSE BATTERY PACK OR DISCHARGE MODE."));
    EXPECT_EQ(7, len_max);
    EXPECT_EQ(7u, std::stoul(rows("SELECT COUNT(*) FROM qnr_data_management")[0][0]));

    // No tick: nothing to delete.
    key(32, 5);
    EXPECT_EQ("请选择数据...", window_text());
}

TEST_F(RecordPages, TheContinuedTestsRecordIsKeptAndATemplateDeleteCountsWhatWent) {
    for (uint32_t w = 1; w <= 3; ++w) add(w, 0, 2, 2);
    manage_set_continue_test_id(2);
    open_list(1, 1);
    key(32, 0);
    key(30, 5);
    EXPECT_EQ("删除完成 放电模板:1 共计 2 条数据,未删除1条", window_text());
    const auto left = rows("SELECT work_id FROM qnr_data_management");
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ("2", left[0][0]);
    EXPECT_EQ(2u, count("qnr_device_history_vector", 2));
    EXPECT_EQ(0u, count("qnr_device_history_vector", 1));
    EXPECT_EQ(1, len_max);
}

TEST_F(RecordPages, ContinueAcceptsOnlyARecordTheNextStartWouldMake) {
    LogCapture log("records", 400);
    add(1, 0, STOP_REASON_CAPACITY);
    add(2, 0, STOP_REASON_TIME);
    add(3, 0, STOP_REASON_MANUAL_STOP);
    add(4, 0, STOP_REASON_MANUAL_STOP, 0, 600, 2);  // made on a charge instrument
    open_list(1, 1);
    struct Case {
        int row;
        const char* text;
    } refused[] = {{0, "结束原因为放电容量到,不能接续测试"}, {1, "结束原因为测试时间到,不能接续测试"},
                   {3, "非本设备放电数据,不能接续测试"}};
    for (const Case& c : refused) {
        tick(c.row);
        key(32, 8);
        EXPECT_EQ(c.text, window_text()) << c.row;
        EXPECT_EQ(0u, manage_get_continue_test_id()) << c.row;
        touch(32, static_cast<uint16_t>(0x7000 + c.row), 0);
    }
    // A record that went away behind the list changes nothing.
    folder.exec("DELETE FROM qnr_data_management WHERE work_id = 3");
    tick(2);
    key(32, 8);
    EXPECT_EQ("数据不存在 ID:3", window_text());
    EXPECT_EQ(0u, manage_get_continue_test_id());

    add(5, 0, STOP_REASON_MANUAL_STOP);
    tick(0);  // the list is read again at this touch
    tick(3);
    key(32, 8);
    EXPECT_EQ(5u, manage_get_continue_test_id());
    EXPECT_EQ(54, sim().page()) << "the discharge main page";

    // A cycle instrument, whose start would write its rows into the continued record, continues nothing.
    manage_set_continue_test_id(0);
    device_model = 1;
    key(32, 2);
    tick(3);
    key(32, 8);
    EXPECT_EQ(0u, manage_get_continue_test_id());
    EXPECT_EQ("本设备型号不支持接续测试", window_text());
    EXPECT_EQ(32, sim().page());

    // An instrument without a main page: the id is set, the page stays.
    device_model = 3;
    key(32, 2);
    tick(3);
    key(32, 8);
    EXPECT_EQ(5u, manage_get_continue_test_id());
    EXPECT_TRUE(log.logged("NOT SUPPORT THIS DEVICE MODEL"));
    EXPECT_EQ(32, sim().page());
}
