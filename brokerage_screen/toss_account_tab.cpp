/*
 * Lays out the account tab and fills it from two reads of the brokerage account. The first
 * showing, the refresh button and the setup dialog's callback all lead to refresh, which checks
 * for keys, reads on a worker and hands the answer to _apply_result or _apply_failure on the UI
 * thread. Both result steps enable the button again, rebuild the table and emit refresh_ended
 * last. The helpers above the class sort each JSON amount into missing, number or invalid, and the
 * display rules for totals and rows rest on that difference.
 */
#include "brokerage_screen/toss_account_tab.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "brokerage_screen/toss_setup_dialog.h"
#include "platform/numfmt.h"
#include "ui_common/error_box.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// The position in COLUMNS is the column's number: the cells array in _apply_result follows the
// same order, and the colouring there addresses columns 7 and 8 directly. Move an entry here and
// both must move with it.
struct Column {
  const char* heading;
  int width;
  Qt::Alignment align;
};
constexpr Column COLUMNS[] = {
    {"종목명", 140, Qt::AlignLeft},    {"종목코드", 80, Qt::AlignLeft},  {"시장", 50, Qt::AlignLeft},
    {"수량", 70, Qt::AlignRight},      {"평균단가", 90, Qt::AlignRight}, {"현재가", 90, Qt::AlignRight},
    {"평가금액", 110, Qt::AlignRight}, {"손익", 110, Qt::AlignRight},    {"손익률", 80, Qt::AlignRight},
};
// Sets only the table's minimum height, not a limit on the rows it can hold.
constexpr int TABLE_ROWS = 20;

// Keys restored from another PC or user account: protected with a key this one does not have.
const QString kUnreadableKeys =
    QStringLiteral("이 PC에서는 저장된 키를 읽을 수 없습니다. [API 키 설정]에서 키를 다시 입력해 주세요.");

// The member of an object, or null (also when `j` is not an object).
const Json& member(const Json& j, const char* key) {
  // Shared by every miss, so a reference to it stays valid. A hit refers into `j` itself and lives
  // only as long as `j` does.
  static const Json null_value;
  if (!j.is_object()) return null_value;
  auto it = j.find(key);
  return it == j.end() ? null_value : *it;
}

// An amount as the API sends it: a JSON number or a decimal text.
enum class Kind { Missing, Number, Invalid };
// `value` is 0 unless `kind` is Number; number_or_zero relies on this.
struct Amount {
  Kind kind = Kind::Missing;
  double value = 0;
};

// Blank text counts as missing, like null; text that is not wholly a finite decimal number is
// Invalid.
Amount read_amount(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? Amount{Kind::Number, d} : Amount{Kind::Invalid, 0};
  }
  if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.empty()) return {};
    double d = 0;
    // from_chars stops at the first character it cannot use, so the end must be compared as well:
    // "1,200" reads as 1, stops at the comma and is therefore Invalid.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec == std::errc() && end == s.data() + s.size() && std::isfinite(d)) return {Kind::Number, d};
  }
  return {Kind::Invalid, 0};
}

// A value that counts as 0 when missing or empty; nothing when it is not a number.
std::optional<double> number_or_zero(const Json& v) {
  const Amount a = read_amount(v);
  if (a.kind == Kind::Invalid) return std::nullopt;
  // Missing already carries 0, so it needs no case of its own.
  return a.value;
}

// Any `decimals` other than 0 gives two places.
std::string grouped(double v, int decimals) {
  return numfmt::format(v, decimals == 0 ? ",.0f" : ",.2f");
}

// A fraction as a signed percentage with two decimals, or "-".
std::string rate_text(const Json& v) {
  const Amount a = read_amount(v);
  if (a.kind != Kind::Number) return "-";
  // The rate is a fraction: 0.0523 becomes "+5.23%".
  return numfmt::format(a.value * 100, "+.2f") + "%";
}

// The currency of a holding: its `currency`, else its market; unknown leaves amounts unmarked.
enum class Money { Unknown, Won, Dollar };
Money money_of(const Json& item) {
  const Json& currency = member(item, "currency");
  if (currency.is_string()) {
    if (currency == "KRW") return Money::Won;
    if (currency == "USD") return Money::Dollar;
  }
  // Reached also when `currency` is a text other than the two above, so the market decides then.
  const Json& country = member(item, "marketCountry");
  if (country.is_string()) {
    if (country == "KR") return Money::Won;
    if (country == "US") return Money::Dollar;
  }
  return Money::Unknown;
}

