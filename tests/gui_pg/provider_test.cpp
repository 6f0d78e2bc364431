// The provider against a hostile network, a classmate and a stopped server: what a
// setting leaves out is filled with the safe choice, no message holds a secret, and every
// wait ends within its bound, in plain words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "kit/ado.h"
#include "kit/errors.h"
#include "kit/server_wait.h"
#include "mdb/error.h"
#include "pgsource/connection.h"
#include "pgsource/source.h"
#include "server.h"

namespace {

using namespace std::chrono_literals;

// A server on 127.0.0.1 that speaks the start of the protocol only: it declines TLS and
// GSS encryption, asks for a clear-text password, notes what it is sent and refuses the
// login. Mute, it takes connections and never answers; stalled, it goes mute once it has
// the start of a session; offering TLS, it says yes to TLS (and has none to give). Stopped,
// with its connections, at the end.
class FakeServer {
 public:
  explicit FakeServer(bool mute = false, bool stalled = false, bool offersTls = false)
      : mute_(mute), stalled_(stalled), offersTls_(offersTls) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }
  std::vector<std::string> passwords() {
    std::lock_guard<std::mutex> l(m_);
    return passwords_;
  }

 private:
  // Reads n bytes within 5 s.
  static bool readAll(int fd, char* out, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      const ssize_t r = ::read(fd, out + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  static std::uint32_t be(const char* p) {
    return (std::uint32_t(std::uint8_t(p[0])) << 24) | (std::uint32_t(std::uint8_t(p[1])) << 16) |
           (std::uint32_t(std::uint8_t(p[2])) << 8) | std::uint32_t(std::uint8_t(p[3]));
  }
  // False when the connection is to be held open.
  bool talk(int fd) {
    char head[8];
    for (int tries = 0; tries < 3; ++tries) {
      if (!readAll(fd, head, 8)) return true;
      const std::uint32_t length = be(head), code = be(head + 4);
      if (code == 80877103 || code == 80877104) {  // TLS or GSS encryption asked: no
        if (::write(fd, offersTls_ && code == 80877103 ? "S" : "N", 1) != 1) return true;
        continue;
      }
      if (length < 8 || length > 10000) return true;
      std::string rest(length - 8, '\0');
      if (!readAll(fd, rest.data(), rest.size())) return true;
      if (stalled_) return false;
      const char clearText[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
      if (::write(fd, clearText, sizeof clearText) != sizeof clearText) return true;
      char type[5];
      if (!readAll(fd, type, 5) || type[0] != 'p') return true;
      std::string password(be(type + 1) - 4, '\0');
      if (!readAll(fd, password.data(), password.size())) return true;
      {
        std::lock_guard<std::mutex> l(m_);
        passwords_.push_back(password.c_str());
      }
      const char refusal[] = "ESFATAL\0C28P01\0Mpassword authentication failed\0";
      std::string e(refusal, sizeof refusal);  // with the closing zero
      const std::uint32_t n = static_cast<std::uint32_t>(e.size() - 1 + 4);
      const char len[] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
      e.insert(1, len, 4);
      if (::write(fd, e.data(), e.size()) < 0) return true;
      return true;
    }
    return true;
  }
  void serve() {
    for (int turns = 0; !stop_ && turns < 100000; ++turns) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      if (mute_) {
        held_.push_back(fd);
        continue;
      }
      if (talk(fd))
        ::close(fd);
      else
        held_.push_back(fd);
    }
  }
  bool mute_, stalled_, offersTls_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> passwords_;
  std::vector<int> held_;
};

// An environment variable set for a test's length.
struct Env {
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() { ::setenv(name_, old_.c_str(), 1); }
  const char* name_;
  std::string old_;
};

void write(const QString& path, const std::string& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.data(), static_cast<qint64>(text.size()));
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

std::string openingFails(const std::string& setting) {
  try {
    pgsource::serverSource(setting);
  } catch (const mdb::Error& e) {
    return e.what();
  }
  return "<opened>";
}

TEST(Provider, ANamedServerIsVerifiedUnlessTheSettingSaysHow) {
  FakeServer server;
  ASSERT_GT(server.port(), 0);
  const std::string at = "host=127.0.0.1 port=" + std::to_string(server.port()) + " dbname=exam";
  QTemporaryDir dir;
  const QString pgpass = dir.filePath("pgpass");
  write(pgpass, "*:*:*:*:FromPgpass\n");
  const QString services = dir.filePath("pg_service.conf");
  const std::string lines =
      "host=127.0.0.1\nport=" + std::to_string(server.port()) + "\ndbname=exam\nuser=teacher\n";
  write(services, "[plain]\n" + lines + "[says]\n" + lines + "sslmode=disable\n");
  Env passfile("PGPASSFILE", pgpass.toStdString());
  Env servicefile("PGSERVICEFILE", services.toStdString());
  const struct {
    std::string setting;
    std::vector<std::string> sent;  // the passwords the server receives
  } cases[] = {
      {at + " user=teacher password=Sekr3t", {}},
      {"postgresql://teacher:Sekr3t@127.0.0.1:" + std::to_string(server.port()) + "/exam", {}},
      {at + " user=teacher", {}},  // ~/.pgpass's
      {"service=plain", {}},
      // The school's own choice, in the setting or its service section, as written.
      {at + " user=teacher password=Sekr3t sslmode=disable", {"Sekr3t"}},
      {"service=says", {"FromPgpass"}},
  };
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string why = openingFails(c.setting);
    const auto sent = server.passwords();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
              c.sent);
    before = sent.size();
    if (c.sent.empty()) {
      EXPECT_NE(why.find("install the school's root certificate"), std::string::npos) << why;
    }
    EXPECT_EQ(why.find("Sekr3t"), std::string::npos) << why;
  }
  // examdb's connection is the same one.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PGPASSFILE", pgpass);
  auto [code, out, err] =
      pgtest::examdb({"tables", QString::fromStdString(at + " user=teacher")}, env);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(server.passwords().size(), before) << err.toStdString();
  // In Chinese, libpq's words included: the hint is told by where the connection failed.
  env.insert("LANG", "zh_CN.UTF-8");
  env.insert("EXAM_LOCALEDIR", EXAM_LOCALE_DIR);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
  std::tie(code, out, err) =
      pgtest::examdb({"tables", QString::fromStdString(at + " user=teacher")}, env);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(err.contains(QStringLiteral("学校的根证书"))) << err.toStdString();
  EXPECT_EQ(server.passwords().size(), before) << err.toStdString();
}

