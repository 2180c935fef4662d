// What the maintenance gate shows the window: its state and the status record.
#pragma once

#include "launcher/status/server_status.h"

#include <cstdint>

namespace kpatch {

enum MaintenanceState : std::int32_t {
    MaintenanceNone = 0,
    MaintenanceScheduled = 1,
    MaintenanceActive = 2,
    MaintenanceOverrun = 3,
    MaintenanceBeforeOpening = 4,
};

struct MaintenanceInfo {
    std::int32_t state = MaintenanceNone;  // a MaintenanceState
    ServerStatus status;
};

}  // namespace kpatch
