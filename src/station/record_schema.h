// The record's schema, one step per version: Migrations[v] takes a file of
// version v to v + 1 (version 0 is a new, empty file). A file is migrated in
// one transaction, so it is either of its old version or of the new one.
// A later version adds its step here and raises RecordSchemaVersion.
#pragma once

#include "record.h"

namespace zidovizez::station {

constexpr const char *Migrations[] = {
    // 0 -> 1
    R"sql(
CREATE TABLE units (
    seq             INTEGER PRIMARY KEY AUTOINCREMENT,
    time            TEXT NOT NULL,
    station         TEXT NOT NULL,
    operator        TEXT,
    path            TEXT NOT NULL,
    vendor_id       INTEGER,
    product_id      INTEGER,
    version         INTEGER,
    manufacturer    TEXT,
    product         TEXT,
    serial          TEXT,
    pulse_width_ms  INTEGER,
    encoder_ratio   INTEGER,
    bytes_before    BLOB,
    bytes_written   BLOB,
    bytes_read_back BLOB,
    verified        INTEGER NOT NULL,
    outcome         TEXT NOT NULL,
    exit_code       INTEGER NOT NULL,
    message         TEXT,
    attempt         INTEGER NOT NULL,
    program_version TEXT NOT NULL
);
CREATE INDEX units_serial ON units(serial);
CREATE INDEX units_time ON units(time);
)sql",
};

static_assert(sizeof(Migrations) / sizeof(Migrations[0]) == RecordSchemaVersion,
              "one migration per schema version");

} // namespace zidovizez::station
