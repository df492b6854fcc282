// Whether this process runs with administrator rights (an elevated token on
// Windows; the effective user root here). Never fails: an unanswerable
// question counts as not elevated.
#pragma once

namespace kvn::platform {

bool process_is_elevated();

}  // namespace kvn::platform
