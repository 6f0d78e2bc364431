#pragma once
// The text an .xlsx cell's number shows under its number format (Excel's format codes:
// "000", "#,##0.00", "0%", "yyyy-mm-dd", "General"...). An .xlsx file stores the number
// and the format only; an .ods file stores the shown text itself, so only .xlsx needs this.

#include <optional>
#include <string>
#include <string_view>

#include "mdb/value.h"

namespace examdb::sheet {

class NumberFormat {
 public:
  NumberFormat() = default;  // General
  explicit NumberFormat(std::string code);

  // The code of a built-in format (numFmtId below 164 that the file need not define);
  // "General" for an id without one.
  static std::string_view builtin(unsigned id);

  bool isDate() const { return date_; }  // shows a date or a time
  // The shown text of `value` (a day number of the 1900 date system for a date).
  std::string format(double value) const;

 private:
  std::string code_ = "General";
  bool date_ = false;
};

// A number in the form General shows it, without the column width Excel also weighs:
// integers in full up to 2^53, 15 significant digits otherwise, an exponent only for
// magnitudes beyond 10^15 or below 10^-9 ("1.5E+20").
std::string generalText(double value);
// The shortest decimal that reads back to `value`; integers of up to 2^53 without an
// exponent.
std::string valueText(double value);
// A 1900-system day number as "YYYY-MM-DD", with " HH:MM:SS" when it has a time of day.
// Excel's day 60 is its 1900-02-29, which was no day: days below 61 count from 1899-12-31.
// Without `excelCalendar`, every day counts from 1899-12-30, as in Access.
std::string dateValueText(double serial, bool excelCalendar = true);
// The same day and time of day, to the second; nullopt for Excel's days that were none
// (1900-01-00 and 1900-02-29).
std::optional<mdb::CivilTime> dateValueOf(double serial, bool excelCalendar = true);

}  // namespace examdb::sheet