// Won in whole won with "원", dollars with cents after "$" (sign first), unknown as before.
std::string money_text(double v, Money money, int unknown_decimals) {
  switch (money) {
    case Money::Won:
      return grouped(v, 0) + "원";
    case Money::Dollar: {
      const std::string digits = grouped(std::fabs(v), 2);
      // The rounded digits decide the sign: -0.004 becomes "0.00" and shows as "$0.00", not
      // "-$0.00".
      return (v < 0 && digits != "0.00" ? "-$" : "$") + digits;
    }
    case Money::Unknown:
      break;
  }
  return grouped(v, unknown_decimals);
}

// A dollar amount: "$1,785.00", "-$232.00", or "-" when missing or not a number.
std::string dollars(const Json& record) {
  const Amount a = read_amount(member(record, "usd"));
  if (a.kind != Kind::Number) return "-";
  return (a.value < 0 ? "-$" : "$") + grouped(std::fabs(a.value), 2);
}

// Whether an amounts-by-currency record has a part in that currency other than zero: the
// brokerage gives each currency's part only the items traded in it (and "0" or null for none).
bool has_part(const Json& record, const char* currency) {
  const Amount a = read_amount(member(record, currency));
  // An unreadable amount counts as a part, so that its currency still appears in the summary, as
  // "-", instead of silently dropping out.
  return a.kind == Kind::Invalid || (a.kind == Kind::Number && a.value != 0);
}

