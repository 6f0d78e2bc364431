#include "pgsource/settings.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "mdb/error.h"
#include "mdb/words.h"

namespace pgsource {
namespace {

using Options = std::map<std::string, std::string>;

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  s.erase(0, first);
  s.erase(s.find_last_not_of(" \t\r") + 1);
  return s;
}

// The section `service` of a libpq service file, as libpq reads it; nullopt when the file
// or the section is missing.
std::optional<Options> serviceSection(const std::string& file, const std::string& service) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<Options> found;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      if (found) break;
      inside = line.size() > 2 && line.back() == ']' && line.substr(1, line.size() - 2) == service;
      if (inside) found.emplace();
      continue;
    }
    if (!inside) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    (*found)[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
  }
  return found;
}

// What the service names, from the user's file first, then the system's (libpq's order).
Options serviceOptions(const std::string& service) {
  if (service.empty()) return {};
  std::string user;
  if (const char* f = std::getenv("PGSERVICEFILE"))
    user = f;
  else if (const char* home = std::getenv("HOME"))
    user = std::string(home) + "/.pg_service.conf";
  if (!user.empty())
    if (auto s = serviceSection(user, service)) return *s;
  const char* sys = std::getenv("PGSYSCONFDIR");
  // Debian's libpq looks in /etc/postgresql-common when PGSYSCONFDIR is unset.
  if (auto s = serviceSection(
          std::string(sys ? sys : "/etc/postgresql-common") + "/pg_service.conf", service))
    return *s;
  return {};
}

// The host list names a TCP host: a name or address, not a socket's folder.
bool tcp(const std::string& hosts, const std::string& hostaddr) {
  if (!hostaddr.empty()) return true;
  std::size_t start = 0;
  while (start <= hosts.size()) {
    const auto end = std::min(hosts.find(',', start), hosts.size());
    const std::string h = trimmed(hosts.substr(start, end - start));
    if (!h.empty() && h[0] != '/' && h[0] != '@') return true;
    start = end + 1;
  }
  return false;
}

int count(const std::string& list) {
  int n = 1;
  for (const char c : list) n += c == ',';
  return n;
}

}  // namespace

bool namesServer(std::string_view target) {
  if (target.starts_with("postgresql://") || target.starts_with("postgres://")) return true;
  // A connection string begins with a keyword and '=' ("service=exam", "host=db ...").
  std::size_t i = 0;
  while (i < target.size() &&
         (std::islower(static_cast<unsigned char>(target[i])) || target[i] == '_'))
    ++i;
  while (i < target.size() && target[i] == ' ') ++i;
  return i > 0 && i < target.size() && target[i] == '=';
}

Settings settingsFor(const std::string& setting) {
  char* why = nullptr;
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> parsed(
      PQconninfoParse(setting.c_str(), &why), PQconninfoFree);
  // libpq's words quote the setting, password and all: none of them is shown.
  if (why) PQfreemem(why);
  if (!parsed)
    throw mdb::Error(mdb::ErrorKind::Refused,
                     tr_("The database setting cannot be used: it is neither a libpq connection "
                         "string (\"service=exam\") nor a URI (\"postgresql://server/exam\"). "
                         "Check how it is written; it is not shown here, as it may hold a "
                         "password."));
  Settings out;
  Options given;
  for (const PQconninfoOption* o = parsed.get(); o->keyword; ++o)
    if (o->val) given[o->keyword] = o->val;
  out.secrets.push_back(setting);
  if (given.count("password") && !given["password"].empty())
    out.secrets.push_back(given["password"]);

  std::string service = given.count("service") ? given["service"] : "";
  if (service.empty())
    if (const char* s = std::getenv("PGSERVICE")) service = s;
  const Options fromService = serviceOptions(service);
  if (fromService.count("password")) out.secrets.push_back(fromService.at("password"));
  // The value libpq will use: the setting's, else its service's, else the environment's.
  const auto effective = [&](const char* key, const char* env) -> std::optional<std::string> {
    if (given.count(key)) return given.at(key);
    if (fromService.count(key)) return fromService.at(key);
    if (const char* e = env ? std::getenv(env) : nullptr) return std::string(e);
    return std::nullopt;
  };
  for (const auto& [k, v] : given) {
    out.keys.push_back(k);
    out.values.push_back(v);
  }
  const auto fill = [&](const char* key, const char* env, const std::string& value) {
    if (effective(key, env)) return;
    out.keys.push_back(key);
    out.values.push_back(value);
  };
  const std::string hosts = effective("host", "PGHOST").value_or("");
  const std::string hostaddr = effective("hostaddr", "PGHOSTADDR").value_or("");
  // libpq's own default, prefer, takes a server's "no TLS" from anyone on the way and then
  // hands over the password: a named server must show its certificate.
  if (tcp(hosts, hostaddr) && !effective("requiressl", "PGREQUIRESSL"))
    fill("sslmode", "PGSSLMODE", "verify-full");
  fill("connect_timeout", "PGCONNECT_TIMEOUT", "10");
  fill("keepalives", nullptr, "1");
  fill("keepalives_idle", nullptr, "10");
  fill("keepalives_interval", nullptr, "5");
  fill("keepalives_count", nullptr, "3");
  fill("tcp_user_timeout", "PGTCP_USER_TIMEOUT", "30000");
  const std::string timeout = effective("connect_timeout", "PGCONNECT_TIMEOUT").value_or("10");
  out.connectSeconds = std::atoi(timeout.c_str());
  // libpq counts 0 (or none) as for ever, and less than 2 as 2.
  if (out.connectSeconds <= 0) out.connectSeconds = 10;
  out.connectSeconds = std::max(out.connectSeconds, 2);
  out.hosts = std::max(count(hosts), hostaddr.empty() ? 1 : count(hostaddr));
  out.hostList = hosts;
  out.hostaddrList = hostaddr;
  out.portList = effective("port", "PGPORT").value_or("");
  return out;
}

std::string withoutSecrets(std::string message, const Settings& s) {
  for (const std::string& secret : s.secrets) {
    if (secret.empty()) continue;
    for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at))
      message.replace(at, secret.size(), "***");
  }
  return message;
}

}  // namespace pgsource
