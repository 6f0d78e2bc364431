#pragma once
// The ADO-style components over the mdb engine: a connection to an Access file (or, with
// the PostgreSQL provider, to a database on a server), a table dataset and a query
// dataset.

#include <memory>

#include <QList>
#include <QString>
#include <QStringList>

#include "kit/component.h"
#include "kit/dataset.h"

namespace mdb {
class Database;
}
namespace pgsource {
class Source;
}

namespace kit {

class TCustomADODataSet;

class TADOConnection : public TComponent {
  Q_OBJECT
  // Stored true: noted while loading, connected by the after-load step.
  Q_PROPERTY(bool Connected READ connected WRITE setConnected)
  Q_PROPERTY(QString ConnectionString READ connectionString WRITE setConnectionString)
  Q_PROPERTY(bool LoginPrompt READ loginPrompt WRITE setLoginPrompt)
  Q_PROPERTY(TConnectMode Mode READ mode WRITE setMode)
  Q_PROPERTY(QString Provider READ provider WRITE setProvider)
  Q_PROPERTY(bool KeepConnection READ keepConnection WRITE setKeepConnection)
  Q_PROPERTY(TCursorLocation CursorLocation READ cursorLocation WRITE setCursorLocation)

 public:
  enum TConnectMode {
    cmUnknown,
    cmRead,
    cmWrite,
    cmReadWrite,
    cmShareDenyRead,
    cmShareDenyWrite,
    cmShareExclusive,
    cmShareDenyNone
  };
  Q_ENUM(TConnectMode)
  enum TCursorLocation { clUseServer, clUseClient };
  Q_ENUM(TCursorLocation)

  static constexpr const char* kJetProvider = "Microsoft.Jet.OLEDB.4.0";
  // "Provider=PostgreSQL;Data Source=<libpq connection string or URI>" (quoted when it
  // holds a ';'): the database on a server, through libpq.
  static constexpr const char* kServerProvider = "PostgreSQL";

  // A program's own setting can move its data onto a server once for every connection:
  // when `conninfo` is not empty, a connection whose string names the Jet provider opens
  // that PostgreSQL database (conninfo handed to libpq unchanged) in place of its file.
  // Empty (the default): each connection opens what its string names.
  static void setServerInPlaceOfFiles(const QString& conninfo);
  static QString serverInPlaceOfFiles();

  explicit TADOConnection(TComponent* owner = nullptr);
  ~TADOConnection() override;  // closes

  bool connected() const { return source_ != nullptr; }
  void setConnected(bool on);  // while loading only noted
  // Opens the file named by "Data Source=" of the connection string (relative names
  // against the current directory), or the server's database for the PostgreSQL provider
  // (and in place of a file, see setServerInPlaceOfFiles). No login is asked. Failures:
  // EADOError with the provider's text. No-op when connected.
  void open();
  // Closes the datasets using this connection, then the file. No-op when closed.
  void close();

  QString connectionString() const { return connectionString_; }
  void setConnectionString(const QString& s) { connectionString_ = s; }
  bool loginPrompt() const { return loginPrompt_; }
  void setLoginPrompt(bool v) { loginPrompt_ = v; }
  TConnectMode mode() const { return mode_; }
  void setMode(TConnectMode m) { mode_ = m; }
  // The provider: the connection string's "Provider=" if given, else this setting.
  QString provider() const { return provider_; }
  void setProvider(const QString& p) { provider_ = p; }
  bool keepConnection() const { return keepConnection_; }
  void setKeepConnection(bool v) { keepConnection_ = v; }
  TCursorLocation cursorLocation() const { return cursorLocation_; }
  void setCursorLocation(TCursorLocation c) { cursorLocation_ = c; }

  // Value of `key` in the connection string (keys without regard to case, values
  // unquoted); empty when absent.
  QString connectionParameter(const QString& key) const;
  // The open bank's file; nullptr when not connected or connected to a server.
  mdb::Database* database() const;
  // The open source, a bank's file or a server's database; nullptr when not connected.
  pgsource::Source* source() const { return source_.get(); }

  void loaded() override;

  // For TCustomADODataSet.
  void registerDataSet(TCustomADODataSet* ds);
  void unregisterDataSet(TCustomADODataSet* ds);

