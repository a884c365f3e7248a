#pragma once
// QCustomPlot for this folder. The screens here build with QT_NO_KEYWORDS (the engine's signal
// result has a member named `signals`), while qcustomplot.h is written with Qt's keywords:
// lend it `signals` and `foreach` for the length of the include only.
#include <QtGlobal>

#pragma push_macro("signals")
#pragma push_macro("foreach")
#undef signals
#undef foreach
#define signals Q_SIGNALS
#define foreach Q_FOREACH
#include <qcustomplot.h>
#pragma pop_macro("foreach")
#pragma pop_macro("signals")
