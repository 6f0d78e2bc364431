/*
 * Builds the titles and texts for failures and shows them in modal message boxes. The text
 * functions only compute strings; showErrorBox runs its message through errorBoxText, while
 * showFatalErrorBox shows its text as given. Both boxes block in exec(), which keeps processing
 * events until the user closes them.
 */
#include "kit/errorbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace kit {

QString applicationTitle(const QString& programPath) {
  QString name = programPath.mid(programPath.lastIndexOf(QLatin1Char('/')) + 1);
  if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString errorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

QString fatalErrorText(const QString& kind, const QString& module, quintptr offset,
                       const QString& message) {
  const QString stop =
      !message.isEmpty() && message.back() != QLatin1Char('.') ? QStringLiteral(".") : QString();
  // The strings go into a single arg() call, so a "%1" inside the message stays literal. The
  // offset keeps its low 32 bits: 0x1A2B prints as 00001A2B.
  QString text =
      QStringLiteral("Exception %1 in module %2 at %3.\n%4%5")
          .arg(kind, module,
               QStringLiteral("%1")
                   .arg(static_cast<qulonglong>(offset & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'))
                   .toUpper(),
               message, stop);
  text.truncate(1023);
  return text;
}

void showErrorBox(const QString& title, const QString& message) {
  // A pressed button or a drag must not keep the mouse while the box is up.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
    button->setDown(false);
  // Widgets can be destroyed while exec() processes events; a QPointer then turns null and the
  // restore below is skipped.
  QPointer<QWidget> focus = QApplication::focusWidget();
  QPointer<QWidget> active = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Critical, title, errorBoxText(message), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  if (active) active->activateWindow();
  if (focus) focus->setFocus(Qt::OtherFocusReason);
}

void showFatalErrorBox(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                  QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace kit
