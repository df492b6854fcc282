// Whether text from Live Editor's launcher logs shows it waiting for a
// sign-in or refusing one. The latest line that speaks decides: a marked
// line of the sign-in component saying " has access" clears the answer, and
// a sign-in problem on any line sets it. Pure; never fails.
//
//   waiting_for_sign_in = waiting_for_sign_in || classify_live_editor_auth_line(new_text);
#pragma once

#include <string_view>

namespace kvn::runtime {

bool classify_live_editor_auth_line(std::string_view text);

}  // namespace kvn::runtime
