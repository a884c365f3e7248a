#pragma once
// The company information window: valuation boxes with a rule-of-thumb judgement, the one-year
// price line, price statistics, the description and the recent news of one analysed stock, on
// one scrolling page. Built from the finished analysis; it fetches nothing from the network
// (only the 회사분석.csv notes are read).
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis_result.h"

class QCustomPlot;
class QScrollArea;

namespace app {

// A judgement under a valuation box: its text and palette colour.
struct Judgement {
  std::string text;
  const char* color = nullptr;
  bool operator==(const Judgement& o) const { return text == o.text && std::string_view(color) == o.color; }
};

// "-" for nothing, else the code's price format.
std::string fmt_p(const core::StockCode& code, std::optional<double> v);
// "-" for nothing, else two decimals and "%", with "+" from 0 up.
std::string fmt_pct(std::optional<double> v);
// "-" for nothing; _fmt_won of v / 1e8 for a Korean code, else _fmt_usd of v.
std::string fmt_amount(const core::StockCode& code, std::optional<double> v);

// No judgement for nothing (PER, PBR); the dividend judges nothing as "배당 없음".
std::optional<Judgement> _judge_per(std::optional<double> v);
std::optional<Judgement> _judge_pbr(std::optional<double> v);
Judgement _judge_div(std::optional<double> v);

// The description of the 기업 개요 frame, in this order: the tagline; for a six-digit code the
// 회사분석.csv row's "[세부분야] 핵심이유" when it has a reason, then the live overview; else
// "개요 정보를 찾지 못했습니다.".
std::string company_description(const analysis::AnalysisResult& result);

// Investing.com's search page for a name: "<investing>/search/?q=<name, percent-encoded UTF-8>".
QString investing_search_url(const std::string& name);

class CompanyInfoWindow : public QWidget {
  Q_OBJECT
 public:
  // Creates and shows the window in front of `parent`; it deletes itself when closed.
  CompanyInfoWindow(QWidget* parent, std::shared_ptr<const analysis::AnalysisResult> result, const std::string& name,
                    const core::InfoMap& price_stats, std::shared_ptr<const core::InvestorFlowTable> flow);
  ~CompanyInfoWindow() override;

  QScrollArea* scroll_area() const { return scroll_; }
  QCustomPlot* price_plot() const { return plot_; }
  // Colour of the one-year line ("" when there was nothing to draw).
  QString line_color() const { return line_color_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _build(const core::InfoMap& price_stats);
  QWidget* _header();
  QWidget* _valuation_boxes();
  QWidget* _price_line();
  QWidget* _price_table(const core::InfoMap& price_stats);
  QWidget* _overview();
  QWidget* _news();

  std::shared_ptr<const analysis::AnalysisResult> result_;
  std::string name_;
  std::shared_ptr<const core::InvestorFlowTable> flow_;
  core::Fundamentals fundamentals_;  // the result's, or an empty record
  QScrollArea* scroll_ = nullptr;
  QCustomPlot* plot_ = nullptr;
  QString line_color_;
};

}  // namespace app
