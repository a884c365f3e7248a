#pragma once
// Settings of the shell that the build decides (see app/CMakeLists.txt).
#include <string>

namespace app {

// PASSWORD_RESET_CODE: typing exactly this text in the login field resets the password.
// Empty turns the reset off; that is the default. The build sets it with
// -DRAON_PASSWORD_RESET_CODE=...; tests set it with set_password_reset_code.
const std::string& password_reset_code();
void set_password_reset_code(std::string code);

}  // namespace app
