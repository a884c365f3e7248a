#pragma once
// Console programs speak UTF-8. On Windows main() receives its arguments in the code page, which
// cannot hold every Korean path: this replaces argv by the UTF-8 form of the wide command line
// (kept for the life of the process), sets the console's output to UTF-8 and writes line feeds
// unchanged. Elsewhere it leaves all as it is.
namespace utf8_console {

void init(int& argc, char**& argv);

}  // namespace utf8_console
