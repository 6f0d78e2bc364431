#pragma once
// The two boxes in which failures reach the user, and the rules for their texts.

#include <QString>

namespace kit {

// The application title made from the program file's path: the part after the last
// "/", cut at its first "." if it has one; the first character kept, the others in
// lower case. "/opt/EXAM.V2.EXE" gives "Exam".
QString applicationTitle(const QString& programPath);

// The error box's text: the message, with "." appended when it is not empty and its last
// character compares greater than "." (so "!", ")", "," or a space at the end add nothing).
QString errorBoxText(const QString& message);

// The fatal error box's text: "Exception <kind> in module <module> at <8 hex digits>.",
// a line feed, then the message and "." unless it is empty or already ends in ".". Cut
// after 1023 characters.
QString fatalErrorText(const QString& kind, const QString& module, quintptr offset,
                       const QString& message);

// Shows the modal error box: stop icon, one OK button, caption `title`, text
// errorBoxText(message). Any mouse grab is released first. Other top-level windows are
// disabled while it is up; focus returns to where it was.
// REQUIRES: a QApplication exists.
void showErrorBox(const QString& title, const QString& message);

// Shows the fatal error box: caption "Application Error", stop icon, one OK button,
// owned by no window.
// REQUIRES: a QApplication exists.
void showFatalErrorBox(const QString& text);

}  // namespace kit