// A server that offers TLS to a PC without the school's root certificate: libpq stops
// before the handshake, in words of the user's language that name neither TLS nor a
// certificate in English; the hint is told by where the connection failed.
TEST(Provider, TheCertificateHintIsGivenInEveryLanguage) {
  FakeServer server(false, false, true);
  ASSERT_GT(server.port(), 0);
  QTemporaryDir home;  // no ~/.postgresql/root.crt
  const struct {
    const char* lang;
    const char* hint;
  } cases[] = {{"C.UTF-8", "install the school's root certificate"},
               {"zh_CN.UTF-8", "学校的根证书"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "PGSSLROOTCERT", "PGSSLMODE"})
      env.remove(name);
    env.insert("HOME", home.path());
    env.insert("LANG", c.lang);
    env.insert("EXAM_LOCALEDIR", EXAM_LOCALE_DIR);
    auto [code, out, err] = pgtest::examdb(
        {"tables", QStringLiteral("host=127.0.0.1 port=%1 dbname=exam user=teacher password=x")
                       .arg(server.port())},
        env);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.hint))) << err.toStdString();
  }
  EXPECT_TRUE(server.passwords().empty());
}

TEST(Provider, NoMessageHoldsASecret) {
  FakeServer server;
  const std::string at = "host=127.0.0.1 port=" + std::to_string(server.port()) + " dbname=exam";
  const std::string settings[] = {
      "postgresql://teacher:Sek%zzR3t@server/exam",
      "postgresql://teacher:Sekr3t@[/exam",
      "postgresql://teacher:Sekr3t@server:port/exam",
      at + " user=teacher password=Sekr3t = x",
      at + " user=teacher password='Sekr3t",
      at + " user=teacher password=Sekr3t sslmode=Sekr3t",
      at + " user=teacher password=Sekr3t gssencmode=Sekr3t",
      at + " user=teacher password=Sekr3t sslmode=disable",  // the server's refusal
  };
  for (const std::string& s : settings) {
    SCOPED_TRACE(s);
    const std::string why = openingFails(s);
    EXPECT_NE(why, "<opened>");
    EXPECT_EQ(why.find("Sekr3t"), std::string::npos) << why;
    EXPECT_EQ(why.find("zzR3t"), std::string::npos) << why;
    // In the window's box, through the components.
    kit::TADOConnection conn;
    QString c = QString::fromStdString(s);
    c.replace(QLatin1Char('"'), QLatin1String("\"\""));
    conn.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=\"%1\"").arg(c));
    try {
      conn.open();
      ADD_FAILURE() << "opened";
    } catch (const kit::EADOError& e) {
      EXPECT_FALSE(QString::fromUtf8(e.what()).contains("R3t")) << e.what();
    }
    // On examdb's stderr.
    auto [code, out, err] = pgtest::examdb({"tables", QString::fromStdString(s)});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.startsWith("examdb: The database")) << err.toStdString();
    EXPECT_FALSE(err.contains("R3t")) << err.toStdString();
  }
}

