#pragma once
// Failures told to people: a Korean sentence on what could not be done and what to do, with the
// technical detail (address, status, a library's own text) behind the box's details button.
#include <QString>
#include <string>

class QWidget;

namespace ui {

// The reason in an error text without its technical parts: the address after ": http…", and
// bracketed parts written without any Korean ("(HTTP 503)", "(Not a zip archive)").
// "서버 오류 (HTTP 503): http://h/x" -> "서버 오류".
QString plain_reason(const std::string& error);

// An error box titled `title` whose text is `message` and whose details are `detail`
// (none when empty). Waits for the user, as QMessageBox::critical does.
void show_failure(QWidget* parent, const QString& title, const QString& message, const std::string& detail);

// The same for a composed error text: its plain reason as the message, the text itself as the
// details when they differ.
void show_failure(QWidget* parent, const QString& title, const std::string& error);

}  // namespace ui
