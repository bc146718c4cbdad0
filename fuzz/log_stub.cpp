// The targets that need no log: LogMsg writes nothing.
#include "foundation/mgmt_log.h"

void LogMsg(uint32_t, const char*, ...) {}