// A server that takes the connection and never answers: examdb gives up after
// connect_timeout, 10 s when the setting names none.
TEST(Provider, ExamdbGivesUpOnAMuteServer) {
  FakeServer server(true);
  const QString at = QStringLiteral("host=127.0.0.1 port=%1 dbname=exam").arg(server.port());
  for (const auto& [setting, bound] :
       {std::pair{at + " connect_timeout=3", 3}, std::pair{at, 10}}) {
    const auto start = std::chrono::steady_clock::now();
    auto [code, out, err] = pgtest::examdb({"tables", setting});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, QStringLiteral("examdb: The database server cannot be reached: no answer "
                                  "within %1 seconds\n")
                       .arg(bound));
    EXPECT_GE(waited, std::chrono::seconds(bound) - 100ms);
    EXPECT_LT(waited, std::chrono::seconds(bound) + 3s);
  }
}

// The bounds of the tests: a second for a row lock, three for an answer.
const pgsource::Bounds kShort{1s, 2s, 3s};

int saveColumn(mdb::Recordset& rs) {
  return rs.findColumn("question");
}

// Saves `value` as the current row's question, which must be refused as `kind` in `words`;
// how long the save took.
std::chrono::steady_clock::duration refusedSave(mdb::Recordset& rs, const char* value,
                                                mdb::ErrorKind kind, const char* words) {
  const auto start = std::chrono::steady_clock::now();
  try {
    rs.update({{static_cast<std::size_t>(saveColumn(rs)), mdb::Value(value)}});
    ADD_FAILURE() << "saved";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_STREQ(e.what(), words);
  }
  return std::chrono::steady_clock::now() - start;
}

// A classmate holds the row (SELECT ... FOR UPDATE in an open transaction): the save is
// refused after the lock bound with the share's sentence, and the classmate's hold ends.
TEST(Provider, ASaveWaitingForARowLockIsRefusedWithTheSharesSentence) {
  pgtest::Schema db;
  db.questions();
  auto source = pgsource::serverSource(db.conninfo(), kShort);
  auto rs = source->openQuery("select * from 123");
  pgtest::Admin classmate;
  classmate.run("SET search_path = " + db.name() + "; BEGIN; SELECT * FROM \"123\" FOR UPDATE");
  const auto waited = refusedSave(*rs, "mine", mdb::ErrorKind::Locked,
                                  "Could not update; currently locked by another user.");
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 2500ms);
  classmate.run("ROLLBACK");
  // The session goes on: the next save is saved.
  rs->update({{static_cast<std::size_t>(saveColumn(*rs)), mdb::Value("mine")}});
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\" WHERE \"ID\" = 1"), "mine");
}

