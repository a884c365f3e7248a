#pragma once
// Start-up of the installed program (see installed_layout.h); nothing happens in a build tree.
namespace maintenance {

// Before the QApplication exists: copies missing data defaults into the program folder, writes
// the qt.conf that sends Qt to the internal folder's plugins and translations, and limits Qt's
// plugin search to the internal folder, so that plugins of another Qt on the system are never
// loaded. Sets no environment variable (the swap script hands the program's environment on).
void prepare_installed_runtime();

// After the QApplication exists: registers the fonts of the internal folder (Korean glyphs and
// emoji on a system that has none).
void load_bundled_fonts();

}  // namespace maintenance
