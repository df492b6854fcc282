// The window's tests end as the launcher does: the worker pool's threads are
// detached and may still be ending when the last test returns, and an
// ordinary exit tears the loader and the libraries down under them.
#include <gtest/gtest.h>

#include "platform/process_end.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  kvn::platform::end_process(RUN_ALL_TESTS());
}
