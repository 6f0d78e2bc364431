/*
 * Links datasets to the data they read, which is either a bank file or a PostgreSQL database, as
 * the connection string and one process-wide setting decide. A dataset being opened first opens
 * its connection, then passes the connection's source to its own execute, which asks for a table
 * or a query. Connection and datasets hold plain pointers to each other, kept right by
 * registration one way and free notification the other. On closing, the datasets go first and the
 * source last.
 */
#include "kit/ado.h"

#include <QFile>

#include "kit/errors.h"
#include "kit/server_wait.h"
#include "kit/words.h"
#include "mdb/database.h"
#include "pgsource/source.h"

namespace kit {

namespace {
QString& serverInPlace() {
  // A local static is built at the first call, so the setting can be used even while other globals
  // are still being constructed.
  static QString conninfo;
  return conninfo;
}
}  // namespace

void TADOConnection::setServerInPlaceOfFiles(const QString& conninfo) {
  serverInPlace() = conninfo;
}

QString TADOConnection::serverInPlaceOfFiles() {
  return serverInPlace();
}

// ---- TADOConnection ----

TADOConnection::TADOConnection(TComponent* owner) : TComponent(owner) {}

TADOConnection::~TADOConnection() {
  destroying();
  // Runs over a copy, so that an unregisterDataSet reached during a close cannot upset the
  // iteration.
  for (TCustomADODataSet* ds : QList<TCustomADODataSet*>(dataSets_)) {
    try {
      ds->close();
    } catch (...) {  // nothing may escape a destructor
    }
  }
  source_.reset();
}

mdb::Database* TADOConnection::database() const {
  return source_ ? source_->bank() : nullptr;
}

void TADOConnection::setConnected(bool on) {
  // Stored properties arrive one by one, so the connection string may not be set yet; loaded()
  // does the opening.
  if (isLoading()) {
    streamedConnected_ = on;
    return;
  }
  if (on)
    open();
  else
    close();
}

void TADOConnection::loaded() {
  TComponent::loaded();
  if (streamedConnected_) {
    // Cleared before open(), so that a failed opening is not tried again by a later loaded().
    streamedConnected_ = false;
    open();
  }
}

// Scans pair by pair and returns the first match, so a repeated key's later values are ignored.
// Unquoted values are trimmed, quoted ones keep their spaces. An absent key and an empty value
// look the same to the caller.
QString TADOConnection::connectionParameter(const QString& key) const {
  // key=value pairs separated by ';'; a value may be quoted with " or ' (doubled inside).
  const QString& s = connectionString_;
  qsizetype i = 0;
  while (i < s.size()) {
    const qsizetype eq = s.indexOf(QLatin1Char('='), i);
    if (eq < 0) break;
    const QString k = s.mid(i, eq - i).trimmed();
    qsizetype j = eq + 1;
    while (j < s.size() && s[j].isSpace()) ++j;
    QString value;
    if (j < s.size() && (s[j] == QLatin1Char('"') || s[j] == QLatin1Char('\''))) {
      const QChar q = s[j++];
      for (; j < s.size(); ++j) {
        // A doubled quote stands for one: 'it''s' gives it's, the second quote of the pair being
        // skipped. A single one ends the value; if none comes, the value runs to the end of the
        // string.
        if (s[j] == q) {
          if (j + 1 < s.size() && s[j + 1] == q) {
            value += q;
            ++j;
            continue;
          }
          ++j;
          break;
        }
        value += s[j];
      }
      // The search starts after the closing quote, so a ';' inside the quotes does not end the
      // pair.
      const qsizetype semi = s.indexOf(QLatin1Char(';'), j);
      i = semi < 0 ? s.size() : semi + 1;
    } else {
      const qsizetype semi = s.indexOf(QLatin1Char(';'), j);
      value = s.mid(j, (semi < 0 ? s.size() : semi) - j).trimmed();
      i = semi < 0 ? s.size() : semi + 1;
    }
    if (k.compare(key, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

void TADOConnection::open() {
  if (connected()) return;
  QString provider = connectionParameter(QStringLiteral("Provider"));
  if (provider.isEmpty()) provider = provider_;
  // An empty provider counts as Jet.
  const bool jet =
      provider.isEmpty() || !provider.compare(QLatin1String(kJetProvider), Qt::CaseInsensitive);
  const bool server = !provider.compare(QLatin1String(kServerProvider), Qt::CaseInsensitive);
  if (!jet && !server)
    throw EADOError(qtr_("Provider cannot be found. It may not be properly installed"));
  if (server || !serverInPlace().isEmpty()) {
    // A string that names the server provider keeps its own Data Source even when the process-wide
    // setting is filled; the setting only replaces files.
    const QString conninfo =
        server ? connectionParameter(QStringLiteral("Data Source")) : serverInPlace();
    source_ = translateProviderErrors(
        [&] { return pgsource::serverSource(conninfo.toStdString(), serverBounds()); });
    waitWithWindow(*source_->server());
    return;
  }
  const QString file = connectionParameter(QStringLiteral("Data Source"));
  if (file.isEmpty()) throw EADOError(qtr_("The connection string names no database file"));
  // Assigned only once the bank has opened, so a failure leaves the connection closed.
  source_ = translateProviderErrors([&] {
    return pgsource::bankSource(mdb::Database::open(QFile::encodeName(file).toStdString()));
  });
}

void TADOConnection::close() {
  if (!connected()) return;
  // An exception from a dataset's close passes on here, unlike in the destructor, and the source
  // then stays open.
  for (TCustomADODataSet* ds : QList<TCustomADODataSet*>(dataSets_)) ds->close();
  source_.reset();
}

void TADOConnection::registerDataSet(TCustomADODataSet* ds) {
  if (!dataSets_.contains(ds)) dataSets_.append(ds);
}

void TADOConnection::unregisterDataSet(TCustomADODataSet* ds) {
  dataSets_.removeAll(ds);
}

// ---- TCustomADODataSet ----

TCustomADODataSet::TCustomADODataSet(TComponent* owner) : TDataSet(owner) {}

TCustomADODataSet::~TCustomADODataSet() {
  // Null here if the connection was destroyed first, since notification() cleared it.
  if (connection_) connection_->unregisterDataSet(this);
}

void TCustomADODataSet::setConnection(TADOConnection* c) {
  if (c == connection_) return;
  // Closed while the old connection is still set, because the open rows came from its source.
  close();
  if (connection_) {
    connection_->unregisterDataSet(this);
    removeFreeNotification(connection_);
  }
  connection_ = c;
  if (connection_) {
    connection_->registerDataSet(this);
    freeNotification(connection_);
  }
}

void TCustomADODataSet::notification(TComponent* component, Operation operation) {
  TDataSet::notification(component, operation);
  if (operation == Operation::Remove && component == connection_) connection_ = nullptr;
}

bool TCustomADODataSet::canModify() const {
  return TDataSet::canModify() && lockType_ != ltReadOnly;
}

std::unique_ptr<mdb::Recordset> TCustomADODataSet::openRecordset() {
  if (!connection_) error(qtr_("Missing Connection or ConnectionString"));
  // A closed connection connects again here, so its failure is reported for this
  // dataset too.
  connection_->open();
  pgsource::Source* source = connection_->source();
  return translateProviderErrors([&] { return execute(*source); });
}

TField* TCustomADODataSet::createField(const mdb::Column& column, int index) {
  // On a server connection database() is null, so text columns there take the base class's field.
  if (column.kind == mdb::Kind::Text && connection_ && connection_->database() &&
      connection_->database()->format() == mdb::Format::Jet3)
    return new TStringField(this, index, QString::fromUtf8(column.name), column.length);
  return TDataSet::createField(column, index);
}

// ---- TADOTable / TADOQuery ----

std::unique_ptr<mdb::Recordset> TADOTable::execute(pgsource::Source& source) {
  return source.openTable(tableName_.toStdString());
}

void TADOQuery::setSql(const QStringList& lines) {
  // Setting equal lines leaves an open query open.
  if (lines == sql_) return;
  close();
  sql_ = lines;
}

QString TADOQuery::commandText() const {
  QString text;
  for (const QString& line : sql_) text += line + QLatin1String("\r\n");
  return text;
}

std::unique_ptr<mdb::Recordset> TADOQuery::execute(pgsource::Source& source) {
  return source.openQuery(commandText().toStdString());
}

}  // namespace kit
