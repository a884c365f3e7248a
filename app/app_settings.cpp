/*
 * Keeps the login reset code in one process-wide string that starts from the build's macro and can
 * be replaced at run time.
 */
#include "app/app_settings.h"

#ifndef RAON_PASSWORD_RESET_CODE
#define RAON_PASSWORD_RESET_CODE ""
#endif

namespace app {

namespace {
std::string& reset_code() {
  static std::string code = RAON_PASSWORD_RESET_CODE;
  return code;
}
}  // namespace

const std::string& password_reset_code() {
  return reset_code();
}
void set_password_reset_code(std::string code) {
  reset_code() = std::move(code);
}

}  // namespace app
