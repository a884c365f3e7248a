#pragma once
// Environment variables as UTF-8 text. On Windows they are read and written through the
// wide-character calls, so a Korean value survives any code page.
#include <optional>
#include <string>

namespace env {

// The value, nullopt when the variable is not set.
std::optional<std::string> get(const char* name);
// Sets (replacing) or, with nullopt, removes the variable for this process and its children.
void set(const char* name, const std::optional<std::string>& value);

}  // namespace env
