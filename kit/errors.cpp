/*
 * Raises database errors and answers questions about a caught exception. The three exception_ptr
 * functions rethrow the pointer locally so that the catch clauses pick its type; a null pointer
 * skips the throw and gets the same fallback as an unknown type.
 */
#include "kit/errors.h"

#include <QObject>

namespace kit {

Exception::Exception(const QString& message) : std::runtime_error(message.toStdString()) {}

void databaseError(const QString& message, const QObject* component) {
  if (component && !component->objectName().isEmpty())
    throw EDatabaseError(QStringLiteral("%1: %2").arg(component->objectName(), message));
  throw EDatabaseError(message);
}

QString providerText(const std::string& description) {
  QString s = QString::fromUtf8(description);
  // Dots and blanks are stripped in any mix, from the end only: "No key. ." becomes "No key".
  qsizetype end = s.size();
  while (end > 0 && (s[end - 1] == QLatin1Char('.') || s[end - 1].isSpace())) --end;
  return s.left(end);
}

QString exceptionMessage(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
  }
  return {};
}

QString exceptionClassName(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const Exception& ex) {
    return QString::fromLatin1(ex.className());
  } catch (...) {
  }
  return QStringLiteral("Exception");
}

bool isQuiet(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace kit
