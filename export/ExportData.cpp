#include "export/ExportData.h"

ExportData* gExportData = nullptr;

ExportData::ExportData() {}
