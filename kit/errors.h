#pragma once
// Exceptions of the component library. Every failure is a C++ exception derived from
// std::exception whose what() is UTF-8 text fit to show a user. The application's report
// hook receives them (application.h); quiet ones (EAbort) are never shown.

#include <exception>
#include <stdexcept>
#include <string>

#include <QString>

class QObject;

namespace kit {

// Base of the library's failures; className() names the kind for the fatal error box.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const QString& message);
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  explicit Exception(const char* message) : std::runtime_error(message) {}
  virtual const char* className() const { return "Exception"; }
  QString message() const { return QString::fromUtf8(what()); }
};

// Quiet failure: unwinds the current operation, reported to nobody.
class EAbort : public Exception {
 public:
  EAbort() : Exception(std::string("Operation aborted")) {}
  const char* className() const override { return "EAbort"; }
};

// A failure a dataset, field or data source raises about itself.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  const char* className() const override { return "EDatabaseError"; }
};

// A failure the database provider (the mdb engine) reported, with its own description.
class EADOError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
  const char* className() const override { return "EADOError"; }
};

// A stored description that cannot be read (unknown class or property, bad value).
class EReadError : public Exception {
 public:
  using Exception::Exception;
  const char* className() const override { return "EReadError"; }
};

// A component-level misuse (duplicate name and the like).
class EComponentError : public Exception {
 public:
  using Exception::Exception;
  const char* className() const override { return "EComponentError"; }
};

// Throws EDatabaseError with `message`, as "%s: %s" with the name of `component` first
// when it has a non-empty name (a QObject's objectName).
[[noreturn]] void databaseError(const QString& message, const QObject* component = nullptr);

// The provider's description as shown to users: trailing blanks and full stops removed.
QString providerText(const std::string& description);

// Runs `body`; an mdb::Error escaping it is raised again as EADOError carrying the
// provider's text. Other exceptions pass unchanged.
template <class F>
decltype(auto) translateProviderErrors(F&& body);

// The message of any exception as UTF-8 decoded text ("" for a non-std exception).
QString exceptionMessage(std::exception_ptr e);
// The kind's class name: className() for kit exceptions, "Exception" for anything else.
QString exceptionClassName(std::exception_ptr e);
// True for the quiet kind (EAbort and subclasses).
bool isQuiet(std::exception_ptr e);

}  // namespace kit

// ---- implementation of the template ----
#include "mdb/error.h"

namespace kit {
template <class F>
decltype(auto) translateProviderErrors(F&& body) {
  try {
    return body();
  } catch (const mdb::Error& e) {
    throw EADOError(providerText(e.what()));
  }
}
}  // namespace kit
