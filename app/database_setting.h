#pragma once
// Where the questions are kept. By default in the file the data module names (chose.mdb in
// the current folder). A school that keeps them on a PostgreSQL server names the server
// once for all its PCs: a libpq connection string or URI in /etc/exam-client/connection,
// typically "service=exam" naming a section of libpq's service file
// (/etc/postgresql-common/pg_service.conf on Debian), which holds the host, the database
// and sslmode. Passwords stay in libpq's own files (~/.pgpass, the service file) or are not
// needed (peer or certificate login); the setting is never on a command line.

#include <QString>

namespace exam {

// The setting file read when EXAM_DATABASE is not set.
inline constexpr const char* kDatabaseSettingFile = "/etc/exam-client/connection";

// EXAM_DATABASE when it is set (set and empty: the file, whatever /etc says); else the
// first line of `file` that is neither blank nor a comment (#), trimmed; else empty.
QString databaseSetting(const QString& file = QString::fromLatin1(kDatabaseSettingFile));

}  // namespace exam
