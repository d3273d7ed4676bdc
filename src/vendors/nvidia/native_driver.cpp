/*
 * Defines the table that ties each JSON key of a native driver record to the struct member holding
 * it.
 */
#include "vendors/nvidia/native_driver.h"
#include "json/record.h"

namespace quillet::vendors::nvidia {

// Defined here because the header includes only the forward declarations, while building the table
// needs the full json/record.h. A new member needs its own entry here to be part of the JSON form.
const json::RecordTable<NativeDriver> NativeDriver::json_table{"NativeDriver",
                                                               json::Strict,
                                                               json::field("classGuid", &NativeDriver::class_guid),
                                                               json::field("driverKey", &NativeDriver::driver_key),
                                                               json::field("inf", &NativeDriver::inf),
                                                               json::field("version", &NativeDriver::version),
                                                               json::field("provider", &NativeDriver::provider),
                                                               json::field("hardwareIds", &NativeDriver::hardware_ids)};

}  // namespace quillet::vendors::nvidia
