// Removes the diagnostic-mode semaphore set of an adapter's MAC, so that no
// set of a test stays behind on the machine.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstdio>

#include "foundation/md5.h"
#include "sim/interface.h"

namespace testsupport {

inline void remove_diag_set(const sim::Mac& m) {
  char key[20] = {};
  snprintf(key, sizeof key, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  int id = semget(static_cast<key_t>(md_32(key, sizeof key)), 3, 0);
  if (id != -1) semctl(id, 0, IPC_RMID);
}

}  // namespace testsupport
