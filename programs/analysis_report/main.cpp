// 매매알고리즘_분석: the one-stock report on the command line.
#include <iostream>

#include "platform/utf8_console.h"
#include "programs/analysis_report/report.h"
#include "sample_market/demo.h"

int main(int argc, char** argv) {
  utf8_console::init(argc, argv);
  const int rc = core::report_main(argc, argv, std::cout, std::cerr);
  sample_market::stop_demo();
  return rc;
}
