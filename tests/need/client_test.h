// The fixture of the client's end-to-end tests: a private world for the
// client (its own /dev/initctl and /tmp) and the daemon stand-in serving
// it. Without permission to make mount namespaces the tests skip.
#pragma once

#include <sched.h>

#include "harness.h"
#include "initctl_stand_in.h"
#include "private_mounts.h"

namespace need_test {

class client_test : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_UNLESS_NAMESPACES(CLONE_NEWNS); }
  client_world world;
  initctl_stand_in daemon{world.initctl()};
};

}  // namespace need_test
