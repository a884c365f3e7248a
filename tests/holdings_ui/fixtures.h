#pragma once
// Shared pieces of the holdings screen tests: a scratch per-user root and program folder, the
// in-process sample market, and small readers of widgets and files.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "brokerage/toss_api.h"
#include "holdings/stock_lists.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "sample_market/demo.h"
#include "sample_market/svc_toss.h"
#include "tests/support/test_support.h"
#include "tests/support/demo_day.h"

namespace holdtest {

// The folder of the test program, where the build puts the shipped data files.
inline std::filesystem::path shipped_dir() {
  static const std::filesystem::path dir = [] {
    storage::set_base_dir_for_tests({});
    return storage::base_dir();
  }();
  return dir;
}

// Per-user root (LOCALAPPDATA and the XDG folders) and program folder in one scratch folder, so
// that no real list, setting or report is touched. The theme file is copied into the program
// folder unless asked not to.
class Env {
 public:
  explicit Env(bool with_theme_file = true)
      : local_("LOCALAPPDATA", (tmp_ / "local").string()),
        data_("XDG_DATA_HOME", (tmp_ / "data").string()),
        config_("XDG_CONFIG_HOME", (tmp_ / "config").string()) {
    const std::filesystem::path shipped = shipped_dir();
    std::filesystem::create_directories(base());
    if (with_theme_file) {
      const auto theme = shipped / std::filesystem::u8path("관심업종.csv");
      if (std::filesystem::exists(theme)) std::filesystem::copy_file(theme, base() / theme.filename());
    }
    storage::set_base_dir_for_tests(base());
    storage::detail::reset();
    toss::detail::reset_token_cache();
  }
  ~Env() {
    toss::detail::reset_token_cache();
    storage::set_base_dir_for_tests({});
    storage::detail::reset();
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  std::filesystem::path base() const { return tmp_ / "base"; }
  std::filesystem::path root() const { return tmp_.path(); }

 private:
  testsupport::TempDir tmp_;
  testsupport::ScopedEnv local_, data_, config_;
};

// The in-process sample market (started on first use) with the brokerage pointed back at it.
inline sample_market::SampleMarket& market() {
  testsupport::start_pinned_demo();
  sample_market::SampleMarket* m = sample_market::demo_market();
  sources::set("toss", m->url("toss"));
  return *m;
}

inline void store_demo_keys() {
  const auto keys = sample_market::toss_demo_keys();
  toss::setup_credentials(keys.client_id, keys.client_secret);
}

// A list file with the header alone, as bytes.
inline const QByteArray LIST_HEADER = QByteArray("\xEF\xBB\xBF") + "종목코드,종목명\r\n";

// A file's bytes (QCOMPARE shows them on a mismatch); "<없음>" when it does not exist.
inline QByteArray file_text(const std::filesystem::path& p) {
  return std::filesystem::exists(p) ? QByteArray::fromStdString(testsupport::read_file(p)) : QByteArray("<없음>");
}

inline QStringList row_texts(QTreeWidget* t, int row) {
  QStringList out;
  QTreeWidgetItem* it = t->topLevelItem(row);
  for (int c = 0; it && c < t->columnCount(); ++c) out << it->text(c);
  return out;
}

inline QStringList column(QTreeWidget* t, int c) {
  QStringList out;
  for (int r = 0; r < t->topLevelItemCount(); ++r) out << t->topLevelItem(r)->text(c);
  return out;
}

// A gate a worker waits at until the test opens it (opened at the latest when it goes).
class Gate {
 public:
  void arrive() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  bool arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  ~Gate() { open(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};

}  // namespace holdtest
