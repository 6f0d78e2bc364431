#pragma once
// A database setting as the program hands it to libpq: the school's words kept, and what
// a setting leaves out filled in with the safe choice. A server named by TCP is verified
// (sslmode=verify-full) unless the setting, its service section or PGSSLMODE says how;
// every connection gives up after connect_timeout (10 s unless said) and notices a dead
// peer by TCP keepalives and tcp_user_timeout. No message made here holds the setting's
// words, which may hold a password.

#include <string>
#include <string_view>
#include <vector>

namespace pgsource {

// True for a libpq connection string or URI ("postgresql://...", "service=exam",
// "host=db dbname=exam") rather than a file's name.
bool namesServer(std::string_view target);

struct Settings {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  int connectSeconds = 10;  // the bound on a connection's making, each host
  int hosts = 1;
  // The host, hostaddr and port lists libpq will use (the setting's, its service's or the
  // environment's), comma-separated as libpq takes them; empty where none is said.
  std::string hostList, hostaddrList, portList;
  // Words never to be shown: the password, and the setting as written.
  std::vector<std::string> secrets;
};

// The setting's options and the safe ones it leaves out. Throws mdb::Error (without the
// setting's words) when libpq cannot read it.
Settings settingsFor(const std::string& setting);

// `message` with every secret of `s` replaced by "***".
std::string withoutSecrets(std::string message, const Settings& s);

}  // namespace pgsource
