#include "app/database_setting.h"

#include <QFile>

namespace exam {

QString databaseSetting(const QString& file) {
  if (qEnvironmentVariableIsSet("EXAM_DATABASE"))
    return qEnvironmentVariable("EXAM_DATABASE").trimmed();
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  // Bounded: a setting is one short line, not a file to read whole.
  for (int lines = 0; lines < 1000 && !f.atEnd(); ++lines) {
    const QString line = QString::fromUtf8(f.readLine(64 * 1024)).trimmed();
    if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) return line;
  }
  return {};
}

}  // namespace exam
