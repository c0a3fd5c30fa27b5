// Export of test records into test-data files.
#pragma once

class ExportData {
public:
    ExportData();
};
extern ExportData* gExportData;