// Text members shown as received.
std::string text_of(const Json& v) {
  if (v.is_null()) return "-";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

TossAccountTab::TossAccountTab(QWidget* parent) : QWidget(parent) {
  _build_ui();
}

// Runs once, from the constructor. The other methods use the widget pointers set here without
// testing them.
void TossAccountTab::_build_ui() {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(8);

  auto* header = new QHBoxLayout();
  auto* title = new QLabel(QStringLiteral("내 계좌 (토스증권)"), this);
  title->setFont(ui::ui_font(13, true));
  header->addWidget(title);
  header->addStretch(1);
  setup_button = new QPushButton(QStringLiteral("API 키 설정"), this);
  connect(setup_button, &QPushButton::clicked, this, ui::guarded("API 키 설정", [this] { open_setup_dialog(); }));
  header->addWidget(setup_button);
  refresh_button = new QPushButton(QStringLiteral("새로고침"), this);
  connect(refresh_button, &QPushButton::clicked, this, ui::guarded("refresh", [this] { refresh(); }));
  header->addWidget(refresh_button);
  v->addLayout(header);

  status_label = new QLabel(this);
  status_label->setStyleSheet(QStringLiteral("color: #666666;"));
  status_label->setWordWrap(true);
  status_label->setMaximumWidth(1100);
  // Failure texts land here; as plain text, a "<" in one stays a character and is not taken for
  // markup.
  status_label->setTextFormat(Qt::PlainText);
  v->addWidget(status_label);

  auto* box = new QFrame(this);
  box->setFrameStyle(QFrame::Box | QFrame::Raised);  // a ridge
  box->setLineWidth(1);
  box->setMidLineWidth(1);
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(10, 8, 10, 8);
  summary_label = new QLabel(QStringLiteral("아직 조회하지 않았습니다."), box);
  summary_label->setFont(ui::ui_font(11, true));
  summary_label->setTextFormat(Qt::PlainText);
  // Lets the user mark and copy the totals.
  summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box_layout->addWidget(summary_label);
  v->addWidget(box);

  table = new QTreeWidget(this);
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setColumnCount(static_cast<int>(std::size(COLUMNS)));
  // The header item is built by hand so that each heading gets the alignment of the cells below
  // it.
  auto* head = new QTreeWidgetItem();
  for (int c = 0; c < static_cast<int>(std::size(COLUMNS)); ++c) {
    head->setText(c, QString::fromUtf8(COLUMNS[c].heading));
    head->setTextAlignment(c, COLUMNS[c].align | Qt::AlignVCenter);
  }
  table->setHeaderItem(head);
  // Otherwise the last column would take all the spare width and ignore its own entry in COLUMNS.
  table->header()->setStretchLastSection(false);
  for (int c = 0; c < static_cast<int>(std::size(COLUMNS)); ++c) table->setColumnWidth(c, COLUMNS[c].width);
  // Room for TABLE_ROWS rows without scrolling: with a font 14 pixels high a row counts 20, so
  // twenty rows need 400 pixels, plus the header and the frame at top and bottom.
  const int row_height = QFontMetrics(table->font()).height() + 6;
  table->setMinimumHeight(table->header()->sizeHint().height() + TABLE_ROWS * row_height + 2 * table->frameWidth());
  v->addWidget(table, 1);
}

// Without keys this only writes a hint. Unlike refresh, it opens no dialog merely because the tab
// was selected.
void TossAccountTab::_maybe_prompt_setup() {
  if (_checked_setup) return;
  // Set before the check, so a first showing without keys uses up the one turn; from then on a
  // read starts from the button or from the dialog's callback.
  _checked_setup = true;
  if (!toss::is_configured()) {
    // is_configured is false both when no keys are stored and when the stored secret cannot be
    // read; this second question picks the fitting text.
    if (toss::secret_unreadable())
      status_label->setText(kUnreadableKeys);
    else
      status_label->setText(QStringLiteral(
          "토스증권 API 키를 설정하면 보유종목·잔고를 바로 확인할 수 있습니다. 위의 [API 키 설정] 버튼을 눌러주세요."));
    return;
  }
  refresh();
}

void TossAccountTab::open_setup_dialog() {
  // The dialog deletes itself when closed and the QPointer then turns null, so nothing has to
  // reset it.
  if (setup_dialog) {  // one at a time from this tab
    setup_dialog->raise();
    setup_dialog->activateWindow();
    return;
  }
  // The callback checks this guarded pointer before it touches the tab, which may be gone by then.
  QPointer<TossAccountTab> self(this);
  // The dialog shows itself from its constructor, so no show() follows.
  setup_dialog = new TossSetupDialog(this, [self] {
    if (self) self->refresh();
  });
}

void TossAccountTab::refresh() {
  if (!toss::is_configured()) {
    if (toss::secret_unreadable()) status_label->setText(kUnreadableKeys);
    open_setup_dialog();
    return;
  }
  // Stays disabled until a result step enables it; every way out of the read must therefore end in
  // _apply_result or _apply_failure.
  refresh_button->setEnabled(false);
  status_label->setText(QStringLiteral("조회 중..."));
  // The read step captures nothing, so the worker cannot reach a widget. Only the two result steps
  // use `this`.
  ui::run_async(
      this,
      [] {
        // Not caught here: without holdings there is nothing to show, so the whole refresh ends in
        // _apply_failure.
        Json holdings = toss::fetch_holdings();
        Json buying_power;
        try {
          buying_power = toss::fetch_buying_power("KRW");
        } catch (const std::exception&) {
          // The account still shows; only its cash figure reads "-".
        }
        return std::pair{std::move(holdings), std::move(buying_power)};
      },
      [this](const std::pair<Json, Json>& r) { _apply_result(r.first, r.second); },
      [this](const std::string& error) { _apply_failure(error); });
}

std::string TossAccountTab::_money(const Json& record, const std::string& key) {
  const Amount a = read_amount(member(record, key.c_str()));
  if (a.kind != Kind::Number) return "-";
  return grouped(a.value, 0);
}

void TossAccountTab::_apply_failure(const std::string& error) {
  refresh_button->setEnabled(true);
  // Rows and totals of an earlier read are removed, so old figures do not stand beside a failure
  // message.
  table->clear();
  // The address and status of a failed call stay out of the line, in its tooltip.
  status_label->setText(QStringLiteral("조회 실패: ") + ui::plain_reason(error) +
                        QStringLiteral(" — 잠시 후 [새로고침]을 눌러 주세요."));
  status_label->setToolTip(q(error));
  summary_label->setText(QStringLiteral("-"));
  Q_EMIT refresh_ended();
}

void TossAccountTab::_apply_result(const Json& holdings, const Json& buying_power) {
  refresh_button->setEnabled(true);
  table->clear();

  const Json& data = holdings;
  const Json& market_value = member(data, "marketValue");
  const Json& profit_loss = member(data, "profitLoss");
  const Json& value_parts = member(market_value, "amount");
  const Json& purchase_parts = member(data, "totalPurchaseAmount");
  const Json& pl_parts = member(profit_loss, "amount");
  const std::string total_rate = rate_text(member(profit_loss, "rate"));

  std::string cash = "-";
  if (buying_power.is_object()) {
    // An answer without the member counts as 0 and shows "0원"; a failed read or a value that is
    // not a number leaves "-".
    if (auto v = number_or_zero(member(buying_power, "cashBuyingPower"))) cash = grouped(*v, 0) + "원";
  }

  // The won and the dollar parts are apart (the brokerage does not convert one into the other):
  // an account with US shares shows both, never the won part as its whole value.
  auto holds = [&](const char* currency) {
    return has_part(value_parts, currency) || has_part(purchase_parts, currency) || has_part(pl_parts, currency);
  };
  const bool usd = holds("usd"), krw = holds("krw");
  // The won form also serves an account with neither part, such as an empty one.
  std::string value_label = "총평가금액(원화 기준) ";
  std::function<std::string(const Json&)> amount = [](const Json& parts) { return _money(parts) + "원"; };
  if (usd && krw) {
    value_label = "총평가금액(원화·달러 따로) ";
    // With 1000000 won and 1785 dollars this gives "1,000,000원 · $1,785.00".
    amount = [](const Json& parts) { return _money(parts) + "원 · " + dollars(parts); };
  } else if (usd) {
    value_label = "총평가금액(달러 기준) ";
    amount = dollars;
  }
  summary_label->setText(q(value_label + amount(value_parts) + "   총매입금액 " + amount(purchase_parts) + "\n" +
                           "평가손익 " + amount(pl_parts) + " (" + total_rate + ")   매수가능금액(KRW) " + cash));

  const Json& items = member(data, "items");
  int count = 0;
  if (items.is_array()) {
    for (const Json& it : items) {
      const Json& value = member(it, "marketValue");
      const Json& pl = member(it, "profitLoss");
      // In a row a missing amount counts as 0, while the totals above show it as "-".
      std::optional<double> nums[5] = {
          number_or_zero(member(it, "quantity")),  number_or_zero(member(it, "averagePurchasePrice")),
          number_or_zero(member(it, "lastPrice")), number_or_zero(member(value, "amount")),
          number_or_zero(member(pl, "amount")),
      };
      // A missing rate does not make the row malformed; its cell just reads "-".
      const Amount rate = read_amount(member(pl, "rate"));
      bool malformed = rate.kind == Kind::Invalid;
      for (const auto& n : nums) malformed = malformed || !n;
      // One unreadable figure voids all five, but the holding keeps its row with name and code. It
      // also gives every entry a value, which the dereferences below need.
      if (malformed)
        for (auto& n : nums) n = 0.0;

      const Money money = money_of(it);
      const std::string cells[9] = {
          text_of(member(it, "name")),
          text_of(member(it, "symbol")),
          text_of(member(it, "marketCountry")),
          grouped(*nums[0], 0),
          money_text(*nums[1], money, 2),
          money_text(*nums[2], money, 2),
          money_text(*nums[3], money, 0),
          money_text(*nums[4], money, 0),
          malformed ? std::string("-") : rate_text(member(pl, "rate")),
      };
      auto* row = new QTreeWidgetItem();
      for (int c = 0; c < 9; ++c) {
        row->setText(c, q(cells[c]));
        row->setTextAlignment(c, COLUMNS[c].align | Qt::AlignVCenter);
      }
      // The full name, for when the column is too narrow for it.
      row->setToolTip(0, q(cells[0]));
      // A malformed row keeps the normal text colour, since its zeros say nothing about gain or
      // loss.
      if (!malformed) {
        row->setForeground(7, ui::change_brush(*nums[4]));
        row->setForeground(8, ui::change_brush(rate.value));
      }
      // The table takes ownership of the row; clear() deletes it at the next result.
      table->addTopLevelItem(row);
      ++count;
    }
  }
  status_label->setText(QStringLiteral("조회 완료 (보유 %1종목)").arg(count));
  // Removes the error text that an earlier failure may have left there.
  status_label->setToolTip(QString());
  // Emitted last, so a listener finds the label, the totals and the table already filled.
  Q_EMIT refresh_ended();
}

}  // namespace app
