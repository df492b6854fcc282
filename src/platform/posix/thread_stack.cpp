// A pthread with its stack size set, joined at once.
#include "platform/thread_stack.h"

#include <pthread.h>

#include "core/os_error.h"

namespace kvn::platform {

// The caller blocks until step has finished, so the new thread can borrow step by its address. No
// exception may leave step, as it would end the whole process.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& step) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        (*static_cast<const std::function<void()>*>(data))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&step));
  pthread_attr_destroy(&attr);
  // The error number is the return value here, not errno.
  if (rc != 0) return fail(core::os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kvn::platform
