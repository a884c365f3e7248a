/*
 * Turns a raw error text into a short reason and shows it in a modal box. The three-argument
 * show_failure derives the message through plain_reason and hands over to the four-argument one,
 * which shows its message unchanged. The raw text survives only as the box's details.
 */
#include "ui_common/error_box.h"

#include <QMessageBox>
#include <QRegularExpression>

namespace ui {

namespace {

bool has_letters_beyond_ascii(const QString& s) {
  for (QChar c : s)
    if (c.unicode() > 0x7f) return true;
  return false;
}

}  // namespace

QString plain_reason(const std::string& error) {
  QString text = QString::fromStdString(error);
  // Stops at a closing bracket, so an address inside brackets does not take the ")" that the next
  // pattern needs.
  static const QRegularExpression address(QStringLiteral("[ \\t]*:?[ \\t]*(https?|file)://[^\\s)]*"));
  text.remove(address);
  // Innermost brackets first, so that "(a (b))" goes in two steps.
  static const QRegularExpression bracket(QStringLiteral("[ \\t]*\\(([^()]*)\\)"));
  // Ends because a repeat needs a removed bracket, and kept ones do not set the flag. A kept inner
  // bracket also keeps its outer one, whose content then never matches.
  for (bool changed = true; changed;) {
    changed = false;
    QRegularExpressionMatchIterator it = bracket.globalMatch(text);
    QString out;
    qsizetype last = 0;
    while (it.hasNext()) {
      const QRegularExpressionMatch m = it.next();
      out += text.mid(last, m.capturedStart() - last);
      if (has_letters_beyond_ascii(m.captured(1)))
        out += m.captured(0);
      else
        changed = true;
      last = m.capturedEnd();
    }
    out += text.mid(last);
    text = out;
  }
  // A colon can lose what followed it: "오류: (HTTP 500)" is "오류:" by now and becomes "오류".
  static const QRegularExpression dangling(QStringLiteral("[ \\t]*:[ \\t]*(?=\\n|\\)|$)"));
  text.remove(dangling);
  text = text.trimmed();
  while (text.endsWith(QLatin1Char(':'))) text.chop(1);
  return text.trimmed();
}

void show_failure(QWidget* parent, const QString& title, const QString& message, const std::string& detail) {
  QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, parent);
  if (!detail.empty()) box.setDetailedText(QString::fromStdString(detail));
  box.exec();
}

}  // namespace ui

namespace ui {

void show_failure(QWidget* parent, const QString& title, const std::string& error) {
  const QString message = plain_reason(error);
  show_failure(parent, title, message.isEmpty() ? QStringLiteral("알 수 없는 오류가 났습니다.") : message,
               message == QString::fromStdString(error) ? std::string() : error);
}

}  // namespace ui