 private:
  std::shared_ptr<pgsource::Source> source_;
  QList<TCustomADODataSet*> dataSets_;
  QString connectionString_;
  QString provider_ = kJetProvider;
  TConnectMode mode_ = cmUnknown;
  TCursorLocation cursorLocation_ = clUseClient;
  bool loginPrompt_ = true;
  bool keepConnection_ = true;
  bool streamedConnected_ = false;
};

// Common part of the table and query datasets.
class TCustomADODataSet : public TDataSet {
  Q_OBJECT
  Q_PROPERTY(kit::TADOConnection* Connection READ connection WRITE setConnection)
  Q_PROPERTY(TCursorType CursorType READ cursorType WRITE setCursorType)
  Q_PROPERTY(TCursorLocation CursorLocation READ cursorLocation WRITE setCursorLocation)
  Q_PROPERTY(TADOLockType LockType READ lockType WRITE setLockType)
  Q_PROPERTY(int CacheSize READ cacheSize WRITE setCacheSize)
  Q_PROPERTY(int MaxRecords READ maxRecords WRITE setMaxRecords)

 public:
  enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
  Q_ENUM(TCursorType)
  enum TCursorLocation { clUseServer, clUseClient };
  Q_ENUM(TCursorLocation)
  enum TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
  Q_ENUM(TADOLockType)

  explicit TCustomADODataSet(TComponent* owner = nullptr);
  ~TCustomADODataSet() override;

  TADOConnection* connection() const { return connection_; }
  void setConnection(TADOConnection* c);  // closes the dataset when it changes
  TCursorType cursorType() const { return cursorType_; }
  void setCursorType(TCursorType t) { cursorType_ = t; }
  TCursorLocation cursorLocation() const { return cursorLocation_; }
  void setCursorLocation(TCursorLocation c) { cursorLocation_ = c; }
  TADOLockType lockType() const { return lockType_; }
  void setLockType(TADOLockType l) { lockType_ = l; }
  int cacheSize() const { return cacheSize_; }
  void setCacheSize(int v) { cacheSize_ = v; }
  int maxRecords() const { return maxRecords_; }
  void setMaxRecords(int v) { maxRecords_ = v; }

  // The command handed to the engine.
  virtual QString commandText() const = 0;
  bool canModify() const override;  // snapshot writable and lock type not read-only

 protected:
  // Connects the connection first when it is not connected (its failure passes on).
  std::unique_ptr<mdb::Recordset> openRecordset() override;
  // Runs the command on the open source.
  virtual std::unique_ptr<mdb::Recordset> execute(pgsource::Source& source) = 0;
  // Text columns: TStringField for Jet 3 files (8-bit), TWideStringField for Jet 4.
  TField* createField(const mdb::Column& column, int index) override;
  void notification(TComponent* component, Operation operation) override;

 private:
  TADOConnection* connection_ = nullptr;
  TCursorType cursorType_ = ctKeyset;
  TCursorLocation cursorLocation_ = clUseClient;
  TADOLockType lockType_ = ltOptimistic;
  int cacheSize_ = 1;
  int maxRecords_ = 0;
};

// The whole of one table.
class TADOTable : public TCustomADODataSet {
  Q_OBJECT
  Q_PROPERTY(QString TableName READ tableName WRITE setTableName)

 public:
  explicit TADOTable(TComponent* owner = nullptr) : TCustomADODataSet(owner) {}
  QString tableName() const { return tableName_; }
  void setTableName(const QString& t) { tableName_ = t; }
  QString commandText() const override { return tableName_; }

 protected:
  std::unique_ptr<mdb::Recordset> execute(pgsource::Source& source) override;

 private:
  QString tableName_;
};

// The rows of an SQL command.
class TADOQuery : public TCustomADODataSet {
  Q_OBJECT
  Q_PROPERTY(QStringList SQL READ sql WRITE setSql)
  Q_PROPERTY(QStringList Parameters READ parameters WRITE setParameters)
  Q_PROPERTY(bool ParamCheck READ paramCheck WRITE setParamCheck)

 public:
  explicit TADOQuery(TComponent* owner = nullptr) : TCustomADODataSet(owner) {}
  QStringList sql() const { return sql_; }
  void setSql(const QStringList& lines);  // closes the query when open
  QStringList parameters() const { return parameters_; }
  void setParameters(const QStringList& p) { parameters_ = p; }
  bool paramCheck() const { return paramCheck_; }
  void setParamCheck(bool v) { paramCheck_ = v; }
  // The lines joined, each followed by CR LF.
  QString commandText() const override;

 protected:
  std::unique_ptr<mdb::Recordset> execute(pgsource::Source& source) override;

 private:
  QStringList sql_;
  QStringList parameters_;
  bool paramCheck_ = true;
};

}  // namespace kit