// A port on 127.0.0.1 that nobody listens on: a connection to it is refused at once.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  ::close(fd);
  return bound ? ntohs(a.sin_port) : 0;
}

// The folder of the server's socket, as a URI's host.
std::string uriHost(const std::string& folder) {
  std::string out;
  for (const char ch : folder) out += ch == '/' ? std::string("%2F") : std::string(1, ch);
  return out;
}

// A setting that names several hosts (a cluster): each is tried on its own, with its own
// bound. A first host that takes the connection and never answers (a stopped machine) costs
// its connect_timeout; one that refuses costs nothing; either way the connection is made
// with the next (the test's server), in both forms of the setting. Every host mute: given
// up after each one's bound, in plain words. A host that went mute after the start of a
// session, then one that refuses: the refusal's words are told, the mute host's silence not
// taken for a refused login.
TEST(Provider, EachHostOfAListIsTriedInTurnWithItsOwnBound) {
  FakeServer mute(true), stalled(false, true);
  const std::string m = std::to_string(mute.port()), closed = std::to_string(closedPort());
  const std::string folder = pgtest::socketFolder();
  const struct {
    const char* name;
    std::string setting;
    std::chrono::milliseconds least, most;  // the wait; most 0: not timed
    std::string refusal;                    // the words given up with; none: connected
    bool wholeRefusal;                      // else the words begin so
  } cases[] = {
      {"a mute first host",
       "host=127.0.0.1," + folder + " port=" + m +
           ",5432 dbname=exam user=postgres connect_timeout=2",
       1900ms, 3500ms, "", true},
      {"a mute first host, as a URI",
       "postgresql://127.0.0.1:" + m + "," + uriHost(folder) +
           ":5432/exam?user=postgres&connect_timeout=2&target_session_attrs=read-write",
       1900ms, 3500ms, "", true},
      {"a first host that refuses",
       "host=127.0.0.1," + folder + " port=" + closed +
           ",5432 dbname=exam user=postgres connect_timeout=2",
       0ms, 1000ms, "", true},
      {"every host mute",
       "host=127.0.0.1,127.0.0.1 port=" + m + "," + m +
           " dbname=exam user=postgres password=s3cret connect_timeout=2",
       3900ms, 5500ms, "The database server cannot be reached: no answer within 4 seconds", true},
      {"a stalled host, then one that refuses",
       "host=127.0.0.1,127.0.0.1 port=" + std::to_string(stalled.port()) + "," + closed +
           " dbname=exam user=postgres sslmode=disable connect_timeout=2",
       0ms, 0ms, "The database server cannot be reached: connection to server at", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    std::optional<pgsource::Connection> conn;
    std::string said;
    mdb::ErrorKind kind{};
    try {
      conn.emplace(c.setting, kShort);
    } catch (const mdb::Error& e) {
      said = e.what();
      kind = e.kind();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (c.most > 0ms) {
      EXPECT_GE(waited, c.least);
      EXPECT_LT(waited, c.most);
    }
    if (!c.refusal.empty()) {
      EXPECT_FALSE(conn.has_value()) << "connected";
      EXPECT_EQ(kind, mdb::ErrorKind::ConnectionLost);
      if (c.wholeRefusal)
        EXPECT_EQ(said, c.refusal);
      else
        EXPECT_TRUE(said.starts_with(c.refusal)) << said;
      continue;
    }
    if (!conn) {
      ADD_FAILURE() << said;
      continue;
    }
    try {
      const auto r =
          conn->run(pgsource::Statement{"SELECT current_setting('unix_socket_directories')"});
      ASSERT_TRUE(r);
      EXPECT_EQ(PQgetvalue(r.get(), 0, 0), folder);
    } catch (const mdb::Error& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The server's process stopped (SIGSTOP) under a save: given up after the answer bound, the
// outcome not known; once it runs again the next save is saved on a new connection.
TEST(Provider, AStoppedServerIsGivenUpWithinTheBound) {
  pgtest::Schema db;
  db.questions();
  auto source = pgsource::serverSource(db.conninfo(), kShort);
  auto rs = source->openQuery("select * from 123");
  const std::string pid = db.admin.value(
      "SELECT pid FROM pg_stat_activity WHERE application_name = '" + db.name() + "'");
  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  const auto waited = refusedSave(
      *rs, "stopped", mdb::ErrorKind::ConnectionLost,
      "The database server gave no answer within 3 seconds, so whether the change was saved is "
      "not known. Check it, and save it again if it is missing.");
  ::kill(std::stoi(pid), SIGCONT);
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 4500ms);
  rs->update({{static_cast<std::size_t>(saveColumn(*rs)), mdb::Value("again")}});
  EXPECT_EQ(db.admin.value("SELECT question FROM \"123\" WHERE \"ID\" = 1"), "again");
}

// While a save waits, the window's events go on (a timer fires, the window repaints) and
// a key typed meanwhile is dropped: it lands in no field, this question's or the next's.
TEST(Provider, KeysTypedWhileASaveWaitsAreDropped) {
  pgtest::Schema db;
  db.questions();
  kit::setServerBounds(kShort);
  kit::TADOConnection conn;
  QString c = QString::fromStdString(db.conninfo());
  c.replace(QLatin1Char('"'), QLatin1String("\"\""));
  conn.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=\"%1\"").arg(c));
  conn.open();
  kit::setServerBounds({});
  auto rs = conn.source()->openQuery("select * from 123");
  QLineEdit nextQuestion;
  nextQuestion.show();
  nextQuestion.setFocus();
  bool fired = false;
  QTimer::singleShot(300, [&] {
    fired = true;
    QCoreApplication::postEvent(&nextQuestion,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
  });
  pgtest::Admin classmate;
  classmate.run("SET search_path = " + db.name() + "; BEGIN; SELECT * FROM \"123\" FOR UPDATE");
  EXPECT_THROW(rs->update({{static_cast<std::size_t>(saveColumn(*rs)), mdb::Value("mine")}}),
               mdb::Error);
  classmate.run("ROLLBACK");
  EXPECT_TRUE(fired);
  QCoreApplication::processEvents();
  EXPECT_EQ(nextQuestion.text(), "");
  // Out of a wait, keys reach their field.
  QCoreApplication::postEvent(&nextQuestion,
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, "y"));
  QCoreApplication::processEvents();
  EXPECT_EQ(nextQuestion.text(), "y");
}

// libpq's trace of a connection's messages, in a file of its own; it ends with the object.
class WireTrace {
 public:
  explicit WireTrace(PGconn* conn)
      : conn_(conn),
        path_(dir_.filePath("trace")),
        file_(std::fopen(path_.toLocal8Bit().constData(), "w"), std::fclose) {
    if (!file_) return;
    PQtrace(conn_, file_.get());
    PQsetTraceFlags(conn_, PQTRACE_SUPPRESS_TIMESTAMPS);
  }
  ~WireTrace() {
    if (file_) PQuntrace(conn_);
  }
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  bool started() const { return file_ != nullptr; }
  // The trace so far.
  QByteArray text() {
    std::fflush(file_.get());
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private:
  PGconn* conn_;
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

// The exchanges with the server, as libpq's trace of the wire shows them: a turn from
// the program's messages to the server's is one round trip.
int roundTrips(const QByteArray& trace) {
  int trips = 0;
  bool sending = false;
  for (const QByteArray& line : trace.split('\n')) {
    if (line.startsWith("F\t")) {
      sending = true;
    } else if (line.startsWith("B\t") && sending) {
      ++trips;
      sending = false;
    }
  }
  return trips;
}

TEST(Provider, ASaveIsOneRoundTripAndATableOpensInOne) {
  pgtest::Schema db;
  db.questions();
  auto source = pgsource::serverSource(db.conninfo());
  WireTrace trace(source->server()->get());
  ASSERT_TRUE(trace.started());
  // The window's two datasets: the table, and the query of it.
  auto table = source->openTable("123");
  auto query = source->openQuery("select * from 123\r\n");
  EXPECT_EQ(roundTrips(trace.text()), 2);
  const auto column = static_cast<std::size_t>(saveColumn(*query));
  query->update({{column, mdb::Value("saved")}});
  EXPECT_EQ(roundTrips(trace.text()), 3);
  // Refused by another's change, in one too.
  db.admin.run("UPDATE \"123\" SET answer = 'D' WHERE \"ID\" = 2");
  query->moveNext();
  EXPECT_THROW(query->update({{column, mdb::Value("lost")}}), mdb::Error);
  EXPECT_EQ(roundTrips(trace.text()), 4);
  EXPECT_EQ(db.admin.value("SELECT string_agg(question, ',' ORDER BY \"ID\") FROM \"123\""),
            "saved,Two plus two?,Last");
}

// The columns, indexes and rows a recordset shows, for comparing two openings.
std::string shown(mdb::Recordset& rs) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a chain of + here.
  std::string out;
  for (const mdb::Column& c : rs.table().columns) {
    out.append(c.name).append(":").append(mdb::kindName(c.kind)).append(":");
    out.append(std::to_string(c.length));
    out.append(c.nullable ? "" : "!").append(c.autoNumber ? "+" : "");
    out.append(c.updatable ? " " : "= ");
  }
  for (const mdb::Index& ix : rs.table().indexes) {
    out.append(ix.name).append(ix.primaryKey ? "(pk" : "(").append(ix.unique ? " unique)" : ")");
    for (const auto& [column, ascending] : ix.columns)
      out.append(std::to_string(column)).append(ascending ? "+" : "-");
    out.append(" ");
  }
  out.append(std::to_string(rs.size())).append(" rows:");
  for (rs.moveFirst(); !rs.eof(); rs.moveNext())
    for (std::size_t c = 0; c < rs.table().columns.size(); ++c)
      out.append(" ").append(rs.value(c).isNull() ? std::string("null") : rs.value(c).toText());
  return out;
}

// The second of the window's datasets takes the table's description from the first (a
// fresh session's description costs the server more than the rows), and shows what a
// description of its own would: a change of the columns meanwhile is seen, a table gone
// is reported as gone, and a session made anew describes the table again.
TEST(Provider, TheSecondDatasetShowsWhatItsOwnDescriptionWould) {
  struct Case {
    const char* change;  // by another program, between the two openings
    const char* refused;
    int described;  // descriptions sent in all
  };
  const Case cases[] = {
      {"", nullptr, 1},
      {"UPDATE \"123\" SET question = 'changed' WHERE \"ID\" = 3", nullptr, 1},
      {"ALTER TABLE \"123\" ALTER COLUMN a TYPE varchar(20)", nullptr, 2},
      {"ALTER TABLE \"123\" ADD COLUMN note text DEFAULT 'n'", nullptr, 2},
      {"ALTER TABLE \"123\" RENAME COLUMN b TO bb", nullptr, 2},
      {"ALTER TABLE \"123\" DROP COLUMN c", nullptr, 2},
      {"DROP TABLE \"123\"",
       "Could not find the input table or query '123'. Make sure it exists and that its name is "
       "spelled correctly.",
       3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.change);
    pgtest::Schema db;
    db.questions();
    db.admin.run("CREATE UNIQUE INDEX \"123_answer\" ON \"123\" (answer DESC)");
    auto source = pgsource::serverSource(db.conninfo());
    WireTrace trace(source->server()->get());
    ASSERT_TRUE(trace.started());
    source->openTable("123");
    if (*k.change) db.admin.run(k.change);
    try {
      auto query = source->openQuery("select * from 123\r\n");
      EXPECT_EQ(k.refused, nullptr);
      auto own = pgsource::serverSource(db.conninfo())->openTable("123");
      EXPECT_EQ(shown(*query), shown(*own));
    } catch (const mdb::Error& e) {
      EXPECT_STREQ(e.what(), k.refused ? k.refused : "");
    }
    // Once where nothing changed the columns; a table gone is looked for spelt otherwise.
    EXPECT_EQ(trace.text().count("pg_catalog.pg_attribute"), k.described);
  }
  // A session made anew describes the table again: an index made meanwhile is seen.
  pgtest::Schema db;
  db.questions();
  auto source = pgsource::serverSource(db.conninfo());
  source->openTable("123");
  const int before = source->server()->sessions();
  source->server()->reconnect();
  EXPECT_EQ(source->server()->sessions(), before + 1);
  db.admin.run("CREATE INDEX \"123_question\" ON \"123\" (question)");
  auto query = source->openQuery("select * from 123\r\n");
  auto own = pgsource::serverSource(db.conninfo())->openTable("123");
  EXPECT_EQ(shown(*query), shown(*own));
  EXPECT_EQ(query->table().indexes.size(), 2u);
}

}  // namespace

namespace {

// The window and examdb see a server's table through one map: the same kind for every
// column, the same words for a value no bank can hold, and examdb's export of such a
// table fails as a bank's does, leaving no part of a file behind.
TEST(Provider, TheWindowAndExamdbSeeATableAlike) {
  pgtest::Schema db;
  db.admin.run(
      "CREATE TABLE \"123\" (\"ID\" integer PRIMARY KEY, big bigint, data bytea, tag uuid, "
      "price money, at timestamp, n numeric(10,2), t varchar(20), memo text, f double "
      "precision);"
      "INSERT INTO \"123\" VALUES (1, 9007199254740993, '\\x00ff', "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 12.5, '2024-02-29 13:45:30', 1.25, 'x', 'y', "
      "0.1)");
  auto source = pgsource::serverSource(db.conninfo());
  auto rs = source->openTable("123");
  auto [code, out, err] = pgtest::examdb({"schema", QString::fromStdString(db.conninfo()), "123"});
  ASSERT_EQ(code, 0) << err.toStdString();
  for (const mdb::Column& c : rs->table().columns) {
    const QString line =
        out.split('\n')
            .filter(QRegularExpression(
                "^  " + QRegularExpression::escape(QString::fromStdString(c.name)) + " "))
            .value(0);
    EXPECT_TRUE(line.contains(QString::fromLatin1(mdb::kindName(c.kind))))
        << c.name << ": " << line.toStdString();
  }
  EXPECT_EQ(rs->value(1).toText(), "9007199254740993");  // every digit of a bigint

  db.admin.run("INSERT INTO \"123\" (\"ID\", at) VALUES (2, 'infinity')");
  const std::string words =
      "The value 'infinity' of the column 'at' is not one a question bank can hold.";
  try {
    source->openTable("123");
    ADD_FAILURE() << "opened";
  } catch (const mdb::Error& e) {
    EXPECT_EQ(e.what(), words);
  }
  QTemporaryDir dir;
  const QString csv = dir.filePath("out.csv");
  write(csv, "kept\n");
  std::tie(code, out, err) =
      pgtest::examdb({"export", QString::fromStdString(db.conninfo()), "123", "--output", csv});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.toStdString(), "examdb: " + words + "\n");
  QFile f(csv);
  EXPECT_TRUE(!f.exists() || (f.open(QIODevice::ReadOnly) && f.readAll() == "kept\n"));
  // A workbook too, now that the server's export is the bank's.
  db.admin.run("DELETE FROM \"123\" WHERE \"ID\" = 2");
  std::tie(code, out, err) =
      pgtest::examdb({"export", QString::fromStdString(db.conninfo()), "123", "--format", "xlsx",
                      "--output", dir.filePath("out.xlsx")});
  EXPECT_EQ(code, 0) << err.toStdString();
  EXPECT_EQ(out, "1 row exported to " + dir.filePath("out.xlsx") + "\n");
}

}  // namespace
