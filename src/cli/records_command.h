// zidovizez-cli records DB: the station's record, read beside a station
// writing it.
#pragma once

#include <iosfwd>
#include <string>

namespace zidovizez::cli {

struct Options;

int RunRecords(const Options &options, std::ostream &out, std::ostream &err);

// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF;
// text that a spreadsheet would run as a formula (first character = + - @,
// or a tab or CR) is preceded by an apostrophe, the string kept whole.
std::string CsvField(const std::string &text, bool guard);

} // namespace zidovizez::cli
