// What the export derives from a test record: the settings packet, the stop code of the state
// packet, the header's types and the number of cells of each sample.
#pragma once
#include <cstdint>

#include "export/RecordSnapshots.h"
#include "export/TestFileRecords.h"

// Device models that run the online tests (their records use the online template).
bool export_online_model(uint16_t device_model);

// Everything the settings packet is made from.
struct ExportSource {
    RecordSnapshots snap;
    uint16_t device_model = 0;
    uint8_t data_type = 0;    // 0 discharge record, 1 charge record
    uint64_t test_time = 0;   // seconds
    uint32_t loop_count = 0;  // of the cycle settings
};

// Product and test type of the header: 8/0xD1 discharge, 9/0xD0 charge, 8/0xD0 any other kind.
uint8_t export_product_type(uint8_t data_type);
uint8_t export_test_type(uint8_t data_type);

// The settings record: the charge layout for a charge record (product 9; all zero on device
// model 10), else the discharge layout. Values that do not fit their field are saturated.
void build_export_settings(const ExportSource& src, control_setting_param_un& out);

// The state code of a stop reason; `charge_record` for product type 9.
uint16_t export_stop_code(uint32_t stop_reason, bool charge_record);

// The template's cell count for the samples of a record: the online template on the online models,
// the discharge template on device model 1 and for discharge records, the charge template for
// charge records; -1 for a record of another kind (its samples carry no cells).
int64_t export_template_cells(const ExportSource& src);
