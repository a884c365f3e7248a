#pragma once
// Ends the process at once with the standard streams flushed and no static object torn down:
// detached workers still inside a network call can neither hold the exit up nor touch freed
// state.
namespace process_exit {

[[noreturn]] void leave_now(int rc);

}  // namespace process_exit
