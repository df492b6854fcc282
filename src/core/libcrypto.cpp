/*
 * Shares one constant-initialised library handle, so callers need no initialisation order.
 */
#include "core/libcrypto.h"

namespace kvn::core {

SystemLibrary& libcrypto() {
  static constinit SystemLibrary library(KVN_LIBCRYPTO_FILE);
  return library;
}

}  // namespace kvn::core
